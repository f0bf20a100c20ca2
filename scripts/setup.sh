#!/usr/bin/env bash
# Installs the Debian packages that building and testing Trawlix needs, when
# any of them is missing, then builds the PCRE2 it links to (pcre2.sh); safe
# to run again. Run by run.sh and test.sh.
#
# Quiet by design: nothing on standard output, one line on stderr while it
# installs, and apt's own output in a log file (TRAWLIX_SETUP_LOG, default
# build/setup.log), shown only when the install fails. As a user without root
# it goes through sudo when sudo may be used, and otherwise says what is
# missing and the one command that installs it.
set -euo pipefail

# One package a line, so that additions merge cleanly.
TRAWLIX_PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  curl
  patch
  gpgv
  xz-utils
  debian-archive-keyring
  gpg
  gpg-agent
  libpcre2-dev
  googletest
  libgtest-dev
  libgmock-dev
  ripgrep
  clang-14
  libclang-rt-14-dev
  locales
  qt6-base-dev
  fonts-dejavu-core
  xvfb
  xauth
  libglib2.0-dev
  shared-mime-info
  dbus-daemon
)
# Hyperscan (the search's file prefilter) is packaged for amd64 alone.
[[ "$(dpkg --print-architecture 2>/dev/null)" == amd64 ]] && TRAWLIX_PACKAGES+=(libhyperscan-dev)
if [[ -n "${TRAWLIX_EXTRA_PACKAGES:-}" ]]; then
  read -r -a extra <<<"$TRAWLIX_EXTRA_PACKAGES"
  TRAWLIX_PACKAGES+=("${extra[@]}")
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="${TRAWLIX_SETUP_LOG:-$root/build/setup.log}"

say() { printf 'trawlix setup: %s\n' "$*" >&2; }

missing=()
for pkg in "${TRAWLIX_PACKAGES[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  if [[ "$status" != *"install ok installed"* ]]; then
    missing+=("$pkg")
  fi
done
# Then the PCRE2 build that Trawlix links to (scripts/pcre2.sh).
((${#missing[@]})) || exec "$root/scripts/pcre2.sh"

install_line="apt-get install --no-install-recommends ${missing[*]}"

# What to tell a user who cannot install: what is missing and what to run as
# root. Exits.
cannot_install() {  # reason
  say "$1"
  say "missing packages: ${missing[*]}"
  say "install them as root, then run this again:"
  printf '    %s\n' "$install_line" >&2
  exit 1
}

# How to become root: nothing when we are; sudo when it may be used without a
# question or, on a terminal, after the user typed a password. sudo resets
# the environment, so the variables apt needs go through env.
as_root=()
if [[ "$(id -u)" != 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    cannot_install "installing packages needs root, and sudo is not installed"
  fi
  if ! sudo -n true >/dev/null 2>&1; then
    if [[ -t 0 && -t 2 ]]; then
      say "installing ${#missing[@]} packages needs root: sudo asks for your password"
      sudo -v || cannot_install "sudo did not give root rights"
    else
      cannot_install "installing packages needs root, and sudo asks for a password or refuses"
    fi
  fi
  as_root=(sudo --)
fi

mkdir -p "$(dirname "$log")"
: >"$log"
say "installing ${#missing[@]} packages (log: $log)"
apt_env=(env DEBIAN_FRONTEND=noninteractive)
if ! { "${as_root[@]}" "${apt_env[@]}" apt-get update -q &&
       "${as_root[@]}" "${apt_env[@]}" apt-get install -y -q -o Dpkg::Use-Pty=0 \
         --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1 </dev/null; then
  say "installing failed; the end of $log:"
  tail -n 15 "$log" | sed 's/^/    /' >&2
  say "to try it yourself, as root:"
  printf '    %s\n' "$install_line" >&2
  exit 1
fi
exec "$root/scripts/pcre2.sh"
