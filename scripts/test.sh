#!/usr/bin/env bash
# Sets everything up and runs every test suite: a normal build, the threaded
# suites again under ThreadSanitizer, every suite under AddressSanitizer with
# UBSan, the Windows build's suites under Wine (scripts/windows.sh), and a
# short run of each fuzz target (scripts/fuzz.sh). Each build
# has its own folder below build/, its output in build/<folder>.log (shown
# when the build fails); the tests' own output is what comes out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/quiet.sh
scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

build() {  # folder, extra cmake arguments...
  local dir=$1; shift
  local log="$dir.log"
  mkdir -p build && : >"$log"
  quietly "$log" cmake -S . -B "$dir" -G Ninja -DTRAWLIX_BUILD_BENCH=ON "$@"
  quietly "$log" cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/test --output-on-failure -j "$jobs"

# ThreadSanitizer cannot map its shadow memory with the high address-space
# randomisation of recent kernels; running without randomisation avoids that.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

echo "== ThreadSanitizer: threaded suites"
build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLIX_SANITIZE=thread -DTRAWLIX_BUILD_BENCH=OFF -DTRAWLIX_BUILD_UI=OFF
# Suites run the program as another user too, who may not enter this
# checkout (a private temporary folder): the suppressions go where anyone reads.
tsan_supp=$(mktemp)
trap 'rm -f "$tsan_supp"' EXIT
cp tests/tsan.supp "$tsan_supp" && chmod 644 "$tsan_supp"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$tsan_supp" \
  "${norandom[@]}" ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L '^threaded$'

echo "== AddressSanitizer + UBSan: every suite"
build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLIX_SANITIZE=address -DTRAWLIX_BUILD_BENCH=OFF
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== Windows: the headless half built with mingw-w64, its suites under Wine"
status=0
scripts/windows.sh || status=$?
if ((status == 77)); then
  echo "skipped: the Windows build cannot be made or run here (see the line above)"
elif ((status != 0)); then
  exit "$status"
fi

echo "== Fuzzing: a short run of each target (clang, libFuzzer, ASan + UBSan)"
TRAWLIX_FUZZ_SECONDS=${TRAWLIX_FUZZ_SECONDS:-30} TRAWLIX_FUZZ_SEED=${TRAWLIX_FUZZ_SEED:-1} scripts/fuzz.sh

echo "All tests passed."
