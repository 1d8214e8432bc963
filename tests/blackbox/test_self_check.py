"""The start-up self-check: never as root, and only from an executable
whose permissions are exactly r-x------."""

import os
import signal

import pytest

from harness import VERSION, start_up_then


@pytest.mark.parametrize("mode", [0o500, 0o700], ids=oct)
def test_root_is_refused(deploy, mode):
    """Run by root the capture is refused, whatever the file's mode."""
    d = deploy(mode)
    res = d.run(["-i", "lo"], as_root=True)
    assert res.rc == 1
    assert res.out == b""
    assert start_up_then(res) == [("FATAL", "pktgrab must not run as root")]


@pytest.mark.parametrize("args", [["-help"], ["-version"], ["-license"]], ids=lambda a: a[0])
def test_root_may_print(pktgrab, args):
    """The options that print and end the run work for root too, since they
    end the run before the self-check."""
    res = pktgrab.run(args, as_root=True)
    assert res.rc == 0
    assert res.err == b""
    assert res.out.endswith(b"\n") and len(res.out) > 1
    if args == ["-version"]:
        assert res.out == f"pktgrab version {VERSION}\n".encode()


@pytest.mark.parametrize("mode,text", [
    (0o700, "rwx------"),
    (0o555, "r-xr-xr-x"),
    (0o510, "r-x--x---"),
    (0o400, "r--------"),
    (0o000, "---------"),
], ids=lambda v: oct(v) if isinstance(v, int) else None)
def test_wrong_mode_is_refused(pktgrab, mode, text):
    """Any mode other than r-x------ is refused with the actual and the
    expected permissions; a mode without the owner's execute bit is given
    to the file after the kernel has started it."""
    if mode & 0o100:
        pktgrab.set_mode(mode)
        res = pktgrab.run(["-i", "lo"])
    else:
        res = pktgrab.run_with_mode_at_exec(mode, ["-i", "lo"])
    assert res.rc == 1
    assert res.out == b""
    assert start_up_then(res) == [(
        "FATAL",
        f'File permissions for "{os.path.realpath(pktgrab.exe)}" are "{text}" and expected "r-x------"',
    )]


def test_set_user_id_bit_is_not_counted(pktgrab):
    """Mode 04500 passes: only the nine permission bits count, and the run
    goes on to capture."""
    pktgrab.set_mode(0o4500)
    assert os.stat(pktgrab.exe).st_mode & 0o7777 == 0o4500
    run = pktgrab.start(["-i", "lo", "-f", "udp port 9"])
    run.wait_capturing(signals=(signal.SIGTERM,))
    res = run.stop(signal.SIGTERM)
    assert res.rc == 0
    assert res.messages()[-2:] == ["signal: terminated", "exiting"]


def test_symlink_is_checked_by_its_target(pktgrab, deploy):
    """Started through a symbolic link, the check looks at (and names) the
    link's target, not the link."""
    pktgrab.set_mode(0o700)
    elsewhere = deploy()
    link = elsewhere.path("via-link")
    os.symlink(pktgrab.exe, link)
    res = pktgrab.run(["-i", "lo"], exe=link)
    assert res.rc == 1
    assert start_up_then(res) == [(
        "FATAL",
        f'File permissions for "{os.path.realpath(pktgrab.exe)}" are "rwx------" and expected "r-x------"',
    )]


def test_path_in_message_is_quoted(deploy):
    """The path in the message is written in double quotes with backslash
    escapes for quotes, backslashes, control characters, invalid UTF-8 and
    characters that are not printable; printable non-ASCII stays as it is."""
    odd = b'q"b\\c\td\x01e\x7ff\xffg\xc3\xa9h\xe2\x80\x8bi'
    quoted = b'q\\"b\\\\c\\td\\x01e\\x7ff\\xffg\xc3\xa9h\\u200bi'
    d = deploy(0o700, subdir=odd)
    res = d.run(["-i", "lo"])
    assert res.rc == 1
    expected = (b'File permissions for "' + os.fsencode(os.path.realpath(d.root)) + b"/" + quoted
                + b'/pktgrab" are "rwx------" and expected "r-x------"')
    assert start_up_then(res) == [("FATAL", expected.decode("utf-8", "surrogateescape"))]
