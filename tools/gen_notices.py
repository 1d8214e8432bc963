#!/usr/bin/env python3
"""Writes the notices of the libraries linked into the static executable.

    gen_notices.py cpp DEPS_DIR OUT_CPP [ARCH]
    gen_notices.py copyright DEPS_DIR PKTGRAB OUT_COPYRIGHT [ARCH [EMULATOR...]]

The texts are read, never written by hand: libpcap's, curl's and c-ares'
licence files come from the Debian source packages that scripts/build-deps.sh built
them from (it keeps them in DEPS_DIR/notices); the other libraries come
from Debian's binary packages that hold the archives the linker uses
(libssl-dev, nlohmann-json3-dev, libc6-dev, libstdc++-12-dev), so their
copyright files are those of exactly the installed version, and the full
licence texts they refer to are base-files' /usr/share/common-licenses.

OUT_CPP gets a C++ source defining pktgrab::thirdPartyNotices(); the text
is a byte array, so that no string-length limit applies. OUT_COPYRIGHT gets
the copyright file in Debian's machine-readable format; pktgrab's own terms
in it are those that the built executable PKTGRAB prints (run through
EMULATOR when it is another architecture's). ARCH is the Debian architecture
built for, by default the machine's own.
"""

import os
import re
import subprocess
import sys
import textwrap

RULE = "=" * 72
COMMON = "/usr/share/common-licenses"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def paragraphs(text):
    """The paragraphs of a copyright file, as they are written."""
    return [p for p in re.split(r"\n[ \t]*\n", text.strip("\n")) if p.strip()]


def paragraph(path, first_line):
    """The paragraph of a machine-readable copyright file that opens with
    first_line, word for word."""
    for p in paragraphs(read(path)):
        if p.split("\n", 1)[0].strip() == first_line:
            return p + "\n"
    sys.exit(f"gen_notices: no paragraph {first_line!r} in {path}")


def between(path, start, end):
    """The lines of path from the one that starts with start up to (not
    including) the one that starts with end."""
    lines = read(path).splitlines(keepends=True)
    try:
        a = next(i for i, l in enumerate(lines) if l.startswith(start))
        b = next(i for i, l in enumerate(lines) if i > a and l.startswith(end))
    except StopIteration:
        sys.exit(f"gen_notices: no {start!r} .. {end!r} in {path}")
    return "".join(lines[a:b]).rstrip("\n") + "\n"


def holder(path, pattern, form=None):
    """The copyright statement that pattern finds in path, its groups
    joined by blanks (or put into form), for the copyright file."""
    m = re.search(pattern, read(path))
    if not m:
        sys.exit(f"gen_notices: no copyright statement {pattern!r} in {path}")
    return form.format(*m.groups()) if form else " ".join(m.groups())


def build_arch():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()


def source_of(binary_package, arch):
    """(source package, version) of an installed binary package: arch's,
    since a host with a second architecture answers once for each; a
    package of architecture "all" has one answer, unqualified."""
    query = ["dpkg-query", "-W", "-f=${source:Package} ${source:Version}"]
    found = subprocess.run(query + [f"{binary_package}:{arch}"], capture_output=True, text=True)
    if found.returncode != 0:
        found = subprocess.run(query + [binary_package], check=True, capture_output=True,
                               text=True)
    out = found.stdout.split()
    return out[0], out[1]


