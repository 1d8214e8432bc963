"""Options that print and end the run, and where option values come from:
command line, NV_ variables, JSON configuration files, defaults."""

import json
import os
import re
import subprocess

import pytest

from harness import VERSION

SYNOPSIS = "a packet-capture helper that writes a pcap stream to standard output"

USAGE_HEAD = """\
pktgrab is a packet-capture helper that writes a pcap stream to standard output

  -B="2"                       Capture buffer size, in MiB
  -config-file=""              Read configuration from this array of files
  -config-file-strict="true"   Return an error if any of config-file files don't exist or can't be read from
  -f=""                        Packet filter in libpcap filter syntax
  -help="false"                Show this usage message
  -help-json="false"           Show this usage message as JSON
  -i=""                        Network interface name
  -parameter-store-prefix=""   Parameter store prefixes comma separated
  -s="65552"                   Capture snapshot length, in bytes
  -version="false"             Show version and exit
  -w=""                        Name of file to save

  Flag                         Current value
--------------------------------------------
"""

USAGE_DEFAULT_VALUES = """\
  -B                           "2"
  -config-file                 ""
  -config-file-strict          "true"
  -f                           ""
  -help                        "true"
  -help-json                   "false"
  -i                           ""
  -parameter-store-prefix      ""
  -s                           "65552"
  -version                     "false"
  -w                           ""
"""

USAGE_JSON_OPTIONS = (
    '[{"name":"B","description":"Capture buffer size, in MiB","default":"2"},'
    '{"name":"config-file","description":"Read configuration from this array of files","default":""},'
    '{"name":"config-file-strict","description":"Return an error if any of config-file files'
    ' don\'t exist or can\'t be read from","default":"true"},'
    '{"name":"f","description":"Packet filter in libpcap filter syntax","default":""},'
    '{"name":"help","description":"Show this usage message","default":"false"},'
    '{"name":"help-json","description":"Show this usage message as JSON","default":"false"},'
    '{"name":"i","description":"Network interface name","default":""},'
    '{"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},'
    '{"name":"s","description":"Capture snapshot length, in bytes","default":"65552"},'
    '{"name":"version","description":"Show version and exit","default":"false"},'
    '{"name":"w","description":"Name of file to save","default":""}]'
)


def prints(res, expected):
    assert res.rc == 0, res.err
    assert res.err == b""
    assert res.out == expected


@pytest.fixture(scope="module")
def build_line(pktgrab_bin):
    """The build line of the executable under test, as -build-version prints it."""
    r = subprocess.run([pktgrab_bin, "-build-version"], capture_output=True, timeout=15)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode().rstrip("\n")


@pytest.mark.parametrize("args,env", [
    (["-version"], {}),
    (["--version"], {}),
    (["-version=true"], {}),
    (["-version", "false"], {}),
    (["-license", "-version"], {}),
    ([], {"NV_VERSION": "true"}),
], ids=["-version", "--version", "-version=true", "-version-false", "with-license", "NV_VERSION"])
def test_version(pktgrab, args, env):
    """The version line is printed exactly; -version wins over -license."""
    prints(pktgrab.run(args, env=env), f"pktgrab version {VERSION}\n".encode())


def test_build_version_shape(pktgrab):
    """-build-version prints one line: "#Built", the build time with day
    name and zone offset, and a 40-digit revision at the end."""
    res = pktgrab.run(["-build-version"])
    assert res.rc == 0 and res.err == b""
    line = res.out.decode()
    assert line.endswith("\n") and line.count("\n") == 1
    assert re.fullmatch(r"#Built (Mon|Tue|Wed|Thu|Fri|Sat|Sun)\b.*[+-]\d{4}\b.* [0-9a-f]{40}\n", line), line


def test_build_version_revision_is_the_sources(pktgrab):
    """The revision in the build line is the commit the executable was built
    from."""
    expected = os.environ.get("PKTGRAB_SOURCE_REVISION")
    if not expected:
        pytest.skip("the work tree had local changes when it was built (or the "
                    "suite was not started by scripts/test.sh)")
    res = pktgrab.run(["-build-version"])
    assert res.out.decode().rstrip("\n").split()[-1] == expected


@pytest.mark.parametrize("args,env", [
    (["-help"], {}),
    (["-h"], {}),
    (["--help"], {}),
    ([], {"NV_HELP": "true"}),
], ids=["-help", "-h", "--help", "NV_HELP"])
def test_usage_text(pktgrab, args, env):
    """-help (and -h, and NV_HELP=true) prints exactly the usage text:
    visible options in byte order with their defaults, then their current
    values."""
    prints(pktgrab.run(args, env=env), (USAGE_HEAD + USAGE_DEFAULT_VALUES).encode())


