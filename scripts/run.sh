#!/usr/bin/env bash
# Sets everything up, builds, and runs Trawlix's command-line front end with
# the arguments given (its help when there are none).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [[ $# -eq 0 ]]; then set -- --help; fi
exec "$root/build/release/cli/trawlix-find" "$@"
