#!/usr/bin/env bash
# Tests the Debian package that scripts/package.sh built, on this machine:
#   scripts/test-package.sh [build/pktgrab_<version>_<arch>.deb]
# First it installs the package next to accounts named pktgrab that are not
# local system accounts (each in a private copy of /etc), which it must
# refuse without giving any file the capability. Then it installs it for
# real, checks the account, owner, mode and file capability, runs one capture
# on loopback in a private network namespace as the account pktgrab, with no
# capability but the file's, reads the stream with tcpdump -r -, installs the
# package over itself and purges it, checking that what it installed is gone
# and that hard links the account made to the old files kept no capability.
# It installs it under statoverrides an administrator might set, where the
# file must stay without the capability, and once more onto a file system
# without extended attributes, where setcap must fail without failing the
# installation.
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
if dpkg-statoverride --list "$exe" >/dev/null; then
  echo "test-package: $exe has a statoverride; remove it first (dpkg-statoverride --remove $exe)" >&2
  exit 1
fi
work=$(mktemp -d)
# Hard links to the executable must be on its file system; /var/tmp is on
# it on a machine with one root file system.
links=$(mktemp -d /var/tmp/pktgrab-links.XXXXXX)
trap 'rm -rf "$work" "$links"' EXIT
echo "test-package: $deb"

# ------------------------------------------ accounts that are not the package's
# Each case starts from a copy of /etc without an account pktgrab, mounted
# as /etc in a private mount namespace, so that the accounts it makes never
# reach this machine; the package itself is installed for real and purged
# again. The "directory service" account is one the name service finds
# outside /etc/passwd: a systemd userdb record, read through nss-systemd as
# an LDAP account would be read through its module.
hash='$6$pktgrabtest$j1NDjBIgWIV/UPFB9f9v/g53suGUS2RcYbXQ1VWOupewXs6rytCsphiPNnWDdMhV9C.qjyDdSNTrvPX6GBstX.'
userdb='{"userName": "pktgrab", "uid": 150, "gid": 150, "shell": "/usr/sbin/nologin", "disposition": "system"}'
# account_case NAME WANT-EXIT-STATUS WANT-PROBLEMS SETUP
account_case() {
  local name=$1 want_status=$2 want_problems=$3 setup=$4 etc="$work/etc"
  cp -a /etc "$etc"
  for f in passwd shadow group gshadow subuid subgid; do
    if [ -f "$etc/$f" ]; then sed -i '/^pktgrab:/d' "$etc/$f"; fi
  done
  rm -rf "$etc/userdb"
  {
    echo 'set -u'
    echo "mount --bind '$etc' /etc"
    echo "$setup"
    echo "DEBIAN_FRONTEND=noninteractive dpkg -i '$deb' >'$work/account.log' 2>&1"
    echo 'echo "dpkg -i: $?"'
    echo "echo \"capabilities: \$(getcap -r /usr/libexec/pktgrab)\""
    echo "echo \"statoverride: \$(dpkg-statoverride --list $exe)\""
    echo "dpkg --purge pktgrab >>'$work/account.log' 2>&1"
    echo 'echo "dpkg --purge: $?"'
  } >"$work/account.sh"
  unshare -m --propagation private bash "$work/account.sh" >"$work/account.out" 2>&1
  # A package that took the account leaves its statoverride behind, as its
  # postrm removes only one for the account of this machine's /etc.
  dpkg-statoverride --remove "$exe" >/dev/null 2>&1
  # The reasons postinst gives, one a line, indented under its first line.
  local problems
  problems=$(sed -n 's/^pktgrab:   //p' "$work/account.log" | paste -sd ';')
  if [ "$want_status" = 0 ]; then
    check "$name: installs" "dpkg -i: 0" "$(grep '^dpkg -i:' "$work/account.out")"
    check "$name: capability" "capabilities: $exe cap_net_raw=ep" \
      "$(grep '^capabilities:' "$work/account.out")"
  else
    check "$name: installation fails" "dpkg -i: 1" "$(grep '^dpkg -i:' "$work/account.out")"
    check "$name: no file has a capability" "capabilities: " \
      "$(grep '^capabilities:' "$work/account.out")"
    check "$name: no statoverride" "statoverride: " "$(grep '^statoverride:' "$work/account.out")"
    check "$name: postinst says what to do" 1 \
      "$(grep -c "^pktgrab: 'dpkg --configure pktgrab'\.$" "$work/account.log")"
  fi
  check "$name: problems postinst names" "$want_problems" "$problems"
  check "$name: purge" "dpkg --purge: 0" "$(grep '^dpkg --purge:' "$work/account.out")"
  if [ "$want_problems" != "$problems" ]; then sed 's/^/    /' "$work/account.out" "$work/account.log"; fi
  rm -rf "$etc"
}
account_case "local system account made by useradd" 0 "" \
  "useradd --system --no-create-home --shell /usr/sbin/nologin pktgrab"
account_case "login user" 1 \
  "its uid 1500 is not a system uid (100 to 999);its shell '/bin/bash' allows a login;its password is not locked" \
  "useradd --no-create-home --home-dir /home/pktgrab --uid 1500 --shell /bin/bash --password '$hash' pktgrab"
