#!/usr/bin/python3
"""Side-by-side capture benchmark: runs each capture program on the same
generated traffic over a veth pair between two private network namespaces
and prints what it captured and what that cost.

Run through bench/run.sh, which installs and builds what this needs."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
PORT = 5555
FILTER = f"udp dst port {PORT}"
SENDER_ADDR, CAPTURE_ADDR, TARGET_ADDR = "10.203.0.1", "10.203.0.2", "10.203.0.3"
SENDER_IF, CAPTURE_IF = "bench0", "bench1"
SIZES = (64, 1400)
RATES = (100_000, 200_000, 400_000, 500_000, 0)  # packets per second; 0: as fast as the sender can
SECONDS_PER_RATE = 0.5
MAX_RATE_PACKETS = 300_000
CPU_POINT = (64, 200_000)  # where CPU, writes and memory are compared
LATENCY_RATES = ((1_000, 1_000), (200_000, 100_000))  # (rate, count), 64-byte frames
LATENCY_PROGRAMS = ("pktgrab", "ref unbuffered", "ref dispatch-flush", "tcpdump -U")
# Growing the pipe from the writer's side, against readers that leave it
# at its first size: one that wakes on every write, one that pauses now and
# then. (size, rate, count) points, 0 as rate: as fast as the sender can.
PIPE_PROGRAMS = ("ref dispatch-flush", "ref dispatch-flush-grow")
PIPE_READERS = {"-n": "eager", "-p": "pausing"}
PIPE_POINTS = ((64, 200_000, 100_000), (64, 400_000, 200_000), (64, 0, MAX_RATE_PACKETS),
               (1400, 0, MAX_RATE_PACKETS))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, timeout=30, **kw)


class Namespaces:
    """Two private network namespaces joined by a veth pair; removed on exit."""

    def __init__(self):
        tag = f"pgbench-{os.getpid()}-{int(time.time())}"
        self.sender, self.capture = f"{tag}-tx", f"{tag}-rx"
        self.made = []

    def __enter__(self):
        try:
            for ns in (self.sender, self.capture):
                run(["ip", "netns", "add", ns])
                self.made.append(ns)
                run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", self.sender, "link", "add", SENDER_IF, "type", "veth",
                 "peer", "name", CAPTURE_IF, "netns", self.capture])
            for ns, ifname, addr in ((self.sender, SENDER_IF, SENDER_ADDR),
                                     (self.capture, CAPTURE_IF, CAPTURE_ADDR)):
                run(["ip", "netns", "exec", ns, "sysctl", "-qw",
                     "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"])
                run(["ip", "-n", ns, "addr", "add", f"{addr}/24", "dev", ifname])
                run(["ip", "-n", ns, "link", "set", ifname, "up"])
            # The traffic goes to an address nobody holds, through a fixed
            # neighbour entry: the capturing side drops it right after the
            # capture point, with no reply and no socket lookup.
            mac = run(["ip", "-n", self.capture, "-j", "link", "show", CAPTURE_IF],
                      capture_output=True, text=True).stdout
            mac = json.loads(mac)[0]["address"]
            run(["ip", "-n", self.sender, "neigh", "add", TARGET_ADDR, "lladdr", mac,
                 "dev", SENDER_IF, "nud", "permanent"])
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], timeout=30)
        self.made = []


def cpu_ns(pid):
    """On-processor time of every thread of pid, in nanoseconds."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def write_calls(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(l for l in f if l.startswith("syscw:")).split()[1])


