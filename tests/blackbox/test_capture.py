"""Live captures on lo: what reaches stdout, the log of a run, and how a
run stops."""

import datetime
import fcntl
import os
import re
import select
import signal
import socket
import subprocess
import time

import pytest

from harness import (
    DEFAULT_SNAPLEN, PCAP_HEADER_LEN, VERSION, assert_pcap_header, assert_records_sane,
    closed_udp_port, local_now, parse_stream, send_udp, tcp_exchange, tcpdump_read,
    wait_packets)

F_GETPIPE_SZ = 1032
APPLYING = re.compile(r"^\[lo\] Applying filter \[(\d+)\]: (.*)$")


def after_filter_line(messages):
    """The messages from the "Applying filter" line on."""
    for n, text in enumerate(messages):
        if APPLYING.match(text):
            return messages[n:]
    raise AssertionError(f"no Applying filter line in {messages!r}")


def udp_payloads(packets, port):
    return [p.payload for p in packets if p.proto == socket.IPPROTO_UDP and p.dport == port]


def test_udp_port_filter_capture(pktgrab, udp):
    """A filtered capture on lo writes exactly the matching packets as a pcap
    stream that tcpdump reads, logs the filter, and stops cleanly on SIGINT."""
    other = closed_udp_port()
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    m = run.wait_capturing()
    assert int(m.group(2)) > 0

    wanted = [f"wanted-{n}".encode() for n in range(5)]
    send_udp(other, [b"unwanted-udp"] * 3)
    tcp_exchange(b"unwanted-tcp")
    send_udp(udp.port, wanted)
    wait_packets(run, lambda ps: set(wanted) <= set(udp_payloads(ps, udp.port)),
                 "every datagram sent to the filtered port")
    time.sleep(0.2)  # room for anything unwanted that would slip through
    before = local_now()
    res = run.stop(signal.SIGINT)
    after = local_now()

    assert res.rc == 0
    messages = res.messages()
    tail = after_filter_line(messages)
    assert tail == [
        f"[lo] Applying filter [{m.group(2)}]: udp port {udp.port}",
        "signal: interrupt",
        "exiting",
    ]
    start_up = messages[:len(messages) - len(tail)]
    assert any(VERSION in text for text in start_up), f"no start-up line with the version: {start_up}"
    assert all(level == "INFO" for level, _ in res.log())
    slack = datetime.timedelta(seconds=2)
    assert before - slack <= res.times()[-1] <= after + slack, "log time is not the local time"

    st = parse_stream(res.out)
    assert_pcap_header(st)
    assert st.trailing == b""
    assert_records_sane(st)
    packets = st.packets()
    assert packets, "no packet captured"
    for p in packets:
        assert p.proto == socket.IPPROTO_UDP and udp.port in (p.sport, p.dport), p
    assert set(udp_payloads(packets, udp.port)) == set(wanted)

    lines, info = tcpdump_read(res.out)
    assert "link-type EN10MB" in info and f"snapshot length {DEFAULT_SNAPLEN}" in info
    assert len(lines) == len(st.records)
    for line in lines:
        assert re.search(rf" IP 127\.0\.0\.1\.\d+ > 127\.0\.0\.1\.{udp.port}: UDP, length \d+$", line), line


def test_header_is_written_before_any_packet(pktgrab, udp):
    """The 24-byte pcap file header reaches stdout at once, before any packet
    has been captured."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    head = run.wait_stdout(PCAP_HEADER_LEN, timeout=10)
    assert len(head) == PCAP_HEADER_LEN
    assert_pcap_header(parse_stream(head))
    run.wait_capturing()
    res = run.stop()
    assert res.rc == 0
    assert res.out == head


def test_a_single_record_reaches_the_reader_while_the_capture_runs(pktgrab, udp):
    """One datagram's record reaches stdout while the capture goes on, long
    before any stop: records are not held back until a buffer fills."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    send_udp(udp.port, [b"the only one"])
    wait_packets(run, lambda ps: len(ps) == 1, "the datagram's record", timeout=5)
    assert run.proc.poll() is None, "the record only arrived with the end of the run"
    # A pipe on stdout is grown to the most an unprivileged process may have.
    with open("/proc/sys/fs/pipe-max-size") as f:
        assert fcntl.fcntl(run.proc.stdout.fileno(), F_GETPIPE_SZ) == int(f.read())
    time.sleep(1)
    res = run.stop()
    assert res.rc == 0
    assert udp_payloads(parse_stream(res.out).packets(), udp.port) == [b"the only one"]


