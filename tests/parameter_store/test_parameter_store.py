"""pktgrab reading option values from a real, signature-checking SSM
emulator (moto): the values arrive through -help's "Current value" list."""

import json
import socket

import pytest

from emulator import REGION, ROLE_ARN, free_port


def test_earlier_prefix_wins_and_the_path_itself_is_skipped(run, aws_env):
    result = run(["-parameter-store-prefix", "/pg/a,/pg/b", "-help"], aws_env)
    values = result.values()
    assert values["f"] == "filter-from-a"
    # /pg/b/w is the only w one level below a prefix: /pg/a/sub/w is two
    # levels down, and the key "sub/w" would name no option anyway.
    assert values["w"] == "w-from-b"
    # "/pg/a/" itself and "/pg/a/no-such-option" set nothing and break nothing.
    assert values["i"] == ""


def test_every_page_is_read(run, aws_env):
    # 32 parameters at moto's ten a page: i is the last, on page four.
    assert run(["-parameter-store-prefix", "/pg/many/", "-help"], aws_env).values()["i"] == \
        "eth-page-4"


def test_the_store_is_the_lowest_source_and_reaches_B(run, aws_env, tmp_path):
    config = tmp_path / "pktgrab.json"
    config.write_text(json.dumps({"w": "w-file"}))
    env = dict(aws_env, NV_I="eth-env", NV_B="8")  # NV_B names no option: B is not lower-case
    result = run(["-s", "222", "-config-file", str(config), "-parameter-store-prefix", "/pg/low",
                  "-help"], env)
    values = result.values()
    assert (values["s"], values["i"], values["w"]) == ("222", "eth-env", "w-file")
    assert (values["f"], values["B"]) == ("f-store", "64")


def test_secure_string_arrives_decrypted_and_is_never_logged(run, aws_env):
    result = run(["-parameter-store-prefix", "/pg/secure", "-help"], aws_env)
    assert result.values()["f"] == "tcp port 443 and host 10.9.8.7"
    assert "10.9.8.7" not in result.stderr


def test_profile_of_the_shared_files(run, moto, tmp_path):
    (tmp_path / "credentials").write_text(
        "[default]\naws_access_key_id = AKIAWRONGDEFAULT0000\naws_secret_access_key = x\n"
        f"[ci]\naws_access_key_id = {moto.user.access_key_id}\n"
        f"aws_secret_access_key = {moto.user.secret_access_key}\n")
    (tmp_path / "config").write_text(
        f"# the region comes from here\n[profile ci]\nregion = {REGION}\n"
        f"endpoint_url = {moto.url}\n")
    env = {"AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "credentials"),
           "AWS_CONFIG_FILE": str(tmp_path / "config"), "AWS_PROFILE": "ci"}
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"


def test_endpoint_named_by_host_name(run, moto, aws_env):
    # The static executable resolves "localhost" through /etc/hosts.
    env = dict(aws_env, AWS_ENDPOINT_URL_SSM=moto.url.replace("127.0.0.1", "localhost"))
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"


def test_default_files_under_home(run, moto, tmp_path):
    aws = tmp_path / ".aws"
    aws.mkdir()
    (aws / "credentials").write_text(
        f"[default]\naws_access_key_id={moto.user.access_key_id}\n"
        f"aws_secret_access_key={moto.user.secret_access_key}\n")
    (aws / "config").write_text(f"[default]\nregion={REGION}\n")
    env = {"AWS_ENDPOINT_URL": moto.url}
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"


def test_role_assumed_through_sts_for_a_profile(run, moto, tmp_path):
    (tmp_path / "config").write_text(
        f"[profile reader]\nrole_arn = {ROLE_ARN}\nsource_profile = base\nregion = {REGION}\n"
        f"[profile base]\naws_access_key_id = {moto.user.access_key_id}\n"
        f"aws_secret_access_key = {moto.user.secret_access_key}\n")
    env = {"AWS_CONFIG_FILE": str(tmp_path / "config"), "AWS_PROFILE": "reader",
           "AWS_ENDPOINT_URL": moto.url}
    result = run(["-parameter-store-prefix", "/pg/low", "-help"], env)
    assert result.values()["i"] == "eth-store"


def test_credential_process_of_a_profile(run, moto, tmp_path):
    helper = tmp_path / "helper.sh"
    helper.write_text("#!/bin/sh\nprintf '%s' '" + json.dumps({
        "Version": 1, "AccessKeyId": moto.user.access_key_id,
        "SecretAccessKey": moto.user.secret_access_key}) + "'\n")
    helper.chmod(0o700)
    (tmp_path / "config").write_text(f"[default]\ncredential_process = {helper}\n")
    env = {"AWS_CONFIG_FILE": str(tmp_path / "config"), "AWS_REGION": REGION,
           "AWS_ENDPOINT_URL_SSM": moto.url}
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"


