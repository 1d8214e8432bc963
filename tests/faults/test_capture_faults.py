"""Faults during a capture: the interface going away, the reader going
away or stalling, storms of signals, and a long soak at a high rate."""

import os
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest

from harness import (
    PCAP_HEADER_LEN, assert_pcap_header, assert_records_sane, parse_stream, tcpdump_read)
from faults import (
    ETH_IP_UDP, StreamReader, build_flood, pipe_bytes_queued, remove_tree, split_drop_report,
    start_flood, start_on_pipe, status_kib)


@pytest.fixture(scope="module")
def flood():
    exe, where = build_flood()
    yield exe
    remove_tree(where)


def in_pipe_write(pid):
    """Whether the process's main thread waits in a pipe's write
    (pipe_write, or anon_pipe_write on newer kernels)."""
    with open(f"/proc/{pid}/wchan") as f:
        return f.read().endswith("pipe_write")


def tail_after_filter(messages):
    for n, text in enumerate(messages):
        if "Applying filter" in text:
            return messages[n + 1:]
    raise AssertionError(f"no Applying filter line in {messages!r}")


def marked_numbers(stream):
    """Sequence numbers of the frames the test itself sent, in stream order."""
    if len(stream) < PCAP_HEADER_LEN:
        return []
    return [int.from_bytes(r.data[14:22], "little") for r in parse_stream(stream).records
            if r.data[12:14] == b"\x88\xb5"]


def test_interface_removed_while_frames_arrive(pktgrab):
    """A veth end deleted while frames arrive on it ends the capture on its
    own: only "exiting" after the filter line, exit 0, and what was written
    is a complete pcap stream of the frames sent."""
    name = f"pgf{os.getpid() % 10000}"
    subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"],
                   check=True, timeout=10)
    stop = threading.Event()
    try:
        for dev in (name, name + "p"):
            subprocess.run(["ip", "link", "set", dev, "up"], check=True, timeout=10)
        run = pktgrab.start(["-i", name])
        run.wait_capturing()

        # Frames put on the peer arrive on the captured end.
        def inject():
            with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
                s.bind((name + "p", 0))
                n = 0
                while not stop.is_set() and n < 200000:
                    frame = (b"\x02\x00\x00\x00\x00\x01" + b"\x02\x00\x00\x00\x00\x02"
                             + b"\x88\xb5" + n.to_bytes(8, "little") + b"\0" * 38)
                    try:
                        s.send(frame)
                    except OSError:
                        return  # the link is gone
                    n += 1
                    time.sleep(0.0005)
        sender = threading.Thread(target=inject, daemon=True)
        sender.start()
        # Counted by marker: the new link's own IPv6 frames arrive too.
        run.wait_for(lambda: len(marked_numbers(run._out)) >= 50, "50 marked frames", 10)
        subprocess.run(["ip", "link", "del", name], check=True, timeout=10)
        res = run.finish(timeout=10)
    finally:
        stop.set()
        subprocess.run(["ip", "link", "del", name], capture_output=True, timeout=10)
    assert res.rc == 0
    assert tail_after_filter(res.messages()) == ["exiting"]
    st = parse_stream(res.out)
    assert_pcap_header(st)
    assert_records_sane(st)
    assert st.trailing == b""
    numbers = marked_numbers(res.out)
    assert len(numbers) >= 50 and numbers == sorted(set(numbers)), numbers[:20]


def test_reader_goes_away_under_load(pktgrab, udp, flood):
    """The reader closing its end while packets pour in: "signal: broken
    pipe", "exiting", exit 0."""
    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-f", f"udp port {udp.port}"])
    load = None
    try:
        try:
            run.wait_capturing(signals=(signal.SIGPIPE,))
            load = start_flood(flood, udp.port, 2_000_000, 200_000)
            got = 0
            while got < 256 * 1024:
                chunk = os.read(r, 65536)
                assert chunk, "stdout closed early"
                got += len(chunk)
        finally:
            os.close(r)
        res = run.finish(timeout=15)
    finally:
        if load:
            load.kill()
            load.wait(5)
    assert res.rc == 0
    tail, _ = split_drop_report(tail_after_filter(res.messages()))
    assert tail == ["signal: broken pipe", "exiting"]


def test_every_record_captured_before_a_stop_is_in_the_stream(pktgrab, udp, flood):
    """A burst of datagrams, then a stop: the stream holds a record for each
    of them, in order, ends on a record boundary and reads whole with
    tcpdump."""
    sent = 20_000
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=(signal.SIGTERM,))
    load = start_flood(flood, udp.port, sent, 50_000)
    assert load.wait(30) == 0
    time.sleep(0.5)
    res = run.stop(signal.SIGTERM)
    assert res.rc == 0
    assert tail_after_filter(res.messages()) == ["signal: terminated", "exiting"]
    st = parse_stream(res.out)
    assert st.trailing == b""
    assert_records_sane(st)
    numbers = [int.from_bytes(r.data[ETH_IP_UDP:ETH_IP_UDP + 8], "little") for r in st.records]
    assert numbers == list(range(sent))
    lines, _ = tcpdump_read(res.out)
    assert len(lines) == sent


