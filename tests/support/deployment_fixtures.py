"""Fixtures of the suites that run pktgrab as it is deployed (tests/blackbox,
tests/faults): they only run as root inside a private network namespace
with lo up, and refuse loudly otherwise. Each suite's conftest.py takes
them in by import."""

import os
import shutil
import socket
import subprocess

import pytest

from harness import Deployment, UdpReceiver

HOW_TO_RUN = (
    "run the suites through scripts/test.sh as root, or by hand as root with:\n"
    "  PKTGRAB_BIN=<build>/pktgrab/pktgrab unshare -n -- sh -c "
    "'ip link set lo up && exec /usr/bin/python3 -m pytest tests/blackbox tests/faults'")


def _net_namespace_problem():
    own = os.stat("/proc/self/ns/net").st_ino
    outer = []
    try:
        outer.append(("/proc/1/ns/net", os.stat("/proc/1/ns/net").st_ino))
    except OSError:
        pass  # pid 1 may be out of reach in a sandbox
    if os.environ.get("PKTGRAB_OUTER_NETNS"):
        outer.append(("PKTGRAB_OUTER_NETNS", int(os.environ["PKTGRAB_OUTER_NETNS"])))
    for name, ino in outer:
        if ino == own:
            return f"not in a private network namespace (same namespace as {name})"
    if not outer:
        # Nothing to compare with: a namespace made by unshare -n has lo only.
        others = [n for _, n in socket.if_nameindex() if n != "lo"]
        if others:
            return ("cannot tell the network namespace apart from the host's, and it has "
                    f"interfaces other than lo ({', '.join(others)}): not a private one")
    return None


def _problems():
    problems = []
    if os.geteuid() != 0:
        problems.append("not running as root")
    ns = _net_namespace_problem()
    if ns:
        problems.append(ns)
    link = subprocess.run(["ip", "-o", "link", "show", "dev", "lo"],
                          capture_output=True, text=True, timeout=10)
    flags = link.stdout.split("<", 1)[-1].split(">", 1)[0].split(",")
    if link.returncode != 0 or "UP" not in flags:
        problems.append("the loopback interface lo is not up")
    binary = os.environ.get("PKTGRAB_BIN", "")
    if not binary or not os.path.isfile(binary):
        problems.append(f"PKTGRAB_BIN does not name the built executable ({binary!r})")
    for tool in ("setpriv", "unshare", "tcpdump", "mount"):
        if not shutil.which(tool):
            problems.append(f"{tool} is not installed")
    return problems


@pytest.fixture(scope="session", autouse=True)
def pktgrab_bin():
    """The built executable; fails every test when the suite runs in the
    wrong environment."""
    problems = _problems()
    if problems:
        pytest.fail("the black-box tests cannot run here:\n  - " + "\n  - ".join(problems)
                    + "\n" + HOW_TO_RUN, pytrace=False)
    return os.path.realpath(os.environ["PKTGRAB_BIN"])


@pytest.fixture
def deploy(pktgrab_bin):
    """Makes deployments (a fresh directory with a copy of the executable,
    by default mode 0500 owned by uid 65534) and removes them afterwards."""
    made = []

    def make(mode=0o500, subdir=None):
        d = Deployment(pktgrab_bin, mode, subdir)
        made.append(d)
        return d
    yield make
    for d in made:
        d.close()


@pytest.fixture
def pktgrab(deploy):
    """The usual deployment: mode 0500, owned by uid 65534."""
    return deploy()


@pytest.fixture
def udp():
    """A bound UDP receiver on 127.0.0.1, closed after the test."""
    r = UdpReceiver()
    yield r
    r.close()