def components(deps, arch):
    pcap_version = read(f"{deps}/notices/libpcap/debian-version").strip()
    curl_version = read(f"{deps}/notices/curl/debian-version").strip()
    cares_version = read(f"{deps}/notices/c-ares/debian-version").strip()
    ssl_src, ssl_version = source_of("libssl-dev", arch)
    json_src, json_version = source_of("nlohmann-json3-dev", arch)
    expat_src, expat_version = source_of("libexpat1-dev", arch)
    expat_copyright = "/usr/share/doc/libexpat1-dev/copyright"
    libc_src, libc_version = source_of("libc6-dev", arch)
    # Another architecture's C++ library is the cross toolchain's
    # (cmake/cross/cross-cc).
    gcc_package = "libstdc++-12-dev" if arch == build_arch() else f"libstdc++-12-dev-{arch}-cross"
    gcc_src, gcc_version = source_of(gcc_package, arch)
    # The cross toolchain's source package numbers its versions its own way;
    # the title names the binary package's.
    gcc_package_version = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", gcc_package], check=True, capture_output=True,
        text=True).stdout if arch != build_arch() else gcc_version
    gcc_copyright = f"/usr/share/doc/{gcc_package}/copyright"
    build, deps_step, configure = "build", "scripts/build-deps.sh ~/.cache/pktgrab-deps", ""
    if arch != "amd64":
        build, deps_step = f"build-{arch}", f"scripts/build-deps.sh --arch {arch}"
        configure = f"\n      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-{arch}.cmake"
    relink = f"""\
How to relink pktgrab with a modified GNU C Library

pktgrab links the GNU C Library statically, from Debian's package
libc6-dev {libc_version}. Its corresponding source is Debian's source
package {libc_src} {libc_version}: `apt-get source {libc_src}={libc_version}`, or
https://snapshot.debian.org/package/{libc_src}/{libc_version}/ .

pktgrab's own object files, to relink the executable with a modified
library, are made from the source revision that `pktgrab -build-version` names,
which the distributor of this copy provides on request. On Debian 12, from
the top of that source tree:
  {deps_step}   (libpcap, c-ares and curl
      from Debian's source packages libpcap {pcap_version}, c-ares
      {cares_version} and curl {curl_version})
  cmake -S . -B {build} -G Ninja{configure} && ninja -C {build} pktgrab
leaves the object files and static libraries under {build}/, and the link
command for {build}/pktgrab/pktgrab in {build}/build.ninja. Run that command
again with the modified library's libc.a (and its start files) first in the
library search path (-B and -L) to get a relinked executable. The other
libraries come from Debian's source packages {ssl_src} {ssl_version},
{json_src} {json_version}, {expat_src} {expat_version} and {gcc_src} {gcc_version}.
"""
    return [
        {
            "name": "libpcap",
            "title": f"libpcap, from Debian's source package libpcap {pcap_version}",
            "license": "BSD-3-clause",
            "files": [f"{deps}/notices/libpcap/copyright", f"{deps}/notices/libpcap/LICENSE"],
            "copyright": holder(f"{deps}/notices/libpcap/copyright",
                                r"Copyright \(C\) (1993-\d+) (The Regents of the University of California)"),
            "source": f"libpcap (= {pcap_version})",
        },
        {
            "name": "libcurl",
            "title": f"libcurl, from Debian's source package curl {curl_version}",
            "license": "curl",
            "files": [f"{deps}/notices/curl/COPYING"],
            "copyright": holder(f"{deps}/notices/curl/COPYING",
                                r"Copyright \(c\) (1996 - \d+), (Daniel Stenberg), (<[^>]+>)"),
            "source": f"curl (= {curl_version})",
        },
        {
            "name": "c-ares",
            "title": f"c-ares, from Debian's source package c-ares {cares_version}",
            "license": "c-ares",
            "files": [f"{deps}/notices/c-ares/LICENSE.md"],
            "copyright": holder(f"{deps}/notices/c-ares/LICENSE.md",
                                r"Copyright \(c\) (2007 - \d+), (Daniel Stenberg) with many contributors"),
            "source": f"c-ares (= {cares_version})",
        },
        {
            "name": "OpenSSL",
            "title": f"OpenSSL, from Debian's package libssl-dev {ssl_version}",
            "license": "Apache-2.0",
            "files": ["/usr/share/doc/libssl-dev/copyright", f"{COMMON}/Apache-2.0"],
            "copyright": holder("/usr/share/doc/libssl-dev/copyright",
                                r"Copyright: (1995-\d+), (The OpenSSL Project Authors)"),
            "source": f"{ssl_src} (= {ssl_version})",
        },
        {
            "name": "nlohmann-json",
            "title": f"nlohmann-json, from Debian's package nlohmann-json3-dev {json_version}",
            "license": "Expat",
            "texts": [paragraph("/usr/share/doc/nlohmann-json3-dev/copyright", "Files: *"),
                      paragraph("/usr/share/doc/nlohmann-json3-dev/copyright", "License: Expat")],
            "copyright": holder("/usr/share/doc/nlohmann-json3-dev/copyright",
                                r"Copyright: (\d+-\d+) (Niels Lohmann)"),
            "source": f"{json_src} (= {json_version})",
        },
        {
            "name": "expat",
            "title": f"expat, from Debian's package libexpat1-dev {expat_version}",
            "license": "MIT",
            "texts": [paragraph(expat_copyright, "Files: *"),
                      paragraph(expat_copyright, "License: MIT")],
            "copyright": holder(expat_copyright,
                                r"Copyright \(C\) (1998-2000) (Thai Open Source Software Center Ltd "
                                r"and Clark Cooper)\n Copyright \(C\) (2001-\d+) (Expat maintainers)",
                                "{0} {1}\n           {2} {3}"),
            "source": f"{expat_src} (= {expat_version})",
        },
        {
            "name": "GNU C Library",
            "title": f"GNU C Library, from Debian's package libc6-dev {libc_version}",
            "license": "LGPL-2.1+",
            "files": ["/usr/share/doc/libc6-dev/copyright", f"{COMMON}/LGPL-2.1"],
            "texts_after": [relink],
            "copyright": holder("/usr/share/doc/libc6-dev/copyright",
                                r"Copyright \(C\) (1991-\d+) (Free Software Foundation, Inc\.)"),
            "source": f"{libc_src} (= {libc_version})",
            "built_using": True,
        },
        {
            "name": "GCC runtime libraries",
            "title": f"GCC runtime libraries (libstdc++, libgcc), from Debian's package "
                     f"{gcc_package} {gcc_package_version}",
            "license": "GPL-3+ with GCC-exception-3.1",
            "texts": [between(gcc_copyright, "GCC is Copyright", "The libbacktrace library"),
                      between(gcc_copyright, "GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/")],
            "copyright": holder(gcc_copyright, r"GCC is Copyright \(C\) (1986), [\d, \n]*?(\d+)\n"
                                               r"(Free Software Foundation, Inc\.)", "{0}-{1} {2}"),
            "source": f"{gcc_src} (= {gcc_version})",
            "built_using": True,
        },
    ]