def test_usage_current_values_are_quoted(pktgrab):
    """Current values are shown quoted with escapes while the defaults stay
    as registered."""
    res = pktgrab.run(["-help", "-i", b"e\xff\x01\xc3\xa9\t", "-f", 'ip proto \\tcp and "x"',
                       "-s", "0x10", "-config-file-strict=false"])
    expected = USAGE_HEAD.encode() + (
        b'  -B                           "2"\n'
        b'  -config-file                 ""\n'
        b'  -config-file-strict          "false"\n'
        b'  -f                           "ip proto \\\\tcp and \\"x\\""\n'
        b'  -help                        "true"\n'
        b'  -help-json                   "false"\n'
        b'  -i                           "e\\xff\\x01\xc3\xa9\\t"\n'
        b'  -parameter-store-prefix      ""\n'
        b'  -s                           "16"\n'
        b'  -version                     "false"\n'
        b'  -w                           ""\n'
    )
    prints(res, expected)


@pytest.mark.parametrize("args,env", [
    (["-help-json"], {}),
    (["-help-json", "-i", "lo", "-s", "100"], {}),
    (["-help", "-help-json"], {}),
    ([], {"NV_HELP_JSON": "true"}),
], ids=["-help-json", "values-given", "with-help", "NV_HELP_JSON"])
def test_usage_json(pktgrab, build_line, args, env):
    """-help-json prints exactly the compact JSON document with defaults
    (never current values); it wins over -help."""
    expected = ('{"name":"pktgrab","version":"' + VERSION + '","synopsis":"' + SYNOPSIS
                + '","buildVersion":' + json.dumps(build_line, ensure_ascii=False)
                + ',"options":' + USAGE_JSON_OPTIONS + '}\n')
    prints(pktgrab.run(args, env=env), expected.encode())


def test_license(pktgrab):
    """-license prints a terms notice and ends the run with exit 0."""
    res = pktgrab.run(["-license"])
    assert res.rc == 0
    assert res.err == b""
    assert res.out.endswith(b"\n") and len(res.out.strip()) > 20


def current_values(out):
    text = out.decode()
    section = text.split("-" * 44 + "\n", 1)[1]
    values = {}
    for line in section.splitlines():
        m = re.fullmatch(r'  -(\S+) +"(.*)"', line)
        assert m, line
        values[m.group(1)] = m.group(2)
    return values


CONFIG = {
    "a.json": '{"i": "from-a", "s": "100", "config_file": "x", "CONFIG-FILE": "y"}',
    "b.json": '{"i": "from-b", "s": 200, "w": "from-b", "B": 64}',
    "num.json": '{"s": 999999, "B": 0}',
    "null.json": "null",
}


@pytest.mark.parametrize("args,env,expected", [
    ([], {}, {"i": "", "s": "65552", "B": "2", "f": ""}),
    (["-i", "lo"], {"NV_I": "eth1"}, {"i": "lo"}),
    (["--i=lo"], {}, {"i": "lo"}),
    (["-i=lo"], {}, {"i": "lo"}),
    (["-i", "lo", "-i", "eth2"], {}, {"i": "eth2"}),
    ([], {"NV_I": "eth1"}, {"i": "eth1"}),
    ([], {"NV_F": "udp port 53"}, {"f": "udp port 53"}),
    ([], {"NV_B": "64"}, {"B": "2"}),
    ([], {"NV_S": "abc"}, {"s": "0"}),
    ([], {"NV_S": "0b101"}, {"s": "5"}),
    (["-f", "-x"], {}, {"f": "-x"}),
    (["-i", "lo", "extra", "-s", "100"], {}, {"i": "lo", "s": "65552"}),
    (["-config-file", "a.json,b.json"], {},
     {"i": "from-a", "s": "100", "w": "from-b", "B": "64", "config-file": "a.json,b.json"}),
    (["-config-file", "a.json,b.json"], {"NV_I": "eth1"}, {"i": "eth1", "s": "100"}),
    (["-config-file", "a.json,b.json", "-i", "lo"], {"NV_I": "eth1"}, {"i": "lo", "s": "100"}),
    ([], {"NV_CONFIG_FILE": "b.json"}, {"i": "from-b", "s": "200", "B": "64"}),
    (["-config-file", "num.json"], {}, {"s": "999999", "B": "0"}),
    (["-config-file", "missing.json,b.json", "-config-file-strict=false"], {}, {"i": "from-b"}),
    (["-config-file", ".,null.json,b.json"], {}, {"i": "from-b"}),
])
def test_where_values_come_from(pktgrab, args, env, expected):
    """Each option takes the value of the highest source that sets it:
    command line, then NV_ variables, then configuration files (the first
    file wins), then the default; names with capitals (B) cannot come from
    the environment."""
    for name, content in CONFIG.items():
        pktgrab.write(name, content)
    res = pktgrab.run(["-help", *args], env=env)
    assert res.rc == 0, res.err
    values = current_values(res.out)
    assert {k: values[k] for k in expected} == expected
