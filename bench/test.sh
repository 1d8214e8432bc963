#!/usr/bin/env bash
# Builds the benchmark's generator and reader and runs their tests; needs
# neither root nor a network namespace (the generator's test sends to a
# socket on 127.0.0.1).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
cflags=(-O2 -Wall -Wextra -Werror)
gcc "${cflags[@]}" -o "$tools/gen" "$repo/bench/gen.c"
gcc "${cflags[@]}" -o "$tools/reader" "$repo/bench/reader.c"
BENCH_TOOLS="$tools" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q "$repo/bench/test_tools.py" "$@"
