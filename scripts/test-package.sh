#!/usr/bin/env bash
# Tests the Debian package that scripts/package.sh built, on this machine:
#   scripts/test-package.sh [build/pktgrab_<version>_<arch>.deb]
# It installs the package, checks the account, owner, mode and file
# capability, runs one capture on loopback in a private network namespace as
# the account pktgrab, with no capability but the file's, reads the stream
# with tcpdump -r -, installs the package over itself, and purges it, checking that what it installed
# is gone. It then installs it once more onto a file system without extended
# attributes, where setcap must fail without failing the installation.
# Each check prints "ok" or "FAIL"; the exit status is 1 when any failed.
# Must run as root, on a machine where the package is not installed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
exe=/usr/libexec/pktgrab/pktgrab
port=47123
failures=0

pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
# check DESCRIPTION WANT GOT
check() {
  if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: want '$2', got '$3'"; fi
}

if [ "$(id -u)" != 0 ]; then
  echo "scripts/test-package.sh must run as root (it installs the package)" >&2
  exit 1
fi
deb=${1:-$(ls -t "$repo"/build/pktgrab_*.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "test-package: no package; run scripts/package.sh first" >&2; exit 1; }
if dpkg-query -W -f='${Status}' pktgrab 2>/dev/null | grep -q installed; then
  echo "test-package: pktgrab is installed already; purge it first (dpkg --purge pktgrab)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "test-package: $deb"

# ------------------------------------------------------------- install
if DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" \
     >"$work/install.log" 2>&1; then
  pass "the package installs"
else
  fail "the package installs"; sed 's/^/    /' "$work/install.log"
fi
check "package state" "install ok installed" "$(dpkg-query -W -f='${Status}' pktgrab 2>&1)"
check "account" "pktgrab:/nonexistent:/usr/sbin/nologin" \
  "$(getent passwd pktgrab | cut -d: -f1,6,7)"
check "owner, group and mode" "pktgrab:pktgrab 500" "$(stat -c '%U:%G %a' "$exe" 2>&1)"
check "file capability" "$exe cap_net_raw=ep" "$(getcap "$exe" 2>&1)"
check "statoverride" "pktgrab pktgrab 500 $exe" "$(dpkg-statoverride --list "$exe")"
if file -L "$exe" | grep -q 'statically linked.*stripped' && ! file -L "$exe" | grep -q 'not stripped'; then
  pass "the executable is static and stripped"
else
  fail "the executable is static and stripped: $(file -L "$exe")"
fi
man_warnings=$(man --warnings -l /usr/share/man/man8/pktgrab.8.gz 2>&1 >/dev/null)
check "man --warnings on the installed page" "" "$man_warnings"
for f in /usr/share/doc/pktgrab/copyright /usr/share/doc/pktgrab/README.md; do
  [ -s "$f" ] && pass "$f is installed" || fail "$f is installed"
done

# ------------------------------------------------------------- capture
# As root, setpriv to another uid leaves no capability in any set: the run
# has only what the file capability gives it at exec. The shell prints its
# own sets first, to show that.
cat > "$work/capture.sh" <<EOF
set -u
ip link set lo up
setpriv --reuid=pktgrab --regid=pktgrab --init-groups --inh-caps=-all \\
  sh -c 'echo "pid \$\$" >&2; grep -E "^Cap(Inh|Prm|Eff|Amb)" /proc/self/status >&2
         exec $exe -i lo -f "udp port $port"' \\
  2>"$work/pktgrab.err" | tcpdump -r - -nn >"$work/tcpdump.out" 2>"$work/tcpdump.err" &
for _ in \$(seq 100); do
  grep -q 'Applying filter' "$work/pktgrab.err" 2>/dev/null && break
  sleep 0.1
done
for i in 1 2 3; do echo "packet \$i" >/dev/udp/127.0.0.1/$port; sleep 0.1; done
sleep 1
kill -TERM "\$(sed -n 's/^pid //p' "$work/pktgrab.err")"
wait
EOF
timeout 60 unshare -n bash "$work/capture.sh"
echo "    pktgrab's standard error:"; sed 's/^/      /' "$work/pktgrab.err"
echo "    tcpdump -r - -nn:"; sed 's/^/      /' "$work/tcpdump.out" "$work/tcpdump.err"
check "empty capability sets (of 4) of the account's shell before exec" 4 \
  "$(grep -cE '^Cap(Inh|Prm|Eff|Amb):[[:space:]]+0+$' "$work/pktgrab.err")"
check "records tcpdump read" 3 \
  "$(grep -cE "127\.0\.0\.1\.[0-9]+ > 127\.0\.0\.1\.$port: UDP, length 9" "$work/tcpdump.out")"
check "pktgrab logged its stop" 1 "$(grep -cE '\[INFO\] pid\[[0-9]+\] exiting$' "$work/pktgrab.err")"
check "no FATAL line" 0 "$(grep -c FATAL "$work/pktgrab.err")"

# ------------------------------------------------------------- reinstall
# dpkg unpacks a new copy of the file (as an upgrade does): the statoverride
# gives it owner and mode, postinst the capability again.
if dpkg -i "$deb" >"$work/reinstall.log" 2>&1; then
  pass "the package installs over itself"
else
  fail "the package installs over itself"; sed 's/^/    /' "$work/reinstall.log"
fi
check "owner, group and mode after reinstalling" "pktgrab:pktgrab 500" "$(stat -c '%U:%G %a' "$exe" 2>&1)"
check "file capability after reinstalling" "$exe cap_net_raw=ep" "$(getcap "$exe" 2>&1)"

# ------------------------------------------------------------- purge
dpkg -L pktgrab 2>/dev/null | grep -v -x -E '/\.|/usr|/usr/(share|libexec|share/doc|share/man|share/man/man8|share/lintian|share/lintian/overrides)' \
  >"$work/files"
check "dpkg -L lists the executable" 1 "$(grep -cx "$exe" "$work/files")"
if dpkg --purge pktgrab >"$work/purge.log" 2>&1; then
  pass "the package purges"
else
  fail "the package purges"; sed 's/^/    /' "$work/purge.log"
fi
check "package state after purge" "" "$(dpkg-query -W -f='${Status}' pktgrab 2>/dev/null)"
left=$(while read -r f; do [ -e "$f" ] && echo "$f"; done <"$work/files")
check "files of the package left after purge" "" "$left"
check "statoverride after purge" "" "$(dpkg-statoverride --list "$exe" 2>/dev/null)"
check "the account stays after purge" "pktgrab" "$(getent passwd pktgrab | cut -d: -f1)"

# ---------------------------------------------- no extended attributes
# ramfs holds no extended attributes, so setcap fails there. It covers
# /usr/libexec in a private mount namespace only.
cat > "$work/noxattr.sh" <<EOF
set -u
mount -t ramfs ramfs /usr/libexec || { echo "mount of ramfs failed" >"$work/noxattr.log"; exit 1; }
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/noxattr.log" 2>&1
echo "dpkg -i: \$?" >>"$work/noxattr.log"
echo "state: \$(dpkg-query -W -f='\${Status}' pktgrab)" >>"$work/noxattr.log"
echo "mode: \$(stat -c '%U:%G %a' $exe)" >>"$work/noxattr.log"
dpkg --purge pktgrab >>"$work/noxattr.log" 2>&1
echo "dpkg --purge: \$?" >>"$work/noxattr.log"
EOF
unshare -m --propagation private bash "$work/noxattr.sh"
sed 's/^/    /' "$work/noxattr.log"
check "dpkg -i without extended attributes" "dpkg -i: 0" "$(grep '^dpkg -i:' "$work/noxattr.log")"
check "state without the capability" "state: install ok installed" "$(grep '^state:' "$work/noxattr.log")"
check "owner and mode without the capability" "mode: pktgrab:pktgrab 500" \
  "$(grep '^mode:' "$work/noxattr.log")"
check "postinst says setcap failed" 1 \
  "$(grep -c "^pktgrab: could not give $exe the file capability cap_net_raw+ep$" "$work/noxattr.log")"
check "purge after that" "dpkg --purge: 0" "$(grep '^dpkg --purge:' "$work/noxattr.log")"

if [ "$failures" != 0 ]; then
  echo "test-package: $failures check(s) failed"
  exit 1
fi
echo "test-package: all checks passed"
