#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (ASan + UBSan) and runs
# each for a bounded time, one after the other, at the lowest priority.
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]
# The test command runs 30 seconds per target; a long run is the same
# command with a longer time, e.g. scripts/fuzz.sh 3600.
# Seeds and regression inputs live in fuzz/corpus/<target>/ and are only
# read; new inputs go to a working corpus in the build directory. A crash
# leaves its input in <build>/artifacts/<target>/ and fails the script: copy
# it into fuzz/corpus/<target>/ once the fault is fixed.
# PKTGRAB_FUZZ_BUILD overrides the build directory (default build-fuzz/).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
build=${PKTGRAB_FUZZ_BUILD:-$repo/build-fuzz}

all_targets=(flags environment config_file quote usage_json ssm_page aws_config xml)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

declare -A dictionary=(
  [flags]=flags.dict [environment]=flags.dict [config_file]=json.dict
  [usage_json]=json.dict [ssm_page]=json.dict [aws_config]=aws_config.dict [xml]=xml.dict)

"$repo/scripts/build-deps.sh"
nice -n 19 cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DPKTGRAB_FUZZ=ON -DPKTGRAB_STATIC=OFF >/dev/null
nice -n 19 ninja -C "$build" -j2 pktgrab_fuzzers

status=0
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$work" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -z "${dictionary[$target]:-}" ] || options+=(-dict="$repo/fuzz/${dictionary[$target]}")
  log=$build/$target.log
  echo "fuzz: $target for ${seconds}s"
  if nice -n 19 "$build/fuzz/${target}_fuzzer" "${options[@]}" "$work" "$repo/fuzz/corpus/$target" \
      >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions, no crash"
  else
    echo "fuzz: $target FAILED; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    ls "$artifacts" >&2
    status=1
  fi
done
exit "$status"
