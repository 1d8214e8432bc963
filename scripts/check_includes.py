#!/usr/bin/env python3
"""Checks that the components' includes follow their declared dependencies.

The build gives each component an include folder of its own, so a header of
a component that is not linked at all fails to compile. What the build still
lets through, and this check does not:
  - an include written relative to the including file ("x.h", "../y.h"),
    which bypasses the include folders;
  - a header of a component that is only linked through another one: every
    component whose header a file includes must be among the file's own
    component's declared dependencies;
  - a cycle among the declared dependencies.
The components and their dependencies come from the components.txt that
configuring writes into the build folder.

    scripts/check_includes.py BUILD_DIR
"""

import pathlib
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Linked into every unit-test binary beside the component under test.
TEST_SUPPORT = "pktgrab_testing"


def read_components(build_dir):
    components = {}
    for line in (build_dir / "components.txt").read_text().splitlines():
        name, folder, *rest = line.split(" ")
        deps = {d for d in (rest[0].split(";") if rest else []) if d}
        components[name] = (folder, deps)
    return components


def owner_of(path, folders):
    """The component whose folder is the deepest one holding path."""
    best = None
    for name, folder in folders.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(folders[best])):
            best = name
    return best


def find_cycle(components):
    state = {}

    def visit(name, trail):
        state[name] = "open"
        for dep in sorted(components[name][1]):
            if dep not in components:
                continue
            if state.get(dep) == "open":
                return trail + [name, dep]
            if dep not in state:
                found = visit(dep, trail + [name])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in sorted(components):
        if name not in state:
            found = visit(name, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def check(repo, components):
    folders = {name: folder for name, (folder, _) in components.items()}
    files = subprocess.run(
        ["git", "-C", str(repo), "ls-files", "--", "*.h", "*.cpp"],
        check=True, capture_output=True, text=True).stdout.split()
    problems = []
    for path in files:
        component = owner_of(path, folders)
        if component is None:
            continue
        allowed = {component} | components[component][1]
        if path.endswith("_test.cpp") or "/testing" in path:
            allowed.add(TEST_SUPPORT)
        text = (repo / path).read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            header = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            if not (repo / header).is_file():
                problems.append(f"{path}:{line}: \"{header}\" is not a path from the top of the tree")
                continue
            used = owner_of(header, folders)
            if used is not None and used not in allowed:
                problems.append(f"{path}:{line}: {component} includes \"{header}\" of {used}, "
                                f"which it does not declare among its DEPS")
    cycle = find_cycle(components)
    if cycle:
        problems.append("the declared dependencies run in a circle: " + " -> ".join(cycle))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: scripts/check_includes.py BUILD_DIR")
    repo = pathlib.Path(__file__).resolve().parent.parent
    problems = check(repo, read_components(pathlib.Path(sys.argv[1])))
    for problem in problems:
        print(problem)
    print(f"includes: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