@pytest.mark.parametrize("token_ok", [True, False], ids=["session token", "wrong token"])
def test_temporary_credentials_with_a_session_token(run, moto, aws_env, token_ok):
    keys = moto.assume_role("pktgrab-session")
    env = dict(aws_env, AWS_ACCESS_KEY_ID=keys.access_key_id,
               AWS_SECRET_ACCESS_KEY=keys.secret_access_key,
               AWS_SESSION_TOKEN=keys.session_token if token_ok else keys.session_token[:-4] + "AAAA")
    result = run(["-parameter-store-prefix", "/pg/low", "-help"], env)
    if token_ok:
        assert result.values()["i"] == "eth-store"
    else:
        line = result.fatal()
        assert "GetParametersByPath" in line and "HTTP 403" in line, line
        assert keys.session_token[:-4] not in result.stderr
        assert keys.secret_access_key not in result.stderr


def test_web_identity(run, moto, tmp_path):
    token = tmp_path / "token"
    token.write_text("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJwb2QifQ.c2lnbmF0dXJl\n")
    # AssumeRoleWithWebIdentity is unsigned by design; the SSM call made
    # with its credentials is checked as usual.
    moto.allow_unchecked(1)
    env = {"AWS_REGION": REGION, "AWS_ENDPOINT_URL": moto.url,
           "AWS_WEB_IDENTITY_TOKEN_FILE": str(token), "AWS_ROLE_ARN": ROLE_ARN,
           "AWS_ROLE_SESSION_NAME": "pod-1"}
    assert run(["-parameter-store-prefix", "/pg/low", "-help"], env).values()["i"] == "eth-store"


def test_wrong_secret_is_refused_and_never_shown(run, moto, aws_env):
    wrong = moto.user.secret_access_key[:-6] + "ZZZZZZ"
    result = run(["-parameter-store-prefix", "/pg/low", "-help"],
                 dict(aws_env, AWS_SECRET_ACCESS_KEY=wrong))
    line = result.fatal()
    assert "ssm GetParametersByPath at " + moto.url + "/: HTTP 403 SignatureDoesNotMatch: " in line
    assert wrong not in result.stderr
    assert moto.user.secret_access_key not in result.stderr
    assert result.stdout == ""


def test_a_user_without_permission_is_denied(run, moto, aws_env):
    env = dict(aws_env, AWS_ACCESS_KEY_ID=moto.powerless.access_key_id,
               AWS_SECRET_ACCESS_KEY=moto.powerless.secret_access_key)
    line = run(["-parameter-store-prefix", "/pg/low", "-help"], env).fatal()
    assert ("HTTP 403 AccessDenied: User: arn:aws:iam::123456789012:user/pktgrab-nobody is not "
            "authorized to perform: ssm:GetParametersByPath (request id ") in line, line
    assert "attempts" not in line, "a refusal is not retried"


def test_empty_prefix_needs_no_client_and_sends_nothing(run, metadata_server):
    # No region, no credentials, and an endpoint that would record a call.
    env = {"AWS_ENDPOINT_URL_SSM": metadata_server.url, "AWS_EC2_METADATA_DISABLED": None,
           "AWS_EC2_METADATA_SERVICE_ENDPOINT": metadata_server.url}
    for args in (["-help"], ["-parameter-store-prefix", "", "-help"]):
        assert run(args, env).values()["parameter-store-prefix"] == ""
    assert metadata_server.requests == []


@pytest.mark.parametrize("env,want", [
    ({"AWS_ACCESS_KEY_ID": "AKIA0000000000000000", "AWS_SECRET_ACCESS_KEY": "x"},
     "no AWS region: set AWS_REGION, or region in profile \"default\" of "),
    ({"AWS_REGION": REGION},
     "ssm GetParametersByPath: no AWS credentials found: none in the environment "
     "(AWS_ACCESS_KEY_ID); no web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN); "
     "no profile \"default\" in "),
], ids=["no region", "no credentials"])
def test_missing_region_or_credentials(run, env, want):
    line = run(["-parameter-store-prefix", "/pg/low", "-help"], env).fatal()
    assert want in line, line


# ---------------------------------------------------------------- endpoints

def test_unreachable_endpoint_ends_promptly(run, aws_env):
    port = free_port()
    result = run(["-parameter-store-prefix", "/pg/low", "-help"],
                 dict(aws_env, AWS_ENDPOINT_URL_SSM=f"http://127.0.0.1:{port}"))
    line = result.fatal()
    assert f"ssm GetParametersByPath at http://127.0.0.1:{port}/: Failed to connect" in line
    assert line.endswith(" (3 attempts)"), line
    # Two waits of at most 1 s and 2 s between the three attempts.
    assert result.seconds < 10, result.seconds


@pytest.fixture
def silent_server():
    """Accepts connections and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    yield listener.getsockname()[1]
    listener.close()


def test_a_silent_endpoint_ends_at_the_request_time_out(run, aws_env, silent_server):
    result = run(["-parameter-store-prefix", "/pg/low", "-help"],
                 dict(aws_env, AWS_ENDPOINT_URL_SSM=f"http://127.0.0.1:{silent_server}",
                      AWS_MAX_ATTEMPTS="1"))
    line = result.fatal()
    assert "timed out" in line, line
    assert 9 < result.seconds < 30, result.seconds
