#!/usr/bin/env bash
# Checks the C++ of the components against .clang-format (layout, never
# rewritten here) and .clang-tidy (bugs, performance, readability, names),
# and their includes against their declared dependencies
# (scripts/check_includes.py); exits 1 on any finding. clang-tidy reads the compile commands of build/,
# which any configured build exports.
#   scripts/lint.sh [format|tidy|includes]   (all when no argument)
# clang-tidy looks at the sources, not the *_test.cpp files: it does not see
# that gtest's ASSERT_TRUE(x.has_value()) guards *x, and the tests would
# double the time it takes. Headers are checked through the sources.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
jobs=2
what=${1:-all}
case $what in
  all|format|tidy|includes) ;;
  *) echo "usage: scripts/lint.sh [format|tidy|includes]" >&2; exit 2 ;;
esac
cd "$repo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

components=(base config aws log proto sandbox pktgrab testing)
status=0

if [ "$what" = all ] || [ "$what" = format ]; then
  mapfile -t layout < <(git ls-files -- "${components[@]/%//*.cpp}" "${components[@]/%//*.h}")
  echo "clang-format: ${#layout[@]} files"
  if ! clang-format-16 --dry-run -Werror "${layout[@]}" 2>"$work/format.txt"; then
    # One line per file: how many places would change.
    grep -E ': error: code should be clang-formatted' "$work/format.txt" \
      | sed -E 's/:[0-9]+:[0-9]+: error: .*//; s|^'"$repo"'/||' | uniq -c || true
    changed=$(grep -c ': error: code should be clang-formatted' "$work/format.txt" || true)
    echo "clang-format: $changed places would change (clang-format-16 FILE | diff FILE - shows how)"
    status=1
  fi
fi

if [ "$what" = all ] || [ "$what" = includes ]; then
  if [ ! -f "$build/components.txt" ]; then
    echo "no $build/components.txt: configure first (cmake -S . -B build -G Ninja)" >&2
    exit 2
  fi
  scripts/check_includes.py "$build" || status=1
fi

if [ "$what" = all ] || [ "$what" = tidy ]; then
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: configure first (cmake -S . -B build -G Ninja)" >&2
    exit 2
  fi
  mapfile -t checked < <(git ls-files -- "${components[@]/%//*.cpp}" | grep -v '_test\.cpp$')
  # run-clang-tidy takes regular expressions over the database's paths.
  pattern=$(printf '%s\n' "${checked[@]/#/$repo/}" \
    | python3 -c 'import re, sys; print("^(" + "|".join(map(re.escape, sys.stdin.read().split())) + ")$")')
  echo "clang-tidy: ${#checked[@]} sources, $jobs at a time"
  tidy_ok=1
  run-clang-tidy-16 -quiet -j "$jobs" -p "$build" "$pattern" >"$work/tidy.txt" 2>&1 || tidy_ok=0
  # A header's finding comes once per source that includes it.
  grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' "$work/tidy.txt" \
    | sed "s|^$repo/||" | sort -u >"$work/findings.txt" || true
  if [ -s "$work/findings.txt" ]; then
    cat "$work/findings.txt"
    echo "clang-tidy: $(wc -l <"$work/findings.txt") findings, by check:"
    sed -E 's/.*\[([^]]+)\]$/\1/' "$work/findings.txt" | sort | uniq -c | sort -rn
    status=1
  elif [ "$tidy_ok" = 0 ]; then
    cat "$work/tidy.txt"
    echo "clang-tidy failed without a finding; its output is above" >&2
    status=1
  fi
fi

exit "$status"
