#!/usr/bin/env bash
# Builds the Debian package build/pktgrab_<version>_amd64.deb from the
# release build in build/, then checks it with lintian (any error fails):
#   scripts/package.sh [--arch arm64]
# --arch arm64 cross-builds build-arm64/pktgrab_<version>_arm64.deb instead,
# with cmake/toolchain-arm64.cmake.
# The package holds what `cmake --install` puts under /usr (the stripped
# executable in /usr/libexec/pktgrab, the manual page, the README and the
# copyright file); its maintainer scripts give the executable its account,
# owner, mode and file capability (debian/postinst), take them from a file
# about to be replaced or removed (debian/preinst, debian/prerm) and take
# the statoverride back (debian/postrm). Must run as root: it installs the
# packages it needs, and dpkg-deb records the files as root's.
# PKTGRAB_MAINTAINER overrides the package's Maintainer field.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

arch=$(dpkg --print-architecture)
case ${1:-} in
  --arch) arch=${2:?--arch needs an architecture} ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--arch arm64]" >&2; exit 2 ;;
esac
build=$repo/build
configure=()
strip_tool="strip"
# The C++ library whose version the package names; another architecture's
# is the cross toolchain's (cmake/cross/cross-cc).
gcc_package=libstdc++-12-dev
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  [ -f "cmake/toolchain-$arch.cmake" ] || { echo "package: no cross build for $arch" >&2; exit 2; }
  build=$repo/build-$arch
  configure=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake")
  strip_tool=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-strip
  gcc_package=libstdc++-12-dev-$arch-cross
fi

if [ "$(id -u)" != 0 ]; then
  echo "scripts/package.sh must run as root (it installs the packages it needs)" >&2
  exit 1
fi

install_args=()
[ "$arch" = "$(dpkg --print-architecture)" ] || install_args=(--arch "$arch")
scripts/install-packages.sh "${install_args[@]}"
need=()
for p in dpkg-dev lintian libcap2-bin adduser; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The commit's time, before anything is built: the build line and every
# time stamp of the package carry it, so that a rebuild of one commit gives
# the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

scripts/build-deps.sh --arch "$arch"
cmake -S "$repo" -B "$build" -G Ninja "${configure[@]}"
ninja -C "$build" pktgrab pktgrab_copyright

version=$(sed -n 's/^project(pktgrab VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
deb="$build/pktgrab_${version}_${arch}.deb"
maintainer=${PKTGRAB_MAINTAINER:-"pktgrab maintainers <maintainers@pktgrab.example.org>"}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr --strip
doc="$root/usr/share/doc/pktgrab"
# As dh_strip does: the compiler's version notes are of no use at run time.
"$strip_tool" --remove-section=.comment "$root/usr/libexec/pktgrab/pktgrab"
gzip -9n "$root/usr/share/man/man8/pktgrab.8"
{
  echo "pktgrab ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$doc/changelog.gz"

# Debian's versions of what is linked in: Built-Using for the libraries whose
# licences ask that their source stays available (glibc, gcc), and
# Static-Built-Using for every statically linked one.
# The package of the architecture built for: on a host with a second
# architecture a plain query answers once for each. Packages of
# architecture "all" have one answer only, without a qualifier.
source_version() {
  dpkg-query -W -f='${source:Package} (= ${source:Version})' "$1:$arch" 2>/dev/null ||
    dpkg-query -W -f='${source:Package} (= ${source:Version})' "$1"
}
deps_dir=$(sed -n 's/^PKTGRAB_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
built_using="$(source_version libc6-dev), $(source_version "$gcc_package")"
static_built_using="libpcap (= $(cat "$deps_dir/notices/libpcap/debian-version")), \
curl (= $(cat "$deps_dir/notices/curl/debian-version")), \
c-ares (= $(cat "$deps_dir/notices/c-ares/debian-version")), $(source_version libssl-dev), \
$(source_version nlohmann-json3-dev), $(source_version libexpat1-dev), $built_using"

mkdir -p "$root/DEBIAN"
install -m 0755 debian/preinst debian/postinst debian/prerm debian/postrm "$root/DEBIAN/"
install -d -m 0755 "$root/usr/share/lintian/overrides"
install -m 0644 debian/lintian-overrides "$root/usr/share/lintian/overrides/pktgrab"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<EOF
Package: pktgrab
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: adduser, libcap2-bin
Built-Using: $built_using
Static-Built-Using: $static_built_using
Section: net
Priority: optional
Description: packet-capture helper that writes a pcap stream to standard output
 pktgrab is started by another program, which reads its standard output:
 one run is one live capture on one network interface, filtered with a
 libpcap filter expression and written as a pcap stream until a signal
 stops it. Its options may also come from the environment, JSON files and
 the AWS Systems Manager Parameter Store.
 .
 It is meant to be the only privileged piece of a larger system: the
 package installs it for the system account pktgrab alone, with the file
 capability cap_net_raw+ep; it refuses to run as root and gives up its
 privilege once the capture is open.
EOF
# Directories 0755 and files 0644 but the executable, whatever the umask.
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb"
echo "package: built $deb"

# lintian exits non-zero on errors; warnings and notes are shown. It runs as
# nobody (it warns against root), on a copy that nobody can read.
check=$(mktemp -d)
chmod 0755 "$check"
cp "$deb" "$check/"
chmod 0644 "$check/$(basename "$deb")"
trap 'rm -rf "$stage" "$check"' EXIT
# From the copy's folder: nobody may not be able to enter the clone's.
(cd "$check" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
  lintian --display-info --fail-on error "$check/$(basename "$deb")")
echo "package: lintian reports no errors"
