"""Runs the built pktgrab the way it is deployed and reads what it writes.

A deployment is a fresh directory (mode 0755) holding a copy of the
executable owned by uid 65534 with mode 0500.  A run starts that copy as
uid 65534 with CAP_NET_RAW in its ambient set, with a scrubbed environment
and the deployment directory as its working directory; its standard output
and standard error are collected by reader threads while the test talks to
it.  Every wait is bounded.
"""

import ctypes
import datetime
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

NOBODY = 65534
VERSION = "1.9.124"
SETPRIV = [
    "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
    "--inh-caps=+net_raw", "--ambient-caps=+net_raw",
]
BASE_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
PCAP_HEADER_LEN = 24
DEFAULT_SNAPLEN = 65552
LINKTYPE_ETHERNET = 1

LOG_LINE = re.compile(
    rb"^\[pktgrab\] (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) \[(INFO|WARN|FATAL)\] pid\[(\d+)\] (.*)$")


# ---------------------------------------------------------------- processes

class Run:
    """One started process whose stdout (when piped) and stderr are read
    in the background."""

    def __init__(self, argv, env, cwd, stdout=subprocess.PIPE, preexec_fn=None):
        self.argv = argv
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
            env=env, cwd=cwd, preexec_fn=preexec_fn)
        self.pid = self.proc.pid
        self._cv = threading.Condition()
        self._out = bytearray()
        self._err = bytearray()
        self._open_streams = 0
        self._stderr_closed = False
        self._threads = []
        if self.proc.stdout is not None:
            self._pump(self.proc.stdout, self._out, "stdout")
        self._pump(self.proc.stderr, self._err, "stderr")

    def _pump(self, stream, buf, name):
        def loop():
            fd = stream.fileno()
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                with self._cv:
                    if not chunk:
                        if name == "stderr":
                            self._stderr_closed = True
                        self._cv.notify_all()
                        return
                    buf.extend(chunk)
                    self._cv.notify_all()
        t = threading.Thread(target=loop, daemon=True)
        t.start()
        self._threads.append(t)

    @property
    def stdout(self):
        with self._cv:
            return bytes(self._out)

    @property
    def stderr(self):
        with self._cv:
            return bytes(self._err)

    def wait_for(self, predicate, what, timeout=10.0):
        """Waits until predicate() holds; fails when the time runs out or the
        process closes stderr (ends) before it holds."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                if predicate():
                    return
                if self._stderr_closed:
                    raise AssertionError(
                        f"pktgrab ended (status {self.proc.poll()}) before {what}; "
                        f"stderr: {bytes(self._err)!r}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"timed out after {timeout}s waiting for {what}; "
                        f"stderr: {bytes(self._err)!r}")
                self._cv.wait(min(left, 0.05))

    def wait_log(self, pattern, timeout=10.0):
        """Waits for a log line whose message matches pattern (a regex on
        the text after the pid tag) and returns the match."""
        rx = re.compile(pattern)
        found = []

        def seen():
            for line in bytes(self._err).split(b"\n")[:-1]:
                m = LOG_LINE.match(line)
                if m:
                    hit = rx.search(m.group(4).decode("utf-8", "surrogateescape"))
                    if hit:
                        found.append(hit)
                        return True
            return False
        self.wait_for(seen, f"a log line matching {pattern!r}", timeout)
        return found[0]

    def wait_stdout(self, nbytes, timeout=10.0):
        self.wait_for(lambda: len(self._out) >= nbytes,
                      f"{nbytes} bytes on stdout", timeout)
        return self.stdout

    def wait_capturing(self, signals=(signal.SIGINT,), timeout=10.0):
        """Waits until the filter is installed and the process has taken
        over the given signals (a handler, or blocked in every thread for a
        signal-waiting thread), so that a signal sent now reaches the run's
        watcher instead of its default effect.  Returns the "Applying
        filter" match."""
        m = self.wait_log(r"^\[(.*)\] Applying filter \[(\d+)\]: (.*)$", timeout)
        deadline = time.monotonic() + timeout
        for sig in signals:
            while not signal_taken_over(self.pid, sig):
                if self.proc.poll() is not None:
                    raise AssertionError(f"pktgrab ended before taking over {sig!r}")
                if time.monotonic() > deadline:
                    raise AssertionError(
                        f"pktgrab did not take over signal {signal.Signals(sig).name} "
                        f"within {timeout}s after installing its filter")
                time.sleep(0.01)
        return m

    def send(self, sig):
        os.kill(self.pid, sig)

    def finish(self, timeout=15.0):
        """Waits for the process to end and returns its Result."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(
                f"pktgrab did not end within {timeout}s; stderr: {self.stderr!r}")
        for t in self._threads:
            t.join(5)
        return Result(rc, self.stdout, self.stderr, self.pid)

    def stop(self, sig=signal.SIGINT, timeout=15.0):
        self.send(sig)
        return self.finish(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass


def _status_mask(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1], 16)
    return 0


def signal_taken_over(pid, sig):
    bit = 1 << (int(sig) - 1)
    try:
        if _status_mask(f"/proc/{pid}/status", "SigCgt") & bit:
            return True
        tasks = os.listdir(f"/proc/{pid}/task")
        return bool(tasks) and all(
            _status_mask(f"/proc/{pid}/task/{t}/status", "SigBlk") & bit for t in tasks)
    except (FileNotFoundError, ProcessLookupError):
        return False


@dataclass
class Result:
    rc: int
    out: bytes
    err: bytes
    pid: int

    def log(self):
        return parse_log(self.err, self.pid)

    def messages(self):
        return [text for _, text in self.log()]

    def times(self):
        """The time stamps of the log lines."""
        return [datetime.datetime.strptime(m.group(1).decode(), "%Y/%m/%d %H:%M:%S")
                for m in map(LOG_LINE.match, self.err.split(b"\n")[:-1]) if m]


def start_up_then(res):
    """The log lines after the leading INFO start-up lines."""
    log = res.log()
    n = 0
    while n < len(log) and log[n][0] == "INFO":
        n += 1
    return log[n:]


def parse_log(err, pid):
    """Checks every stderr line against the log format (with the run's pid)
    and returns (level, message) pairs."""
    assert err == b"" or err.endswith(b"\n"), f"stderr does not end with a newline: {err!r}"
    lines = []
    for raw in err.split(b"\n")[:-1]:
        m = LOG_LINE.match(raw)
        assert m, f"stderr line not in the log format: {raw!r}"
        assert int(m.group(3)) == pid, f"log line carries pid {m.group(3)}, run's pid is {pid}: {raw!r}"
        datetime.datetime.strptime(m.group(1).decode(), "%Y/%m/%d %H:%M:%S")
        lines.append((m.group(2).decode(), m.group(4).decode("utf-8", "surrogateescape")))
    return lines


# -------------------------------------------------------------- deployments

_libc = ctypes.CDLL(None, use_errno=True)
PTRACE_TRACEME, PTRACE_CONT, PTRACE_DETACH = 0, 7, 17


class Deployment:
    """A directory with a copy of the executable, and the runs started from it."""

    def __init__(self, binary, mode=0o500, subdir=None):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="pktgrab-bb-")
        os.chmod(self.root, 0o755)
        where = self.root
        if subdir is not None:
            where = os.path.join(os.fsencode(self.root), os.fsencode(subdir))
            os.mkdir(where, 0o755)
        self.exe = os.path.join(where, b"pktgrab" if isinstance(where, bytes) else "pktgrab")
        shutil.copyfile(binary, self.exe)
        self.set_mode(mode)
        self.runs = []

    def set_mode(self, mode):
        os.chown(self.exe, NOBODY, NOBODY)
        os.chmod(self.exe, mode)  # after chown, which drops a set-user-id bit

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, content, mode=0o644):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(p, mode)
        return p

    def open_dir(self, name):
        """A directory that uid 65534 may write into."""
        p = self.path(name)
        os.mkdir(p)
        os.chmod(p, 0o777)
        return p

    def argv(self, args, as_root=False, exe=None, hide_protocols=False, net_raw=True):
        argv = [exe or self.exe, *args]
        if not as_root:
            argv = (SETPRIV if net_raw else SETPRIV[:4]) + argv
        if hide_protocols:
            empty = self.write("empty-protocols", b"")
            argv = ["/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                    'mount --bind "$0" /etc/protocols && exec "$@"', empty, *argv]
        return argv

    def start(self, args=(), env=None, as_root=False, exe=None, hide_protocols=False,
              stdout=subprocess.PIPE, net_raw=True, preexec_fn=None):
        full_env = dict(BASE_ENV)
        full_env.update(env or {})
        run = Run(self.argv(list(args), as_root, exe, hide_protocols, net_raw), full_env,
                  self.root, stdout=stdout, preexec_fn=preexec_fn)
        self.runs.append(run)
        return run

    def run(self, args=(), timeout=15.0, **kw):
        """Runs to the end (for runs that print or fail) and returns the Result."""
        return self.start(args, **kw).finish(timeout)

    def start_with_hook_at_exec(self, at_exec, args=(), env=None):
        """Starts the copy (mode 0500) under ptrace, stops it right after its
        execve, calls at_exec() while it is stopped there, and lets it go."""
        self.set_mode(0o500)
        full_env = dict(BASE_ENV)
        full_env.update(env or {})

        def traceme():
            _libc.ptrace(PTRACE_TRACEME, 0, None, None)
        run = Run(self.argv(list(args)), full_env, self.root, preexec_fn=traceme)
        self.runs.append(run)
        try:
            # First stop: after exec of setpriv; second: after exec of the copy.
            for n in range(2):
                _, status = os.waitpid(run.pid, 0)
                assert os.WIFSTOPPED(status), f"traced child did not stop at exec {n + 1}"
                if n == 0:
                    _libc.ptrace(PTRACE_CONT, run.pid, None, None)
            at_exec()
        finally:
            _libc.ptrace(PTRACE_DETACH, run.pid, None, None)
        return run

    def run_with_mode_at_exec(self, mode, args=(), env=None, timeout=15.0):
        """Runs the copy with the given mode on its file although the kernel
        would refuse to execute a file with that mode: it is executed with
        mode 0500 and changed to mode once it runs."""
        return self.start_with_hook_at_exec(
            lambda: os.chmod(self.exe, mode), args, env).finish(timeout)

    def close(self):
        for run in self.runs:
            run.kill()
        shutil.rmtree(self.root, ignore_errors=True)


# ----------------------------------------------------------------- traffic

class UdpReceiver:
    """A bound UDP socket on 127.0.0.1, so that datagrams sent to its port
    are delivered (no ICMP port-unreachable replies)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def send_udp(port, payloads):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for p in payloads:
            s.sendto(p, ("127.0.0.1", port))


def tcp_exchange(payload, timeout=5.0):
    """One TCP connection on 127.0.0.1 that carries payload to a listener."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as srv:
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        srv.settimeout(timeout)
        port = srv.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
            conn, _ = srv.accept()
            with conn:
                c.sendall(payload)
                got = b""
                while len(got) < len(payload):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                assert got == payload
    return port


def closed_udp_port():
    """A UDP port on 127.0.0.1 with nothing bound to it."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# -------------------------------------------------------------- pcap stream

@dataclass
class Record:
    ts_sec: int
    ts_usec: int
    incl_len: int
    orig_len: int
    data: bytes


@dataclass
class Packet:
    proto: int            # IPv4 protocol number, or None for a non-IPv4 frame
    src: str = ""
    dst: str = ""
    sport: int = 0
    dport: int = 0
    payload: bytes = b""


@dataclass
class Stream:
    magic: int
    version: tuple
    thiszone: int
    sigfigs: int
    snaplen: int
    linktype: int
    records: list = field(default_factory=list)
    trailing: bytes = b""

    def packets(self):
        return [decode(r.data) for r in self.records]


def parse_stream(data):
    """Parses a pcap stream; bytes after the last complete record are kept
    in trailing."""
    assert len(data) >= PCAP_HEADER_LEN, f"stream shorter than a pcap header: {data!r}"
    magic, vmaj, vmin, zone, sigfigs, snaplen, linktype = struct.unpack_from("<IHHiIII", data)
    st = Stream(magic, (vmaj, vmin), zone, sigfigs, snaplen, linktype)
    off = PCAP_HEADER_LEN
    while off + 16 <= len(data):
        ts_sec, ts_usec, incl, orig = struct.unpack_from("<IIII", data, off)
        if off + 16 + incl > len(data):
            break
        st.records.append(Record(ts_sec, ts_usec, incl, orig, data[off + 16: off + 16 + incl]))
        off += 16 + incl
    st.trailing = data[off:]
    return st


def assert_pcap_header(st, snaplen=DEFAULT_SNAPLEN, linktype=LINKTYPE_ETHERNET):
    assert st.magic == 0xA1B2C3D4, f"magic {st.magic:#x}"
    assert st.version == (2, 4)
    assert (st.thiszone, st.sigfigs) == (0, 0)
    assert st.snaplen == snaplen
    assert st.linktype == linktype


def assert_records_sane(st):
    now = time.time()
    for r in st.records:
        assert r.ts_usec < 1_000_000, "time stamp is not in microseconds"
        assert abs(r.ts_sec - now) < 300, "time stamp far from now"
        assert r.incl_len <= r.orig_len and r.incl_len <= st.snaplen


def decode(frame):
    """Decodes an Ethernet frame carrying IPv4 (UDP, TCP or anything else)."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return Packet(None)
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    total = struct.unpack_from(">H", ip, 2)[0]
    proto = ip[9]
    pkt = Packet(proto, socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20]))
    l4 = ip[ihl:total]
    if proto == socket.IPPROTO_UDP and len(l4) >= 8:
        pkt.sport, pkt.dport = struct.unpack_from(">HH", l4)
        pkt.payload = l4[8:]
    elif proto == socket.IPPROTO_TCP and len(l4) >= 20:
        pkt.sport, pkt.dport = struct.unpack_from(">HH", l4)
        pkt.payload = l4[(l4[12] >> 4) * 4:]
    return pkt


def wait_packets(run, predicate, what, timeout=10.0):
    """Waits until the packets on stdout satisfy predicate(list of Packet)."""
    def ok():
        data = bytes(run._out)
        return len(data) >= PCAP_HEADER_LEN and predicate(parse_stream(data).packets())
    run.wait_for(ok, what, timeout)


def tcpdump_read(stream):
    """Reads a stream with tcpdump -r - -nn; returns (packet lines, stderr)."""
    r = subprocess.run(["tcpdump", "-r", "-", "-nn"], input=stream,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, f"tcpdump could not read the stream: {r.stderr!r}"
    return r.stdout.decode().splitlines(), r.stderr.decode()


def local_now():
    """The local time as a process with the run's scrubbed environment sees it."""
    out = subprocess.run(["date", "+%Y/%m/%d %H:%M:%S"], env=BASE_ENV,
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return datetime.datetime.strptime(out.strip(), "%Y/%m/%d %H:%M:%S")
