"""Credentials from the container endpoint and from the instance metadata
service (IMDSv2), both played by a small local server; the SSM calls made
with them are signature-checked by moto."""

import json

import pytest

from emulator import REGION


def _base_env(moto):
    return {"AWS_REGION": REGION, "AWS_ENDPOINT_URL_SSM": moto.url}


def _credentials_json(keys, token_field):
    answer = {"AccessKeyId": keys.access_key_id, "SecretAccessKey": keys.secret_access_key,
              "Expiration": "2099-01-01T00:00:00Z"}
    if keys.session_token:
        answer[token_field] = keys.session_token
    return json.dumps(answer)


@pytest.mark.parametrize("how", ["token", "token file", "wrong token"])
def test_container_endpoint(run, moto, metadata_server, tmp_path, how):
    token = "container-authorization-token-0123456789"

    def credentials(request):
        if request.headers.get("authorization") != token:
            return 401, json.dumps({"code": "AccessDenied", "message": "bad token"})
        return 200, _credentials_json(moto.user, "Token")

    metadata_server.routes[("GET", "/v1/credentials")] = credentials
    env = dict(_base_env(moto),
               AWS_CONTAINER_CREDENTIALS_FULL_URI=metadata_server.url + "/v1/credentials")
    if how == "token file":
        (tmp_path / "token").write_text(token + "\n")
        env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = str(tmp_path / "token")
    else:
        env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = token if how == "token" else "not-" + token
    result = run(["-parameter-store-prefix", "/pg/low", "-help"], env)
    if how == "wrong token":
        line = result.fatal()
        assert (f"container credentials at {metadata_server.url}/v1/credentials: HTTP 401 "
                "AccessDenied: bad token") in line, line
        assert token not in result.stderr
    else:
        assert result.values()["i"] == "eth-store"
    assert [(r.method, r.path) for r in metadata_server.requests] == [("GET", "/v1/credentials")]


def test_instance_metadata_v2(run, moto, metadata_server):
    keys = moto.assume_role("instance-profile")
    session = "imds-session-token-AQAEAE"
    role_path = "/latest/meta-data/iam/security-credentials/"

    def token(request):
        return ((200, session) if request.headers.get("x-aws-ec2-metadata-token-ttl-seconds")
                else (400, ""))

    def with_session(body):
        return lambda request: ((200, body)
                                if request.headers.get("x-aws-ec2-metadata-token") == session
                                else (401, ""))

    metadata_server.routes.update({
        ("PUT", "/latest/api/token"): token,
        ("GET", role_path): with_session("pktgrab-instance-role\n"),
        ("GET", role_path + "pktgrab-instance-role"): with_session(
            json.dumps(dict(json.loads(_credentials_json(keys, "Token")), Code="Success"))),
    })
    env = dict(_base_env(moto), AWS_EC2_METADATA_DISABLED=None,
               AWS_EC2_METADATA_SERVICE_ENDPOINT=metadata_server.url)
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"
    assert [(r.method, r.path) for r in metadata_server.requests] == [
        ("PUT", "/latest/api/token"), ("GET", role_path),
        ("GET", role_path + "pktgrab-instance-role")]


def test_instance_without_a_role(run, moto, metadata_server):
    metadata_server.routes[("PUT", "/latest/api/token")] = lambda request: (200, "t")
    env = dict(_base_env(moto), AWS_EC2_METADATA_DISABLED=None,
               AWS_EC2_METADATA_SERVICE_ENDPOINT=metadata_server.url)
    line = run(["-parameter-store-prefix", "/pg/low", "-help"], env).fatal()
    assert "ssm GetParametersByPath: no AWS credentials found: " in line, line
    assert line.endswith("; the instance metadata service has no IAM role for this instance"), line
