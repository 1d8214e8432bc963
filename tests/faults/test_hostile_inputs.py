"""Hostile input on every way in: each run ends promptly with a FATAL line
and exit 1 (or goes on as documented), every stderr line is a log line,
and stdout stays empty."""

import os
import random

import pytest

LONG = 100_000  # below the kernel's limit of 128 KiB for one argument
rng = random.Random(5)
GARBAGE = bytes(rng.choice([b for b in range(1, 256) if b != 0x0A]) for _ in range(4096))


# (id, argv, files, environment, last FATAL message or a part of it)
CASES = [
    ("long-unknown-option", ["-" + "x" * LONG], {}, {},
     "flag provided but not defined: -" + "x" * LONG),
    ("long-number", ["-s", "9" * LONG], {}, {}, "value out of range"),
    ("long-interface", ["-i", "e" * LONG], {}, {}, "CustomPcapOpenLive(" + "e" * LONG),
    ("garbage-number", [b"-s", GARBAGE], {}, {}, "for flag -s: parse error"),
    ("garbage-interface", [b"-i", GARBAGE], {}, {}, "CustomPcapOpenLive("),
    ("garbage-option", [b"-" + GARBAGE.replace(b"=", b"+").replace(b"-", b"+")], {}, {},
     "flag provided but not defined: -"),
    ("invalid-utf8-number", [b"-s", b"\xff\xfe\xc3(\xed\xa0\x80"], {}, {},
     'invalid value "\\xff\\xfe\\xc3(\\xed\\xa0\\x80" for flag -s: parse error'),
    ("garbage-config-file", ["-config-file", "garbage.json"], {"garbage.json": GARBAGE}, {},
     None),
    ("invalid-utf8-config-file", ["-config-file", "bad.json"],
     {"bad.json": b'{"i": "\xff\xfe", "s": "\xc3("}'}, {}, "parse error"),
    # About 15 MB: large, but within the 16 MiB that a configuration file may hold.
    ("huge-config-file", ["-config-file", "huge.json"],
     {"huge.json": b"{" + b"".join(b'"k%d": "%s",' % (n, b"v" * 200) for n in range(70_000))
      + b'"s": "not a number"}'}, {}, "parse error"),
    ("deeply-nested-config-file", ["-config-file", "deep.json"],
     {"deep.json": b'{"i": ' + b"[" * 200_000 + b"]" * 200_000 + b"}"}, {}, None),
    ("nested-just-too-deep", ["-config-file", "deep.json"],
     {"deep.json": b'{"i": ' + b"[" * 1000 + b"]" * 1000 + b"}"}, {}, None),
    ("thousands-of-variables", ["-i", "pgnosuch0"], {},
     {**{f"NV_UNKNOWN_{n}": "x" * 100 for n in range(5000)},
      **{f"OTHER_{n}": "\udcff" * 50 for n in range(5000)},
      "NV_S": "9" * LONG, "NV_F": "f" * LONG},
     "CustomPcapOpenLive(pgnosuch0) failed"),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_hostile_input(pktgrab, case):
    """The run ends within its time with exit 1, one FATAL line last,
    every line in the log format, and nothing on stdout."""
    _, argv, files, env, message = case
    for name, content in files.items():
        pktgrab.write(name, content)
    res = pktgrab.run([os.fsencode(a) for a in argv], env=env, timeout=60)
    assert res.rc == 1, res.err[-2000:]
    assert res.out == b""
    log = res.log()
    assert log and log[-1][0] == "FATAL", log[-3:]
    assert all(level != "FATAL" for level, _ in log[:-1])
    if message is not None:
        assert message in log[-1][1], log[-1][1][:300]
