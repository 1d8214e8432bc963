"""The manual page, man/pktgrab.8: it documents every option the executable
has, with the executable's default, and man shows it without a warning."""

import json
import os
import re
import subprocess

import pytest

PAGE = os.path.join(os.path.dirname(__file__), "..", "..", "man", "pktgrab.8")


def documented_options():
    """{name: default} from the OPTIONS section: each entry is a .TP whose
    tag line names the option (or its aliases) and whose text ends with
    "Default: <value>." ("empty" for the empty string)."""
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M).group(1)
    options = {}
    for entry in section.split("\n.TP\n")[1:]:
        tag, body = entry.split("\n", 1)
        names = re.findall(r"\\-([a-zA-Z][\w\\-]*)", tag.split('"')[0] if tag.startswith(".BI") else tag)
        names = [n.replace("\\-", "-") for n in names]
        body = re.split(r"^\.(?:PP|SH)\b", body, flags=re.M)[0]
        default = re.findall(r"^Default: (.*)\.$", body, re.M)
        assert names and len(default) == 1, f"entry without one option and one default: {entry!r}"
        for name in names:
            options[name] = "" if default[0] == "empty" else default[0]
    return options


def test_page_lists_every_option_with_its_default(pktgrab):
    """Every option of -help-json is in the page with the same default; the
    page's other options are the hidden ones, which the executable accepts
    with the documented default."""
    res = pktgrab.run(["-help-json"])
    assert res.rc == 0, res.err
    listed = {o["name"]: o["default"] for o in json.loads(res.out)["options"]}
    documented = documented_options()
    assert {n: documented.get(n) for n in listed} == listed
    hidden = sorted(set(documented) - set(listed))
    assert hidden, "the page documents no hidden option"
    for name in hidden:
        res = pktgrab.run([f"-{name}={documented[name]}", "-help"])
        assert (name, res.rc, res.err) == (name, 0, b"")


def test_man_shows_the_page_without_warnings():
    """man --warnings formats the page with no warning at all."""
    res = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True,
                         env={"PATH": os.environ["PATH"], "MANWIDTH": "80", "LANG": "C.UTF-8"},
                         timeout=60)
    assert (res.returncode, res.stderr.decode()) == (0, "")
    assert b"pktgrab" in res.stdout
