#!/usr/bin/env bash
# Cross-builds pktgrab for arm64 in build-arm64/ and tests the arm64
# executable on this machine under the emulator, qemu-aarch64-static:
#   scripts/test-arm64.sh [pytest arguments...]
# - the executable is an ARM aarch64, statically linked one whose build
#   line names the arm64 target;
# - the unit tests (ctest runs each test binary through the emulator);
# - the black-box and parameter-store suites against the arm64 executable;
# - the arm64 package (scripts/package.sh --arch arm64, lintian), whose
#   files, modes and maintainer scripts must be those of the amd64 package
#   that scripts/package.sh made in build/, when there is one.
# The emulator cannot open a live capture, nor install a seccomp filter or a
# Landlock ruleset (README, "On arm64"), so the tests that need one of them
# are left out here, by name, below; they run on x86-64.
# The suites start the executable directly, as a deployment does, so the
# kernel must hand arm64 executables to the emulator: binfmt_misc, with the
# registration that Debian's qemu-user-static ships.
# Must run as root, like scripts/test.sh.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=$repo/build-arm64

if [ "$(id -u)" != 0 ]; then
  echo "scripts/test-arm64.sh must run as root, like scripts/test.sh" >&2
  exit 1
fi

scripts/install-packages.sh --arch arm64
scripts/build-deps.sh --arch arm64
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-arm64.cmake"
ninja -C "$build"

binfmt=/proc/sys/fs/binfmt_misc
[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -f "$binfmt/qemu-aarch64" ]; then
  grep '^:' /usr/lib/binfmt.d/qemu-aarch64.conf > "$binfmt/register"
fi

status=0
fail() { echo "test-arm64: $*" >&2; status=1; }

exe=$build/pktgrab/pktgrab
kind=$(file -b "$exe")
echo "$kind"
[[ $kind == *"ARM aarch64"*"statically linked"* ]] || fail "not a static aarch64 executable"
line=$("$exe" -build-version)
echo "$line"
[[ $line == *" for aarch64-linux-gnu from "* ]] || fail "the build line does not name aarch64-linux-gnu"

# The unit tests that need what the emulator lacks (README, "On arm64"):
# a live capture (libpcap cannot set up its ring without the SOL_PACKET
# socket options), a seccomp filter, or the highest real-time signal, which
# qemu-user keeps for itself.
unit_needs_kernel=(
  'PcapTest\.' 'LoopbackTest\.' 'PcapRaceTest\.' 'OpenLiveTest\.' 'LiveFilter\.'
  'FilterFallbackDeathTest\.RewriteIsInstalledWhenTheNameCannotBeResolved'
  'SandboxTest\.ConfinedProcessCanNeitherOpenConnectStartNorSignal'
  'SandboxTest\.CaptureOpenedBeforeIsStillRead'
  'SignalWatcherDeathTest\.RefusedHandlersLeaveNoDescriptorBehind'
  'SignalWatcherDeathTest\.EveryKindOfSignalReachesTheWatcher'
)
ctest --test-dir "$build" --output-on-failure --no-tests=error \
  -E "$(IFS='|'; echo "${unit_needs_kernel[*]}")" || status=1

export PKTGRAB_BIN=$exe
export PKTGRAB_OUTER_NETNS
PKTGRAB_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net)
export PYTHONDONTWRITEBYTECODE=1
# The black-box modules whose every run goes past the start-up checks: under
# the emulator the self-check sees the emulator's own file through
# /proc/self/exe (mode rwxr-xr-x), and past it the capture cannot open.
# What is left runs the options, the usage, the notices and the parameter
# store, whose values -help prints.
past_the_self_check=(
  test_capture.py test_example_parent.py test_failures.py test_filters.py test_sandbox.py
  test_self_check.py
)
ignored=("${past_the_self_check[@]/#/--ignore=$repo/tests/blackbox/}")
unshare -n -- sh -c 'ip link set lo up && exec /usr/bin/python3 -m pytest -p no:cacheprovider -rfEs "$@"' \
  pytest "$repo/tests/blackbox" "$repo/tests/parameter_store" "${ignored[@]}" "$@" || status=1

if scripts/package.sh --arch arm64; then
  version=$(sed -n 's/^project(pktgrab VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  arm64_deb=$build/pktgrab_${version}_arm64.deb
  amd64_deb=$repo/build/pktgrab_${version}_amd64.deb
  if [ -f "$amd64_deb" ]; then
    # Modes, owners and paths of the files, and the maintainer scripts.
    listing() { dpkg-deb -c "$1" | awk '{print $1, $2, $6}'; }
    diff <(listing "$amd64_deb") <(listing "$arm64_deb") || fail "the packages hold different files"
    for script in preinst postinst prerm postrm; do
      cmp <(dpkg-deb -I "$amd64_deb" "$script") <(dpkg-deb -I "$arm64_deb" "$script") ||
        fail "the packages' $script differ"
    done
  else
    echo "test-arm64: no $amd64_deb to compare the arm64 package with"
  fi
else
  status=1
fi

[ "$status" = 0 ] || echo "scripts/test-arm64.sh: some tests failed" >&2
exit "$status"