def test_without_filter_everything_is_captured(pktgrab, udp):
    """Without -f the empty filter is installed as it is and every packet on
    lo (UDP, TCP and ICMP) is captured."""
    closed = closed_udp_port()
    run = pktgrab.start(["-i", "lo"])
    m = run.wait_capturing()
    assert m.group(0) == f"[lo] Applying filter [{m.group(2)}]: "
    assert int(m.group(2)) > 0

    send_udp(udp.port, [b"to-a-listener"])
    send_udp(closed, [b"to-a-closed-port"])  # answered by ICMP port unreachable
    tcp_exchange(b"over-tcp")

    def complete(ps):
        payloads = [p.payload for p in ps]
        return (b"to-a-listener" in payloads and b"to-a-closed-port" in payloads
                and b"over-tcp" in payloads
                and any(p.proto == socket.IPPROTO_ICMP for p in ps))
    wait_packets(run, complete, "UDP, TCP and ICMP packets")
    res = run.stop()

    assert res.rc == 0
    assert after_filter_line(res.messages())[1:] == ["signal: interrupt", "exiting"]
    st = parse_stream(res.out)
    assert_pcap_header(st)
    assert st.trailing == b""
    lines, _ = tcpdump_read(res.out)
    assert len(lines) == len(st.records)
    text = "\n".join(lines)
    assert f"127.0.0.1 udp port {closed} unreachable" in text
    assert "Flags [S]" in text and "Flags [S.]" in text


STOP_SIGNALS = [
    (signal.SIGINT, "interrupt"),
    (signal.SIGTERM, "terminated"),
    (signal.SIGHUP, "hangup"),
    (signal.SIGQUIT, "quit"),
    (signal.SIGUSR1, "user defined signal 1"),
    (signal.SIGUSR2, "user defined signal 2"),
    (signal.SIGALRM, "alarm clock"),
    (signal.SIGWINCH, "window changed"),
    (signal.SIGCHLD, "child exited"),
    (signal.SIGURG, "urgent I/O condition"),
    (signal.SIGCONT, "continued"),
    (34, "signal 34"),
    (40, "signal 40"),
    (64, "signal 64"),
]


@pytest.mark.parametrize("sig,description", STOP_SIGNALS,
                         ids=[d.replace(" ", "-") for _, d in STOP_SIGNALS])
