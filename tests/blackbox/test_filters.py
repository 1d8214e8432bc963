"""The "ip proto \\tcp" fallback: a filter naming tcp by escaped protocol
name is rewritten to "tcp" once when libpcap cannot resolve the name, and in
no other case."""

import socket

import pytest

from harness import PCAP_HEADER_LEN, assert_pcap_header, parse_stream, send_udp, tcp_exchange, wait_packets


def tcp_only_capture(pktgrab, udp, expression, hide_protocols):
    run = pktgrab.start(["-i", "lo", "-f", expression], hide_protocols=hide_protocols)
    m = run.wait_capturing()
    send_udp(udp.port, [b"udp-must-not-appear"])
    tcp_exchange(b"tcp-payload")
    wait_packets(run, lambda ps: any(p.proto == socket.IPPROTO_TCP for p in ps), "a TCP packet")
    res = run.stop()
    return m, res


@pytest.mark.parametrize("expression,hide_protocols,installed", [
    ("ip proto \\tcp", False, "ip proto \\tcp"),
    ("ip proto \\tcp", True, "tcp"),
    ("udp port 9 or ip proto \\tcp", True, "udp port 9 or tcp"),
], ids=["protocols-present", "protocols-hidden", "inside-expression"])
def test_escaped_tcp_protocol(pktgrab, udp, expression, hide_protocols, installed):
    """"ip proto \\tcp" compiles as it is when the name resolves; after an
    "unknown ip proto" error its first occurrence becomes "tcp", the log
    shows the installed filter, and TCP (and only TCP) is captured."""
    m, res = tcp_only_capture(pktgrab, udp, expression, hide_protocols)
    assert res.rc == 0
    assert m.group(3) == installed
    assert m.group(0) == f"[lo] Applying filter [{m.group(2)}]: {installed}"
    assert int(m.group(2)) > 0
    assert res.messages()[-2:] == ["signal: interrupt", "exiting"]
    st = parse_stream(res.out)
    assert_pcap_header(st)
    packets = st.packets()
    assert packets and all(p.proto == socket.IPPROTO_TCP for p in packets), packets


def test_rewrite_follows_the_error_text(pktgrab, udp):
    """The rewrite keys on libpcap's "unknown ip proto" error, not on the
    lookup: "\\tcp[13]" is one unknown name even with /etc/protocols in
    place, and the rewritten "tcp[13] & 2 != 0" is the installed program
    (only SYN segments are captured)."""
    m, res = tcp_only_capture(pktgrab, udp, "ip proto \\tcp[13] & 2 != 0", False)
    assert res.rc == 0
    assert m.group(3) == "tcp[13] & 2 != 0"
    segments = [r.data for r in parse_stream(res.out).records]
    assert segments
    for frame in segments:
        ihl = (frame[14] & 0x0F) * 4
        assert frame[14 + ihl + 13] & 0x02, "captured a segment without SYN"


@pytest.mark.parametrize("expression,hide_protocols,reason", [
    ("ip proto \\udp", True, "unknown ip proto 'udp'"),
    # Only the first occurrence is rewritten; the second still fails.
    ("ip proto \\tcp or ip proto \\tcp", True, "unknown ip proto 'tcp'"),
    # A syntax error is no reason to rewrite, although the rewritten text
    # ("proto \tcp") would compile.
    ("proto \\ip proto \\tcp", False, "can't parse filter expression: syntax error"),
], ids=["udp-hidden", "second-occurrence", "other-error"])
def test_filter_that_stays_rejected(pktgrab, expression, hide_protocols, reason):
    """A filter that the fallback does not mend ends the run with
    "Setfilter failed:" and libpcap's reason, after the header only."""
    res = pktgrab.run(["-i", "lo", "-f", expression], hide_protocols=hide_protocols)
    assert res.rc == 1
    log = res.log()
    level, text = log[-1]
    assert level == "FATAL"
    assert text.startswith("Setfilter failed: ") and reason in text, text
    assert all(lv == "INFO" and "Applying filter" not in t for lv, t in log[:-1]), log
    assert len(res.out) == PCAP_HEADER_LEN
    assert_pcap_header(parse_stream(res.out))
