"""The AWS client against endpoints and helpers that misbehave on purpose,
and the AWS settings resolved as the SDKs resolve them. Small HTTP servers
on 127.0.0.1 stand in for the parameter store, STS, the container endpoint
and the instance metadata service, and record every request, so that a test
can tell what left the process as well as what it wrote."""

import os
import re
import shlex
import signal
import socket
import subprocess
import time

import pytest

from harness import BASE_ENV
from http_stand_in import AMZ_JSON, HttpStandIn

SECRET_KEY = "SECRETKEYhostile0123456789abcdefSECRET"
SESSION_TOKEN = "SESSIONTOKENhostile0123456789abcdefTOKEN"
PAGE = b'{"Parameters": [{"Name": "/p/w", "Value": "1000"}]}'
STS_ANSWER = (
    "<AssumeRoleResponse><AssumeRoleResult><Credentials>"
    "<AccessKeyId>ASIAFROMSTS</AccessKeyId><SecretAccessKey>{secret}</SecretAccessKey>"
    "<SessionToken>{token}</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
    "</Credentials></AssumeRoleResult></AssumeRoleResponse>").format(secret=SECRET_KEY,
                                                                     token=SESSION_TOKEN)
CONTAINER_ANSWER = ('{"AccessKeyId": "AKIDBOX", "SecretAccessKey": "%s", "Token": "%s"}'
                    % (SECRET_KEY, SESSION_TOKEN)).encode()
MIB = 1024 * 1024


@pytest.fixture
def probes():
    """Makes stand-ins that answer with answer(request) and record every
    request, and closes them after the test."""
    made = []

    def make(answer):
        probe = HttpStandIn(answer)
        made.append(probe)
        return probe
    yield make
    for probe in made:
        probe.close()


def fixed(status, body, headers=None):
    return lambda request: (status, body, headers or {})


def ssm_answer(request):
    """A parameter store that answers every call with one page."""
    return 200, PAGE, AMZ_JSON


def base_env(pktgrab, **extra):
    """No credentials anywhere unless a test gives them, and no instance
    metadata service."""
    env = {"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true", "AWS_REGION": "us-east-1",
           "AWS_MAX_ATTEMPTS": "1", "AWS_CONFIG_FILE": pktgrab.path("no-config"),
           "AWS_SHARED_CREDENTIALS_FILE": pktgrab.path("no-credentials")}
    env.update(extra)
    return env


def fatal(res):
    """The run failed with exactly one FATAL line; its text."""
    assert res.rc == 1, res.err[-2000:]
    log = res.log()
    assert [level for level, _ in log] == ["FATAL"], log
    return log[0][1]


def credential_of(request):
    """The access key id that signed a request."""
    m = re.search(r"Credential=([^/]+)/", request.headers.get("Authorization", ""))
    return m.group(1) if m else None


def help_run(pktgrab, env, timeout=30):
    """A run that reads the store and stops at -help: the options are read,
    nothing is captured."""
    return pktgrab.run(["-parameter-store-prefix", "/p", "-help"], env=env, timeout=timeout)


# ------------------------------------------------------- container endpoint

def test_relative_container_uri_cannot_name_another_host(pktgrab, probes):
    """A relative URI that does not begin with "/" is refused before any
    request: "@host:port/..." would send the container token elsewhere."""
    elsewhere = probes(fixed(200, CONTAINER_ANSWER))
    ssm = probes(ssm_answer)
    relative = f"@127.0.0.1:{elsewhere.port}/creds"
    env = base_env(pktgrab, AWS_CONTAINER_CREDENTIALS_RELATIVE_URI=relative,
                   AWS_CONTAINER_AUTHORIZATION_TOKEN="container-token-0123456789",
                   AWS_ENDPOINT_URL_SSM=ssm.url)
    message = fatal(help_run(pktgrab, env))
    assert message.endswith(
        f'AWS_CONTAINER_CREDENTIALS_RELATIVE_URI "{relative}": it must begin with "/"'), message
    assert elsewhere.requests == [] and ssm.requests == []


# ------------------------------------------------------------ bounded work

