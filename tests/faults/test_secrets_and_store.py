"""A parameter-store endpoint that misbehaves, and secrets that must never
reach a line the program writes: a small HTTP server on 127.0.0.1 stands in
for the endpoint, since the emulator cannot be made to answer badly."""

import json
import time

import pytest

from faults import store_page
from http_stand_in import AMZ_JSON, HttpStandIn

SECRET_KEY = "SECRETKEYfault0123456789abcdefSECRET"
SESSION_TOKEN = "SESSIONTOKENfault0123456789abcdefTOKEN"
PARAMETER_VALUE = "DECRYPTEDvalue0123456789abcdefVALUE"
SECRETS = [SECRET_KEY, SESSION_TOKEN, PARAMETER_VALUE]


def secret_parameters(n):
    # The values go to options that no log line shows (-w is ignored), to a
    # key of no option, and to -s, which cannot read it.
    return [{"Name": "/p/w", "Value": PARAMETER_VALUE, "Type": "SecureString"},
            {"Name": f"/p/other{n}", "Value": PARAMETER_VALUE, "Type": "SecureString"},
            {"Name": "/p/s", "Value": PARAMETER_VALUE, "Type": "SecureString"}]


def echo_everything(status):
    """An endpoint that puts the whole request, signed headers and all,
    into its error message."""
    def answer(request):
        return status, json.dumps({"__type": "ValidationException",
                                   "message": json.dumps(dict(request.headers.items()))
                                   + request.body.decode()}).encode()
    return answer


# Each answer is a function of the request; request.number counts from 0.
ENDPOINTS = {
    "not-json": (lambda r: (200, b"<html>\xff not json " + PARAMETER_VALUE.encode()),
                 "malformed answer"),
    "truncated-json": (lambda r: (200, store_page(secret_parameters(r.number), "t")[:-10]),
                       "malformed answer"),
    "second-page-not-json": (lambda r: (200, store_page(secret_parameters(r.number), "t1")
                                        if r.number == 0 else b"{]"), "malformed answer"),
    "value-not-text": (lambda r: (200, json.dumps(
        {"Parameters": [{"Name": "/p/i", "Value": {"v": PARAMETER_VALUE}}]}).encode()),
        "malformed answer"),
    "echoes-the-request-400": (echo_everything(400), "ValidationException"),
    "echoes-the-request-500": (echo_everything(500), "GetParametersByPath"),
    "pages-forever": (lambda r: (200, store_page(secret_parameters(r.number),
                                                 f"token-{r.number + 1}")),
                      "GetParametersByPath /p/: more than 10000 pages"),
    # A token sequence A, B, A, B, ... would go round until the page limit.
    "tokens-go-round": (lambda r: (200, store_page(secret_parameters(r.number),
                                                   "AB"[r.number % 2])),
                        "GetParametersByPath /p/: page 3 gives a page token of an earlier page"),
    # Fresh pages of made-up parameters, large or many, end at the limits of
    # a whole run long before the page limit.
    "8-MiB-parameter-a-page": (lambda r: (200, store_page([
        {"Name": f"/p/big{r.number}", "Value": "v" * (8 << 20)}], f"token-{r.number + 1}")),
        "GetParametersByPath /p/: more than 67108864 bytes in all"),
    "1000-parameters-a-page": (lambda r: (200, store_page([
        {"Name": f"/p/k{r.number}-{i}", "Value": "v"} for i in range(1000)],
        f"token-{r.number + 1}")),
        "GetParametersByPath /p/: more than 100000 parameters in all"),
}


@pytest.fixture
def store_env(pktgrab):
    return {"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_REGION": "us-east-1", "AWS_MAX_ATTEMPTS": "2",
            "AWS_ACCESS_KEY_ID": "AKIDFAULTTEST", "AWS_SECRET_ACCESS_KEY": SECRET_KEY,
            "AWS_SESSION_TOKEN": SESSION_TOKEN}


def assert_no_secret(res):
    """Not a secret, nor any 12 bytes of one (a cut message may hold part)."""
    for secret in SECRETS:
        for at in range(len(secret) - 11):
            part = secret[at:at + 12].encode()
            assert part not in res.err, f"{part} of {secret} in {res.err[-2000:]!r}"
            assert part not in res.out


@pytest.mark.parametrize("name", list(ENDPOINTS))
def test_misbehaving_endpoint(pktgrab, store_env, name):
    """Every bad answer ends the run within its time with one FATAL line
    naming the call, exit 1, nothing on stdout and no secret anywhere."""
    answer, message = ENDPOINTS[name]
    endpoint = HttpStandIn(answer, headers=AMZ_JSON)
    try:
        env = dict(store_env, AWS_ENDPOINT_URL_SSM=endpoint.url)
        began = time.monotonic()
        res = pktgrab.run(["-i", "lo", "-parameter-store-prefix", "/p"], env=env, timeout=120)
        took = time.monotonic() - began
    finally:
        endpoint.close()
    print(f"{name}: {len(endpoint.requests)} requests, {took:.1f}s")
    assert res.rc == 1, res.err[-2000:]
    assert res.out == b""
    log = res.log()
    assert [level for level, _ in log] == ["FATAL"], log
    assert message in log[0][1], log[0][1]
    assert_no_secret(res)


def test_secrets_in_a_broken_credentials_file(pktgrab):
    """A shared credentials file that cannot be read as one names the file
    and the line, never the secret on it."""
    creds = pktgrab.write("credentials", f"[default]\naws_access_key_id = AKIDFAULTTEST\n"
                          f"aws_secret_access_key {SECRET_KEY}\n[broken {SESSION_TOKEN}\n")
    res = pktgrab.run(["-i", "lo", "-parameter-store-prefix", "/p"],
                      env={"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true",
                           "AWS_REGION": "us-east-1", "AWS_SHARED_CREDENTIALS_FILE": creds,
                           "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:9"}, timeout=60)
    assert res.rc == 1
    assert [level for level, _ in res.log()] == ["FATAL"]
    assert creds in res.log()[0][1]
    assert_no_secret(res)


@pytest.mark.parametrize("status", [0, 3])
def test_credential_process_with_a_bad_answer(pktgrab, status):
    """A credential_process whose answer holds the secrets but is not the
    expected JSON, or that fails after writing it: the error does not
    quote the answer. (What the helper writes to its own stderr is its
    business: that descriptor is shared, for prompts.)"""
    script = pktgrab.write(
        "creds.sh", f"#!/bin/sh\necho '{{\"Version\": 1, \"SecretAccessKey\": \"{SECRET_KEY}\", "
        f"\"SessionToken\": \"{SESSION_TOKEN}\"'\nexit {status}\n", mode=0o755)
    config = pktgrab.write("config", f"[default]\nregion = us-east-1\n"
                           f"credential_process = {script}\n")
    res = pktgrab.run(["-i", "lo", "-parameter-store-prefix", "/p"],
                      env={"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true",
                           "AWS_CONFIG_FILE": config,
                           "AWS_SHARED_CREDENTIALS_FILE": pktgrab.path("none"),
                           "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:9"}, timeout=60)
    assert res.rc == 1
    log = res.log()
    assert [level for level, _ in log] == ["FATAL"], log
    assert "credential_process" in log[0][1]
    assert_no_secret(res)
