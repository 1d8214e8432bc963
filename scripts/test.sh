#!/usr/bin/env bash
# Installs what pktgrab needs, builds it in build/, and runs every test:
# the unit tests (ctest), the layout and lint checks (scripts/lint.sh), and
# the black-box and fault suites (pytest), which run the built executable
# for real inside a private network namespace; the Debian package
# (scripts/package.sh, scripts/test-package.sh) and that two builds of it
# are the same bytes (scripts/check-reproducible.sh); the arm64 build under
# the emulator (scripts/test-arm64.sh); then the same
# tests under the sanitizers (scripts/sanitize.sh) and a short run of every
# fuzz target (scripts/fuzz.sh, 30 seconds each).
# Must run as root: the black-box suite makes a network namespace, mounts
# over /etc/protocols in private mount namespaces and starts pktgrab as an
# unprivileged account with CAP_NET_RAW.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

if [ "$(id -u)" != 0 ]; then
  echo "scripts/test.sh must run as root (the black-box tests need network namespaces" >&2
  echo "and capabilities); run it as root, e.g. sudo scripts/test.sh" >&2
  exit 1
fi

scripts/install-packages.sh

# The revision the build line must carry, when the tree has no local changes.
revision=
if git -C "$repo" rev-parse --git-dir >/dev/null 2>&1 && [ -z "$(git -C "$repo" status --porcelain)" ]; then
  revision=$(git -C "$repo" rev-parse HEAD)
fi

scripts/build-deps.sh
cmake -S "$repo" -B "$repo/build" -G Ninja
ninja -C "$repo/build"

status=0
ctest --test-dir "$repo/build" --output-on-failure --no-tests=error || status=1
# Layout (clang-format), lint (clang-tidy) and includes against declared
# dependencies over the components' code.
scripts/lint.sh || status=1
# The link order and layout name symbols and archives that still exist.
scripts/link-order.sh --check || status=1

export PKTGRAB_BIN="$repo/build/pktgrab/pktgrab"
export PKTGRAB_OUTER_NETNS
PKTGRAB_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net)
export PKTGRAB_SOURCE_REVISION="$revision"
export PYTHONDONTWRITEBYTECODE=1
unshare -n -- sh -c 'ip link set lo up && exec /usr/bin/python3 -m pytest -p no:cacheprovider -rfEs "$@"' \
  pytest "$repo/tests/blackbox" "$repo/tests/parameter_store" "$repo/tests/faults" "$@" || status=1

# The Debian package: built from the same build and checked by lintian, then
# installed, used and purged on this machine.
if scripts/package.sh; then
  scripts/test-package.sh || status=1
else
  status=1
fi
# One commit, one package: two builds from two clones give the same bytes.
# CI also puts a second architecture's C library beside the host's.
repro_args=()
[ "${CI:-}" = true ] && repro_args=(--foreign-libc)
scripts/check-reproducible.sh "${repro_args[@]}" || status=1
# The arm64 build, cross-built and tested under the emulator; after the
# check above, whose --foreign-libc run wants a machine without arm64's C
# library at first.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  scripts/test-arm64.sh || status=1
fi

bench/test.sh || status=1
scripts/sanitize.sh || status=1
scripts/fuzz.sh 30 || status=1

if [ "$status" != 0 ]; then
  echo "scripts/test.sh: some tests failed" >&2
fi
exit "$status"
