"""Reading the parameter store when the network's services misbehave or
the settings ask for particular hosts: a name server that never answers,
the FIPS and dual-stack endpoint settings, and a store that throttles.

The name servers are a small UDP responder on port 53 of 127.0.0.1, .2
and .3 in the test's network namespace; each run sees them through a
resolv.conf bound over /etc/resolv.conf in a mount namespace of its own,
so names never leave the namespace. Three, as many hosts list: a resolver
that asks each in turn before it gives up then waits three times as long."""

import json
import re
import socket
import struct
import threading
import time

import pytest

from harness import BASE_ENV, Run
from http_stand_in import AMZ_JSON, HttpStandIn

# The client's documented limits: attempts, the connect time-out of each,
# and the waits between them (at most 1 s, then 2 s).
ATTEMPTS = 3
CONNECT_TIMEOUT = 3.0
BACKOFF_TOTAL = 1.0 + 2.0


class NameServer:
    """Answers DNS queries on port 53 of ADDRESSES: "drop" reads and never
    answers; "refuse" answers each at once with REFUSED. Records the names
    asked."""

    ADDRESSES = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]

    def __init__(self, mode):
        self.mode = mode
        self.names = []
        self.stopped = threading.Event()
        self.threads = []
        self.socks = []
        for address in self.ADDRESSES:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((address, 53))
            sock.settimeout(0.2)  # to see the stop
            self.socks.append(sock)
            self.threads.append(threading.Thread(target=self._serve, args=(sock,), daemon=True))
            self.threads[-1].start()

    @staticmethod
    def _question(packet):
        labels, at = [], 12
        while at < len(packet) and packet[at] != 0:
            size = packet[at]
            labels.append(packet[at + 1:at + 1 + size].decode("ascii", "replace"))
            at += 1 + size
        return ".".join(labels), at + 5  # the zero byte, type and class

    def _serve(self, sock):
        while not self.stopped.is_set():
            try:
                packet, peer = sock.recvfrom(4096)
            except socket.timeout:
                continue
            if len(packet) < 12:
                continue
            name, end = self._question(packet)
            self.names.append(name)
            if self.mode == "refuse":
                ident, flags = struct.unpack_from("!HH", packet)
                header = struct.pack("!HHHHHH", ident, 0x8000 | (flags & 0x0100) | 5, 1, 0, 0, 0)
                sock.sendto(header + packet[12:end], peer)

    def close(self):
        self.stopped.set()
        for thread in self.threads:
            thread.join(5)
        for sock in self.socks:
            sock.close()


@pytest.fixture
def name_server(pktgrab):
    servers = []

    def start(mode):
        servers.append(NameServer(mode))
        return servers[-1]
    yield start
    for server in servers:
        server.close()


def run_with_resolver(deployment, args, env, timeout):
    """Runs pktgrab with a resolv.conf naming only the test's name servers."""
    resolv = deployment.write("resolv.conf", "".join(
        f"nameserver {address}\n" for address in NameServer.ADDRESSES))
    argv = ["/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
            'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv,
            *deployment.argv(list(args))]
    full_env = dict(BASE_ENV)
    full_env.update(env)
    run = Run(argv, full_env, deployment.root)
    deployment.runs.append(run)
    return run.finish(timeout)


@pytest.fixture
def store_env(pktgrab):
    return {"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_REGION": "us-east-1", "AWS_ACCESS_KEY_ID": "AKIDFAULTTEST",
            "AWS_SECRET_ACCESS_KEY": "secretfaulttest",
            "AWS_CONFIG_FILE": pktgrab.path("no-config"),
            "AWS_SHARED_CREDENTIALS_FILE": pktgrab.path("no-credentials")}


def test_a_silent_name_server_does_not_stretch_the_time_outs(pktgrab, name_server, store_env):
    """Every lookup goes unanswered: each attempt still ends at its connect
    time-out, so the run ends with one FATAL line well within the sum of
    the time-outs and waits (the bound is twice that, plus start-up)."""
    server = name_server("drop")
    bound = 2 * (ATTEMPTS * CONNECT_TIMEOUT + BACKOFF_TOTAL) + 10
    began = time.monotonic()
    res = run_with_resolver(pktgrab, ["-i", "lo", "-parameter-store-prefix", "/p"], store_env,
                            timeout=bound)
    took = time.monotonic() - began
    print(f"a silent name server: {took:.1f}s, {len(server.names)} queries")
    assert res.rc == 1, res.err[-2000:]
    log = res.log()
    assert [level for level, _ in log] == ["FATAL"], log
    assert "ssm.us-east-1.amazonaws.com" in log[0][1], log[0][1]
    assert f"{ATTEMPTS} attempts" in log[0][1], log[0][1]
    assert "ssm.us-east-1.amazonaws.com" in server.names


ROLE_CONFIG = ("[default]\nregion = us-east-1\nrole_arn = arn:aws:iam::123456789012:role/r\n"
               "source_profile = keys\n[profile keys]\n")
ROLE_CREDENTIALS = "[keys]\naws_access_key_id = AKIDKEYS\naws_secret_access_key = secretkeys\n"


