#!/usr/bin/env bash
# Sets everything up, builds, and opens Trawlix's window with the arguments
# given as its command line (/a ~/src TODO opens it and starts that search).
# Where there is no display it says so in one line and runs the same search
# with the command-line front end trawlix-find instead (its help when there
# are no arguments). Standard output carries only the program's own output;
# the build's goes to build/release.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/quiet.sh"
"$root/scripts/setup.sh"
log="$root/build/release.log"
mkdir -p "$root/build" && : >"$log"
quietly "$log" cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_BENCH=OFF
quietly "$log" cmake --build "$root/build/release" -j "$(nproc 2>/dev/null || echo 2)"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$root/build/release/ui/trawlix" "$@"
fi
echo "trawlix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); running trawlix-find instead" >&2
if [[ $# -eq 0 ]]; then set -- --help; fi
exec "$root/build/release/cli/trawlix-find" "$@"
