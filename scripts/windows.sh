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

# Wine gives every thread of a program about five descriptors in the program
# and three in its server, which all the suites share; the suites start a
# helper per core for each search, twenty searches at once in one of them, so
# the suites running together need some thirty threads per core. The limit
# of descriptors is raised as far as it goes (the kernel's own default is
# 4,096), and where it is still short of that the suites see fewer cores: a
# program of Wine out of descriptors hangs instead of failing. They never see
# more than eight: what they check is Windows' behaviour, which a machine of
# many cores only makes Wine's work (its threads, its one server) larger.
hard=$(ulimit -Hn)
[[ "$hard" == unlimited ]] && hard=1048576
ulimit -Sn "$hard" 2>/dev/null || true
limit=$(ulimit -Sn)
[[ "$limit" == unlimited ]] && limit=1048576
fit=$(((limit / 6 - 40) / 30))
((fit >= 2)) || fit=2
((fit <= 8)) || fit=8
# and each suite's program brings some threads of Wine's own
wine_jobs=$((limit / 400))
((wine_jobs >= 1)) || wine_jobs=1
((wine_jobs <= jobs)) || wine_jobs=$jobs
cpus=()
IFS=, read -ra ranges <<<"$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)"
for r in "${ranges[@]}"; do
  if [[ "$r" == *-* ]]; then
    for ((c = ${r%-*}; c <= ${r#*-}; ++c)); do cpus+=("$c"); done
  elif [[ -n "$r" ]]; then
    cpus+=("$r")
  fi
done
pin=()
if ((${#cpus[@]} > fit)) && command -v taskset >/dev/null; then
  pin=(taskset -c "$(IFS=,; echo "${cpus[*]:0:fit}")")
  echo "trawlix windows: the suites under Wine run on $fit of ${#cpus[@]} cores ($limit descriptors per program)" >&2
fi
((wine_jobs == jobs)) || echo "trawlix windows: $limit descriptors per program; $wine_jobs suites at a time under Wine" >&2

# Wine starts its own services (services.exe, winedevice.exe and the rest)
# with the first program that needs them, and they keep that program's
# standard error open until the last program of the prefix ends: ctest, which
# waits for the end of a suite's output, would wait for a suite as long as any
# suite beside it runs, and one suite's failure would be the failure of all
# that ran with it. A program that waits for the whole run (cmd reading a line
# from a pipe held open here) starts them first, its errors in the log, and
# asks for a volume's serial number, which Wine's mount manager (one of those
# services) answers, so that no suite is the first to wait for it. Its vol
# takes no redirection (Wine's cmd calls that a syntax error): its lines go
# to the file that it says "ready" in.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
ready="$root/build/wine-services.ready"
: >"$ready"
pipe="$(mktemp -u)"
mkfifo "$pipe"
"$wine" cmd /c "sc query plugplay >nul 2>&1 & vol c:& echo ready & set /p line=" <"$pipe" >"$ready" 2>>"$log" &
keeper=$!
exec {hold}>"$pipe"
rm -f "$pipe"
end_keeper() {  # end of its line: cmd ends, and with the last program Wine's services
  if [[ -n "${hold:-}" ]]; then exec {hold}>&-; hold=; fi
  for ((i = 0; i < 300; ++i)); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
  kill "$keeper" 2>/dev/null || true
  wait "$keeper" 2>/dev/null || true
}
trap end_keeper EXIT
for ((i = 0; i < 600; ++i)); do grep -q ready "$ready" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$ready" 2>/dev/null || echo "trawlix windows: Wine's services did not come up within a minute (see $log)" >&2

status=0
"${pin[@]}" ctest --test-dir build/windows --output-on-failure -j "$wine_jobs" {hold}>&- || status=$?
end_keeper
"$wineserver" -k 2>/dev/null || true
exit "$status"
