"""Tests of the benchmark's own generator and reader: what they count and
report must be right, or every figure of the benchmark is wrong."""

import os
import socket
import struct
import subprocess
import time

import pytest

TOOLS = os.environ["BENCH_TOOLS"]
MAGIC = 0x70676274


def frame(seq, sent_ns, ours=True, length=64):
    """An Ethernet/IPv4/UDP frame whose payload carries the generator's head."""
    payload = struct.pack("<QQI", seq, sent_ns, MAGIC if ours else 0)
    return (b"\0" * 42 + payload).ljust(length, b"x")


def pcap_stream(frames, swapped=False):
    e = ">" if swapped else "<"
    out = struct.pack(e + "IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for i, f in enumerate(frames):
        out += struct.pack(e + "IIII", i, 0, len(f), len(f)) + f
    return out


def read_stream(data, args=(), piece=7, pause_every=0):
    """Feeds data to the reader in small pieces through a pipe."""
    reader = subprocess.Popen([f"{TOOLS}/reader", *args], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    for i in range(0, len(data), piece):
        reader.stdin.write(data[i:i + piece])
        if pause_every and i // piece % pause_every == 0:
            reader.stdin.flush()
            time.sleep(0.001)
    reader.stdin.close()
    out = reader.stdout.read().decode()
    assert reader.wait(timeout=10) == 0
    lines = out.splitlines()
    assert lines[0].startswith("header_ns=")
    return dict(kv.split("=") for kv in lines[-1].split())


@pytest.mark.parametrize("swapped", [False, True])
@pytest.mark.parametrize("piece", [1, 7, 4096])
@pytest.mark.parametrize("mode", [[], ["-n"], ["-p"]], ids=["chunked", "eager", "pausing"])
def test_reader_counts_records_split_anywhere(swapped, piece, mode):
    frames = [frame(i, 0, ours=i % 3 != 0, length=64 + i * 13) for i in range(50)]
    frames.append(b"\0" * 30)  # too short to carry the head: a record, not ours
    got = read_stream(pcap_stream(frames, swapped), args=mode, piece=piece)
    assert got["records"] == "51"
    assert got["ours"] == str(sum(1 for i in range(50) if i % 3 != 0))
    assert int(got["header_ns"]) > 0


def test_reader_times_our_records_from_their_send_time():
    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    frames = [frame(i, now) for i in range(20)] + [frame(99, now, ours=False)]
    got = read_stream(pcap_stream(frames), args=["-l"], piece=100, pause_every=1)
    assert got["lat_n"] == "20"
    # Sent "now", read a little later: the delay is positive and well under a minute.
    assert 0 < float(got["lat_p50_us"]) <= float(got["lat_max_us"]) < 60e6


def test_reader_refuses_what_is_not_pcap():
    r = subprocess.run([f"{TOOLS}/reader"], input=b"not a pcap stream at all", capture_output=True)
    assert r.returncode == 1
    assert b"not a pcap stream" in r.stderr


@pytest.mark.parametrize("size,rate", [(64, 20_000), (1400, 0)])
def test_generator_sends_the_count_in_sequence_at_the_rate(size, rate):
    count = 2_000
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as rx:
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(5)
        port = rx.getsockname()[1]
        r = subprocess.run([f"{TOOLS}/gen", "-d", "127.0.0.1", "-p", str(port), "-s", str(size),
                            "-n", str(count), "-r", str(rate)],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        report = dict(kv.split("=") for kv in r.stdout.split())
        assert report["sent"] == str(count)
        if rate:
            # Paced: it cannot have gone faster than the rate allows.
            assert int(report["elapsed_ns"]) >= (count - 64) / rate * 1e9
        seqs = []
        for _ in range(count):
            data = rx.recv(65536)
            assert len(data) == size - 42
            seq, sent_ns, magic = struct.unpack_from("<QQI", data)
            assert magic == MAGIC and sent_ns > 0
            seqs.append(seq)
    assert seqs == list(range(count))


@pytest.mark.parametrize("args", [
    ["-d", "127.0.0.1", "-p", "9", "-s", "60", "-n", "1"],      # payload too small for the head
    ["-d", "127.0.0.1", "-p", "0", "-s", "64", "-n", "1"],      # no port
    ["-d", "not-an-address", "-p", "9", "-s", "64", "-n", "1"],
    ["-d", "127.0.0.1", "-p", "9", "-s", "64", "-n", "0"],
])
def test_generator_refuses_bad_arguments(args):
    r = subprocess.run([f"{TOOLS}/gen", *args], capture_output=True, timeout=10)
    assert r.returncode == 2
    assert b"usage" in r.stderr


@pytest.mark.parametrize("name,stderr,want", [
    ("pktgrab", "[pktgrab] 2026/12/15 18:00:00 [INFO] pid[7] signal: terminated\n"
     "[pktgrab] 2026/12/15 18:00:00 [WARN] pid[7] the kernel dropped 2411 of 250000 packets "
     "for want of room in the capture buffer; raise -B\n"
     "[pktgrab] 2026/12/15 18:00:00 [INFO] pid[7] exiting\n", 2411),
    ("pktgrab", "[pktgrab] 2026/12/15 18:00:00 [INFO] pid[7] exiting\n", 0),
    ("pktgrab", "[pktgrab] 2026/12/15 18:00:00 [FATAL] pid[7] no such device\n", None),
    ("ref dispatch-flush", "ref: received=1000 dropped=12\n", 12),
    ("tcpdump", "1000 packets captured\n1012 packets received by filter\n"
     "12 packets dropped by kernel\n", 12),
    ("dumpcap", "Packets received/dropped on interface 'bench1': 1000/7 "
     "(pcap:7/dumpcap:0/flushed:0/ps_ifdrop:0) (99.3%)\n", 7),
])
def test_kernel_drops_are_read_from_each_programs_last_words(name, stderr, want):
    import importlib.util
    found = importlib.util.spec_from_file_location(
        "bench", os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench.py"))
    bench = importlib.util.module_from_spec(found)
    found.loader.exec_module(bench)
    assert bench.kernel_drops(stderr, name) == want
