#!/usr/bin/python3
"""An example of the program that starts pktgrab: it starts one capture as
the pktgrab account, reads the pcap stream as it arrives, stops the capture
cleanly and checks how it ended. Standard library only.

    examples/parent.py -i eth0 -f 'tcp port 443' --packets 100 --seconds 30

It prints one line per captured packet (time stamp, captured and original
length) and a summary, and exits 0 when pktgrab ended cleanly and no packet
was lost in the kernel, 1 when pktgrab failed, 2 when packets were dropped.
Run it as root (it switches to the account with setpriv), or as any user
who may run setpriv to that account.
"""

import argparse
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

INSTALLED = "/usr/libexec/pktgrab/pktgrab"
# Every standard-error line: prefix, local time, level, pid, message.
LOG_LINE = re.compile(r"^\[pktgrab\] \S+ \S+ \[(\w+)\] pid\[\d+\] (.*)$")
FILTER_INSTALLED = re.compile(r"^\[(.*)\] Applying filter \[(\d+)\]: (.*)$")
DROPPED = re.compile(r"^the kernel dropped (\d+) of (\d+) packets")
PCAP_HEADER = struct.Struct("<IHHiIII")
RECORD_HEADER = struct.Struct("<IIII")
PCAP_MAGIC = 0xA1B2C3D4  # microsecond time stamps, this machine's byte order


class Log:
    """Collects pktgrab's standard error, line by line, in a thread."""

    def __init__(self, stream):
        self.lines = []  # (level, message)
        self.capturing = threading.Event()  # the filter is installed
        self.ended = threading.Event()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            m = LOG_LINE.match(text)
            level, message = (m.group(1), m.group(2)) if m else ("?", text)
            self.lines.append((level, message))
            print(f"pktgrab: {text}", file=sys.stderr)
            if FILTER_INSTALLED.match(message):
                self.capturing.set()
        self.ended.set()

    def wait(self, timeout):
        self._thread.join(timeout)


def read_exactly(stream, size):
    """size bytes from the stream, or fewer at its end."""
    data = b""
    while len(data) < size:
        chunk = stream.read(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def records(stream):
    """The records of a pcap stream as (seconds, microseconds, captured
    bytes, original length), as they arrive."""
    head = read_exactly(stream, PCAP_HEADER.size)
    if len(head) < PCAP_HEADER.size:
        return
    magic, major, minor, _, _, snaplen, linktype = PCAP_HEADER.unpack(head)
    if magic != PCAP_MAGIC:
        raise ValueError(f"not a pcap stream of this machine's byte order: magic {magic:#x}")
    print(f"stream: pcap {major}.{minor}, snapshot length {snaplen}, link type {linktype}")
    while True:
        head = read_exactly(stream, RECORD_HEADER.size)
        if len(head) < RECORD_HEADER.size:
            return  # the end of the stream
        sec, usec, incl, orig = RECORD_HEADER.unpack(head)
        data = read_exactly(stream, incl)
        if len(data) < incl:
            return  # cut short: only a reader that stopped reading sees this
        yield sec, usec, data, orig


def stop_when_due(proc, log, packets_seen, want_packets, seconds):
    """Sends SIGTERM once the capture runs and enough packets were seen or
    the time is up. A signal before the filter is installed would end
    pktgrab with the signal's default effect, so it waits for that line."""
    deadline = time.monotonic() + seconds
    while proc.poll() is None:
        if log.capturing.is_set() and (packets_seen() >= want_packets
                                       or time.monotonic() >= deadline):
            proc.send_signal(signal.SIGTERM)
            return
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-i", "--interface", required=True)
    parser.add_argument("-f", "--filter", default="")
    parser.add_argument("--packets", type=int, default=100, help="stop after this many")
    parser.add_argument("--seconds", type=float, default=30, help="or after this long")
    parser.add_argument("--exe", default=INSTALLED, help=f"pktgrab's path (default {INSTALLED})")
    parser.add_argument("--user", default="pktgrab", help="the account it runs as")
    args = parser.parse_args()

    # setpriv rather than runuser or sudo: it execs pktgrab in its own
    # process, so the pid is pktgrab's and a signal reaches pktgrab itself.
    argv = ["setpriv", f"--reuid={args.user}", f"--regid={args.user}", "--clear-groups",
            args.exe, "-i", args.interface, "-f", args.filter]
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={"PATH": os.environ.get("PATH", "")})
    log = Log(proc.stderr)
    seen = [0]
    stopper = threading.Thread(target=stop_when_due,
                               args=(proc, log, lambda: seen[0], args.packets, args.seconds),
                               daemon=True)
    stopper.start()

    # Reads to the end of the stream: after SIGTERM pktgrab still writes
    # what the kernel had captured before the signal, then closes it.
    for sec, usec, data, orig in records(proc.stdout):
        seen[0] += 1
        print(f"{time.strftime('%H:%M:%S', time.localtime(sec))}.{usec:06d} "
              f"captured {len(data)} of {orig} bytes")
    status = proc.wait()
    log.wait(5)

    levels = [level for level, _ in log.lines]
    if status != 0:
        fatal = [m for level, m in log.lines if level == "FATAL"]
        print(f"pktgrab failed (exit status {status}): {fatal[-1] if fatal else 'no FATAL line'}",
              file=sys.stderr)
        return 1
    dropped = [DROPPED.match(m) for _, m in log.lines]
    dropped = [m for m in dropped if m]
    print(f"summary: {seen[0]} packets, exit status {status}, "
          f"{levels.count('WARN')} warnings, "
          + (f"{dropped[0].group(1)} of {dropped[0].group(2)} packets dropped by the kernel"
             if dropped else "no packets dropped"))
    return 2 if dropped else 0


if __name__ == "__main__":
    sys.exit(main())
