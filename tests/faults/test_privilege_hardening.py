"""Start-up hardening: any uid 0 counts as root, a program the run starts
gets no capability, other processes of the same user cannot read the run,
configuration files are bounded, the self-check looks at the running file,
and standard descriptors that were closed are filled before anything else
takes their numbers."""

import os
import shutil
import signal
import subprocess
import time

import pytest

from harness import (BASE_ENV, SETPRIV, Run, assert_pcap_header, parse_stream, send_udp,
                     signal_taken_over, start_up_then)
from http_stand_in import AMZ_JSON, HttpStandIn

LIMIT = 16 * 1024 * 1024
NET_RAW = "0000000000002000"
ZERO = "0000000000000000"
# Bounds what a run that reads without limit could take from the machine.
ADDRESS_SPACE = ["/usr/bin/prlimit", f"--as={1 << 30}", "--"]


def status_fields(text):
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def wait_until(predicate, what, run, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert run.proc.poll() is None, f"pktgrab ended (status {run.proc.poll()}) before {what}"
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.02)


def start(deployment, argv, **kw):
    run = Run(argv, dict(BASE_ENV), deployment.root, **kw)
    deployment.runs.append(run)
    return run


# ------------------------------------------------------------------ uid 0

# Real uid 0 next to effective and saved uid 65534 (exec makes the saved uid
# the effective one).
REAL_ROOT = ["/usr/bin/setpriv", "--ruid=0", "--euid=65534", "--regid=65534", "--clear-groups",
             "--inh-caps=+net_raw", "--ambient-caps=+net_raw"]


def test_real_uid_0_is_refused(pktgrab):
    """Such a process could take uid 0 back at any time, even after giving
    up its capabilities: the capture is refused at the self-check, after
    the start-up line, with the root message."""
    res = start(pktgrab, REAL_ROOT + [pktgrab.exe, "-i", "lo"]).finish()
    assert res.rc == 1
    assert res.out == b""
    assert [level for level, _ in res.log()] == ["INFO", "FATAL"]
    assert start_up_then(res) == [("FATAL", "pktgrab must not run as root")]


@pytest.mark.parametrize("option", ["-help", "-version", "-license"])
def test_real_uid_0_may_still_print(pktgrab, option):
    res = start(pktgrab, REAL_ROOT + [pktgrab.exe, option]).finish()
    assert res.rc == 0
    assert res.err == b""
    assert res.out.endswith(b"\n") and len(res.out) > 1


# ------------------------------------------- children and other processes

def test_started_program_gets_no_capability_and_the_run_cannot_be_read(pktgrab):
    """A credential_process, started while the options are read, holds no
    capability, neither through the run's sets nor from a file capability
    of its own; meanwhile the run keeps CAP_NET_RAW for the capture, only
    permitted, not in effect (nothing in its ambient or inheritable sets),
    and another process of its user cannot read its environment or
    memory."""
    probe = pktgrab.open_dir("probe")
    cap_cat = pktgrab.path("cap-cat")
    shutil.copyfile("/usr/bin/cat", cap_cat)
    os.chmod(cap_cat, 0o755)
    subprocess.run(["setcap", "cap_net_raw+ep", cap_cat], check=True, timeout=30)
    # The file capability works as such when nothing stands in its way.
    alone = subprocess.run(SETPRIV[:4] + [cap_cat, "/proc/self/status"], capture_output=True,
                           text=True, timeout=30, check=True).stdout
    assert status_fields(alone)["CapEff"] == NET_RAW

    script = pktgrab.write("creds.sh", f"""#!/bin/sh
cat /proc/self/status > {probe}/child
{cap_cat} /proc/self/status > {probe}/file-capability
touch {probe}/ready
n=0
while [ ! -e {probe}/go ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done
echo '{{"Version": 1, "AccessKeyId": "AKIDPROBE", "SecretAccessKey": "probe"}}'
""", mode=0o755)
    config = pktgrab.write("config", f"[default]\nregion = us-east-1\n"
                           f"credential_process = {script}\n")
    run = pktgrab.start(["-i", "lo", "-parameter-store-prefix", "/p"],
                        env={"HOME": pktgrab.root, "AWS_EC2_METADATA_DISABLED": "true",
                             "AWS_CONFIG_FILE": config, "AWS_MAX_ATTEMPTS": "1",
                             "AWS_SHARED_CREDENTIALS_FILE": pktgrab.path("none"),
                             "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:9"})
    try:
        wait_until(lambda: os.path.exists(os.path.join(probe, "ready")),
                   "the credential_process", run)
        with open(f"/proc/{run.pid}/status") as f:
            parent = status_fields(f.read())
        readers = {name: subprocess.run(SETPRIV[:4] + ["/usr/bin/head", "-c", "1", path],
                                        capture_output=True, timeout=30)
                   for name, path in (("environ", f"/proc/{run.pid}/environ"),
                                      ("mem", f"/proc/{run.pid}/mem"))}
    finally:
        open(os.path.join(probe, "go"), "w").close()
    res = run.finish(60)
    assert res.rc == 1
    assert res.log()[-1][0] == "FATAL"  # nothing answers on port 9

    for name in ("child", "file-capability"):
        with open(os.path.join(probe, name)) as f:
            fields = status_fields(f.read())
        assert {k: fields[k] for k in ("CapInh", "CapPrm", "CapEff", "CapAmb")} == {
            "CapInh": ZERO, "CapPrm": ZERO, "CapEff": ZERO, "CapAmb": ZERO}, name
    assert {k: parent[k] for k in ("CapInh", "CapPrm", "CapEff", "CapAmb")} == {
        "CapInh": ZERO, "CapPrm": NET_RAW, "CapEff": ZERO, "CapAmb": ZERO}
    for name, reader in readers.items():
        assert reader.returncode != 0 and reader.stdout == b"", name
        assert b"Permission denied" in reader.stderr, (name, reader.stderr)


