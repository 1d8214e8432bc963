#!/usr/bin/python3
"""Writes pktgrab/link-order.txt: the functions and data that start-up and
the capture loop touch, in the order ld.lld should put them first.

Run by scripts/link-order.sh as root inside a private network namespace;
with --check, by anyone, to list the entries that no longer name a symbol
and the archives of pktgrab/link-layout.ld that are no longer linked.
Two sources, because neither sees everything:
  1. callgrind on a real capture names every function that runs, except
     what valgrind itself stands in for (the vDSO set-up, for one); every
     variant of a string function it names is kept too, because the C
     library picks them by processor at start-up;
  2. page faults of the relinked executable, traced with perf, name the
     first symbol touched in each 64 KiB run that is still mapped outside
     the ordered part; those are added and the executable relinked until no
     fault names a new symbol.
"""
import argparse
import bisect
import fnmatch
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
PORT = 9999
FRAMES = 5000
STRING_VARIANT = re.compile(r"^(__[a-z0-9_]+?)_(sse2|sse4_1|sse4_2|ssse3|avx|avx2|evex|avx512)")


def udp_frame(size=64):
    """An Ethernet frame of an IPv4/UDP datagram to PORT."""
    payload = b"x" * (size - 42)
    udp = struct.pack("!HHHH", 40000, PORT, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
    return b"\x02\0\0\0\0\x01" + b"\x02\0\0\0\0\x02" + b"\x08\x00" + ip + udp


def send_on_veth():
    frame = udp_frame()
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
        s.bind(("lov1", 0))
        for _ in range(FRAMES):
            s.send(frame)


def send_on_lo():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(FRAMES):
            s.sendto(b"x" * 32, ("127.0.0.1", PORT))


# Where captures run: an Ethernet-like device (a veth end, frames put on its
# peer) and the loopback device, whose start-up differs.
SCENARIOS = (("lov0", send_on_veth), ("lo", send_on_lo))


def set_up_links():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "add", "lov0", "type", "veth", "peer", "name", "lov1"], check=True)
    for dev in ("lov0", "lov1"):
        subprocess.run(["ip", "link", "set", dev, "up"], check=True)


