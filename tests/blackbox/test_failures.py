"""Runs that fail: their exact log lines, exit status 1, and nothing on
stdout unless the pcap header had already been written."""


import pytest

from harness import PCAP_HEADER_LEN, assert_pcap_header, parse_stream

FILES = {
    "empty.json": ("", 0o644),
    "s-number.json": ('{"s": 1000000}', 0o644),
    "secret.json": ('{"i": "lo"}', 0o600),  # root's, unreadable for the run's account
}

# Option parsing fails before anything else is logged: stderr is the FATAL
# line alone.
PARSE_ERRORS = [
    (["-x"], "flag provided but not defined: -x"),
    (["-i"], "flag needs an argument: -i"),
    (["-s", "abc"], 'invalid value "abc" for flag -s: parse error'),
    (["-s", 'a"b\x01\u00e9'], 'invalid value "a\\"b\\x01\u00e9" for flag -s: parse error'),
    (["--nosuch=1"], "flag provided but not defined: -nosuch"),
    (["-B", "-1"], 'invalid value "-1" for flag -B: parse error'),
    (["-s", "18446744073709551616"],
     'invalid value "18446744073709551616" for flag -s: value out of range'),
    (["-p=maybe"], 'invalid boolean value "maybe" for -p: parse error'),
    (["-=x"], "bad flag syntax: -=x"),
    (["-license", "-s", "abc"], 'invalid value "abc" for flag -s: parse error'),
    (["-config-file", "{dir}/missing.json"],
     "open {dir}/missing.json: no such file or directory"),
    (["-help", "-config-file", "{dir}/missing.json"],
     "open {dir}/missing.json: no such file or directory"),
    (["-config-file", "secret.json"], "open secret.json: permission denied"),
    (["-config-file", "empty.json"], "unexpected end of JSON input"),
    (["-config-file", "s-number.json"], "parse error"),
]


@pytest.mark.parametrize("args,message", PARSE_ERRORS,
                         ids=[" ".join(a).encode("unicode_escape").decode() for a, _ in PARSE_ERRORS])
def test_parse_errors(pktgrab, args, message):
    """A bad option, value or configuration file ends the run with its
    FATAL line only, exit 1 and empty stdout (also with -license or -help)."""
    for name, (content, mode) in FILES.items():
        pktgrab.write(name, content, mode)
    args = [a.replace("{dir}", pktgrab.root) for a in args]
    res = pktgrab.run(args)
    assert res.rc == 1
    assert res.out == b""
    assert res.log() == [("FATAL", message.replace("{dir}", pktgrab.root))]


def split_start_up(res):
    """The log after the start-up INFO lines, which must come first."""
    log = res.log()
    n = 0
    while n < len(log) and log[n][0] == "INFO":
        n += 1
    assert all(not t.startswith("[") and t != "exiting" for _, t in log[:n]), log
    return log[n:]


@pytest.mark.parametrize("mib", ["2048", "4095", "6144"])
def test_negative_buffer_size(pktgrab, mib):
    """A -B whose byte count wraps to a negative 32-bit number is refused by
    the opener before libpcap sees it."""
    res = pktgrab.run(["-i", "lo", "-B", mib])
    assert res.rc == 1
    assert res.out == b""
    assert split_start_up(res) == [
        ("WARN", "SetBufferSize failed: negative buffer size"),
        ("FATAL", "CustomPcapOpenLive(lo) failed: negative buffer size"),
    ]


@pytest.mark.parametrize("args,name", [(["-i", "nosuch0"], "nosuch0"), ([], "")],
                         ids=["nosuch0", "no-interface"])
def test_unknown_interface(pktgrab, args, name):
    """An interface that does not exist (or an empty name) fails in the
    opener: libpcap's explanation, a WARN line naming the failing step,
    then the FATAL line with the same reason."""
    res = pktgrab.run(args)
    assert res.rc == 1
    assert res.out == b""
    assert split_start_up(res) == [
        ("WARN", "libpcap: No such device exists"),
        ("WARN", "Activate failed: (errnum=-5)"),
        ("FATAL", f"CustomPcapOpenLive({name}) failed: (errnum=-5)"),
    ]


def test_without_net_raw(pktgrab):
    """Without CAP_NET_RAW activation is refused; libpcap's status code is
    reported as "(errnum=-8)" (permission denied), after libpcap's own
    explanation."""
    res = pktgrab.run(["-i", "lo"], net_raw=False)
    assert res.rc == 1
    assert res.out == b""
    assert split_start_up(res) == [
        ("WARN", "libpcap: socket: Operation not permitted (You don't have permission to "
                 "perform this capture on that device)"),
        ("WARN", "Activate failed: (errnum=-8)"),
        ("FATAL", "CustomPcapOpenLive(lo) failed: (errnum=-8)"),
    ]


@pytest.mark.parametrize("expression,message", [
    ("udp port", "Setfilter failed: can't parse filter expression: syntax error"),
    ("ip broadcast", "Setfilter failed: netmask not known, so 'ip broadcast' not supported"),
    ("udp port 70000", "Setfilter failed: illegal port number 70000 > 65535"),
])
def test_rejected_filter(pktgrab, expression, message):
    """A filter that libpcap rejects ends the run with "Setfilter failed:"
    and libpcap's reason; stdout holds exactly the pcap header."""
    res = pktgrab.run(["-i", "lo", "-f", expression])
    assert res.rc == 1
    assert split_start_up(res) == [("FATAL", message)]
    assert len(res.out) == PCAP_HEADER_LEN
    assert_pcap_header(parse_stream(res.out))


def test_out_of_memory_is_a_fatal_line(pktgrab):
    """Memory that runs out (here, a configuration value larger than the
    address space allows) ends the run with one FATAL line and exit 1, not
    an abort. The file stays within the 16 MiB that a configuration file
    may hold."""
    pktgrab.write("big.json", '{"w": "' + "x" * 15_000_000 + '"}')
    res = pktgrab.run(["--as=62914560", "--", pktgrab.exe, "-config-file", "big.json", "-help"],
                      exe="/usr/bin/prlimit")
    assert res.rc == 1
    assert res.out == b""
    assert res.log() == [("FATAL", "out of memory")]
