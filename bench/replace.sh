#!/usr/bin/env bash
# Replace at scale: a release trawlix-find replacing a word in FILES small
# files (default 200,000, a thousand to a folder), on the disk that holds
# TRAWLIX_BENCH_REPLACE (default ~/.cache/trawlix-bench/replace). Prints the
# time of the search alone, of the search with the replace (its undo journal
# in a state folder of its own beside the set, removed afterwards, so that no
# older journal is pruned meanwhile), of the replace without a journal
# (replace_bench), and, paired with them, of
# `find | xargs -P$(nproc) perl -pi` replacing the word there and back, which
# flushes nothing. Every run of ours writes every file (the replacement is
# the word itself), so runs can follow one another on the same set. The load
# average is printed before and after: the machine may be shared. One
# command:
#
#   bench/replace.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files=${FILES:-200000}
set_dir=${TRAWLIX_BENCH_REPLACE:-$HOME/.cache/trawlix-bench/replace}/$files

TRAWLIX_EXTRA_PACKAGES="python3" "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target trawlix-find replace_bench >/dev/null
find_program="$build/cli/trawlix-find"
replace_bench="$build/bench/replace_bench"

if [[ ! -d "$set_dir" ]]; then
  mkdir -p "$(dirname "$set_dir")"
  python3 - "$set_dir.part" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.txt" % (i % 1000)), "w") as f:
        f.write("line one foo\nsecond line %d foo bar\n" % i)
PY
  mv "$set_dir.part" "$set_dir"
fi
sync

out=$(mktemp)
state="$set_dir.state"
trap 'rm -f "$out"; rm -rf "$state"' EXIT
timed() {  # label, command...
  local label=$1; shift
  local start end
  sync
  start=$(date +%s%N)
  "$@" >"$out" 2>&1 || { cat "$out"; exit 1; }
  end=$(date +%s%N)
  printf '%-28s %6d.%01d s\n' "$label" $(((end - start) / 1000000000)) $(((end - start) / 100000000 % 10))
}
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
timed "search ($files files)" "$find_program" --paths /-c "$set_dir" foo
echo "  $(wc -l <"$out") files found"
# The first of our replaces after perl's (the set's state when this script
# ran before) took 5 to 10 s longer than the ones after it: one untimed
# replace first, so that the rows below compare alike.
"$replace_bench" "$set_dir" foo foo >/dev/null
rm -rf "$state"
timed "search and replace" env XDG_STATE_HOME="$state" "$find_program" /-c "$set_dir" foo --replace=foo
echo "  $(head -1 "$out")"
rm -rf "$state"
timed "the same without journal" "$replace_bench" "$set_dir" foo foo
echo "  $(head -1 "$out")"
perl_pi() {  # from, to
  find "$set_dir" -type f -print0 | xargs -0 -P"$(nproc)" perl -pi -e "s/$1/$2/"
}
timed "xargs perl -pi (foo to BAR)" perl_pi foo BAR
timed "xargs perl -pi (BAR to foo)" perl_pi BAR foo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