# ------------------------------------------------------ configuration files

def run_with_config_source(pktgrab, source, args=()):
    """Starts a run as uid 65534 whose -config-file is a process
    substitution of the shell command source, made by a shell of that
    user, since a pipe of another user's cannot be opened by name."""
    argv = ADDRESS_SPACE + SETPRIV + [
        "/bin/bash", "-c", f'exec "$0" -config-file <({source}) "$@"', pktgrab.exe, *args]
    return start(pktgrab, argv)


@pytest.mark.parametrize("case", ["file", "endless-pipe"])
def test_config_file_is_read_up_to_16_mib(pktgrab, case):
    """A source larger than 16 MiB ends the run at once with a FATAL line
    that names it and the limit, instead of being read until memory runs
    out. (A device is not read at all: test_hostile_endpoints.py.)"""
    if case == "endless-pipe":
        run = run_with_config_source(pktgrab, "yes", ["-i", "lo"])
    else:
        path = pktgrab.write("big.json", b'{"i": "lo"}' + b" " * (LIMIT - 10))
        run = start(pktgrab, ADDRESS_SPACE + pktgrab.argv(["-config-file", path, "-i", "lo"]))
    res = run.finish(60)
    assert res.rc == 1
    assert res.out == b""
    [(level, message)] = res.log()
    assert level == "FATAL"
    assert message.startswith("read ") and message.endswith(": larger than 16777216 bytes")
    named = message[len("read "):-len(": larger than 16777216 bytes")]
    if case == "endless-pipe":
        assert named.startswith("/dev/fd/"), message
    else:
        assert named == path


def test_config_file_from_a_pipe_still_works(pktgrab, udp):
    """A process substitution is read to its end and applied."""
    source = f"""printf '{{"i": "lo", "f": "udp port {udp.port}"}}'"""
    run = run_with_config_source(pktgrab, source)
    m = run.wait_capturing()
    assert (m.group(1), m.group(3)) == ("lo", f"udp port {udp.port}")
    res = run.stop()
    assert res.rc == 0


# -------------------------------------------------------------- self-check

@pytest.mark.parametrize("running_mode,replacement_mode", [(0o700, 0o500), (0o500, 0o700)],
                         ids=["wrong-mode-runs", "right-mode-runs"])
