"""Session set-up of the parameter-store suite: a moto server that checks
every signature once it is seeded (emulator.py), and helpers that run pktgrab -help
against it with a scrubbed environment and read the resulting values.

Run with: PKTGRAB_BIN=<build>/pktgrab/pktgrab /usr/bin/python3 -m pytest tests/parameter_store
"""

import ast
import json
import os
import subprocess
import time
from dataclasses import dataclass

import pytest

from emulator import REGION, Moto, seed_requests
from http_stand_in import HttpStandIn


@pytest.fixture(scope="session")
def pktgrab_bin():
    binary = os.environ.get("PKTGRAB_BIN", "")
    if not binary or not os.path.isfile(binary):
        pytest.fail(f"PKTGRAB_BIN does not name the built executable ({binary!r}); run with\n"
                    "  PKTGRAB_BIN=<build>/pktgrab/pktgrab /usr/bin/python3 -m pytest "
                    "tests/parameter_store", pytrace=False)
    return os.path.realpath(binary)


@pytest.fixture(scope="session")
def moto(tmp_path_factory):
    server = Moto(str(tmp_path_factory.mktemp("moto")), seed_requests())
    server.user = Moto.keys(server.answers[1])
    server.powerless = Moto.keys(server.answers[4])
    # A bad signature must be refused from here on, or no test below
    # proves anything about ours.
    status, answer = server.post(
        json.dumps({"Path": "/pg/a/", "WithDecryption": True}).encode(),
        {"Content-Type": "application/x-amz-json-1.1",
         "X-Amz-Target": "AmazonSSM.GetParametersByPath",
         "X-Amz-Date": "20240101T000000Z",
         "Authorization": f"AWS4-HMAC-SHA256 Credential={server.user.access_key_id}/20240101/"
                          f"{REGION}/ssm/aws4_request, SignedHeaders=host;x-amz-date, "
                          f"Signature={'0' * 64}"})
    try:
        assert status == 403 and b"SignatureDoesNotMatch" in answer, (status, answer)
        yield server
    finally:
        server.stop()


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    seconds: float

    def values(self):
        """The "Current value" section of -help, as a table."""
        assert self.returncode == 0, self.stderr
        lines = self.stdout.splitlines()
        start = next(i for i, line in enumerate(lines) if "Current value" in line) + 2
        values = {}
        for line in lines[start:]:
            if not line.strip():
                break
            name, quoted = line.strip().split(None, 1)
            values[name.lstrip("-")] = ast.literal_eval(quoted)
        return values

    def fatal(self):
        """The FATAL line of a failed run."""
        assert self.returncode == 1, (self.returncode, self.stdout, self.stderr)
        lines = [line for line in self.stderr.splitlines() if "[FATAL]" in line]
        assert len(lines) == 1, self.stderr
        return lines[0]


@pytest.fixture
def run(pktgrab_bin, tmp_path):
    """Runs pktgrab with the arguments and only the given variables (and
    PATH and a fresh HOME), so that nothing of the host's AWS set-up leaks
    in; the instance metadata service stays off unless a test names it."""

    def start(args, env=None, timeout=90):
        full = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path),
                "AWS_EC2_METADATA_DISABLED": "true"}
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        began = time.monotonic()
        done = subprocess.run([pktgrab_bin, *args], env=full, capture_output=True, text=True,
                              timeout=timeout, cwd=str(tmp_path))
        return Result(done.returncode, done.stdout, done.stderr, time.monotonic() - began)

    return start


@pytest.fixture
def aws_env(moto):
    """The variables that reach moto with the test user's keys."""
    return {"AWS_REGION": REGION,
            "AWS_ENDPOINT_URL_SSM": moto.url,
            "AWS_ENDPOINT_URL_STS": moto.url,
            "AWS_ACCESS_KEY_ID": moto.user.access_key_id,
            "AWS_SECRET_ACCESS_KEY": moto.user.secret_access_key}


@pytest.fixture
def metadata_server():
    """Stands in for the container and instance metadata endpoints, which
    have no emulator: a test routes (method, path) to its answers."""
    server = HttpStandIn()
    yield server
    server.close()