def work_folder():
    """A fresh folder that the capture, running as nobody, may write to."""
    work = tempfile.mkdtemp(prefix="link-order.")
    os.chown(work, NOBODY, NOBODY)
    return work


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def descendants(pid):
    """pid's children, grandchildren and so on: the capture under perf is a
    child of perf, and other captures on the machine are none of ours."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        found.append(child)
        todo += children.get(child, [])
    return found


def run_capture(exe, work, scenario, outer=(), inner=(), settle=1.0):
    """Runs a capture of udp as nobody with CAP_NET_RAW from a 0500 copy of
    exe in work, under the command prefixes outer (run as root) and inner
    (run as nobody), sends it frames and stops it with SIGTERM."""
    interface, send = scenario
    copy = os.path.join(work, "pktgrab")
    shutil.copy(exe, copy)
    os.chown(copy, NOBODY, NOBODY)
    os.chmod(copy, 0o500)
    setpriv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
               "--inh-caps=+net_raw", "--ambient-caps=+net_raw"]
    argv = [*outer, *setpriv, *inner, copy, "-i", interface, "-f", f"udp port {PORT}"]
    with open(os.path.join(work, "stderr"), "wb") as err:
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err)
        time.sleep(settle)
        send()
        time.sleep(0.3)
        for pid in (proc.pid, *descendants(proc.pid)):
            if comm(pid) == "pktgrab":
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=60)


def called_functions(exe, scenario):
    work = work_folder()
    out = os.path.join(work, "callgrind.out")
    run_capture(exe, work, scenario, inner=["valgrind", "--tool=callgrind", "--demangle=no",
                                  f"--callgrind-out-file={out}"], settle=6)
    names = set()
    with open(out, errors="replace") as f:
        for line in f:
            m = re.match(r"^c?fn=\(\d+\) (\S+)", line)
            # Callgrind's own entries, such as "(below main)", are not symbols.
            if m and not m.group(1).startswith(("0x", "(")):
                names.add(re.sub(r"'\d+$", "", m.group(1)))
    shutil.rmtree(work)
    return names


def symbols(exe):
    """(address, size, type, name) of every symbol, by address."""
    out = subprocess.run(["nm", "-n", "-S", "--defined-only", exe],
                         capture_output=True, text=True, check=True).stdout
    result = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4:
            result.append((int(fields[0], 16), int(fields[1], 16), fields[2], fields[3]))
    return result


def start_up_selections(names, syms):
    """Every processor variant of the string functions in names, and every
    IFUNC and its resolver, which run at start-up whatever is called later."""
    bases = {m.group(1) for m in map(STRING_VARIANT.match, names) if m}
    extra = set()
    for _, _, kind, name in syms:
        m = STRING_VARIANT.match(name)
        if (m and m.group(1) in bases) or kind == "i" or (kind == "t" and name.endswith("_ifunc")):
            extra.add(name)
    return extra


def faulted_symbols(exe, scenario):
    work = work_folder()
    data = os.path.join(work, "perf.data")
    run_capture(exe, work, scenario, outer=["perf", "record", "-q", "-o", data, "-e",
                                  "exceptions:page_fault_user", "--"], settle=0.7)
    trace = subprocess.run(["perf", "script", "-i", data, "-F", "comm,trace"],
                           capture_output=True, text=True, check=True).stdout
    shutil.rmtree(work)
    syms = symbols(exe)
    starts = [s[0] for s in syms]
    named = []
    for line in trace.splitlines():
        m = re.search(r"^\s*pktgrab .*address=(0x[0-9a-f]+)", line)
        if not m:
            continue
        address = int(m.group(1), 16)
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < syms[i][0] + max(syms[i][1], 1):
            named.append(syms[i][3])
    return named


def relink(build):
    subprocess.run(["ninja", "-C", build, "pktgrab"], check=True, stdout=subprocess.DEVNULL)


def stale_entries(order_file, exe):
    """The entries of the order file that name no symbol of the linked exe:
    gone from the sources, renamed, or dropped by the linker as unused."""
    with open(order_file) as f:
        wanted = [line.strip() for line in f if line.strip()]
    present = {name for _, _, _, name in symbols(exe)}
    return [name for name in wanted if name not in present], len(wanted)


def layout_patterns(script):
    """(archive, member) of every input-section pattern of the linker script
    that names a file, such as *libpcap.a:*(.rodata) or
    *libcrypto.a:*cpuid.o(.rodata); archive is None for a bare object."""
    with open(script) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    found = re.findall(r"(\*[\w+.-]+\.a):([\w*.-]+)\(", text)
    found += [(None, obj) for obj in re.findall(r"(?<![\w:])(\*[\w+.-]+\.o)\(", text)]
    return found


def linked_files(link_map):
    """(archive or None, member) of every file that ld.lld's map shows
    sections of, without their folders. Merged strings show as <internal>,
    so this says which files were linked, not where each section went."""
    found = set()
    with open(link_map) as f:
        for line in f:
            # Four columns of figures (address, load address, size,
            # alignment) take the first 49 characters; then the name, such as
            # "  dir/libx.a(member.o):(.text.f)" for an input section.
            m = re.match(r"\s*([^\s<][^:]*?)(?:\(([^()]*)\))?:\(", line[49:])
            if m:
                path, member = m.groups()
                if member is None:
                    found.add((None, os.path.basename(path)))
                else:
                    found.add((os.path.basename(path), member))
    return found


def stale_patterns(script, link_map):
    """The file patterns of the layout that name no file of the link: an
    archive renamed or no longer linked leaves its sections where the
    default layout puts them, and nothing else would say so."""
    files = linked_files(link_map)
    stale = []
    for archive, member in layout_patterns(script):
        if not any((archive is None) == (a is None)
                   and (archive is None or fnmatch.fnmatch(a, archive))
                   and fnmatch.fnmatch(m, member) for a, m in files):
            stale.append(f"{archive + ':' if archive else ''}{member}")
    return stale


def is_x86_64(exe):
    with open(exe, "rb") as f:
        header = f.read(20)
    return struct.unpack_from("<H", header, 18)[0] == 62  # EM_X86_64


def check(args, exe):
    relink(args.build)
    failed = False
    # The order was profiled on x86-64 and names that build's symbols.
    if is_x86_64(exe):
        stale, total = stale_entries(args.order, exe)
        for name in stale:
            print(name)
        print(f"link-order: {len(stale)} of {total} entries name no symbol of {exe}",
              file=sys.stderr)
        if stale:
            print("link-order: remake the order as root with scripts/link-order.sh",
                  file=sys.stderr)
            failed = True
    link_map = os.path.join(args.build, "pktgrab", "pktgrab.map")
    if not os.path.exists(link_map):
        print(f"link-order: no {link_map}: pktgrab is not linked by ld.lld", file=sys.stderr)
        return 1
    patterns = stale_patterns(args.layout, link_map)
    for pattern in patterns:
        print(pattern)
    if patterns:
        print(f"link-order: {len(patterns)} file patterns of {args.layout} name no file "
              "of the link; rename them after the archives they meant", file=sys.stderr)
        failed = True
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--order", required=True)
    parser.add_argument("--layout", help="the linker script whose file patterns --check checks")
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--check", action="store_true",
                        help="only list the entries that name no symbol and the layout's "
                             "patterns that name no linked file; exit 1 if any")
    args = parser.parse_args()
    exe = os.path.join(args.build, "pktgrab", "pktgrab")
    if args.check:
        if not args.layout:
            parser.error("--check needs --layout")
        return check(args, exe)
    set_up_links()

    relink(args.build)
    called = set().union(*(called_functions(exe, scenario) for scenario in SCENARIOS))
    order = sorted(called) + sorted(start_up_selections(called, symbols(exe)) - called)
    for round_ in range(args.rounds):
        with open(args.order, "w") as f:
            f.write("\n".join(order) + "\n")
        relink(args.build)
        known = set(order)
        faulted = [n for scenario in SCENARIOS for n in faulted_symbols(exe, scenario)]
        new = [n for n in dict.fromkeys(faulted) if n not in known]
        print(f"link-order: round {round_}: {len(order)} symbols, {len(new)} new", file=sys.stderr)
        if not new:
            break
        order += new


if __name__ == "__main__":
    sys.exit(main())