def test_every_signal_stops_the_capture(pktgrab, udp, sig, description):
    """Any catchable signal, also one that is ignored by default or a
    real-time one, stops the capture with its description and exit 0."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=(sig,))
    res = run.stop(sig, timeout=5)
    assert res.rc == 0
    assert after_filter_line(res.messages())[1:] == [f"signal: {description}", "exiting"]
    assert len(res.out) == PCAP_HEADER_LEN
    assert_pcap_header(parse_stream(res.out))


def test_reader_going_away_stops_the_capture(pktgrab, udp):
    """When the reader of stdout closes its end, the broken pipe stops the
    capture like a signal: "signal: broken pipe", then exit 0."""
    r, w = os.pipe()
    try:
        run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"], stdout=w)
    finally:
        os.close(w)
    try:
        head = b""
        deadline = time.monotonic() + 10
        while len(head) < PCAP_HEADER_LEN and time.monotonic() < deadline:
            if select.select([r], [], [], 0.1)[0]:
                chunk = os.read(r, PCAP_HEADER_LEN - len(head))
                if not chunk:
                    break
                head += chunk
        assert len(head) == PCAP_HEADER_LEN
        run.wait_capturing(signals=(signal.SIGPIPE,))
    finally:
        os.close(r)
    deadline = time.monotonic() + 10
    while run.proc.poll() is None and time.monotonic() < deadline:
        send_udp(udp.port, [b"into-a-closed-pipe"])
        time.sleep(0.05)
    res = run.finish()
    assert res.rc == 0
    assert after_filter_line(res.messages())[1:] == ["signal: broken pipe", "exiting"]


def test_second_signal_during_stop_has_no_effect(pktgrab, udp):
    """A burst of signals stops the run once: one "signal:" line, one
    "exiting", exit 0."""
    burst = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1,
             signal.SIGUSR2, signal.SIGQUIT, signal.SIGALRM, signal.SIGWINCH, 40]
    descriptions = {"interrupt", "terminated", "hangup", "user defined signal 1",
                    "user defined signal 2", "quit", "alarm clock", "window changed",
                    "signal 40"}
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=burst)
    for n in range(300):
        run.send(burst[n % len(burst)])
    res = run.finish()
    assert res.rc == 0
    tail = after_filter_line(res.messages())[1:]
    assert len(tail) == 2 and tail[1] == "exiting", tail
    assert tail[0].startswith("signal: ") and tail[0][len("signal: "):] in descriptions, tail


@pytest.mark.parametrize("first,second,description", [
    (signal.SIGINT, signal.SIGCONT, "interrupt"),  # what timeout -s INT sends
    (signal.SIGTERM, signal.SIGCHLD, "terminated"),
], ids=["INT-then-CONT", "TERM-then-CHLD"])
def test_first_of_two_signals_is_reported(pktgrab, udp, first, second, description):
    """Of two signals sent back to back, the first one is the one that stops
    the run and is logged; the second finds the queue full."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=(first, second))
    run.send(first)
    run.send(second)
    res = run.finish()
    assert res.rc == 0
    assert after_filter_line(res.messages())[1:] == [f"signal: {description}", "exiting"]


