#!/usr/bin/env bash
# Builds the static libraries that Debian does not ship in a statically
# linkable form, from Debian's own source packages, into the dependency
# cache of one architecture:
#   scripts/build-deps.sh [--check] [--arch ARCH] [DIR]
# ARCH is a Debian architecture (default: this machine's); another one is
# cross-built with Debian's cross compiler (scripts/install-packages.sh
# --arch ARCH installs it). DIR defaults to ~/.cache/pktgrab-deps for amd64
# and ~/.cache/pktgrab-deps/ARCH for any other, so that a cache made before
# there was a second architecture stays valid. With --check nothing is built:
# the exit status tells whether the cache is complete and up to date (CMake
# checks it so at configure time).
# libpcap: only Linux packet-socket capture (no D-Bus, RDMA, Bluetooth, USB,
# netmap, DPDK or libnl), installed under DIR/libpcap.
# libcurl: only HTTP and HTTPS over OpenSSL (no other protocols, GSSAPI,
# IDN, PSL, compression or HTTP/2), installed under DIR/curl; Debian's
# own libcurl.a needs a static GSSAPI library that Debian does not ship.
# Names resolve through c-ares (only the library, under DIR/c-ares),
# which libcurl cancels at the connect time-out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
check=0
arch=$(dpkg --print-architecture)
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1; shift ;;
    --arch) arch=${2:?--arch needs an architecture}; shift 2 ;;
    -*) echo "usage: scripts/build-deps.sh [--check] [--arch ARCH] [DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
default_cache=$HOME/.cache/pktgrab-deps
[ "$arch" = amd64 ] || default_cache=$default_cache/$arch
cache=${1:-$default_cache}

# One line per library, in build order (libcurl links c-ares): its Debian
# source package, the folder that unpacks to, the recipe number (bump it
# when the library's recipe changes, so that old caches are rebuilt), the
# archive it installs, its licence file, and the folders of its source tree
# that are built and installed ("." for all of it).
libraries=(
  "libpcap libpcap-1.10* 2 libpcap.a LICENSE ."
  "c-ares c-ares-1.* 2 libcares.a LICENSE.md src/lib,include"
  "curl curl-7.* 3 libcurl.a COPYING lib,include"
)

# The configure options of each library beyond the prefix and the compiler.
configure_options() {
  case $1 in
    libpcap)
      echo --disable-shared --enable-ipv6 --disable-remote --disable-usb --disable-netmap \
        --disable-bluetooth --disable-dbus --disable-rdma --without-libnl \
        --without-dag --without-septel --without-snf --without-turbocap \
        --without-dpdk --with-pcap=linux
      ;;
    # c-ares, libcurl's resolver: a lookup ends with the request's connect
    # time-out. The threaded resolver's lookup in the C library could not be
    # cancelled: libcurl either waited for it (half a minute with three
    # silent name servers) or left its thread running on.
    c-ares) echo --disable-shared --enable-static --disable-tests --disable-dependency-tracking ;;
    # The CA bundle and folder compiled in are Debian's; the client looks
    # for the other distributions' bundles itself at run time.
    curl)
      echo --disable-shared --enable-static \
        --disable-dependency-tracking --with-openssl --without-gnutls \
        --without-zlib --without-brotli --without-zstd --without-libpsl \
        --without-libidn2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 \
        --without-quiche --without-msh3 --without-hyper --without-libssh2 \
        --without-libssh --without-wolfssh --without-librtmp --without-libgsasl \
        --enable-http --enable-proxy --enable-ipv6 --enable-ares="$cache/c-ares" \
        --disable-ftp --disable-file --disable-ldap --disable-ldaps \
        --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
        --disable-pop3 --disable-imap --disable-smb --disable-smtp \
        --disable-gopher --disable-mqtt --disable-websockets --disable-ntlm \
        --disable-ntlm-wb --disable-tls-srp --disable-cookies --disable-alt-svc \
        --disable-hsts --disable-netrc --disable-manual --disable-libcurl-option \
        --disable-openssl-auto-load-config \
        --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt \
        --with-ca-path=/etc/ssl/certs
      ;;
  esac
}

# The patches a library's source gets before it is built.
patches_of() {
  case $1 in
    libpcap) echo "$here/libpcap-unknown-proto.patch" ;;
  esac
}

