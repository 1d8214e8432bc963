"""Helpers of the fault suite: a datagram flood from a small C program, a
reader that parses the pcap stream as it arrives without keeping it, the
memory figures of a running process, and a page of the parameter store."""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading

from harness import PCAP_HEADER_LEN

_HERE = os.path.dirname(os.path.abspath(__file__))
ETH_IP_UDP = 14 + 20 + 8  # headers before the payload on lo


DROP_REPORT = re.compile(
    r"^the kernel dropped (\d+) of (\d+) packets for want of room in the capture buffer; "
    r"raise -B$")


def split_drop_report(messages):
    """The messages without the drop report, and the report's (dropped,
    received) counts, or None without one. A report comes right before
    "exiting", once at most."""
    reports = [n for n, text in enumerate(messages) if DROP_REPORT.match(text)]
    if not reports:
        return messages, None
    assert len(reports) == 1 and messages[reports[0] + 1:] == ["exiting"], messages
    m = DROP_REPORT.match(messages[reports[0]])
    return messages[:reports[0]] + ["exiting"], (int(m.group(1)), int(m.group(2)))


def build_flood():
    """Compiles flood.c; returns (path, directory to remove)."""
    where = tempfile.mkdtemp(prefix="pktgrab-flood-")
    exe = os.path.join(where, "flood")
    subprocess.run(["cc", "-O2", "-Wall", "-Werror", "-o", exe, os.path.join(_HERE, "flood.c")],
                   check=True, timeout=60)
    return exe, where


def start_flood(exe, port, count, rate, payload=16, then_terminate=None):
    """Starts flood; with then_terminate, a pid it sends SIGTERM right after
    its last datagram."""
    extra = [str(then_terminate)] if then_terminate else []
    return subprocess.Popen([exe, str(port), str(count), str(rate), str(payload), *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class StreamReader:
    """Reads a pcap stream from a pipe in a thread and checks it record by
    record: each record complete, its lengths sane, and the sequence
    numbers of the flood's datagrams (filtered by port) strictly rising.
    Only counts and the last bytes are kept."""

    def __init__(self, fd, port=None):
        self.fd = fd
        self.port = port
        self.header = None
        self.records = 0
        self.flood_records = 0
        self.last_seq = -1
        self.bytes = 0
        self.trailing = b""
        self.problems = []
        self.done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _check(self, data):
        if len(data) >= ETH_IP_UDP + 8:
            dport = struct.unpack_from("!H", data, 14 + 20 + 2)[0]
            if self.port is not None and dport == self.port:
                seq = struct.unpack_from("<Q", data, ETH_IP_UDP)[0]
                if seq <= self.last_seq:
                    self.problems.append(f"sequence {seq} after {self.last_seq}")
                self.last_seq = seq
                self.flood_records += 1

    def _run(self):
        buf = bytearray()
        try:
            while True:
                chunk = os.read(self.fd, 1 << 20)
                if not chunk:
                    break
                self.bytes += len(chunk)
                buf += chunk
                at = 0
                if self.header is None:
                    if len(buf) < PCAP_HEADER_LEN:
                        continue
                    self.header = bytes(buf[:PCAP_HEADER_LEN])
                    at = PCAP_HEADER_LEN
                    snaplen = struct.unpack_from("<I", self.header, 16)[0]
                    self.snaplen = snaplen
                while len(buf) - at >= 16:
                    _, _, incl, orig = struct.unpack_from("<IIII", buf, at)
                    if incl > self.snaplen or incl > orig:
                        self.problems.append(f"record lengths incl={incl} orig={orig}")
                        return
                    if len(buf) - at - 16 < incl:
                        break
                    self._check(bytes(buf[at + 16:at + 16 + incl]))
                    self.records += 1
                    at += 16 + incl
                del buf[:at]
        finally:
            self.trailing = bytes(buf)
            self.done.set()

    def wait(self, timeout):
        assert self.done.wait(timeout), "the stream did not end"
        self._thread.join(5)


def start_on_pipe(deployment, args, **kw):
    """Starts a run whose stdout is a new pipe; returns (run, read end)."""
    r, w = os.pipe()
    try:
        run = deployment.start(args, stdout=w, **kw)
    finally:
        os.close(w)
    return run, r


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} in /proc/{pid}/status")


def pipe_bytes_queued(fd):
    import fcntl
    import termios
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def remove_tree(where):
    shutil.rmtree(where, ignore_errors=True)


def store_page(parameters, token):
    """A page of GetParametersByPath: the parameters, and the token of the
    next page (null on the last)."""
    return json.dumps({"Parameters": parameters, "NextToken": token}).encode()
