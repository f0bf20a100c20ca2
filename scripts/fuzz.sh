#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in
# build/fuzz and runs each one for a short while from its seed corpus, one
# after the other. Run by test.sh; run it alone for a longer session:
#
#   TRAWLIX_FUZZ_SECONDS=600 scripts/fuzz.sh [TARGET...]     # e.g. RegExp
#
# New inputs go to build/fuzz/corpus/<target>/ (the committed seeds in
# fuzz/corpus/ stay as they are); an input that fails is saved as
# build/fuzz/artifacts/<target>-crash-... and the script fails. Add such an
# input to a normal test suite, and to fuzz/corpus/<target>/, with its fix.
#
# TRAWLIX_FUZZ_SEED (test.sh sets it) makes a run repeatable: the fuzzer's
# random seed is fixed and it starts from the committed seeds alone (in
# build/fuzz/corpus-seeded/, emptied first), and it ends after
# TRAWLIX_FUZZ_RUNS inputs (default 100000) or the seconds, whichever comes
# first: every machine runs the same inputs or a prefix of them, so that a
# failure in CI comes back anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/quiet.sh
scripts/setup.sh

seconds=${TRAWLIX_FUZZ_SECONDS:-30}
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(TextFile RegExp EscapeRegExp CommandLine Profile HyperscanPrefilter); fi
jobs=$(nproc 2>/dev/null || echo 2)

# The clang that setup.sh installs, whose libFuzzer comes with libclang-rt-14-dev.
cxx=clang++-14
command -v "$cxx" >/dev/null || cxx=clang++

dir=build/fuzz
quietly "$dir.log" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DTRAWLIX_BUILD_FUZZ=ON \
  -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_UI=OFF -DTRAWLIX_BUILD_BENCH=OFF
quietly "$dir.log" cmake --build "$dir" -j "$jobs" --target "${targets[@]/%/Fuzz}"

mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  seed=()
  if [[ -n "${TRAWLIX_FUZZ_SEED:-}" ]]; then
    corpus="$dir/corpus-seeded/$target"
    rm -rf "$corpus"
    seed=(-seed="$TRAWLIX_FUZZ_SEED" -runs="${TRAWLIX_FUZZ_RUNS:-100000}")
  fi
  mkdir -p "$corpus"
  log="$dir/$target.log"
  echo "$target: ${seconds}s"
  # Saving flushes every file to disk; on a memory file system that costs
  # nothing, and the text-file target makes thousands of files a second.
  tmp=${TMPDIR:-/tmp}
  if [[ -d /dev/shm && -w /dev/shm ]]; then tmp=/dev/shm; fi
  # -timeout: one input may take a few seconds where it spends a pattern's
  # whole work budget under the sanitizers; more than a minute is a hang.
  if ! TMPDIR="$tmp" ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$dir/fuzz/${target}Fuzz" "${seed[@]}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
      "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "$target failed; from $log:" >&2
    grep -n -m1 -E '^==[0-9]+==|Fuzz: |^SUMMARY|runtime error' "$log" >&2 || true
    tail -n 60 "$log" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" | sed "s/^stat::number_of_executed_units: */  runs: /"
done
