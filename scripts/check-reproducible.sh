#!/usr/bin/env bash
# Builds the package of the checked-out commit twice, from two clones in
# differently named folders, minutes apart, with different umasks, locales
# and time zones, and compares the two .deb files byte for byte:
#   scripts/check-reproducible.sh [--foreign-libc]
# --foreign-libc installs arm64's C library beside the host's (multiarch,
# as on any cross-building host) before the second build, so that one
# comparison covers a host with and one without a second architecture.
# Exits 1 on any difference, after showing what differs (diffoscope when
# installed, else the differing members). Must run as root, as
# scripts/package.sh does; the dependency cache is shared, not rebuilt.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
foreign_libc=0
for a in "$@"; do
  case "$a" in
    --foreign-libc) foreign_libc=1 ;;
    *) echo "usage: scripts/check-reproducible.sh [--foreign-libc]" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" != 0 ]; then
  echo "scripts/check-reproducible.sh must run as root (scripts/package.sh does)" >&2
  exit 1
fi

commit=$(git -C "$repo" rev-parse HEAD)
top=$(mktemp -d /tmp/pktgrab-repro.XXXXXX)
trap 'rm -rf "$top"' EXIT

# One clone, one package: $1 the folder, then the umask, locale and zone.
build() {
  local dir=$1 mask=$2 locale=$3 zone=$4
  git clone -q "$repo" "$dir"
  git -C "$dir" checkout -q "$commit"
  if ! (cd "$dir" && umask "$mask" && LC_ALL=$locale TZ=$zone scripts/package.sh) \
      >"$dir.log" 2>&1; then
    tail -n 40 "$dir.log" >&2
    echo "check-reproducible: building in $dir failed" >&2
    exit 1
  fi
  find "$dir/build" -maxdepth 1 -name 'pktgrab_*.deb'
}

add_foreign_libc() {
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  if ! dpkg-query -W -f='${Status}' libc6:arm64 2>/dev/null | grep -q 'install ok installed'; then
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libc6:arm64 \
      >/dev/null
  fi
  echo "check-reproducible: libc6:arm64 is installed beside libc6:$(dpkg --print-architecture)"
}

# What differs between two packages, as well as this machine can show it.
show_difference() {
  local first=$1 second=$2
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$first" "$second" | head -n 200 || true
    return
  fi
  mkdir -p "$top/a" "$top/b"
  dpkg-deb -R "$first" "$top/a"
  dpkg-deb -R "$second" "$top/b"
  diff -r "$top/a" "$top/b" | head -n 40 || true
  echo "members of the archives:"
  diff <(ar tv "$first") <(ar tv "$second") || true
  for f in $(cd "$top/a" && find . -type f); do
    cmp -s "$top/a/$f" "$top/b/$f" ||
      echo "differs: $f ($(cmp -l "$top/a/$f" "$top/b/$f" 2>/dev/null | wc -l) bytes)"
  done
}

first=$(build "$top/one/pktgrab" 022 C.UTF-8 UTC)
[ "$foreign_libc" = 1 ] && add_foreign_libc
second=$(build "$top/a-second-folder/with-another-name" 077 C Asia/Tokyo)

sums=$(sha256sum "$first" "$second")
echo "$sums"
if [ "$(echo "$sums" | cut -d' ' -f1 | sort -u | wc -l)" != 1 ]; then
  show_difference "$first" "$second"
  echo "check-reproducible: the two packages of $commit differ" >&2
  exit 1
fi
echo "check-reproducible: two builds of $commit gave the same package"