def memory_kib(pid):
    """Peak resident set (VmHWM) and the private part of the current one
    (RssAnon): most of the former is the executable's file pages, which the
    page cache shares."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(l.split(":", 1) for l in f)
    return int(fields["VmHWM"].split()[0]), int(fields["RssAnon"].split()[0])


# What each program says at its end about packets the kernel dropped for
# want of room in its ring: the first group is the count.
KERNEL_DROPS = (
    re.compile(r"the kernel dropped (\d+) of \d+ packets"),       # pktgrab
    re.compile(r"^ref: received=\S+ dropped=(\d+)", re.M),         # bench/ref.c
    re.compile(r"^(\d+) packets? dropped by kernel", re.M),         # tcpdump
    re.compile(r"Packets received/dropped on interface '[^']*': \d+/(\d+)"),  # dumpcap
)


def kernel_drops(stderr_text, name):
    """The kernel's drop count a program reported, None when it says none.
    pktgrab writes its line only when there were drops: its "exiting" line
    alone means 0."""
    for pattern in KERNEL_DROPS:
        m = pattern.search(stderr_text)
        if m:
            return int(float(m.group(1)))
    if name.startswith("pktgrab") and "] exiting" in stderr_text:
        return 0
    return None


def stop_and_time(proc, signo=signal.SIGTERM, timeout=10):
    """Sends signo and waits for the process to end; the milliseconds from
    the signal to its end, or None when it did not end in time (it is then
    killed)."""
    pidfd = os.pidfd_open(proc.pid)
    try:
        sent = time.monotonic()
        proc.send_signal(signo)
        ended = select.select([pidfd], [], [], timeout)[0]
        took = (time.monotonic() - sent) * 1000
    finally:
        os.close(pidfd)
    if not ended:
        proc.kill()
    proc.wait()
    return took if ended else None


def kv(line):
    return {k: float(v) for k, v in (item.split("=", 1) for item in line.split())}


class Bench:
    def __init__(self, args, ns, programs, workdir):
        self.args, self.ns, self.programs, self.workdir = args, ns, programs, workdir

    def pin(self, side):
        """The sender (and the kernel's work for its packets, which runs on
        the sending processor) on one processor, the capture program and its
        reader on the other: the capture gets a processor of its own, as in
        the design's intended setting, and runs do not depend on where the
        scheduler happened to put things."""
        if not self.args.pin or (os.cpu_count() or 1) < 2:
            return []
        return ["taskset", "-c", "0" if side == "sender" else "1"]

    def capture_command(self, argv):
        return self.pin("capture") + ["ip", "netns", "exec", self.ns.capture,
                "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                "--inh-caps=+net_raw", "--ambient-caps=+net_raw", "--"] + argv

    def one(self, name, size, rate, count, latency=False, wrap=(), wait_s=1.0, reader_mode=None):
        """One capture of count packets; returns the figures of that run.
        reader_mode picks another reader than the chunked one (-l with
        latency): see bench/reader.c."""
        argv = list(wrap) + self.programs[name]
        rfd, wfd = os.pipe()
        mode = reader_mode or ("-l" if latency else None)
        reader = subprocess.Popen(self.pin("capture") + [self.args.tools + "/reader"] + ([mode] if mode else []),
                                  stdin=rfd, stdout=subprocess.PIPE, text=True)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": self.workdir, "LANG": "C"}
        launched = time.monotonic_ns()
        err_path = os.path.join(self.workdir, "stderr.log")
        with open(err_path, "w+b") as err:
            cap = subprocess.Popen(self.capture_command(argv), stdin=subprocess.DEVNULL,
                                   stdout=wfd, stderr=err, env=env, cwd=self.workdir)
        os.close(rfd)
        os.close(wfd)
        try:
            # Programs that show their header do so once the capture is open;
            # those that hold it back get a fixed time to start.
            header_line = ""
            ready, _, _ = select.select([reader.stdout], [], [], wait_s)
            if ready:
                header_line = reader.stdout.readline()
            time.sleep(0.1)
            if cap.poll() is not None:
                raise RuntimeError(f"{name} ended before the traffic (status {cap.returncode}); "
                                   f"see {self.workdir}/stderr.log")
            cpu0, w0 = cpu_ns(cap.pid), write_calls(cap.pid)
            gen = subprocess.run(self.pin("sender") + ["ip", "netns", "exec", self.ns.sender, self.args.tools + "/gen",
                                  "-d", TARGET_ADDR, "-p", str(PORT), "-s", str(size),
                                  "-n", str(count), "-r", str(rate), "-t", "30"],
                                 capture_output=True, text=True, timeout=60)
            if gen.returncode != 0:
                raise RuntimeError(f"generator failed: {gen.stdout} {gen.stderr}")
            sent = kv(gen.stdout)
            # The last records on their way; a delay run waits out even a
            # 1-second read timeout so that slow deliveries are timed too.
            time.sleep(1.1 if latency else 0.25)
            cpu1, w1, (hwm, anon) = cpu_ns(cap.pid), write_calls(cap.pid), memory_kib(cap.pid)
        finally:
            stop_ms = stop_and_time(cap) if cap.poll() is None else None
            out, _ = reader.communicate(timeout=30)
        got = kv(out.strip().splitlines()[-1])
        captured = int(got["ours"])
        with open(err_path, errors="replace") as f:
            err_text = f.read()
        stats = [kv(l.split(":", 1)[1]) for l in err_text.splitlines()
                 if l.startswith("ref: received=")]
        if name == "ref empty loop" and stats:
            # It writes no records: what libpcap handed over is what it captured.
            captured = int(stats[-1]["received"] - stats[-1]["dropped"])
        header_ms = None
        if header_line.startswith("header_ns="):
            header_ms = (int(header_line.split("=")[1]) - launched) / 1e6
        figures = {
            "launched_ns": launched, "reader": mode,
            "program": name, "size": size, "rate": rate, "latency": latency,
            "sent": int(sent["sent"]), "send_s": sent["elapsed_ns"] / 1e9,
            "captured": captured,
            "loss_pct": 100.0 * (sent["sent"] - captured) / sent["sent"],
            "cpu_s_per_mpkt": (cpu1 - cpu0) / 1e9 / captured * 1e6 if captured else None,
            "writes_per_pkt": (w1 - w0) / captured if captured else None,
            "peak_rss_mib": hwm / 1024,
            "private_mib": anon / 1024,
            "header_ms": header_ms,
            "stop_ms": stop_ms,
            "kernel_drops": kernel_drops(err_text, name),
        }
        for key in ("lat_p50_us", "lat_p90_us", "lat_p99_us", "lat_max_us"):
            if key in got:
                figures[key] = got[key]
        return figures


def count_allocations(bench, dynamic_pktgrab, install):
    """Heap allocations of a whole pktgrab run for two packet counts ten
    times apart: the same count for both means none per packet."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        print("bench: valgrind is not installed: no allocation count", file=sys.stderr)
        return []
    logs = os.path.join(bench.workdir, "valgrind")
    os.makedirs(logs, exist_ok=True)
    os.chown(logs, NOBODY, NOBODY)
    copy = install(dynamic_pktgrab, "pktgrab-dynamic")
    bench.programs["pktgrab (dynamic)"] = [copy, "-i", CAPTURE_IF, "-f", FILTER]
    found = []
    for count in (2_000, 20_000):
        log = os.path.join(logs, f"{count}.log")
        # Slow under valgrind: a low rate lets it capture every packet.
        run_figures = bench.one("pktgrab (dynamic)", 64, 5_000, count, wait_s=20.0,
                                wrap=[valgrind, "--tool=memcheck", "--leak-check=no",
                                      f"--log-file={log}"])
        with open(log) as f:
            text = f.read()
        m = re.search(r"total heap usage: ([\d,]+) allocs, ([\d,]+) frees, ([\d,]+) bytes", text)
        if not m:
            raise RuntimeError(f"no heap summary in {log}")
        n = [int(g.replace(",", "")) for g in m.groups()]
        found.append({"sent": run_figures["sent"], "captured": run_figures["captured"],
                      "allocs": n[0], "frees": n[1], "bytes": n[2]})
    return found


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, pattern):
    return "—" if v is None else format(v, pattern)