def test_error_body_of_entities_is_decoded_in_linear_time(pktgrab, probes):
    """An XML error body of 8 MiB of "&" is decoded at once; done in
    quadratic time it would take hours, far beyond the run's time limit."""
    body = b"<Error><Code>Hostile</Code><Message>" + b"&" * (8 * MIB) + b"</Message></Error>"
    ssm = probes(fixed(400, body))
    env = base_env(pktgrab, AWS_ACCESS_KEY_ID="AKIDHOSTILE", AWS_SECRET_ACCESS_KEY=SECRET_KEY,
                   AWS_ENDPOINT_URL_SSM=ssm.url)
    message = fatal(help_run(pktgrab, env, timeout=60))
    assert f"ssm GetParametersByPath at {ssm.url}/: HTTP 400 Hostile: &&&" in message, message


DEEP = b"[" * (30 * MIB)


@pytest.mark.parametrize("where", ["ssm page", "ssm error", "container endpoint",
                                   "credential_process"])
def test_deeply_nested_json_is_refused_within_a_memory_limit(pktgrab, probes, where):
    """A JSON answer of nothing but "[" is refused at the nesting limit of
    configuration files, under a 1 GiB address-space limit: parsed whole,
    30 MiB of it takes several GiB."""
    env = base_env(pktgrab, AWS_ACCESS_KEY_ID="AKIDHOSTILE", AWS_SECRET_ACCESS_KEY=SECRET_KEY)
    if where == "ssm page":
        env["AWS_ENDPOINT_URL_SSM"] = probes(fixed(200, DEEP)).url
        want = "ssm GetParametersByPath: malformed answer: nested deeper than 1000 levels"
    elif where == "ssm error":
        ssm = probes(fixed(400, DEEP))
        env["AWS_ENDPOINT_URL_SSM"] = ssm.url
        want = f"ssm GetParametersByPath at {ssm.url}/: HTTP 400"
    elif where == "container endpoint":
        box = probes(fixed(200, DEEP))
        del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
        env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = box.url + "/creds"
        env["AWS_ENDPOINT_URL_SSM"] = "http://127.0.0.1:9"
        want = (f"the container endpoint {box.url}/creds: the answer is nested deeper than "
                "1000 levels")
    else:
        helper = pktgrab.write("deep.sh", "#!/bin/sh\nhead -c 1048000 /dev/zero | tr '\\0' '['\n",
                               mode=0o755)
        config = pktgrab.write("config", f"[default]\ncredential_process = {helper}\n")
        del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
        env.update(AWS_CONFIG_FILE=config, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
        want = ("credential_process of profile \"default\": the answer is nested deeper than "
                "1000 levels")
    res = pktgrab.run(["--as=1073741824", "--", pktgrab.exe,
                       "-parameter-store-prefix", "/p", "-help"],
                      exe="/usr/bin/prlimit", env=env, timeout=60)
    message = fatal(res)
    assert message.endswith(want), message


# ---------------------------------------------------- values in the headers

def _imds_answer(token):
    def answer(request):
        if request.method == "PUT":
            return 200, token, {}
        if request.path.endswith("/security-credentials/"):
            return 200, b"role", {}
        return 200, CONTAINER_ANSWER, {}
    return answer


INJECTED = "X-Injected: yes"


@pytest.mark.parametrize("case", [
    "credential_process session token", "environment session token", "environment key id",
    "continued key id in the credentials file", "continued secret in the credentials file",
    "container token", "instance metadata token"])
def test_control_characters_never_reach_a_header(pktgrab, probes, case):
    """A value bound for a request header or the signature that holds a
    line break or another control character is refused by the setting's
    name; no request carries it, and the error does not show it."""
    ssm = probes(ssm_answer)
    env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM=ssm.url)
    sent_to = ssm
    if case == "credential_process session token":
        helper = pktgrab.write("creds.sh", "#!/bin/sh\nprintf '%s'\n" % (
            '{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "%s", '
            '"SessionToken": "%s\\\\r\\\\n%s"}' % (SECRET_KEY, SESSION_TOKEN, INJECTED)),
            mode=0o755)
        env["AWS_CONFIG_FILE"] = pktgrab.write("config",
                                               f"[default]\ncredential_process = {helper}\n")
        want = ('credential_process of profile "default": SessionToken must not hold a line '
                'break or another control character')
    elif case == "environment session token":
        env.update(AWS_ACCESS_KEY_ID="AKIDENV", AWS_SECRET_ACCESS_KEY=SECRET_KEY,
                   AWS_SESSION_TOKEN=f"{SESSION_TOKEN}\r\n{INJECTED}")
        want = "AWS_SESSION_TOKEN must not hold a line break or another control character"
    elif case == "environment key id":
        env.update(AWS_ACCESS_KEY_ID=f"AKIDENV\r\n{INJECTED}", AWS_SECRET_ACCESS_KEY=SECRET_KEY)
        want = "AWS_ACCESS_KEY_ID must not hold a line break or another control character"
    elif case.startswith("continued"):
        key = "aws_access_key_id" if "key id" in case else "aws_secret_access_key"
        values = {"aws_access_key_id": "AKIDFILE", "aws_secret_access_key": SECRET_KEY}
        values[key] += f"\n  {INJECTED}"
        env["AWS_SHARED_CREDENTIALS_FILE"] = pktgrab.write(
            "credentials", "[default]\n" + "".join(f"{k} = {v}\n" for k, v in values.items()))
        want = (f'{key} of profile "default" must not hold a line break or another control '
                "character")
    elif case == "container token":
        box = probes(fixed(200, CONTAINER_ANSWER))
        env.update(AWS_CONTAINER_CREDENTIALS_FULL_URI=box.url + "/creds",
                   AWS_CONTAINER_AUTHORIZATION_TOKEN=f"container-token\x1b[2J{INJECTED}")
        sent_to = box
        want = ("container credentials: AWS_CONTAINER_AUTHORIZATION_TOKEN must not hold a line "
                "break or another control character")
    else:
        imds = probes(_imds_answer(f"imds-token\r\n{INJECTED}".encode()))
        del env["AWS_EC2_METADATA_DISABLED"]
        env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.url
        sent_to = imds
        want = ("the session token of the instance metadata service must not hold a line break "
                "or another control character")
    res = help_run(pktgrab, env)
    message = fatal(res)
    assert message.endswith(want), message
    assert b"Injected" not in res.err
    for probe in {ssm, sent_to}:
        for request in probe.requests:
            assert b"X-Injected" not in request.raw_headers, request.raw_headers
    assert ssm.requests == []