account_case "system uid with a login shell" 1 "its shell '/bin/bash' allows a login" \
  "useradd --system --no-create-home --shell /bin/bash pktgrab"
account_case "system uid with a password" 1 "its password is not locked" \
  "useradd --system --no-create-home --shell /usr/sbin/nologin --password '$hash' pktgrab"
account_case "no system uid" 1 "its uid 1500 is not a system uid (100 to 999)" \
  "useradd --no-create-home --uid 1500 --shell /usr/sbin/nologin pktgrab"
account_case "directory service" 1 "it is not in /etc/passwd (it comes from a directory service)" \
  "mkdir /etc/userdb && echo '$userdb' >/etc/userdb/pktgrab.user && getent passwd pktgrab >&2"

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
# gives it owner and mode, postinst the capability again. The account owns
# the old file, so it can hard-link it where the link outlives the upgrade;
# preinst and prerm leave that file (every link to it) root's, mode 0000,
# without the capability.
# hard_link NAME: the account links the executable into $links.
hard_link() {
  setpriv --reuid=pktgrab --regid=pktgrab --init-groups ln "$exe" "$links/$1"
  check "a hard link the account made has the capability" "$links/$1 cap_net_raw=ep" \
    "$(getcap "$links/$1" 2>&1)"
}
# check_disarmed NAME WHEN: the link NAME is of no use after WHEN.
check_disarmed() {
  check "owner, group and mode of the account's link after $2" "root:root 0" \
    "$(stat -c '%U:%G %a' "$links/$1" 2>&1)"
  check "capability of the account's link after $2" "" "$(getcap "$links/$1" 2>&1)"
  check "the account running its link after $2" 126 \
    "$(setpriv --reuid=pktgrab --regid=pktgrab --init-groups "$links/$1" -version >/dev/null 2>&1; echo $?)"
}
chown pktgrab "$links"
hard_link before-upgrade
if dpkg -i "$deb" >"$work/reinstall.log" 2>&1; then
  pass "the package installs over itself"
else
  fail "the package installs over itself"; sed 's/^/    /' "$work/reinstall.log"
fi
check "owner, group and mode after reinstalling" "pktgrab:pktgrab 500" "$(stat -c '%U:%G %a' "$exe" 2>&1)"
check "file capability after reinstalling" "$exe cap_net_raw=ep" "$(getcap "$exe" 2>&1)"
check_disarmed before-upgrade reinstalling
hard_link before-purge

# ------------------------------------------ the account changed afterwards
# Configured again once the account allows a login (in a private copy of
# /etc, as above), the file it had been given keeps no capability:
# dpkg-reconfigure runs prerm, which takes it, and postinst must refuse the
# account rather than give it back.
cp -a /etc "$work/etc"
cat > "$work/reconfigure.sh" <<EOF
mount --bind "$work/etc" /etc
usermod --shell /bin/bash pktgrab
dpkg-reconfigure pktgrab >"$work/reconfigure.log" 2>&1
echo "dpkg-reconfigure: \$?"
echo "capability: \$(getcap "$exe")"
EOF
unshare -m --propagation private bash "$work/reconfigure.sh" >"$work/reconfigure.out" 2>&1
rm -rf "$work/etc"
check "reconfiguring for a login account fails" "dpkg-reconfigure: 1" \
  "$(grep '^dpkg-reconfigure:' "$work/reconfigure.out")"
check "capability after reconfiguring for a login account" "capability: " \
  "$(grep '^capability:' "$work/reconfigure.out")"
if dpkg-reconfigure pktgrab >>"$work/reconfigure.log" 2>&1; then
  pass "reconfiguring with the account as it was"
else
  fail "reconfiguring with the account as it was"; sed 's/^/    /' "$work/reconfigure.log"
fi
check "file capability after that" "$exe cap_net_raw=ep" "$(getcap "$exe" 2>&1)"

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
check_disarmed before-purge purging

# ------------------------------------------------ administrator's overrides
# Owner and mode that an administrator set with dpkg-statoverride are kept,
# but a file that others may run, or that a group may, gets no capability.
for override in "root root 0755" "pktgrab pktgrab 0550"; do
  dpkg-statoverride --add $override "$exe"
  if dpkg -i "$deb" >"$work/override.log" 2>&1; then
    pass "the package installs under the statoverride $override"
  else
    fail "the package installs under the statoverride $override"; sed 's/^/    /' "$work/override.log"
  fi
  read -r owner group mode <<<"$override"
  check "owner, group and mode under the statoverride" "$owner:$group ${mode#0}" \
    "$(stat -c '%U:%G %a' "$exe" 2>&1)"
  check "no capability under the statoverride $override" "" "$(getcap "$exe" 2>&1)"
  check "postinst says why" 1 \
    "$(grep -c "^pktgrab: $exe is $owner:$group ${mode#0} (a statoverride?), not pktgrab with mode 0500,$" \
      "$work/override.log")"
  dpkg --purge pktgrab >>"$work/override.log" 2>&1 || fail "purge under the statoverride $override"
  dpkg-statoverride --remove "$exe"
done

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