def texts(c):
    out = list(c.get("texts", []))
    out += [read(path) for path in c.get("files", [])]
    out += c.get("texts_after", [])
    return out


def notices(comps):
    intro = ("pktgrab is one statically linked executable. It contains these libraries, "
             "whose notices follow: " + ", ".join(c["name"] for c in comps) + ".")
    parts = ["\nThird-party notices\n\n" + textwrap.fill(intro, 72, break_on_hyphens=False) + "\n"]
    for c in comps:
        parts.append(f"\n{RULE}\n{c['title']}\n{RULE}\n")
        parts.append("\n".join(t if t.endswith("\n") else t + "\n" for t in texts(c)))
    return "".join(parts)


def cpp_source(text):
    data = text.encode("utf-8")
    rows = [", ".join(str(b) for b in data[i:i + 20]) for i in range(0, len(data), 20)]
    body = ",\n  ".join(rows)
    return f"""// Generated by tools/gen_notices.py at build time; do not edit.
#include "pktgrab/notices.h"

namespace pktgrab {{
namespace {{

// Bytes, not a string literal: the text is far longer than the string
// length a compiler must accept.
constexpr unsigned char kNotices[] = {{
  {body}}};

}}  // namespace

std::string_view thirdPartyNotices() {{
  return {{reinterpret_cast<const char*>(kNotices), sizeof kNotices}};
}}

}}  // namespace pktgrab
"""


