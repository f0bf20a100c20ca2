#!/usr/bin/env bash
# Sets everything up, builds, and runs Trawlix's command-line front end with
# the arguments given (its help when there are none). Standard output carries
# only the program's own output; the build's goes to build/release.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/quiet.sh"
"$root/scripts/setup.sh"
log="$root/build/release.log"
mkdir -p "$root/build" && : >"$log"
quietly "$log" cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_BENCH=OFF
quietly "$log" cmake --build "$root/build/release" -j "$(nproc 2>/dev/null || echo 2)"
if [[ $# -eq 0 ]]; then set -- --help; fi
exec "$root/build/release/cli/trawlix-find" "$@"
