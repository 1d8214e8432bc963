"""HTTPS to the service with certificate verification: moto serving TLS
with a certificate of a private CA, which AWS_CA_BUNDLE names."""

import shutil
import subprocess

import pytest

from emulator import REGION, Moto, policy


@pytest.fixture(scope="module")
def tls_moto(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("tls")
    certificate, key = str(tmp / "cert.pem"), str(tmp / "key.pem")
    if not shutil.which("openssl"):
        pytest.fail("openssl is not installed", pytrace=False)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                    certificate, "-days", "2", "-subj", "/CN=pktgrab test CA",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    seed = [
        ("iam", "query", {"Action": "CreateUser", "UserName": "tls", "Version": "2010-05-08"}),
        ("iam", "query", {"Action": "CreateAccessKey", "UserName": "tls",
                          "Version": "2010-05-08"}),
        ("iam", "query", {"Action": "PutUserPolicy", "UserName": "tls", "PolicyName": "p",
                          "PolicyDocument": policy(["ssm:GetParametersByPath"]),
                          "Version": "2010-05-08"}),
        ("ssm", "PutParameter", {"Name": "/tls/i", "Type": "String", "Value": "eth-tls"}),
    ]
    server = Moto(str(tmp), seed, tls=(certificate, key))
    server.user = Moto.keys(server.answers[1])
    server.certificate = certificate
    try:
        yield server
    finally:
        server.stop()


def _env(server, **more):
    return dict({"AWS_REGION": REGION, "AWS_ENDPOINT_URL_SSM": server.url,
                 "AWS_ACCESS_KEY_ID": server.user.access_key_id,
                 "AWS_SECRET_ACCESS_KEY": server.user.secret_access_key}, **more)


def test_private_ca_from_aws_ca_bundle(run, tls_moto):
    result = run(["-parameter-store-prefix", "/tls", "-help"],
                 _env(tls_moto, AWS_CA_BUNDLE=tls_moto.certificate))
    assert result.values()["i"] == "eth-tls"


def test_unknown_certificate_is_refused_at_once(run, tls_moto):
    line = run(["-parameter-store-prefix", "/tls", "-help"], _env(tls_moto)).fatal()
    assert f"ssm GetParametersByPath at {tls_moto.url}/: SSL certificate problem" in line, line
    assert "attempts" not in line, "a certificate does not improve with retries"
