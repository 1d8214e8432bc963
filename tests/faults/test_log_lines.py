"""Values that reach libpcap and the log: a NUL inside an option value is
refused by name, no value breaks a log line in two or forges one, and no
user name or password of a URL reaches the log."""

import json

import pytest

from faults import store_page
from harness import closed_udp_port, parse_stream, send_udp, start_up_then, wait_packets
from http_stand_in import AMZ_JSON, HttpStandIn

FORGED = "[pktgrab] 2030/01/01 00:00:00 [INFO] pid[1] exiting"
STORE_ENV = {"AWS_EC2_METADATA_DISABLED": "true", "AWS_REGION": "us-east-1",
             "AWS_MAX_ATTEMPTS": "1", "AWS_ACCESS_KEY_ID": "AKIDLOGLINES",
             "AWS_SECRET_ACCESS_KEY": "secretLOGLINES0123456789"}


@pytest.fixture
def store():
    """A parameter store whose every page holds the parameters of
    store.parameters."""
    endpoint = HttpStandIn(lambda request: (200, store_page(endpoint.parameters, None)),
                           headers=AMZ_JSON)
    endpoint.parameters = []
    yield endpoint
    endpoint.close()


def store_env(pktgrab, store):
    return {"HOME": pktgrab.root, "AWS_ENDPOINT_URL_SSM": store.url, **STORE_ENV}


@pytest.mark.parametrize("source", ["parameter store", "configuration file"])
def test_a_nul_in_a_value_is_refused_naming_the_option_and_its_source(pktgrab, udp, store,
                                                                     source):
    """libpcap reads a filter only up to a NUL: "udp\\0 port N" would install
    "udp" and capture every datagram. Such a value is refused while the
    options are read, with one FATAL line; nothing is captured."""
    value = f"udp\0 port {udp.port}\n{FORGED}"
    if source == "parameter store":
        store.parameters = [{"Name": "/p/f", "Value": value, "Type": "String"}]
        args, env = ["-parameter-store-prefix", "/p"], store_env(pktgrab, store)
        where = "parameter /p/f"
    else:
        path = pktgrab.write("nul.json", json.dumps({"f": value}))
        args, env = ["-config-file", path], {}
        where = f"configuration file {path}"
    res = pktgrab.run(["-i", "lo", *args], env=env)
    assert res.rc == 1, res.err
    assert res.out == b""
    assert start_up_then(res) == [("FATAL", f"option -f from {where} holds a NUL byte")]


def test_a_value_cannot_forge_a_log_line(pktgrab):
    """A line break inside a value that a FATAL line quotes stays inside
    that line: after the start-up line come the usual warning and the FATAL
    line, and nothing that looks like a line of its own."""
    path = pktgrab.write("forge.json", json.dumps({"i": f"nosuch\n{FORGED}"}))
    res = pktgrab.run(["-config-file", path])
    assert res.rc == 1, res.err
    assert start_up_then(res) == [
        ("WARN", "libpcap: No such device exists"),
        ("WARN", "Activate failed: (errnum=-5)"),
        ("FATAL", f"CustomPcapOpenLive(nosuch {FORGED}) failed: (errnum=-5)")]


@pytest.mark.parametrize("source", ["command line", "parameter store"])
def test_a_filter_with_a_tab_and_a_line_break_works_and_logs_one_line(pktgrab, udp, store,
                                                                     source):
    """libpcap reads blanks of any kind between the words of a filter, so
    such a filter captures what it says; only its log line shows them as
    spaces."""
    expression = f"udp\tand\ndst port {udp.port}"
    args, env = ["-f", expression], {}
    if source == "parameter store":
        store.parameters = [{"Name": "/p/f", "Value": expression, "Type": "String"}]
        args, env = ["-parameter-store-prefix", "/p"], store_env(pktgrab, store)
    run = pktgrab.start(["-i", "lo", *args], env=env)
    run.wait_capturing()
    send_udp(closed_udp_port(), [b"not through"])
    send_udp(udp.port, [b"through the filter"])
    wait_packets(run, lambda packets: len(packets) >= 1, "the datagram")
    res = run.stop()
    assert res.rc == 0, res.err
    assert [p.payload for p in parse_stream(res.out).packets()] == [b"through the filter"]
    applying = [text for _, text in res.log() if "Applying filter" in text]
    assert len(applying) == 1
    assert applying[0].endswith(f": udp and dst port {udp.port}"), applying


# A closed port on loopback: whatever is tried there fails at once.
CLOSED = "127.0.0.1:9"


@pytest.mark.parametrize("variable, url, names", [
    ("HTTPS_PROXY", "htpp://user:PASSWORD@proxy.invalid:3128", "proxy.invalid:3128"),
    ("HTTPS_PROXY", "http://user:PASSWORD@[::1:3128", "HTTPS_PROXY"),
    ("HTTPS_PROXY", "user:PASSWORD@[::1:3128", "HTTPS_PROXY"),
    ("AWS_ENDPOINT_URL_SSM", f"http://user:PASSWORD@{CLOSED}/", f"http://{CLOSED}/"),
    ("AWS_ENDPOINT_URL_SSM", f"htp://user:PASSWORD@{CLOSED}", f"htp://{CLOSED}"),
    ("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://user:PASSWORD@192.0.2.1/creds",
     "http://192.0.2.1/creds"),
], ids=["proxy-scheme", "proxy-syntax", "proxy-without-scheme", "endpoint", "endpoint-scheme",
        "container"])
def test_no_user_name_or_password_of_a_url_reaches_the_log(pktgrab, variable, url, names):
    """Whatever quotes a URL, libcurl or the client, the FATAL line names
    where it failed but never the URL's user name or password."""
    env = {"HOME": pktgrab.root, **STORE_ENV, variable: url}
    if variable == "AWS_CONTAINER_CREDENTIALS_FULL_URI":
        del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
        env["AWS_ENDPOINT_URL_SSM"] = f"http://{CLOSED}"
    res = pktgrab.run(["-parameter-store-prefix", "/p", "-help"], env=env)
    assert res.rc == 1, res.err
    assert [level for level, _ in start_up_then(res)] == ["FATAL"], res.err
    message = start_up_then(res)[0][1]
    assert b"PASSWORD" not in res.err and b"user" not in res.err, message
    assert names in message, message
