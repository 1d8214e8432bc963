"""-license prints, after the terms, the notice of every library linked into
the executable, word for word as the sources that the build used hold it:
libpcap's, curl's and c-ares' Debian source packages (kept by scripts/build-deps.sh
in the dependency cache), and Debian's packages that hold the other
archives and their copyright files."""

import os
import re
import subprocess

import pytest

RULE = "=" * 72
LICENSES = "/usr/share/common-licenses"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def build_setting(name):
    """A setting of the build that made PKTGRAB_BIN, from its CMake cache."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["PKTGRAB_BIN"])))
    cache = read(os.path.join(build, "CMakeCache.txt"))
    return re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.M).group(1)


def deps_dir():
    return build_setting("PKTGRAB_DEPS_DIR")


def query(fields, package):
    """dpkg-query's answer for the architecture built for: a host with a
    second architecture answers once for each; a package of architecture
    "all" answers only unqualified."""
    command = ["dpkg-query", "-W", f"-f={fields}"]
    found = subprocess.run(command + [f"{package}:{build_setting('PKTGRAB_ARCH')}"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        found = subprocess.run(command + [package], check=True, capture_output=True, text=True)
    return found.stdout


def version(package):
    return query("${Version}", package)


def source_version(package):
    return query("${source:Package}=${source:Version}", package)


def gcc_package():
    """The C++ library's package: another architecture's is the cross
    toolchain's."""
    arch = build_setting("PKTGRAB_ARCH")
    own = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                         text=True).stdout.strip()
    return "libstdc++-12-dev" if arch == own else f"libstdc++-12-dev-{arch}-cross"


def dep5_paragraph(path, first_line):
    for p in re.split(r"\n\s*\n", read(path)):
        if p.startswith(first_line + "\n"):
            return p
    raise AssertionError(f"{first_line!r} not in {path}")


def lines_from(path, start, end):
    text = read(path)
    a = text.index("\n" + start) + 1
    return text[a:text.index("\n" + end, a)].rstrip("\n")


def sections(out):
    """{title: text} of the notices after the terms."""
    parts = out.split(f"\n{RULE}\n")
    titles_and_texts = parts[1:]
    assert len(titles_and_texts) % 2 == 0, "a heading without its text"
    return {titles_and_texts[i]: titles_and_texts[i + 1]
            for i in range(0, len(titles_and_texts), 2)}


@pytest.fixture(scope="module")
def printed(pktgrab_bin):
    res = subprocess.run([pktgrab_bin, "-license"], capture_output=True, env={}, timeout=30)
    assert (res.returncode, res.stderr) == (0, b"")
    return res.stdout.decode("utf-8")


def expected():
    deps = deps_dir()
    pcap = read(f"{deps}/notices/libpcap/debian-version").strip()
    curl = read(f"{deps}/notices/curl/debian-version").strip()
    cares = read(f"{deps}/notices/c-ares/debian-version").strip()
    gcc = f"/usr/share/doc/{gcc_package()}/copyright"
    json_copyright = "/usr/share/doc/nlohmann-json3-dev/copyright"
    expat_copyright = "/usr/share/doc/libexpat1-dev/copyright"
    return [
        (f"libpcap, from Debian's source package libpcap {pcap}",
         [read(f"{deps}/notices/libpcap/copyright"), read(f"{deps}/notices/libpcap/LICENSE")]),
        (f"libcurl, from Debian's source package curl {curl}",
         [read(f"{deps}/notices/curl/COPYING")]),
        (f"c-ares, from Debian's source package c-ares {cares}",
         [read(f"{deps}/notices/c-ares/LICENSE.md")]),
        (f"OpenSSL, from Debian's package libssl-dev {version('libssl-dev')}",
         [read("/usr/share/doc/libssl-dev/copyright"), read(f"{LICENSES}/Apache-2.0")]),
        (f"nlohmann-json, from Debian's package nlohmann-json3-dev {version('nlohmann-json3-dev')}",
         [dep5_paragraph(json_copyright, "Files: *"),
          dep5_paragraph(json_copyright, "License: Expat")]),
        (f"expat, from Debian's package libexpat1-dev {version('libexpat1-dev')}",
         [dep5_paragraph(expat_copyright, "Files: *"),
          dep5_paragraph(expat_copyright, "License: MIT")]),
        (f"GNU C Library, from Debian's package libc6-dev {version('libc6-dev')}",
         [read("/usr/share/doc/libc6-dev/copyright"), read(f"{LICENSES}/LGPL-2.1"),
          f"apt-get source {source_version('libc6-dev')}"]),
        ("GCC runtime libraries (libstdc++, libgcc), from Debian's package "
         f"{gcc_package()} {version(gcc_package())}",
         [lines_from(gcc, "GCC is Copyright", "The libbacktrace library"),
          lines_from(gcc, "GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/")]),
    ]


def test_terms_come_first_then_the_notices(printed):
    """The terms notice opens the output; the notices follow it."""
    assert printed.startswith("pktgrab: usage terms\n")
    assert printed.index("\nThird-party notices\n") < printed.index(RULE)


@pytest.mark.parametrize("title,texts", expected(), ids=[t.split(",")[0] for t, _ in expected()])
def test_each_library_has_its_notice_word_for_word(printed, title, texts):
    """Each library's section holds the texts of the source the build used."""
    found = sections(printed)
    assert title in found, f"no section {title!r}; sections: {list(found)}"
    for text in texts:
        assert text.strip("\n") in found[title], f"{title}: missing text starting {text[:80]!r}"


def test_no_other_sections(printed):
    """Every section printed is one of the libraries linked in."""
    assert sorted(sections(printed)) == sorted(title for title, _ in expected())


def test_copyright_file_names_every_library_with_its_licence():
    """The generated copyright file is valid machine-readable DEP-5: the
    executable's paragraph names every library, and every licence it names
    has its own License paragraph."""
    from debian import copyright as dep5
    build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["PKTGRAB_BIN"])))
    path = os.path.join(build, "pktgrab", "copyright")
    if not os.path.exists(path):
        pytest.skip("only the static build, which is installed and packaged, makes the copyright file")
    with open(path, encoding="utf-8") as f:
        parsed = dep5.Copyright(f, strict=True)
    exe = parsed.find_files_paragraph("usr/libexec/pktgrab/pktgrab")
    named = exe.license.synopsis.split(" and ")
    assert set(named) >= {"pktgrab", "BSD-3-clause", "curl", "c-ares", "Apache-2.0", "Expat", "MIT",
                          "LGPL-2.1+", "GPL-3+ with GCC-exception-3.1"}
    texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
    assert {n: bool(texts.get(n)) for n in named} == {n: True for n in named}
    for title, _ in expected():
        assert title in exe.comment, title