# ------------------------------------------------------- texts in log lines

FORGED = "\n[pktgrab] 2030/01/01 00:00:00 [INFO] pid[1] forged line"


@pytest.mark.parametrize("case", ["xml request id", "json message", "instance role name"])
def test_texts_from_the_network_stay_on_one_line(pktgrab, probes, case):
    """A request id with a line break, a message with terminal escapes and a
    role name with both reach the log as one escaped line."""
    env = base_env(pktgrab, AWS_ACCESS_KEY_ID="AKIDHOSTILE", AWS_SECRET_ACCESS_KEY=SECRET_KEY)
    if case == "xml request id":
        body = ("<ErrorResponse><Error><Code>Hostile</Code><Message>m</Message></Error>"
                f"<RequestId>r-1{FORGED}</RequestId></ErrorResponse>").encode()
        env["AWS_ENDPOINT_URL_SSM"] = probes(fixed(400, body)).url
        want = "(request id r-1 [pktgrab] 2030/01/01 00:00:00 [INFO] pid[1] forged line)"
    elif case == "json message":
        body = ('{"__type": "Hostile", "message": "\\u001b]0;title\\u0007\\u001b[2Jm\\u009b1m"}')
        env["AWS_ENDPOINT_URL_SSM"] = probes(fixed(400, body.encode())).url
        want = r"HTTP 400 Hostile: \x1b]0;title\x07\x1b[2Jm\u009b1m"
    else:
        role = "role\x1b[2J\r" + FORGED.strip("\n")

        def answer(request):
            if request.method == "PUT":
                return 200, b"imds-token", {}
            if request.path.endswith("/security-credentials/"):
                return 200, role.encode(), {}
            return 404, b"", {}
        imds = probes(answer)
        del env["AWS_EC2_METADATA_DISABLED"], env["AWS_ACCESS_KEY_ID"]
        del env["AWS_SECRET_ACCESS_KEY"]
        env.update(AWS_EC2_METADATA_SERVICE_ENDPOINT=imds.url,
                   AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
        want = r"/security-credentials/role\x1b[2J [pktgrab] 2030/01/01"
    res = help_run(pktgrab, env)
    message = fatal(res)
    assert want in message, message
    assert not re.search(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", res.err), res.err


# ---------------------------------------------------------- credential_process

def _processes_with(marker):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@pytest.mark.parametrize("case", ["endless output", "never ends"])
def test_credential_process_is_bounded_and_leaves_no_orphan(pktgrab, case):
    """A helper that writes without end is stopped past 1 MiB, one that never
    ends after a minute; either way its whole process group is killed,
    including what it started in the background, and the error says so."""
    marker = f"{int(time.time() * 1000) % 100000}.{os.getpid() % 1000}"
    sleeper = f"sleep {marker} &"
    if case == "endless output":
        body, want = f"{sleeper}\nexec yes\n", (
            "wrote more than 1048576 bytes; its process group was killed")
    else:
        body, want = f"{sleeper}\nsleep 1000\n", (
            "did not finish within 60 seconds; its process group was killed")
    helper = pktgrab.write("creds.sh", f"#!/bin/sh\n{body}", mode=0o755)
    config = pktgrab.write("config", f"[default]\ncredential_process = {helper}\n")
    env = base_env(pktgrab, AWS_CONFIG_FILE=config, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
    try:
        res = help_run(pktgrab, env, timeout=90)
        message = fatal(res)
        assert message.endswith(f'credential_process of profile "default": {want}'), message
        deadline = time.monotonic() + 5
        while _processes_with(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert _processes_with(marker) == [], "the helper's background process lives on"
    finally:
        for pid in _processes_with(marker):
            os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("sig, script, helpers", [
    # A stop ends the helper's whole group, what it started in the
    # background included, and pktgrab still ends by the signal.
    (signal.SIGTERM, "#!/bin/sh\nsleep {m} &\nsleep {m}\n", 2),
    (signal.SIGHUP, "#!/bin/sh\nsleep {m} &\nsleep {m}\n", 2),
    # SIGKILL cannot be caught: the helper's shell, here replaced by the
    # command, gets its parent-death signal.
    (signal.SIGKILL, None, 1),
])
def test_credential_process_ends_with_pktgrab(pktgrab, sig, script, helpers):
    """pktgrab ending while its credential_process runs takes the helper
    with it instead of leaving it to run on without a limit."""
    marker = f"{int(time.time() * 1000) % 100000}.{os.getpid() % 1000}"
    command = f"exec sleep {marker}"
    if script is not None:
        command = pktgrab.write("creds.sh", script.format(m=marker), mode=0o755)
    config = pktgrab.write("config", f"[default]\ncredential_process = {command}\n")
    env = base_env(pktgrab, AWS_CONFIG_FILE=config, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
    run = pktgrab.start(["-parameter-store-prefix", "/p", "-help"], env=env)
    try:
        deadline = time.monotonic() + 10
        while len(_processes_with(marker)) < helpers and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(_processes_with(marker)) == helpers, "the helper did not start"
        run.send(sig)
        res = run.finish(10)
        assert res.rc == -sig, res.err[-2000:]
        deadline = time.monotonic() + 5
        while _processes_with(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert _processes_with(marker) == [], "the helper lives on"
    finally:
        for pid in _processes_with(marker):
            os.kill(pid, signal.SIGKILL)


def test_credential_process_still_reads_its_prompt_from_the_terminal(pktgrab, probes):
    """In a process group of its own, a helper reads from the terminal only
    as its foreground group; the terminal is lent to it while it runs, so
    that the answer to its prompt reaches it instead of a stop."""
    ssm = probes(ssm_answer)
    helper = pktgrab.write("creds.sh", (
        "#!/bin/sh\nprintf 'code? ' >&2\nread answer\n"
        "printf '{\"Version\": 1, \"AccessKeyId\": \"AKID%s\", \"SecretAccessKey\": \"s\"}' "
        "\"$answer\"\n"), mode=0o755)
    config = pktgrab.write("config", f"[default]\ncredential_process = {helper}\n")
    env = dict(BASE_ENV, **base_env(pktgrab, AWS_CONFIG_FILE=config, AWS_ENDPOINT_URL_SSM=ssm.url))
    command = " ".join(shlex.quote(a) for a in pktgrab.argv(["-parameter-store-prefix", "/p",
                                                                "-help"]))
    # script(1) runs the command on a terminal of its own, and types the answer.
    res = subprocess.run(["sh", "-c", '(sleep 1; echo 4321) | script -qec "$0" /dev/null', command],
                         env=env, cwd=pktgrab.root, capture_output=True, timeout=30)
    assert res.returncode == 0, res.stdout[-2000:]
    assert [credential_of(r) for r in ssm.requests] == ["AKID4321"]


# --------------------------------------------------------------- token files

@pytest.mark.parametrize("variable", ["AWS_WEB_IDENTITY_TOKEN_FILE",
                                      "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"])
def test_huge_token_file_is_cut_at_the_limit(pktgrab, probes, variable):
    """A token file of 4 GiB is refused at 16 MiB, by its name, under a
    1 GiB address-space limit."""
    huge = pktgrab.write("huge-token", b"")
    os.truncate(huge, 4 << 30)  # sparse: no disk space taken
    env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
    env[variable] = huge
    if variable == "AWS_WEB_IDENTITY_TOKEN_FILE":
        env.update(AWS_ROLE_ARN="arn:aws:iam::123456789012:role/web",
                   AWS_ENDPOINT_URL_STS="http://127.0.0.1:9")
    else:
        env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = "http://127.0.0.1:9/creds"
    res = pktgrab.run(["--as=1073741824", "--", pktgrab.exe,
                       "-parameter-store-prefix", "/p", "-help"],
                      exe="/usr/bin/prlimit", env=env, timeout=60)
    message = fatal(res)
    assert f"cannot read {huge}: larger than 16777216 bytes" in message, message


def _fifo(pktgrab, name):
    path = pktgrab.path(name)
    os.mkfifo(path, 0o666)
    return path


FILE_SETTINGS = {
    "AWS_CA_BUNDLE": ({"AWS_ACCESS_KEY_ID": "AKIDFILES", "AWS_SECRET_ACCESS_KEY": SECRET_KEY},
                      "CA bundle: cannot open"),
    "AWS_CONFIG_FILE": ({}, "cannot open"),
    "AWS_SHARED_CREDENTIALS_FILE": ({}, "cannot open"),
    "AWS_WEB_IDENTITY_TOKEN_FILE": ({"AWS_ROLE_ARN": "arn:aws:iam::123456789012:role/web",
                                     "AWS_ENDPOINT_URL_STS": "http://127.0.0.1:9"},
                                    "cannot open"),
    "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE": (
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://127.0.0.1:9/creds"}, "cannot open"),
}


@pytest.mark.parametrize("variable", list(FILE_SETTINGS))
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_settings_files_must_be_regular_files(pktgrab, variable, kind):
    """A FIFO named by a setting would hold the start for good, waiting for
    a writer, and a device is no file of settings: both are refused at once
    by name."""
    extra, opening = FILE_SETTINGS[variable]
    path = _fifo(pktgrab, "fifo") if kind == "fifo" else "/dev/zero"
    # A listener that takes the connection, so that TLS, and with it the
    # reading of the bundle, would begin.
    with socket.create_server(("127.0.0.1", 0)) as listener:
        endpoint = f"https://127.0.0.1:{listener.getsockname()[1]}"
        env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM=endpoint)
        env.update(extra)
        env[variable] = path
        # Longer than a request's own time limit, which a TLS handshake with
        # the silent listener would reach.
        message = fatal(help_run(pktgrab, env, timeout=20))
    assert f"{opening} {path}: not a regular file" in message, message


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_config_file_is_a_regular_file_or_a_pipe(pktgrab, kind):
    """-config-file opens without waiting: a FIFO with no writer reads as
    empty, and a device is refused by name instead of being read."""
    path = _fifo(pktgrab, "fifo") if kind == "fifo" else "/dev/zero"
    message = fatal(pktgrab.run(["-config-file", path, "-help"], timeout=10))
    if kind == "fifo":
        assert message.endswith("unexpected end of JSON input"), message
    else:
        assert message == "open /dev/zero: not a regular file or a pipe", message


# ----------------------------------------------------- settings as the SDKs

def _sts_and_ssm(probes):
    sts = probes(lambda request: (200, STS_ANSWER.encode(), {"Content-Type": "text/xml"}))
    ssm = probes(ssm_answer)
    return sts, ssm


def _form(request):
    return dict(pair.split("=", 1) for pair in request.body.decode().split("&"))


def test_source_profile_with_static_keys_ends_the_role_chain(pktgrab, probes):
    """The source profile's own keys assume the target role at once, although
    that profile names a role of its own."""
    sts, ssm = _sts_and_ssm(probes)
    config = pktgrab.write("config", (
        "[profile target]\nrole_arn = arn:aws:iam::123456789012:role/target\n"
        "source_profile = mid\n"
        "[profile mid]\nrole_arn = arn:aws:iam::123456789012:role/mid\nsource_profile = base\n"
        "aws_access_key_id = AKIDMID\naws_secret_access_key = midsecret0123456789\n"
        "[profile base]\naws_access_key_id = AKIDBASE\n"
        "aws_secret_access_key = basesecret0123456789\n"))
    env = base_env(pktgrab, AWS_CONFIG_FILE=config, AWS_PROFILE="target",
                   AWS_ENDPOINT_URL_STS=sts.url, AWS_ENDPOINT_URL_SSM=ssm.url)
    res = help_run(pktgrab, env)
    assert res.rc == 0, res.err
    calls = [(_form(r)["RoleArn"], credential_of(r)) for r in sts.requests]
    assert calls == [("arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Ftarget", "AKIDMID")]
    assert [credential_of(r) for r in ssm.requests] == ["ASIAFROMSTS"]


@pytest.mark.parametrize("profile, want", [(None, "ASIAFROMSTS"), ("default", "AKIDFILE")])
def test_web_identity_of_the_environment_before_shared_keys(pktgrab, probes, profile, want):
    """The environment's web identity wins over a stray credentials file,
    unless a profile is chosen explicitly."""
    sts, ssm = _sts_and_ssm(probes)
    token = pktgrab.write("token", "eyJhbGciOiJSUzI1NiJ9.web.identity\n")
    creds = pktgrab.write("credentials", "[default]\naws_access_key_id = AKIDFILE\n"
                          "aws_secret_access_key = filesecret0123456789\n")
    env = base_env(pktgrab, AWS_SHARED_CREDENTIALS_FILE=creds, AWS_WEB_IDENTITY_TOKEN_FILE=token,
                   AWS_ROLE_ARN="arn:aws:iam::123456789012:role/web",
                   AWS_ENDPOINT_URL_STS=sts.url, AWS_ENDPOINT_URL_SSM=ssm.url)
    if profile:
        env["AWS_PROFILE"] = profile
    res = help_run(pktgrab, env)
    assert res.rc == 0, res.err
    assert [credential_of(r) for r in ssm.requests] == [want]
    assert [_form(r)["Action"] for r in sts.requests] == (
        ["AssumeRoleWithWebIdentity"] if want == "ASIAFROMSTS" else [])


def test_quoted_profile_name(pktgrab, probes):
    """[profile "my prof"] is the profile my prof."""
    ssm = probes(ssm_answer)
    config = pktgrab.write("config", '[profile "my prof"]\naws_access_key_id = AKIDQUOTED\n'
                           "aws_secret_access_key = quotedsecret0123456789\n")
    env = base_env(pktgrab, AWS_CONFIG_FILE=config, AWS_PROFILE="my prof",
                   AWS_ENDPOINT_URL_SSM=ssm.url)
    res = help_run(pktgrab, env)
    assert res.rc == 0, res.err
    assert [credential_of(r) for r in ssm.requests] == ["AKIDQUOTED"]


# ------------------------------------------------------------ secrets kept

def _memory_holds(pid, needles):
    """Which of the byte strings occur anywhere in the readable memory of
    the process (read as root, through /proc/<pid>/mem)."""
    found = set()
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "r" not in fields[1] or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                chunk = mem.read(end - start)
            except OSError:
                continue
            found.update(n for n in needles if n in chunk)
    return found


WEB_IDENTITY_TOKEN = "eyJhbGciOiJSUzI1NiJ9.WEBIDENTITYhostile0123456789.signature"


def _credential_process(pktgrab):
    helper = pktgrab.write("creds.sh", "#!/bin/sh\nprintf '%s'\n" % (
        '{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "%s", '
        '"SessionToken": "%s"}' % (SECRET_KEY, SESSION_TOKEN)), mode=0o755)
    config = pktgrab.write("config", f"[default]\ncredential_process = {helper}\n")
    return {"AWS_CONFIG_FILE": config}, []


def _credentials_file(pktgrab):
    creds = pktgrab.write("credentials", "[default]\naws_access_key_id = AKIDFILE\n"
                          f"aws_secret_access_key = {SECRET_KEY}\n"
                          f"aws_session_token = {SESSION_TOKEN}\n")
    return {"AWS_SHARED_CREDENTIALS_FILE": creds}, []


def _web_identity(pktgrab):
    token = pktgrab.write("token", WEB_IDENTITY_TOKEN + "\n")
    return {"AWS_WEB_IDENTITY_TOKEN_FILE": token,
            "AWS_ROLE_ARN": "arn:aws:iam::123456789012:role/web"}, [WEB_IDENTITY_TOKEN]


@pytest.mark.parametrize("source", [_credential_process, _credentials_file, _web_identity],
                         ids=lambda source: source.__name__.strip("_"))
def test_no_credentials_stay_in_memory_once_the_store_is_read(pktgrab, probes, source):
    """While the capture runs, after the store was read with a secret key and
    a session token (from a credential_process, from the shared credentials
    file, or from STS for a web-identity token, which is a secret too),
    none of them is anywhere in the process's memory: not in the client,
    nor in libcurl's buffers, nor in what either freed, nor on the stack
    where a file or a helper's output was read. A marker in the environment
    shows the scan sees."""
    sts, ssm = _sts_and_ssm(probes)
    settings, more_secrets = source(pktgrab)
    marker = "MARKERinTheEnvironment0123456789"
    env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM=ssm.url, AWS_ENDPOINT_URL_STS=sts.url,
                   SCAN_CONTROL=marker, **settings)
    run = pktgrab.start(["-i", "lo", "-parameter-store-prefix", "/p"], env=env)
    try:
        run.wait_capturing()
        assert [r.headers.get("X-Amz-Security-Token") for r in ssm.requests] == [SESSION_TOKEN]
        if more_secrets:
            assert [_form(r).get("WebIdentityToken") for r in sts.requests] == more_secrets
        found = _memory_holds(run.pid, [marker.encode(), SECRET_KEY.encode(),
                                        SESSION_TOKEN.encode(),
                                        *(secret.encode() for secret in more_secrets)])
    finally:
        res = run.stop()
    assert res.rc == 0, res.err
    assert found == {marker.encode()}, found


# ------------------------------------------------------- who sets what runs

@pytest.mark.parametrize("name, owner, mode, reason", [
    ("config", 4242, 0o644, "it belongs to uid 4242, not to this account or root"),
    ("config", 0, 0o666, "any user may write to it"),
    ("credentials", 4242, 0o644, "it belongs to uid 4242, not to this account or root"),
    ("credentials", 65534, 0o646, "any user may write to it"),
])
def test_shared_file_another_user_can_change_is_refused(pktgrab, name, owner, mode, reason):
    """A shared file that another user owns, or that anyone may write, would
    let that user choose the credential_process this account runs: it is
    refused by name and reason, and nothing runs."""
    ran = os.path.join(pktgrab.open_dir("out"), "ran")
    helper = pktgrab.write("creds.sh", f"#!/bin/sh\ntouch {ran}\n", mode=0o755)
    os.mkdir(pktgrab.path(".aws"), 0o755)
    shared = pktgrab.write(f".aws/{name}", f"[default]\ncredential_process = {helper}\n",
                           mode=mode)
    os.chown(shared, owner, owner)
    env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9")
    del env["AWS_CONFIG_FILE"], env["AWS_SHARED_CREDENTIALS_FILE"]
    message = fatal(help_run(pktgrab, env))
    assert message.endswith(f"refusing {shared}: {reason}"), message
    assert not os.path.exists(ran), "the helper ran"


@pytest.mark.parametrize("attempts", ["11", "2147483647"])
def test_metadata_attempts_are_bounded(pktgrab, attempts):
    """AWS_METADATA_SERVICE_NUM_ATTEMPTS is bounded as AWS_MAX_ATTEMPTS is,
    so that an instance metadata service that refuses every connection
    cannot hold the start for long."""
    env = base_env(pktgrab, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:9",
                   AWS_EC2_METADATA_SERVICE_ENDPOINT="http://127.0.0.1:9",
                   AWS_METADATA_SERVICE_NUM_ATTEMPTS=attempts)
    del env["AWS_EC2_METADATA_DISABLED"]
    message = fatal(help_run(pktgrab, env, timeout=10))
    assert message.endswith(f'invalid AWS_METADATA_SERVICE_NUM_ATTEMPTS "{attempts}": '
                            "want a whole number from 1 to 10"), message
