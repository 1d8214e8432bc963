#!/usr/bin/env bash
# Builds the static libraries that Debian does not ship in a statically
# linkable form, from Debian's own source packages, into a cache folder:
#   scripts/build-deps.sh CACHE_DIR
# libpcap: only Linux packet-socket capture (no D-Bus, RDMA, Bluetooth, USB,
# netmap, DPDK or libnl), installed under CACHE_DIR/libpcap.
# libcurl: only HTTP and HTTPS over OpenSSL (no other protocols, GSSAPI,
# IDN, PSL, compression or HTTP/2), installed under CACHE_DIR/curl; Debian's
# own libcurl.a needs a static GSSAPI library that Debian does not ship.
# Names resolve through c-ares (only the library, under CACHE_DIR/c-ares),
# which libcurl cancels at the connect time-out.
set -euo pipefail

cache=${1:?usage: build-deps.sh CACHE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Bump a recipe number when its build recipe changes, so that old caches
# are rebuilt.
libpcap_recipe=2
curl_recipe=3
cares_recipe=2

mkdir -p "$cache"
# Builds that share a cache (several build folders configured at once) take
# turns; the second finds the first one's stamps and has nothing to do.
exec 9>"$cache/.lock"
flock 9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The work folder's name is random: mapped away, it leaves no trace in the
# libraries (assertion texts, debug information), so that they, and what is
# linked with them, are the same wherever they are built.
dep_cflags() {
  echo "-O2 -g -fPIC -ffile-prefix-map=$work/="
}

# Unpacks Debian's source package $1 into the work folder and prints the
# path of the folder whose name matches $2.
fetch_source() {
  local package=$1 pattern=$2 src
  (cd "$work" && { apt-get source -q "$package" >/dev/null 2>&1 || apt-get source -q "$package" >&2; })
  src=$(find "$work" -maxdepth 1 -type d -name "$pattern" | head -n 1)
  [ -n "$src" ] || { echo "build-deps: no $pattern source package found" >&2; exit 1; }
  echo "$src"
}

build_libpcap() {
  local stamp="$cache/libpcap/.recipe-$libpcap_recipe"
  [ -f "$stamp" ] && [ -f "$cache/libpcap/lib/libpcap.a" ] && return 0
  local src
  src=$(fetch_source libpcap 'libpcap-1.10*')
  cd "$src"
  patch -p1 < "$here/libpcap-unknown-proto.patch"
  ./configure -q --prefix="$cache/libpcap.tmp" --disable-shared \
    --enable-ipv6 --disable-remote --disable-usb --disable-netmap \
    --disable-bluetooth --disable-dbus --disable-rdma --without-libnl \
    --without-dag --without-septel --without-snf --without-turbocap \
    --without-dpdk --with-pcap=linux CFLAGS="$(dep_cflags)"
  make -s -j"$(nproc)" >/dev/null
  make -s install >/dev/null
  rm -rf "$cache/libpcap"
  mv "$cache/libpcap.tmp" "$cache/libpcap"
  touch "$cache/libpcap/.recipe-$libpcap_recipe"
  echo "build-deps: libpcap built into $cache/libpcap"
}

# c-ares, libcurl's resolver: a lookup ends with the request's connect
# time-out. The threaded resolver's lookup in the C library could not be
# cancelled: libcurl either waited for it (half a minute with three silent
# name servers) or left its thread running on.
build_cares() {
  local stamp="$cache/c-ares/.recipe-$cares_recipe"
  [ -f "$stamp" ] && [ -f "$cache/c-ares/lib/libcares.a" ] && return 0
  local src
  src=$(fetch_source c-ares 'c-ares-1.*')
  cd "$src"
  ./configure -q --prefix="$cache/c-ares.tmp" --disable-shared --enable-static \
    --disable-tests --disable-dependency-tracking CFLAGS="$(dep_cflags)"
  make -s -C src/lib -j"$(nproc)" >/dev/null
  make -s -C src/lib install >/dev/null
  make -s -C include install >/dev/null
  rm -rf "$cache/c-ares"
  mv "$cache/c-ares.tmp" "$cache/c-ares"
  touch "$cache/c-ares/.recipe-$cares_recipe"
  echo "build-deps: c-ares built into $cache/c-ares"
}

# The CA bundle and folder compiled in are Debian's; the client looks for
# the other distributions' bundles itself at run time.
build_curl() {
  local stamp="$cache/curl/.recipe-$curl_recipe"
  [ -f "$stamp" ] && [ -f "$cache/curl/lib/libcurl.a" ] && return 0
  local src
  src=$(fetch_source curl 'curl-7.*')
  cd "$src"
  ./configure -q --prefix="$cache/curl.tmp" --disable-shared --enable-static \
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
    --with-ca-path=/etc/ssl/certs \
    CFLAGS="$(dep_cflags)"
  make -s -C lib -j"$(nproc)" >/dev/null
  make -s -C lib install >/dev/null
  make -s -C include install >/dev/null
  rm -rf "$cache/curl"
  mv "$cache/curl.tmp" "$cache/curl"
  touch "$cache/curl/.recipe-$curl_recipe"
  echo "build-deps: libcurl built into $cache/curl"
}

# Licence files of the libraries built here, kept beside them for the
# notices that -license prints and for the package's copyright file. A step
# and stamp of its own: it runs again whenever a library was rebuilt, so the
# texts always come from the source that the cached library was built from.
notices_recipe=2
keep_notices() {
  local dir="$cache/notices" stamp="$cache/notices/.recipe-$notices_recipe"
  if [ -f "$stamp" ] && [ ! "$cache/libpcap/lib/libpcap.a" -nt "$stamp" ] &&
     [ ! "$cache/curl/lib/libcurl.a" -nt "$stamp" ] &&
     [ ! "$cache/c-ares/lib/libcares.a" -nt "$stamp" ]; then
    return 0
  fi
  local pcap_src curl_src cares_src
  pcap_src=$(find "$work" -maxdepth 1 -type d -name 'libpcap-1.10*' | head -n 1)
  [ -n "$pcap_src" ] || pcap_src=$(fetch_source libpcap 'libpcap-1.10*')
  curl_src=$(find "$work" -maxdepth 1 -type d -name 'curl-7.*' | head -n 1)
  [ -n "$curl_src" ] || curl_src=$(fetch_source curl 'curl-7.*')
  cares_src=$(find "$work" -maxdepth 1 -type d -name 'c-ares-1.*' | head -n 1)
  [ -n "$cares_src" ] || cares_src=$(fetch_source c-ares 'c-ares-1.*')
  rm -rf "$dir.tmp"
  mkdir -p "$dir.tmp/libpcap" "$dir.tmp/curl" "$dir.tmp/c-ares"
  cp "$pcap_src/LICENSE" "$pcap_src/debian/copyright" "$dir.tmp/libpcap/"
  cp "$curl_src/COPYING" "$curl_src/debian/copyright" "$dir.tmp/curl/"
  (cd "$pcap_src" && dpkg-parsechangelog -S Version) > "$dir.tmp/libpcap/debian-version"
  (cd "$curl_src" && dpkg-parsechangelog -S Version) > "$dir.tmp/curl/debian-version"
  cp "$cares_src/LICENSE.md" "$cares_src/debian/copyright" "$dir.tmp/c-ares/"
  (cd "$cares_src" && dpkg-parsechangelog -S Version) > "$dir.tmp/c-ares/debian-version"
  rm -rf "$dir"
  mv "$dir.tmp" "$dir"
  touch "$stamp"
  echo "build-deps: licence files kept in $dir"
}

(build_libpcap)
(build_cares)
(build_curl)
(keep_notices)
