"""The example parent program of examples/ against the real executable,
deployed as the package deploys it (mode 0500, its own account, the file
capability cap_net_raw+ep), so that the guide it illustrates cannot drift
from the program."""

import os
import re
import subprocess
import threading
import time

from harness import NOBODY, UdpReceiver, send_udp

EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "examples", "parent.py")


def with_file_capability(deployment):
    subprocess.run(["setcap", "cap_net_raw+ep", deployment.exe], check=True, timeout=30)
    return deployment.exe


def run_example(exe, *args, timeout=30):
    return subprocess.run(["/usr/bin/python3", EXAMPLE, "--exe", exe, "--user", str(NOBODY),
                           *args], capture_output=True, text=True, timeout=timeout,
                          env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})


def test_example_captures_stops_cleanly_and_reports_no_drop(pktgrab):
    """The example starts a capture, reads packets as they arrive, stops it
    after 20 of them and finds exit status 0 and no drop line."""
    exe = with_file_capability(pktgrab)
    target = UdpReceiver()
    stop = threading.Event()

    def traffic():
        while not stop.is_set():
            send_udp(target.port, [b"for the example parent"])
            time.sleep(0.02)
    sender = threading.Thread(target=traffic, daemon=True)
    sender.start()
    try:
        res = run_example(exe, "-i", "lo", "-f", f"udp port {target.port}", "--packets", "20",
                          "--seconds", "20")
    finally:
        stop.set()
        sender.join(5)
        target.close()
    assert res.returncode == 0, res.stderr
    assert "stream: pcap 2.4, snapshot length 65552, link type 1" in res.stdout
    m = re.search(r"^summary: (\d+) packets, exit status 0, 0 warnings, no packets dropped$",
                  res.stdout, re.M)
    assert m and int(m.group(1)) >= 20, res.stdout
    assert len(re.findall(r"^\d\d:\d\d:\d\d\.\d{6} captured 64 of 64 bytes$", res.stdout,
                          re.M)) == int(m.group(1))
    assert "] signal: terminated" in res.stderr and res.stderr.rstrip().endswith("exiting")


def test_example_reports_a_failed_start(pktgrab):
    """A wrong interface: the example shows the FATAL line and exits 1."""
    exe = with_file_capability(pktgrab)
    res = run_example(exe, "-i", "nosuch0", "--seconds", "5")
    assert res.returncode == 1
    assert res.stderr.rstrip().endswith(
        "pktgrab failed (exit status 1): CustomPcapOpenLive(nosuch0) failed: (errnum=-5)"), \
        res.stderr
    assert "libpcap: No such device exists" in res.stderr