def summarise(results, programs, launch_ms):
    def pick(**match):
        return [r for r in results if all(r[k] == v for k, v in match.items())]

    lines = []
    size, rate = CPU_POINT
    lines.append(f"Per program (medians; CPU, writes and RSS at {size} B, {rate // 1000} kpps; "
                 f"launch of a bare static program: {fmt(launch_ms, '.1f')} ms)")
    head = ("program", "CPU s/Mpkt", "max kpps 64B", "max kpps 1400B", "writes/pkt",
            "peak RSS MiB", "private MiB", "to header ms", "own ms", "stop ms p50",
            "stop ms max")
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for name in programs:
        at = pick(program=name, size=size, rate=rate, latency=False, reader=None)
        best = {}
        for s in SIZES:
            rates = []
            for r in RATES:
                runs = pick(program=name, size=s, rate=r, latency=False, reader=None)
                rates.append(median([x["captured"] / x["send_s"] for x in runs]))
            best[s] = max([x for x in rates if x is not None], default=None)
        header = median([x["header_ms"] for x in pick(program=name, latency=False, reader=None)])
        own = None if header is None or launch_ms is None else header - launch_ms
        stops = [x["stop_ms"] for x in pick(program=name, latency=False, reader=None)
                 if x.get("stop_ms") is not None]
        row = (name, fmt(median([x["cpu_s_per_mpkt"] for x in at]), ".3f"),
               fmt(best[64] and best[64] / 1000, ".0f"), fmt(best[1400] and best[1400] / 1000, ".0f"),
               fmt(median([x["writes_per_pkt"] for x in at]), ".3f"),
               fmt(median([x["peak_rss_mib"] for x in at]), ".2f"),
               fmt(median([x["private_mib"] for x in at]), ".2f"), fmt(header, ".1f"),
               fmt(own, ".1f"), fmt(median(stops), ".1f"), fmt(max(stops, default=None), ".1f"))
        lines.append("| " + " | ".join(row) + " |")

    lines.append("")
    lines.append("Every point (medians): offered rate as sent, captured, loss, CPU and writes")
    head = ("size B", "offered", "program", "sent", "captured", "loss %", "kernel drops",
            "sent kpps", "captured kpps", "CPU s/Mpkt", "writes/pkt")
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for s in SIZES:
        for r in RATES:
            for name in programs:
                runs = pick(program=name, size=s, rate=r, latency=False, reader=None)
                if not runs:
                    continue
                row = (str(s), "max" if r == 0 else f"{r // 1000}k", name,
                       fmt(median([x["sent"] for x in runs]), ".0f"),
                       fmt(median([x["captured"] for x in runs]), ".0f"),
                       fmt(median([x["loss_pct"] for x in runs]), ".1f"),
                       fmt(median([x.get("kernel_drops") for x in runs]), ".0f"),
                       fmt(median([x["sent"] / x["send_s"] / 1000 for x in runs]), ".0f"),
                       fmt(median([x["captured"] / x["send_s"] / 1000 for x in runs]), ".0f"),
                       fmt(median([x["cpu_s_per_mpkt"] for x in runs]), ".3f"),
                       fmt(median([x["writes_per_pkt"] for x in runs]), ".3f"))
                lines.append("| " + " | ".join(row) + " |")

    lat = [r for r in results if r["latency"]]
    if lat:
        lines.append("")
        lines.append("Delay from the sender to the record at an eager reader, 64 B (medians of runs)")
        head = ("rate", "program", "sent", "captured", "p50 µs", "p90 µs", "p99 µs", "max µs",
                "CPU s/Mpkt", "writes/pkt")
        lines.append("| " + " | ".join(head) + " |")
        lines.append("|" + "---|" * len(head))
        for r, _ in LATENCY_RATES:
            for name in LATENCY_PROGRAMS:
                runs = pick(program=name, rate=r, latency=True)
                if not runs:
                    continue
                row = (f"{r // 1000}k", name, fmt(median([x["sent"] for x in runs]), ".0f"),
                       fmt(median([x["captured"] for x in runs]), ".0f"),
                       *(fmt(median([x.get(k) for x in runs]), ".0f")
                         for k in ("lat_p50_us", "lat_p90_us", "lat_p99_us", "lat_max_us")),
                       fmt(median([x["cpu_s_per_mpkt"] for x in runs]), ".3f"),
                       fmt(median([x["writes_per_pkt"] for x in runs]), ".3f"))
                lines.append("| " + " | ".join(row) + " |")
    pipe = [r for r in results if r["reader"] in PIPE_READERS]
    if pipe:
        lines.append("")
        lines.append("Growing the pipe from the writer's side (readers that leave its size; medians)")
        head = ("size B", "offered", "reader", "program", "sent", "captured", "loss %")
        lines.append("| " + " | ".join(head) + " |")
        lines.append("|" + "---|" * len(head))
        for s, r, _ in PIPE_POINTS:
            for mode, reader in PIPE_READERS.items():
                for name in PIPE_PROGRAMS:
                    runs = pick(program=name, size=s, rate=r, reader=mode)
                    if runs:
                        lines.append("| " + " | ".join((
                            str(s), "max" if r == 0 else f"{r // 1000}k", reader, name,
                            fmt(median([x["sent"] for x in runs]), ".0f"),
                            fmt(median([x["captured"] for x in runs]), ".0f"),
                            fmt(median([x["loss_pct"] for x in runs]), ".1f"))) + " |")
    return "\n".join(lines)


