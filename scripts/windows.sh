#!/usr/bin/env bash
# Builds the headless half of Trawlix (engine, results, the command-line
# reader and trawlix-find) for 64-bit Windows with mingw-w64, statically
# linked, into build/windows, and runs its test suites under Wine. The
# packages come as setup.sh installs the others (TRAWLIX_EXTRA_PACKAGES);
# PCRE2 is built for Windows into build/deps/pcre2-mingw from the same checked
# sources that pcre2.sh fetches. Safe to run again.
#
#   scripts/windows.sh          build and run the suites under wine64
#   scripts/windows.sh --build  build only (build/windows/cli/trawlix-find.exe)
#
# Output as test.sh's: build steps in build/windows.log, shown when they fail;
# the tests' own output is what comes out. Exits with 77 and one line saying
# why when the cross compiler or Wine cannot be had or Wine cannot run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/quiet.sh

cannot() { echo "trawlix windows: $*" >&2; exit 77; }

if ! TRAWLIX_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix wine64 ${TRAWLIX_EXTRA_PACKAGES:-}" scripts/setup.sh; then
  for pkg in g++-mingw-w64-x86-64-posix wine64; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      cannot "$pkg cannot be installed here"
  done
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
deps="${TRAWLIX_DEPS:-$root/build/deps}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
log="$root/build/windows.log"
mkdir -p "$root/build" && : >"$log"

# PCRE2 for Windows: rebuilt whenever the script that names its sources or
# the toolchain changes, so that it follows pcre2.sh to a new version.
pcre2="$deps/pcre2-mingw"
stamp="$pcre2/.trawlix-$(cat scripts/pcre2.sh "$toolchain" | sha256sum | cut -c1-16)"
if [[ ! -f "$stamp" ]]; then
  echo "trawlix setup: building PCRE2 for Windows (log: $log)" >&2
  src="$deps/pcre2-mingw-src"
  scripts/pcre2.sh --unpack "$src"
  rm -rf "$pcre2"
  quietly "$log" cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$pcre2" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
  quietly "$log" cmake --build "$src/build" -j "$jobs"
  quietly "$log" cmake --install "$src/build"
  rm -rf "$src"
  touch "$stamp"
fi

# The Linux trawlix-find that the Windows one is compared with.
quietly "$log" cmake -S . -B build/windows-native -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRAWLIX_BUILD_UI=OFF -DTRAWLIX_BUILD_BENCH=OFF -DTRAWLIX_BUILD_TESTS=OFF
quietly "$log" cmake --build build/windows-native -j "$jobs" --target trawlix-find

quietly "$log" cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLIX_PCRE2_ROOT="$pcre2" \
  -DTRAWLIX_BUILD_UI=OFF -DTRAWLIX_BUILD_BENCH=OFF \
  -DTRAWLIX_NATIVE_FIND="$root/build/windows-native/cli/trawlix-find"
quietly "$log" cmake --build build/windows -j "$jobs"
[[ "${1:-}" == --build ]] && exit 0

# Wine keeps its own Windows below build/, not in the user's home; its first
# start makes it (half a minute). Its own chatter is not wanted on stderr.
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
if [[ ! -f "$WINEPREFIX/.trawlix-ready" ]]; then
  echo "trawlix setup: making Wine's prefix $WINEPREFIX" >&2
  "$wine" wineboot --init >>"$log" 2>&1 </dev/null || cannot "Wine cannot start here (see $log)"
  # Wine hides the host's names that begin with "."; Windows does not.
  quietly "$log" "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f
  quietly "$log" "$wineserver" -w
  touch "$WINEPREFIX/.trawlix-ready"
fi
status=0
ctest --test-dir build/windows --output-on-failure -j "$jobs" || status=$?
"$wineserver" -k 2>/dev/null || true
exit "$status"
