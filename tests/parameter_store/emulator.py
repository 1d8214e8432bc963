"""The parameter store the suite reads from: a moto server on 127.0.0.1,
seeded with a user, a role and the parameters of the tests, that checks
every signature once it is seeded."""

import json
import os
import shutil
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass

import pytest

REGION = "us-east-1"
ACCOUNT = "123456789012"
ROLE_NAME = "pktgrab-reader"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT}:role/{ROLE_NAME}"
USER = "pktgrab-tester"
POWERLESS_USER = "pktgrab-nobody"

# The parameters of the tests, by name: (type, value).
PARAMETERS = {
    # Prefix order, the exact path, a key naming no option, one level only.
    "/pg/a/f": ("String", "filter-from-a"),
    "/pg/a/": ("String", "the path itself"),
    "/pg/a/no-such-option": ("String", "ignored"),
    "/pg/a/sub/w": ("String", "one level below"),
    "/pg/b/f": ("String", "filter-from-b"),
    "/pg/b/w": ("String", "w-from-b"),
    # Lowest precedence, and B, which no environment variable can set.
    "/pg/low/i": ("String", "eth-store"),
    "/pg/low/s": ("String", "111"),
    "/pg/low/w": ("String", "w-store"),
    "/pg/low/f": ("String", "f-store"),
    "/pg/low/B": ("String", "64"),
    # Decrypted on the way.
    "/pg/secure/f": ("SecureString", "tcp port 443 and host 10.9.8.7"),
}
# More than three pages at moto's ten a page, with the one option last.
PARAMETERS.update({f"/pg/many/filler-{n:02}": ("String", str(n)) for n in range(31)})
PARAMETERS["/pg/many/i"] = ("String", "eth-page-4")


def policy(actions):
    return json.dumps({"Version": "2012-10-17",
                       "Statement": [{"Effect": "Allow", "Action": actions, "Resource": "*"}]})


def fake_auth(service):
    # Seeding happens before moto checks signatures; the scope only tells
    # it which service is meant.
    return ("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20240101/"
            f"{REGION}/{service}/aws4_request, SignedHeaders=host, Signature=00")


def seed_requests():
    """The requests that seed the server, in order: (service, kind, data)."""
    trust = json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRole"},
        {"Effect": "Allow", "Principal": {"Federated": "*"},
         "Action": "sts:AssumeRoleWithWebIdentity"}]})
    iam = [
        {"Action": "CreateUser", "UserName": USER},
        {"Action": "CreateAccessKey", "UserName": USER},
        {"Action": "PutUserPolicy", "UserName": USER, "PolicyName": "read-parameters",
         "PolicyDocument": policy(["ssm:GetParametersByPath", "sts:AssumeRole"])},
        {"Action": "CreateUser", "UserName": POWERLESS_USER},
        {"Action": "CreateAccessKey", "UserName": POWERLESS_USER},
        {"Action": "CreateRole", "RoleName": ROLE_NAME, "AssumeRolePolicyDocument": trust},
        {"Action": "PutRolePolicy", "RoleName": ROLE_NAME, "PolicyName": "read-parameters",
         "PolicyDocument": policy(["ssm:GetParametersByPath"])},
    ]
    requests = [("iam", "query", dict(item, Version="2010-05-08")) for item in iam]
    for name, (kind, value) in PARAMETERS.items():
        requests.append(("ssm", "PutParameter", {"Name": name, "Type": kind, "Value": value}))
    return requests


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on, for now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@dataclass
class Keys:
    access_key_id: str
    secret_access_key: str
    session_token: str = ""


class Moto:
    """A moto server on 127.0.0.1 that checks signatures after its seed;
    with tls=(certificate, key) it serves HTTPS only."""

    def __init__(self, tmp, seed, tls=None):
        binary = shutil.which("moto_server")
        if not binary:
            pytest.fail("moto_server is not installed (it comes with the machine's Python)",
                        pytrace=False)
        self.port = free_port()
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        self.context = ssl.create_default_context(cafile=tls[0]) if tls else None
        command = [binary, "-H", "127.0.0.1", "-p", str(self.port)]
        if tls:
            command += ["-s", "-c", tls[0], "-k", tls[1]]
        env = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT=str(len(seed)))
        self.log = open(os.path.join(tmp, "moto.log"), "wb")
        self.process = subprocess.Popen(command, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self._wait_until_listening()
        self.answers = [self._send(*request) for request in seed]

    def _wait_until_listening(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                pytest.fail(f"moto_server exited with {self.process.returncode}", pytrace=False)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.2)
        pytest.fail("moto_server did not listen within 60 s", pytrace=False)

    def post(self, body, headers, timeout=30):
        request = urllib.request.Request(self.url + "/", data=body, headers=headers, method="POST")
        try:
            with urllib.request.urlopen(request, timeout=timeout, context=self.context) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def _send(self, service, kind, data):
        if kind == "query":
            body = urllib.parse.urlencode(data).encode()
            headers = {"Content-Type": "application/x-www-form-urlencoded"}
        else:
            body = json.dumps(data).encode()
            headers = {"Content-Type": "application/x-amz-json-1.1",
                       "X-Amz-Target": f"AmazonSSM.{kind}"}
        headers["Authorization"] = fake_auth(service)
        status, answer = self.post(body, headers)
        assert status == 200, f"seeding {service} {kind} {data}: HTTP {status} {answer[:300]!r}"
        return answer

    @staticmethod
    def keys(xml):
        root = ElementTree.fromstring(xml)
        text = {e.tag.split("}")[-1]: e.text for e in root.iter()}
        return Keys(text["AccessKeyId"], text["SecretAccessKey"])

    def allow_unchecked(self, count):
        """Lets the next `count` calls through without a signature check:
        for the calls that are unsigned by design (AssumeRoleWithWebIdentity)
        or that only set up a test. Checks resume after them."""
        # Not a form: moto reads the count from the raw body.
        request = urllib.request.Request(self.url + "/moto-api/reset-auth",
                                         data=str(count).encode(), method="POST",
                                         headers={"Content-Type": "text/plain"})
        with urllib.request.urlopen(request, timeout=30, context=self.context) as answer:
            assert answer.status == 200

    def assume_role(self, session_name):
        """Temporary credentials of the test role, from moto's STS."""
        self.allow_unchecked(1)
        body = urllib.parse.urlencode({
            "Action": "AssumeRole", "Version": "2011-06-15", "RoleArn": ROLE_ARN,
            "RoleSessionName": session_name}).encode()
        status, answer = self.post(body, {
            "Content-Type": "application/x-www-form-urlencoded",
            "Authorization": fake_auth("sts").replace("AKIAIOSFODNN7EXAMPLE",
                                                       self.user.access_key_id)})
        assert status == 200, answer
        root = ElementTree.fromstring(answer)
        text = {e.tag.split("}")[-1]: e.text for e in root.iter()}
        return Keys(text["AccessKeyId"], text["SecretAccessKey"], text["SessionToken"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
