"""What a stop keeps and what a capture loses: the packets the kernel
holds at a stop reach the stream, drops in the kernel are reported, and a
signal mask or ignored signals left by the starting program do not keep a
stop from arriving."""

import os
import signal
import socket
import subprocess
import time

import pytest

from harness import assert_records_sane, parse_stream
from faults import (
    DROP_REPORT, ETH_IP_UDP, StreamReader, build_flood, remove_tree, start_flood, start_on_pipe)

MARKER = b"\x88\xb5"  # a local experimental EtherType: no other frame carries it


@pytest.fixture(scope="module")
def flood():
    exe, where = build_flood()
    yield exe
    remove_tree(where)


def flood_numbers(stream, port):
    st = parse_stream(stream)
    assert st.trailing == b""
    assert_records_sane(st)
    return [int.from_bytes(r.data[ETH_IP_UDP:ETH_IP_UDP + 8], "little") for r in st.records
            if len(r.data) >= ETH_IP_UDP + 8
            and int.from_bytes(r.data[14 + 20 + 2:14 + 20 + 4], "big") == port]


def test_a_stop_right_after_a_burst_keeps_every_datagram(pktgrab, udp, flood):
    """A burst of datagrams whose sender sends SIGTERM the moment the last
    one is out: every datagram is in the stream, in order, run after run
    (the kernel still held the last of them when the signal came)."""
    burst = 300
    for attempt in range(20):
        run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
        run.wait_capturing(signals=(signal.SIGTERM,))
        sender = start_flood(flood, udp.port, burst, 0, 64, then_terminate=run.pid)
        assert sender.wait(30) == 0, sender.stderr.read()
        res = run.finish()
        assert res.rc == 0
        assert res.messages()[-2:] == ["signal: terminated", "exiting"]
        numbers = flood_numbers(res.out, udp.port)
        assert numbers == list(range(burst)), (
            f"attempt {attempt + 1}: {len(numbers)} of {burst} datagrams in the stream")


def test_the_stop_of_an_idle_capture_is_quick(pktgrab, udp):
    """With nothing left to drain the stop still ends; its time is measured
    by the benchmark, this only bounds a drain that never ends."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=(signal.SIGTERM,))
    res = run.stop(signal.SIGTERM, timeout=5)
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: terminated", "exiting"]


class Veth:
    """A veth pair in the test's namespace: frames sent on the peer arrive
    on the captured end, and only there."""

    def __init__(self):
        self.name = f"pgd{os.getpid() % 10000}"
        self.peer = self.name + "p"
        subprocess.run(["ip", "link", "add", self.name, "type", "veth", "peer", "name", self.peer],
                       check=True, timeout=10)
        for dev in (self.name, self.peer):
            subprocess.run(["ip", "link", "set", dev, "up"], check=True, timeout=10)

    def inject(self, count, payload=200):
        with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
            s.bind((self.peer, 0))
            head = b"\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02" + MARKER
            for n in range(count):
                s.send(head + n.to_bytes(8, "little") + bytes(payload))

    def close(self):
        subprocess.run(["ip", "link", "del", self.name], capture_output=True, timeout=10)


@pytest.fixture
def veth():
    v = Veth()
    yield v
    v.close()


def test_kernel_drops_are_reported_with_their_count(pktgrab, veth):
    """A small ring and a reader that pauses while frames pour in: the
    kernel drops some, and one WARN line before "exiting" says how many of
    how many; the frames in the stream and the dropped ones add up to the
    frames sent."""
    sent = 60_000
    run, r = start_on_pipe(pktgrab, ["-i", veth.name, "-B", "1", "-f", "ether proto 0x88b5"])
    try:
        run.wait_capturing(signals=(signal.SIGTERM,))
        veth.inject(sent)  # nobody reads: the pipe fills, then the ring
        reader = StreamReader(r)
        run.wait_for(lambda: reader.bytes > 0, "the reader to start", 10)
        time.sleep(1)  # what the ring held reaches the stream
        res = run.stop(signal.SIGTERM)
        reader.wait(15)
    finally:
        os.close(r)
    assert res.rc == 0
    tail = res.log()[-3:]
    assert tail[0] == ("INFO", "signal: terminated") and tail[2] == ("INFO", "exiting"), tail
    level, text = tail[1]
    m = DROP_REPORT.match(text)
    assert level == "WARN" and m, tail
    dropped, received = int(m.group(1)), int(m.group(2))
    assert reader.problems == [] and reader.trailing == b""
    assert 0 < dropped < sent
    assert received == sent
    assert reader.records + dropped == sent, (reader.records, dropped, sent)


@pytest.mark.parametrize("left_by_parent", ["blocked", "ignored"])
def test_signals_left_blocked_or_ignored_still_stop_the_capture(pktgrab, udp, left_by_parent):
    """A starting program that blocks (or ignores) SIGTERM, SIGINT, SIGHUP
    and SIGPIPE before it starts pktgrab: SIGTERM still stops it with exit
    0, and so does its reader going away."""
    stops = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGPIPE}

    def leave_signals():
        if left_by_parent == "blocked":
            signal.pthread_sigmask(signal.SIG_BLOCK, stops)
        else:
            for sig in stops:
                signal.signal(sig, signal.SIG_IGN)

    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"], preexec_fn=leave_signals)
    run.wait_capturing(signals=(signal.SIGTERM,))
    res = run.stop(signal.SIGTERM, timeout=5)
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: terminated", "exiting"]

    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-f", f"udp port {udp.port}"],
                           preexec_fn=leave_signals)
    try:
        run.wait_capturing(signals=(signal.SIGPIPE,))
    finally:
        os.close(r)
    deadline = time.monotonic() + 5
    while run.proc.poll() is None and time.monotonic() < deadline:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"into a closed pipe", ("127.0.0.1", udp.port))
        time.sleep(0.05)
    res = run.finish(timeout=5)
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: broken pipe", "exiting"]
