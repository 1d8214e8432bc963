#!/usr/bin/env bash
# Builds pktgrab dynamically linked with sanitizers and runs tests under them,
# at the lowest priority and on two processors at most:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer: every unit test
#            (ctest) and the black-box suites (tests/blackbox,
#            tests/parameter_store) against the sanitized executable, but
#            the out-of-memory test: it caps the address space, and ASan
#            cannot start without reserving its shadow memory;
#   thread   ThreadSanitizer: the unit tests of the concurrent paths (the
#            signal watcher, BreakLoop against Close, the logger from
#            several threads).
#   scripts/sanitize.sh [address|thread]...   (default: both)
# Any sanitizer report ends the process with status 86 (see
# cmake/sanitizer_defaults.cpp), so it fails its test. Must run as root, like
# scripts/test.sh. PKTGRAB_SANITIZE_BUILD overrides the parent of the build
# directories (default: the top of the clone, build-address/ and
# build-thread/).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
parent=${PKTGRAB_SANITIZE_BUILD:-$repo}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

configure() {
  nice -n 19 cmake -S "$repo" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPKTGRAB_STATIC=OFF -DPKTGRAB_SANITIZE="$2" >/dev/null
}

"$repo/scripts/build-deps.sh"
status=0
for kind in "${kinds[@]}"; do
  build=$parent/build-$kind
  case $kind in
    address)
      configure "$build" address,undefined
      nice -n 19 ninja -C "$build" -j2
      nice -n 19 ctest --test-dir "$build" -j2 --output-on-failure --no-tests=error || status=1
      PKTGRAB_BIN="$build/pktgrab/pktgrab" PKTGRAB_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) \
      PYTHONDONTWRITEBYTECODE=1 \
        nice -n 19 unshare -n -- sh -c \
          'ip link set lo up && exec /usr/bin/python3 -m pytest -p no:cacheprovider -rfEs -q "$@"' \
          pytest "$repo/tests/blackbox" "$repo/tests/parameter_store" \
          -k "not test_out_of_memory_is_a_fatal_line" \
          || status=1
      ;;
    thread)
      configure "$build" thread
      tests=(pktgrab_app_test pktgrab_pcap_test pktgrab_log_test)
      nice -n 19 ninja -C "$build" -j2 "${tests[@]}"
      nice -n 19 "$build/pktgrab/pktgrab_app_test" --gtest_filter='Signal*' || status=1
      nice -n 19 "$build/proto/pcap/pktgrab_pcap_test" || status=1
      nice -n 19 "$build/log/pktgrab_log_test" || status=1
      ;;
    *)
      echo "scripts/sanitize.sh: unknown kind $kind (address or thread)" >&2
      exit 2
      ;;
  esac
done
[ "$status" = 0 ] || echo "scripts/sanitize.sh: some sanitized tests failed" >&2
exit "$status"