# Licence files of the libraries built here, kept beside them for the
# notices that -license prints and for the package's copyright file. A step
# and stamp of its own: it runs again whenever a library was rebuilt, so the
# texts always come from the source that the cached library was built from.
notices_recipe=2

up_to_date() {
  local line name pattern recipe archive
  for line in "${libraries[@]}"; do
    read -r name pattern recipe archive _ <<<"$line"
    [ -f "$cache/$name/.recipe-$recipe" ] && [ -f "$cache/$name/lib/$archive" ] || return 1
    [ -f "$cache/notices/.recipe-$notices_recipe" ] &&
      [ ! "$cache/$name/lib/$archive" -nt "$cache/notices/.recipe-$notices_recipe" ] || return 1
  done
}

if [ "$check" = 1 ]; then
  up_to_date
  exit
fi

mkdir -p "$cache"
# Builds that share a cache (several clones built at once) take turns; the
# second finds the first one's stamps and has nothing to do.
exec 9>"$cache/.lock"
flock 9
up_to_date && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A foreign architecture is cross-built with Debian's cross compiler, made
# to use the architecture's multiarch C library (cmake/cross/cross-cc says
# why), and finds the architecture's OpenSSL through its pkg-config files.
# This machine's own architecture is built as it always was, so that its
# libraries stay the same bytes.
cross=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  cross=(--host="$triplet" CC="$here/../cmake/cross/$triplet-gcc"
         PKG_CONFIG_LIBDIR="/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig")
fi

# Unpacks Debian's source package $1 into the work folder, once, and prints
# the path of the folder whose name matches $2.
fetch_source() {
  local package=$1 pattern=$2 src
  src=$(find "$work" -maxdepth 1 -type d -name "$pattern" | head -n 1)
  if [ -z "$src" ]; then
    (cd "$work" && { apt-get source -q "$package" >/dev/null 2>&1 || apt-get source -q "$package" >&2; })
    src=$(find "$work" -maxdepth 1 -type d -name "$pattern" | head -n 1)
  fi
  [ -n "$src" ] || { echo "build-deps: no $pattern source package found" >&2; exit 1; }
  echo "$src"
}

# The one recipe: unpack, patch, configure for the prefix, build the
# library's folders, install them, and stamp the result. The work folder's
# name is random: mapped away, it leaves no trace in the libraries
# (assertion texts, debug information), so that they, and what is linked
# with them, are the same wherever they are built.
build_library() {
  local name=$1 pattern=$2 recipe=$3 archive=$4 dirs=$5 src patch dir
  [ -f "$cache/$name/.recipe-$recipe" ] && [ -f "$cache/$name/lib/$archive" ] && return 0
  src=$(fetch_source "$name" "$pattern")
  cd "$src"
  for patch in $(patches_of "$name"); do patch -p1 < "$patch"; done
  local options
  read -r -a options <<<"$(configure_options "$name")"
  ./configure -q --prefix="$cache/$name.tmp" "${options[@]}" "${cross[@]}" \
    CFLAGS="-O2 -g -fPIC -ffile-prefix-map=$work/="
  IFS=, read -r -a dirs <<<"$dirs"
  make -s -C "${dirs[0]}" -j"$(nproc)" >/dev/null
  for dir in "${dirs[@]}"; do make -s -C "$dir" install >/dev/null; done
  rm -rf "${cache:?}/$name"
  mv "$cache/$name.tmp" "$cache/$name"
  touch "$cache/$name/.recipe-$recipe"
  echo "build-deps: $name built into $cache/$name"
}

keep_notices() {
  local dir="$cache/notices" line name pattern licence src
  rm -rf "$dir.tmp"
  for line in "${libraries[@]}"; do
    read -r name pattern _ _ licence _ <<<"$line"
    src=$(fetch_source "$name" "$pattern")
    mkdir -p "$dir.tmp/$name"
    cp "$src/$licence" "$src/debian/copyright" "$dir.tmp/$name/"
    (cd "$src" && dpkg-parsechangelog -S Version) > "$dir.tmp/$name/debian-version"
  done
  rm -rf "$dir"
  mv "$dir.tmp" "$dir"
  touch "$dir/.recipe-$notices_recipe"
  echo "build-deps: licence files kept in $dir"
}

for line in "${libraries[@]}"; do
  read -r name pattern recipe archive _ dirs <<<"$line"
  (build_library "$name" "$pattern" "$recipe" "$archive" "$dirs")
done
up_to_date || (keep_notices)