def dep5_body(text):
    """text as the body of a field: each line indented, empty lines as "."."""
    lines = text.rstrip("\n").split("\n")
    return "\n".join(" " + l if l.strip() else " ." for l in lines)


def copyright_file(comps, terms):
    holders = ["2026 The pktgrab Authors"] + [c["copyright"] for c in comps]
    licences = " and ".join(["pktgrab"] + [c["license"] for c in comps])
    listing = "\n".join(f"  - {c['title']}: {c['license']};" for c in comps)
    out = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: pktgrab\n\n"
           "Files: *\n"
           "Copyright: 2026 The pktgrab Authors\n"
           "License: pktgrab\n\n"
           "Files: usr/libexec/pktgrab/pktgrab\n"
           "Copyright: " + "\n           ".join(holders) + "\n"
           f"License: {licences}\n"
           "Comment: The executable is linked statically. Besides pktgrab's own code\n"
           " it holds these libraries, each under its own licence:\n"
           f"{listing}\n"
           " .\n"
           " `pktgrab -license` prints their notices in full; the GNU C Library's\n"
           " notice ends with how to relink the executable with a modified library.\n\n"]
    out.append("License: pktgrab\n" + dep5_body(terms) + "\n\n")
    full = {
        "BSD-3-clause": read(comps[0]["files"][1]),
        "curl": read(comps[1]["files"][0]),
        "c-ares": read(comps[2]["files"][0]),
        "Expat": "\n".join(l[1:] if l.startswith(" ") else l for l in paragraph(
            "/usr/share/doc/nlohmann-json3-dev/copyright", "License: Expat").split("\n")[1:]),
        "MIT": "\n".join(l[1:] if l.startswith(" ") else l for l in paragraph(
            "/usr/share/doc/libexpat1-dev/copyright", "License: MIT").split("\n")[1:]),
    }
    for name, text in full.items():
        body = re.sub(r"^License: BSD\n\n", "", text)
        out.append(f"License: {name}\n" + dep5_body(body) + "\n\n")
    out.append("License: Apache-2.0\n"
               " On Debian systems, the complete text of the Apache License, Version 2.0\n"
               " can be found in `/usr/share/common-licenses/Apache-2.0'.\n\n"
               "License: LGPL-2.1+\n"
               " The GNU C Library is free software; you can redistribute it and/or\n"
               " modify it under the terms of the GNU Lesser General Public License as\n"
               " published by the Free Software Foundation; either version 2.1 of the\n"
               " License, or (at your option) any later version.\n"
               " .\n"
               " On Debian systems, the complete text of the GNU Lesser General Public\n"
               " License version 2.1 can be found in `/usr/share/common-licenses/LGPL-2.1'.\n\n"
               "License: GPL-3+ with GCC-exception-3.1\n"
               + dep5_body(between("/usr/share/doc/libstdc++-12-dev/copyright",
                                   "GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/")) + "\n"
               " .\n"
               " On Debian systems, the complete text of the GNU General Public License\n"
               " version 3 can be found in `/usr/share/common-licenses/GPL-3'.\n")
    return "".join(out)


def write_if_changed(path, text):
    if os.path.exists(path) and read(path) == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def terms_of(pktgrab, emulator):
    """The terms notice that pktgrab -license prints before the notices."""
    out = subprocess.run([*emulator, pktgrab, "-license"], env={}, check=True,
                         capture_output=True, text=True).stdout
    terms = out.split("\nThird-party notices\n", 1)[0].rstrip("\n")
    if not terms:
        sys.exit(f"gen_notices: {pktgrab} -license printed no terms")
    return terms


def main():
    args = sys.argv[1:]
    if len(args) in (3, 4) and args[0] == "cpp":
        arch = args[3] if len(args) == 4 else build_arch()
        write_if_changed(args[2], cpp_source(notices(components(args[1], arch))))
    elif len(args) >= 4 and args[0] == "copyright":
        arch = args[4] if len(args) >= 5 else build_arch()
        comps = components(args[1], arch)
        write_if_changed(args[3], copyright_file(comps, terms_of(args[2], args[5:])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