def plot(results, programs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(SIZES), figsize=(12, 5))
    for ax, s in zip(axes, SIZES):
        for name in programs:
            xs, ys = [], []
            for r in RATES:
                runs = [x for x in results if x["program"] == name and x["size"] == s
                        and x["rate"] == r and not x["latency"] and x["reader"] is None]
                if runs:
                    xs.append(median([x["sent"] / x["send_s"] / 1000 for x in runs]))
                    ys.append(median([x["captured"] / x["send_s"] / 1000 for x in runs]))
            order = sorted(range(len(xs)), key=xs.__getitem__)
            ax.plot([xs[i] for i in order], [ys[i] for i in order], marker="o", label=name)
        top = max([line.get_xdata().max() for line in ax.get_lines()] + [1])
        ax.plot([0, top], [0, top], color="grey", linestyle=":", linewidth=1, label="all captured")
        ax.set_title(f"{s}-byte frames")
        ax.set_xlabel("offered (sent) kpps")
        ax.set_ylabel("captured kpps")
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tools", required=True, help="folder of gen, reader and ref")
    parser.add_argument("--pktgrab", required=True)
    parser.add_argument("--out", required=True, help="folder for results.json, the plot and logs")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", help="comma-separated program names to run")
    parser.add_argument("--no-pin", dest="pin", action="store_false",
                        help="let the scheduler place the sender and the capture")
    parser.add_argument("--buffer-kib", type=lambda v: [int(x) for x in v.split(",")], default=[],
                        help="also run the flush-per-batch reference with these stream "
                             "buffer sizes in KiB (comma-separated)")
    parser.add_argument("--pipe-study", action="store_true",
                        help="also measure growing the pipe from the writer's side")
    parser.add_argument("--alloc", metavar="PKTGRAB",
                        help="a dynamically linked pktgrab whose heap allocations valgrind counts")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: must run as root (namespaces, capabilities)")
    os.makedirs(args.out, exist_ok=True)

    # Each program runs from a mode-0500 copy owned by the account it runs as.
    workdir = tempfile.mkdtemp(prefix="pgbench-")
    os.chmod(workdir, 0o755)

    def install(src, name):
        dst = os.path.join(workdir, name)
        shutil.copyfile(src, dst)
        os.chown(dst, NOBODY, NOBODY)
        os.chmod(dst, 0o500)
        return dst

    pktgrab = install(args.pktgrab, "pktgrab")
    ref = install(args.tools + "/ref", "ref")
    programs = {
        "pktgrab": [pktgrab, "-i", CAPTURE_IF, "-f", FILTER],
        "ref unbuffered": [ref, "unbuffered", CAPTURE_IF, FILTER],
        "ref buffered": [ref, "buffered", CAPTURE_IF, FILTER],
        "ref empty loop": [ref, "empty", CAPTURE_IF, FILTER],
        "ref dispatch-flush": [ref, "dispatch-flush", CAPTURE_IF, FILTER],
        "ref flush-per-packet": [ref, "flush-per-packet", CAPTURE_IF, FILTER],
    }
    notes = []
    tcpdump = shutil.which("tcpdump")
    if tcpdump:
        tcpdump = install(tcpdump, "tcpdump")
        # -B is in KiB: the same 2 MiB buffer as the others.
        programs["tcpdump -U"] = [tcpdump, "-i", CAPTURE_IF, "-B", "2048", "-U", "-w", "-", FILTER]
        programs["tcpdump"] = [tcpdump, "-i", CAPTURE_IF, "-B", "2048", "-w", "-", FILTER]
    else:
        notes.append("tcpdump is not installed: skipped")
    dumpcap = shutil.which("dumpcap")
    if dumpcap:
        dumpcap = install(dumpcap, "dumpcap")
        # -P: pcap rather than pcapng, like the others; -B is in MiB.
        programs["dumpcap"] = [dumpcap, "-q", "-i", CAPTURE_IF, "-B", "2", "-P", "-f", FILTER,
                               "-w", "-"]
    else:
        notes.append("dumpcap could not be installed (wireshark-common): skipped")
    if args.only:
        wanted = args.only.split(",")
        programs = {k: v for k, v in programs.items() if k in wanted}
    # The flush-per-batch design with smaller stream buffers, to find the
    # smallest that keeps up: a batch larger than the buffer costs a write
    # per fill.
    for kib in args.buffer_kib:
        programs[f"ref dispatch-flush {kib}K"] = [ref, "dispatch-flush", CAPTURE_IF, FILTER,
                                                  str(kib * 1024)]
    programs["launch"] = [ref, "launch", CAPTURE_IF, FILTER]
    side_programs = {"launch"}
    if args.pipe_study:
        for name in PIPE_PROGRAMS:
            if name not in programs:
                programs[name] = [ref, name.split()[1], CAPTURE_IF, FILTER]
                side_programs.add(name)

    results = []
    allocs = []
    load_before = os.getloadavg()
    started = time.monotonic()
    stop = {"signal": None}

    def on_signal(signo, _frame):
        stop["signal"] = signo
        raise KeyboardInterrupt

    for signo in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signo, on_signal)
    try:
        with Namespaces() as ns:
            bench = Bench(args, ns, programs, workdir)
            names = [n for n in programs if n not in side_programs]
            launch = []
            for i in range(args.runs):
                launch += [bench.one("launch", 64, 1000, 10)["header_ms"] for _ in range(3)]
                for size in SIZES:
                    for rate in RATES:
                        count = MAX_RATE_PACKETS if rate == 0 else int(rate * SECONDS_PER_RATE)
                        for name in names:
                            results.append(bench.one(name, size, rate, count))
                for rate, count in LATENCY_RATES:
                    for name in LATENCY_PROGRAMS:
                        if name in programs:
                            results.append(bench.one(name, 64, rate, count, latency=True))
                if args.pipe_study:
                    for size, rate, count in PIPE_POINTS:
                        for mode in PIPE_READERS:
                            for name in PIPE_PROGRAMS:
                                results.append(bench.one(name, size, rate, count,
                                                         reader_mode=mode))
                print(f"bench: run {i + 1} of {args.runs} done after "
                      f"{time.monotonic() - started:.0f} s", file=sys.stderr)
            if args.alloc:
                allocs = count_allocations(bench, args.alloc, install)
    except KeyboardInterrupt:
        sys.exit(f"bench: stopped{' by signal %d' % stop['signal'] if stop['signal'] else ''}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    launch_ms = median(launch)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"launch_ms": launch, "results": results, "allocations": allocs}, f, indent=1)
    table = summarise(results, names, launch_ms)
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(table + "\n")
    print(table)
    for note in notes:
        print("note: " + note)
    if allocs:
        print("\nHeap allocations of pktgrab under valgrind (whole run, start-up included)")
        print("| packets sent | packets captured | allocations | frees | bytes allocated |")
        print("|---|---|---|---|---|")
        for a in allocs:
            print(f"| {a['sent']} | {a['captured']} | {a['allocs']} | {a['frees']} | {a['bytes']} |")
    plot(results, names, os.path.join(args.out, "captured.png"))
    print(f"\nload average (1, 5, 15 min) before: {load_before[0]:.2f} {load_before[1]:.2f} "
          f"{load_before[2]:.2f}, after: " + " ".join(f"{x:.2f}" for x in os.getloadavg())
          + f", on {os.cpu_count()} processors")
    print(f"\nwrote {args.out}/results.json, table.md and captured.png "
          f"in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
