"""Privilege of a run: CAP_NET_RAW in effect only while the capture is
activated, and none at all once the capture is open."""

import json
import os
import signal
import socket
import threading

from harness import SETPRIV, assert_pcap_header, parse_stream, send_udp, wait_packets
from http_stand_in import AMZ_JSON, HttpStandIn

ZERO = "0000000000000000"
NET_RAW = "0000000000002000"


def status_fields(path):
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def test_no_capability_and_no_new_privileges_while_capturing(pktgrab, udp):
    """Every thread of the capturing process has empty effective,
    permitted, inheritable and ambient sets and no_new_privs; it still
    captures, stops on a signal and exits 0 as before. The bounding set
    stays: the run has no CAP_SETPCAP to shrink it."""
    run = pktgrab.start(["-i", "lo", "-f", f"udp port {udp.port}"])
    run.wait_capturing(signals=(signal.SIGINT,))
    before = status_fields(f"/proc/{run.pid}/status")
    send_udp(udp.port, [b"after the drop"] * 5)
    wait_packets(run, lambda ps: len(ps) >= 5, "the datagrams")
    threads = {t: status_fields(f"/proc/{run.pid}/task/{t}/status")
               for t in os.listdir(f"/proc/{run.pid}/task")}
    res = run.stop()
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: interrupt", "exiting"]
    st = parse_stream(res.out)
    assert_pcap_header(st)
    assert [p.payload for p in st.packets()] == [b"after the drop"] * 5
    assert len(threads) == 2
    for fields in [before, *threads.values()]:
        assert {k: fields[k] for k in ("CapEff", "CapPrm", "CapInh", "CapAmb", "NoNewPrivs")} == {
            "CapEff": ZERO, "CapPrm": ZERO, "CapInh": ZERO, "CapAmb": ZERO, "NoNewPrivs": "1"}
        assert fields["CapBnd"] == status_fields("/proc/self/status")["CapBnd"]


def test_filter_is_compiled_without_any_capability(pktgrab, udp):
    """The filter compiler handles text from outside and resolves names: by
    the time it asks the resolver for a host, the process holds no
    capability. The resolver here is a local socket that takes the query
    and never answers, so the run waits inside the compiler while its
    capability sets are read."""
    resolver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    resolver.bind(("127.0.0.1", 53))
    resolver.settimeout(10)
    resolv_conf = pktgrab.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
    run = pktgrab.start(
        ["-m", "--", "/bin/sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"',
         resolv_conf, *SETPRIV, pktgrab.exe, "-i", "lo", "-f", "host capture-probe.test"],
        as_root=True, exe="/usr/bin/unshare")
    try:
        query, _ = resolver.recvfrom(512)
        assert b"capture-probe" in query
        fields = status_fields(f"/proc/{run.pid}/status")
        assert {k: fields[k] for k in ("CapEff", "CapPrm", "CapInh", "CapAmb", "NoNewPrivs")} == {
            "CapEff": ZERO, "CapPrm": ZERO, "CapInh": ZERO, "CapAmb": ZERO, "NoNewPrivs": "1"}
        assert "Applying filter" not in run.stderr.decode()
    finally:
        run.kill()
        resolver.close()


def test_net_raw_is_not_in_effect_while_the_store_is_read(pktgrab, udp):
    """Options, files and answers from the network are read with CAP_NET_RAW
    only permitted: while a slow parameter store holds the run's request, no
    thread of the run has it in effect. Raised for the activation only, it
    still opens the capture, with the filter the store gave."""
    held, release = threading.Event(), threading.Event()
    page = json.dumps({"Parameters": [{"Name": "/p/f", "Value": f"udp port {udp.port}"}]})

    def answer(request):
        held.set()
        release.wait(20)
        return 200, page

    store = HttpStandIn(answer, headers=AMZ_JSON)
    env = {"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true", "AWS_REGION": "us-east-1",
           "AWS_MAX_ATTEMPTS": "1", "AWS_CONFIG_FILE": pktgrab.path("no-config"),
           "AWS_SHARED_CREDENTIALS_FILE": pktgrab.path("no-credentials"),
           "AWS_ACCESS_KEY_ID": "AKIDHELD", "AWS_SECRET_ACCESS_KEY": "held-secret",
           "AWS_ENDPOINT_URL_SSM": store.url}
    try:
        run = pktgrab.start(["-i", "lo", "-parameter-store-prefix", "/p"], env=env)
        try:
            assert held.wait(20), f"no request reached the store; stderr: {run.stderr!r}"
            threads = [status_fields(f"/proc/{run.pid}/task/{t}/status")
                       for t in os.listdir(f"/proc/{run.pid}/task")]
        finally:
            release.set()
        m = run.wait_capturing()
        assert m.group(3) == f"udp port {udp.port}"
        send_udp(udp.port, [b"opened after the store"] * 3)
        wait_packets(run, lambda ps: len(ps) >= 3, "the datagrams")
        res = run.stop()
    finally:
        store.close()
    assert res.rc == 0
    assert [p.payload for p in parse_stream(res.out).packets()] == [b"opened after the store"] * 3
    assert threads
    for fields in threads:
        assert {k: fields[k] for k in ("CapEff", "CapPrm", "CapInh", "CapAmb")} == {
            "CapEff": ZERO, "CapPrm": NET_RAW, "CapInh": ZERO, "CapAmb": ZERO}