def stall_then_terminate(run, r, udp, flood):
    """Fills the run's stdout pipe until the capture thread waits in its
    write, then sends SIGTERM; returns once the signal is logged."""
    run.wait_capturing(signals=(signal.SIGTERM,))
    load = start_flood(flood, udp.port, 20_000, 0, 1000)
    load.wait(30)
    deadline = time.monotonic() + 10
    while not in_pipe_write(run.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert in_pipe_write(run.pid), "the pipe never filled"
    run.send(signal.SIGTERM)
    run.wait_log(r"^signal: terminated$", timeout=5)


def test_reader_that_reads_again_gets_the_whole_stream(pktgrab, udp, flood):
    """A stop while the pipe is full: the write in progress waits for the
    reader, and a reader that reads again within the grace period gets a
    whole stream."""
    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-f", f"udp port {udp.port}"])
    try:
        stall_then_terminate(run, r, udp, flood)
        time.sleep(0.5)
        assert run.proc.poll() is None and in_pipe_write(run.pid)
        reader = StreamReader(r, udp.port)
        res = run.finish(timeout=15)
        reader.wait(15)
    finally:
        os.close(r)
    assert res.rc == 0
    # The ring overflowed while the pipe was full: that is reported.
    tail, drops = split_drop_report(tail_after_filter(res.messages()))
    assert tail == ["signal: terminated", "exiting"] and drops and drops[0] > 0, res.messages()
    assert reader.problems == [] and reader.trailing == b""
    assert reader.flood_records > 0


def test_reader_that_never_reads_again_does_not_hold_the_stop(pktgrab, udp, flood):
    """A stop while the pipe is full and the reader gone quiet: after the
    grace period the blocked write is ended, the run exits 0, and what the
    pipe holds is a stream of whole records but for a cut last one."""
    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-f", f"udp port {udp.port}"])
    try:
        stall_then_terminate(run, r, udp, flood)
        stopped_at = time.monotonic()
        time.sleep(1)
        assert run.proc.poll() is None, "the write was ended before the grace period"
        run.wait_log(r"^exiting$", timeout=10)
        assert run.proc.wait(10) == 0
        waited = time.monotonic() - stopped_at
        reader = StreamReader(r, udp.port)
        res = run.finish(timeout=5)
        reader.wait(15)
    finally:
        os.close(r)
    assert 1.5 < waited < 5, waited
    assert res.rc == 0
    tail, drops = split_drop_report(tail_after_filter(res.messages()))
    assert tail == ["signal: terminated", "exiting"] and drops and drops[0] > 0, res.messages()
    assert reader.problems == [] and reader.flood_records > 0
    if len(reader.trailing) >= 16:
        incl = struct.unpack_from("<I", reader.trailing, 8)[0]
        assert len(reader.trailing) < 16 + incl, "a whole record was left unparsed"


STORM = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
         signal.SIGUSR2, signal.SIGALRM, signal.SIGWINCH, signal.SIGCHLD, signal.SIGCONT,
         signal.SIGPIPE, signal.SIGURG, signal.SIGIO, signal.SIGVTALRM, signal.SIGPROF,
         signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGXCPU, signal.SIGXFSZ,
         signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
         signal.SIGTRAP, signal.SIGSYS, signal.SIGPWR, signal.SIGSTKFLT,
         *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)]


@pytest.mark.parametrize("round", range(3))
def test_signal_storm_during_capture_and_stop(pktgrab, udp, flood, round):
    """Thousands of signals of every catchable kind from several threads,
    under load, from the capture until the process has gone: one
    "signal:" line, one "exiting", exit 0, a whole stream."""
    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-f", f"udp port {udp.port}"])
    reader = StreamReader(r, udp.port)
    load = None
    try:
        run.wait_capturing(signals=STORM)
        load = start_flood(flood, udp.port, 400_000, 100_000)
        run.wait_for(lambda: reader.flood_records > 1000, "packets under load", 10)
        gone = threading.Event()

        def storm(offset):
            for n in range(3000):
                try:
                    os.kill(run.pid, STORM[(n * 7 + offset) % len(STORM)])
                except ProcessLookupError:
                    break
            gone.set()
        storms = [threading.Thread(target=storm, args=(k,)) for k in range(4)]
        for t in storms:
            t.start()
        res = run.finish(timeout=20)
        for t in storms:
            t.join(20)
        reader.wait(15)
    finally:
        os.close(r)
        if load:
            load.kill()
            load.wait(5)
    assert res.rc == 0
    tail, _ = split_drop_report(tail_after_filter(res.messages()))
    assert len(tail) == 2 and tail[0].startswith("signal: ") and tail[1] == "exiting", tail
    assert reader.problems == [] and reader.trailing == b""


def test_soak_of_millions_of_packets(pktgrab, udp, flood):
    """Three million datagrams at 150,000 a second: the stream parses to
    the end with the datagrams in order, and the resident memory after the
    first half-million packets does not grow with the rest."""
    total = 3_000_000
    run, r = start_on_pipe(pktgrab, ["-i", "lo", "-s", "128", "-f", f"udp port {udp.port}"])
    reader = StreamReader(r, udp.port)
    load = None
    try:
        run.wait_capturing()
        load = start_flood(flood, udp.port, total, 150_000)
        run.wait_for(lambda: reader.flood_records >= 500_000, "half a million packets", 30)
        early = status_kib(run.pid, "VmRSS")
        highest = early
        deadline = time.monotonic() + 60
        while load.poll() is None and time.monotonic() < deadline:
            highest = max(highest, status_kib(run.pid, "VmRSS"))
            time.sleep(0.2)
        assert load.poll() == 0, "the flood did not finish in time"
        time.sleep(1)
        highest = max(highest, status_kib(run.pid, "VmRSS"))
        res = run.stop()
        reader.wait(30)
    finally:
        os.close(r)
        if load and load.poll() is None:
            load.kill()
            load.wait(5)
    assert res.rc == 0
    assert reader.problems == [] and reader.trailing == b""
    print(f"soak: {reader.flood_records} of {total} datagrams captured, "
          f"{reader.bytes} bytes, VmRSS {early} KiB after 500k, at most {highest} KiB")
    assert reader.flood_records >= total // 2, reader.flood_records
    assert highest - early <= 1024, (early, highest)
