#!/usr/bin/env bash
# scripts/setup.sh as users meet it: as root, as a user with and without sudo
# rights, without sudo, and with an install that fails. id, sudo, dpkg-query
# and apt-get are fakes on a PATH of their own, so nothing is installed; the
# fake sudo resets the environment as the real one does.
# Usage: SetupTest.sh path/to/setup.sh
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
for tool in bash env dirname mkdir tail sed cat; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done

cat >"$bin/id" <<'FAKE'
#!/bin/bash
[[ "$1" == -u ]] && echo "$FAKE_UID"
FAKE
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/bash
pkg=${!#}
for m in $FAKE_MISSING; do
  if [[ "$m" == "$pkg" ]]; then echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; fi
done
printf 'install ok installed'
FAKE
cat >"$bin/sudo" <<'FAKE'
#!/bin/bash
echo "sudo $*" >>"$FAKE_CALLS"
if [[ "$1" == -n || "$1" == -v ]]; then
  if [[ "$FAKE_SUDO_RIGHTS" == yes ]]; then exit 0; fi
  echo "sudo: a password is required" >&2; exit 1
fi
[[ "$1" == -- ]] && shift
exec env -i PATH="$PATH" FAKE_CALLS="$FAKE_CALLS" FAKE_APT_FAIL="$FAKE_APT_FAIL" FAKE_UID=0 "$@"
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} uid=$FAKE_UID]" >>"$FAKE_CALLS"
for ((i = 1; i <= 50; i++)); do echo "Reading package lists... $i"; done
echo "debconf: unable to initialize frontend: Dialog" >&2
if [[ "$FAKE_APT_FAIL" == yes && "$1" == install ]]; then
  echo "E: Unable to locate package ${!#}" >&2
  exit 100
fi
FAKE
chmod +x "$bin"/id "$bin"/dpkg-query "$bin"/sudo "$bin"/apt-get

failures=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

# run NAME UID MISSING SUDO(none|rights|norights) APTFAIL(yes|no)
run() {
  name=$1
  local path=$bin
  rm -f "$work/calls" "$work/setup.log" "$work/bin-sudo"
  if [[ $4 == none ]]; then mv "$bin/sudo" "$work/bin-sudo"; fi
  env -i PATH="$path" HOME="$work" FAKE_UID="$2" FAKE_MISSING="$3" \
    FAKE_SUDO_RIGHTS=$([[ $4 == rights ]] && echo yes || echo no) FAKE_APT_FAIL="$5" \
    FAKE_CALLS="$work/calls" TRAWLIX_SETUP_LOG="$work/setup.log" \
    "$bin/bash" "$setup" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  if [[ -e "$work/bin-sudo" ]]; then mv "$work/bin-sudo" "$bin/sudo"; fi
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  calls=$(cat "$work/calls" 2>/dev/null || true)
  [[ -z "$out" ]] || fail "standard output is not empty: $out"
}

expect() {  # description, actual, expected
  [[ "$2" == "$3" ]] || fail "$1:
--- got:
$2
--- expected:
$3"
}

log=$work/setup.log
install_line="    apt-get install --no-install-recommends cmake ripgrep"

run "all installed" 1000 "" none no
expect status "$status" 0
expect stderr "$err" ""
expect calls "$calls" ""

run "root installs quietly" 0 "cmake ripgrep" none no
expect status "$status" 0
expect stderr "$err" "trawlix setup: installing 2 packages (log: $log)"
expect calls "$calls" "apt-get update -q [DEBIAN_FRONTEND=noninteractive uid=0]
apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends cmake ripgrep [DEBIAN_FRONTEND=noninteractive uid=0]"
grep -q "Reading package lists... 50" "$log" || fail "apt's output is not in the log"
grep -q "debconf" "$log" || fail "apt's errors are not in the log"

run "user with sudo rights: the variable passes through sudo" 1000 "cmake ripgrep" rights no
expect status "$status" 0
expect stderr "$err" "trawlix setup: installing 2 packages (log: $log)"
expect calls "$calls" "sudo -n true
sudo -- env DEBIAN_FRONTEND=noninteractive apt-get update -q
apt-get update -q [DEBIAN_FRONTEND=noninteractive uid=0]
sudo -- env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends cmake ripgrep
apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends cmake ripgrep [DEBIAN_FRONTEND=noninteractive uid=0]"

run "user without sudo" 1000 "cmake ripgrep" none no
expect status "$status" 1
expect stderr "$err" "trawlix setup: installing packages needs root, and sudo is not installed
trawlix setup: missing packages: cmake ripgrep
trawlix setup: install them as root, then run this again:
$install_line"
expect calls "$calls" ""

run "user whom sudo asks for a password, no terminal" 1000 "cmake ripgrep" norights no
expect status "$status" 1
expect stderr "$err" "trawlix setup: installing packages needs root, and sudo asks for a password or refuses
trawlix setup: missing packages: cmake ripgrep
trawlix setup: install them as root, then run this again:
$install_line"
expect calls "$calls" "sudo -n true"

run "install fails" 0 "cmake ripgrep" none yes
expect status "$status" 1
expected_err="trawlix setup: installing 2 packages (log: $log)
trawlix setup: installing failed; the end of $log:"
[[ "$err" == "$expected_err"* ]] || fail "stderr begins: $err"
[[ "$err" == *"    E: Unable to locate package ripgrep"* ]] || fail "apt's error is not shown: $err"
[[ "$err" == *"trawlix setup: to try it yourself, as root:
$install_line" ]] || fail "no install line at the end: $err"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "setup.sh: all cases passed"