@pytest.mark.parametrize("settings, config, asked, fatal", [
    ({"AWS_USE_FIPS_ENDPOINT": "true"}, None, "ssm-fips.us-east-1.amazonaws.com", None),
    ({"AWS_USE_DUALSTACK_ENDPOINT": "true"}, None, "ssm.us-east-1.api.aws", None),
    ({}, "[default]\nuse_fips_endpoint = true\nuse_dualstack_endpoint = true\n",
     "ssm-fips.us-east-1.api.aws", None),
    ({"AWS_USE_FIPS_ENDPOINT": "true", "AWS_ACCESS_KEY_ID": "", "AWS_SECRET_ACCESS_KEY": ""},
     ROLE_CONFIG, "sts-fips.us-east-1.amazonaws.com", None),
    ({"AWS_USE_FIPS_ENDPOINT": "yes"}, None, None,
     'invalid AWS_USE_FIPS_ENDPOINT "yes": want true or false'),
    ({"AWS_USE_DUALSTACK_ENDPOINT": "true", "AWS_REGION": "us-iso-east-1"}, None, None,
     'dual-stack endpoints are asked for, but this client knows none in region "us-iso-east-1"'),
], ids=["fips", "dual-stack", "both-from-profile", "fips-for-sts", "not-a-boolean",
        "no-such-endpoint"])
def test_fips_and_dual_stack_endpoints(pktgrab, name_server, store_env, settings, config, asked,
                                       fatal):
    """The host asked of the name server is the variant's (a name server
    that refuses every query ends each run at once); a setting that cannot
    be honoured ends the run before any lookup."""
    server = name_server("refuse")
    env = dict(store_env, AWS_MAX_ATTEMPTS="1", **settings)
    if config is not None:
        env["AWS_CONFIG_FILE"] = pktgrab.write("config", config)
        env["AWS_SHARED_CREDENTIALS_FILE"] = pktgrab.write("credentials", ROLE_CREDENTIALS)
    env = {name: value for name, value in env.items() if value}
    res = run_with_resolver(pktgrab, ["-i", "lo", "-parameter-store-prefix", "/p"], env,
                            timeout=60)
    assert res.rc == 1, res.err[-2000:]
    log = res.log()
    assert [level for level, _ in log] == ["FATAL"], log
    if fatal is None:
        assert asked in log[0][1], log[0][1]
        assert set(server.names) == {asked}
    else:
        assert fatal in log[0][1], log[0][1]
        assert server.names == []


def test_an_explicit_endpoint_wins_over_fips(pktgrab, store_env):
    """The SDKs take a named endpoint as it is; so does the run."""
    endpoint = HttpStandIn(lambda request: (200, json.dumps(
        {"Parameters": [{"Name": "/p/c", "Value": "7"}]}).encode()), headers=AMZ_JSON)
    try:
        env = dict(store_env, AWS_USE_FIPS_ENDPOINT="true", AWS_USE_DUALSTACK_ENDPOINT="true",
                   AWS_ENDPOINT_URL_SSM=endpoint.url)
        run = pktgrab.start(["-i", "lo", "-parameter-store-prefix", "/p"], env=env)
        run.wait_capturing()
        res = run.stop()
    finally:
        endpoint.close()
    assert res.rc == 0, res.err[-2000:]
    assert len(endpoint.requests) == 1


THROTTLED = (400, json.dumps({"__type": "ThrottlingException",
                              "message": "Rate exceeded"}).encode())
RETRY_LINE = re.compile(r"^the parameter store throttled the call \(attempt (\d+) of (\d+)\); "
                        r"next attempt in (\d+\.\d) s$")


def check_retry_lines(warnings, attempts):
    """One line per retry, in order, each wait within its back-off ceiling."""
    assert len(warnings) >= 1
    for number, text in enumerate(warnings, start=1):
        m = RETRY_LINE.match(text)
        assert m, text
        assert (int(m.group(1)), int(m.group(2))) == (number, attempts), text
        assert float(m.group(3)) <= min(20.0, 2.0 ** (number - 1)) + 0.05, text


def test_every_attempt_throttled(pktgrab, store_env):
    """Each throttled retry says so in one WARN line with its wait; when
    the last attempt is throttled too the run ends with one FATAL line."""
    endpoint = HttpStandIn(lambda request: THROTTLED, headers=AMZ_JSON)
    try:
        env = dict(store_env, AWS_MAX_ATTEMPTS="4", AWS_ENDPOINT_URL_SSM=endpoint.url)
        res = pktgrab.run(["-i", "lo", "-parameter-store-prefix", "/p"], env=env, timeout=60)
    finally:
        endpoint.close()
    assert res.rc == 1, res.err[-2000:]
    assert res.out == b""
    log = res.log()
    assert [level for level, _ in log] == ["WARN"] * 3 + ["FATAL"], log
    check_retry_lines([text for _, text in log[:3]], 4)
    assert "ThrottlingException" in log[-1][1] and "(4 attempts)" in log[-1][1], log[-1][1]
    assert len(endpoint.requests) == 4


def test_many_attempts_outlast_the_throttling(pktgrab, store_env):
    """A large AWS_MAX_ATTEMPTS is honoured: four throttled calls, four WARN
    lines, then the fifth attempt reads the store and the capture starts."""
    endpoint = HttpStandIn(lambda request: THROTTLED if request.number < 4 else (200, json.dumps(
        {"Parameters": [{"Name": "/p/c", "Value": "7"}]}).encode()), headers=AMZ_JSON)
    try:
        env = dict(store_env, AWS_MAX_ATTEMPTS="500", AWS_ENDPOINT_URL_SSM=endpoint.url)
        run = pktgrab.start(["-i", "lo", "-parameter-store-prefix", "/p"], env=env)
        run.wait_capturing(timeout=60)
        res = run.stop()
    finally:
        endpoint.close()
    assert res.rc == 0, res.err[-2000:]
    warnings = [text for level, text in res.log() if level == "WARN"]
    assert len(warnings) == 4, res.log()
    check_retry_lines(warnings, 500)
    assert len(endpoint.requests) == 5