def test_self_check_looks_at_the_running_file(pktgrab, deploy, running_mode, replacement_mode):
    """Another file is moved onto the executable's path once the run has
    been started from it: the mode of the file that runs decides, and the
    message still names the path."""
    replacement = deploy(replacement_mode)

    def replace_running_file():
        os.chmod(pktgrab.exe, running_mode)
        os.rename(replacement.exe, pktgrab.exe)
    run = pktgrab.start_with_hook_at_exec(replace_running_file, ["-i", "lo", "-f", "udp port 9"])
    if running_mode == 0o500:
        run.wait_capturing(signals=(signal.SIGTERM,))
        res = run.stop(signal.SIGTERM)
        assert res.rc == 0
        assert res.messages()[-2:] == ["signal: terminated", "exiting"]
    else:
        res = run.finish()
        assert res.rc == 1
        assert res.out == b""
        assert start_up_then(res) == [(
            "FATAL",
            f'File permissions for "{os.path.realpath(pktgrab.exe)}" are "rwx------" '
            'and expected "r-x------"')]


# ---------------------------------------------------- standard descriptors

def closing(fd, argv):
    return ["/bin/sh", "-c", f'exec "$@" {fd}>&-', "sh", *argv]


@pytest.mark.parametrize("args", [["-i", "lo"], ["-version"]], ids=lambda a: a[0])
def test_closed_standard_output_is_fatal(pktgrab, args):
    """With standard output closed, the pcap stream (or what -version
    prints) would go to whatever the run opens first; the run refuses
    before reading its options."""
    res = start(pktgrab, closing(1, pktgrab.argv(args)), stdout=subprocess.DEVNULL).finish()
    assert res.rc == 1
    assert res.log() == [("FATAL", "standard output is not open")]


@pytest.mark.parametrize("args", [["-i", "lo", "-parameter-store-prefix", "/p"], ["-version"],
                                  ["-help"]], ids=lambda a: a[0])
def test_closed_standard_output_with_a_file_capability_is_fatal(pktgrab, args):
    """As deployed, with the capability on the file rather than handed over:
    the C library then puts a read-only /dev/null on a closed descriptor 1
    before the program starts. That is as good as closed: the run refuses
    before it reads its options or calls the parameter store."""
    subprocess.run(["setcap", "cap_net_raw+ep", pktgrab.exe], check=True, timeout=30)
    store = HttpStandIn(lambda request: (200, b'{"Parameters": []}'), headers=AMZ_JSON)
    env = dict(BASE_ENV, HOME=pktgrab.root, AWS_REGION="us-east-1", AWS_ACCESS_KEY_ID="AKIDX",
               AWS_SECRET_ACCESS_KEY="secret0123456789", AWS_ENDPOINT_URL_SSM=store.url)
    try:
        run = Run(closing(1, SETPRIV[:4] + [pktgrab.exe, *args]), env, pktgrab.root,
                  stdout=subprocess.DEVNULL)
        pktgrab.runs.append(run)
        res = run.finish()
    finally:
        store.close()
    assert res.rc == 1
    assert res.log() == [("FATAL", "standard output is not open")]
    assert store.requests == []


@pytest.mark.parametrize("fd", [0, 2], ids=["stdin", "stderr"])
def test_closed_input_or_error_gets_dev_null(pktgrab, udp, fd):
    """A closed standard input or error is /dev/null while the run
    captures, not the capture's socket or one of libpcap's descriptors, and
    the capture works as usual."""
    run = start(pktgrab, closing(fd, pktgrab.argv(["-i", "lo", "-f", f"udp port {udp.port}"])))
    exe = os.path.realpath(pktgrab.exe)

    def capturing():
        # The shell and setpriv come first under the same process id.
        try:
            return os.readlink(f"/proc/{run.pid}/exe") == exe and signal_taken_over(
                run.pid, signal.SIGINT)
        except FileNotFoundError:
            return False
    wait_until(capturing, "the capture", run)
    assert os.readlink(f"/proc/{run.pid}/fd/{fd}") == "/dev/null"

    def received():
        data = run.stdout
        return len(data) >= 24 and len(parse_stream(data).records) >= 3
    send_udp(udp.port, [b"closed %d" % fd] * 3)
    wait_until(received, "the datagrams", run)
    res = run.stop()
    st = parse_stream(res.out)
    assert res.rc == 0
    assert_pcap_header(st)
    assert [p.payload for p in st.packets()] == [b"closed %d" % fd] * 3
