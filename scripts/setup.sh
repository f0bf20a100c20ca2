#!/usr/bin/env bash
# Installs the Debian packages that building and testing Trawlix needs, when
# any of them is missing. Sourced by run.sh and test.sh; safe to run again.
set -euo pipefail

TRAWLIX_PACKAGES=(build-essential cmake ninja-build pkg-config libpcre2-dev googletest libgtest-dev libgmock-dev ripgrep
  qt6-base-dev fonts-dejavu-core xvfb xauth)
if [[ -n "${TRAWLIX_EXTRA_PACKAGES:-}" ]]; then
  read -r -a extra <<<"$TRAWLIX_EXTRA_PACKAGES"
  TRAWLIX_PACKAGES+=("${extra[@]}")
fi

missing=()
for pkg in "${TRAWLIX_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