@pytest.mark.parametrize("value,snaplen", [
    ("100", 100),
    ("0x64", 100),
    ("4294967396", 100),  # 2**32 + 100: the low 32 bits count
    ("0", 262144),
    ("4294967295", 262144),  # -1 as a 32-bit number
])
def test_snapshot_length(pktgrab, udp, value, snaplen):
    """-s (taken as a 32-bit number) sets the snapshot length of the header
    and cuts longer packets; 0 or a negative length leaves the choice to
    libpcap, which takes its maximum."""
    run = pktgrab.start(["-i", "lo", "-s", value, "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    send_udp(udp.port, [b"x" * 500])
    wait_packets(run, lambda ps: any(p.dport == udp.port for p in ps), "the datagram")
    res = run.stop()
    assert res.rc == 0
    st = parse_stream(res.out)
    assert_pcap_header(st, snaplen=snaplen)
    [rec] = st.records
    assert rec.orig_len == 14 + 20 + 8 + 500
    assert rec.incl_len == min(rec.orig_len, snaplen)
    _, info = tcpdump_read(res.out)
    assert f"snapshot length {snaplen}" in info


@pytest.mark.parametrize("args", [
    ["-B", "0"],
    ["-B", "4096"],
    ["-B", "1"],
    ["-B", "4097"],
    ["-p=false", "-q=false", "-n=false"],
], ids=lambda a: " ".join(a))
def test_accepted_values_capture_normally(pktgrab, udp, args):
    """Buffer sizes that reach libpcap as 0 or a positive size, and the
    inert flags set to false, give a normal capture in the pcap format."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}", *args])
    run.wait_capturing()
    send_udp(udp.port, [b"accepted"])
    wait_packets(run, lambda ps: b"accepted" in udp_payloads(ps, udp.port), "the datagram")
    res = run.stop()
    assert res.rc == 0
    assert after_filter_line(res.messages())[1:] == ["signal: interrupt", "exiting"]
    st = parse_stream(res.out)
    assert_pcap_header(st)
    assert [p.payload for p in st.packets()] == [b"accepted"]


def test_nonblocking_stdout_is_made_blocking(pktgrab, udp):
    """A non-blocking stdout is put into blocking mode before the stream is
    written, so that a slow reader loses nothing."""
    r, w = os.pipe()
    try:
        os.set_blocking(w, False)
        run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"], stdout=w)
        run.wait_capturing()
        assert os.get_blocking(w), "stdout was left non-blocking"
    finally:
        os.close(w)
    try:
        # More than a pipe holds while nobody reads: the writer must wait.
        payloads = [b"%05d" % n + b"x" * 1400 for n in range(100)]
        send_udp(udp.port, payloads)
        time.sleep(0.3)
        data = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if select.select([r], [], [], 0.1)[0]:
                data += os.read(r, 1 << 16)
                st = parse_stream(data)
                if len(st.records) >= len(payloads):
                    break
        res = run.stop()
        while True:
            chunk = os.read(r, 1 << 16)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(r)
    assert res.rc == 0
    st = parse_stream(data)
    assert st.trailing == b""
    assert [p.payload for p in st.packets()] == payloads


def test_interface_removed_during_capture(pktgrab):
    """When the interface goes away the capture loop ends on its own: the
    run logs only "exiting" and ends with exit 0."""
    name = f"bbv{os.getpid() % 10000}"
    subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"],
                   check=True, timeout=10)
    try:
        subprocess.run(["ip", "link", "set", name, "up"], check=True, timeout=10)
        run = pktgrab.start(["-i", name])
        m = run.wait_capturing()
        assert m.group(1) == name
        subprocess.run(["ip", "link", "del", name], check=True, timeout=10)
        res = run.finish(timeout=10)
    finally:
        subprocess.run(["ip", "link", "del", name], capture_output=True, timeout=10)
    assert res.rc == 0
    assert res.messages()[-2:] == [m.group(0), "exiting"]
    assert_pcap_header(parse_stream(res.out))


def test_two_threads_while_capturing(pktgrab, udp):
    """While capturing, the process runs two threads: the capture loop and
    the signal watcher, no worker threads."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    send_udp(udp.port, [b"some traffic"] * 20)
    wait_packets(run, lambda ps: len(ps) >= 20, "the datagrams")
    threads = os.listdir(f"/proc/{run.pid}/task")
    res = run.stop()
    assert res.rc == 0
    assert len(threads) == 2, threads


def test_not_pinned_to_a_processor(pktgrab, udp):
    """The run keeps the processor affinity it was started with."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    allowed = {int(t): os.sched_getaffinity(int(t)) for t in os.listdir(f"/proc/{run.pid}/task")}
    res = run.stop()
    assert res.rc == 0
    assert all(cpus == os.sched_getaffinity(0) for cpus in allowed.values()), allowed


def test_w_creates_no_file(pktgrab, udp):
    """-w names a file but nothing is written to it: the stream still goes
    to stdout."""
    out_dir = pktgrab.open_dir("out")
    target = os.path.join(out_dir, "capture.pcap")
    run = pktgrab.start(["-i", "lo", "-w", target, "-f", f"udp port {udp.port}"])
    run.wait_capturing()
    send_udp(udp.port, [b"still-on-stdout"])
    wait_packets(run, lambda ps: b"still-on-stdout" in udp_payloads(ps, udp.port), "the datagram")
    res = run.stop()
    assert res.rc == 0
    assert os.listdir(out_dir) == []
    assert_pcap_header(parse_stream(res.out))
