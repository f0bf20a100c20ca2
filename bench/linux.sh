#!/usr/bin/env bash
# The kernel-tree benchmark: trawlix-find against ripgrep and ugrep on the
# Linux 6.1 source tree (Debian's linux-source-6.1), warm cache, at all cores
# and at 2 cores, with trawlix-find's peak memory. One command:
#
#   bench/linux.sh
#
# Settings (environment): TRAWLIX_BENCH_TREE, the unpacked tree (default
# ~/.cache/trawlix-bench/linux-source-6.1, unpacked there from the package once
# when absent); RUNS (hyperfine runs per command, default 10); PATTERNS (a
# comma-separated list of row names below, default all); MODES ("counts",
# "files" or both, default both); CORES ("all", "2" or both, default both).
# Prints a Markdown table and keeps it in build/release/bench-linux.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$HOME/.cache/trawlix-bench"
tree=${TRAWLIX_BENCH_TREE:-$cache/linux-source-6.1}
runs=${RUNS:-10}
modes=${MODES:-counts,files}
cores=${CORES:-all,2}

TRAWLIX_EXTRA_PACKAGES="hyperfine ugrep time jq python3 linux-source-6.1" "$root/scripts/setup.sh"

# Unpack once; a lock keeps two developers' runs from unpacking at the same
# time, and the rename makes a half-unpacked tree impossible.
if [[ ! -d "$tree" ]]; then
  mkdir -p "$(dirname "$tree")"
  (
    flock 9
    if [[ ! -d "$tree" ]]; then
      echo "Unpacking /usr/src/linux-source-6.1.tar.xz into $tree"
      tmp=$(mktemp -d "$(dirname "$tree")/.unpack.XXXXXX")
      tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$tmp"
      mv "$tmp/linux-source-6.1" "$tree"
      rmdir "$tmp"
    fi
  ) 9>"$(dirname "$tree")/.unpack.lock"
fi

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAWLIX_BUILD_TESTS=OFF \
  -DTRAWLIX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-6}" >/dev/null
find="$build/cli/trawlix-find"

# name | pattern | ignore case (1/0)
rows=(
  "literal|PM_RESUME|0"
  "literal, ignore case|PM_RESUME|1"
  "class|[A-Z]+_RESUME|0"
  "alternation|ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT|0"
  "word class|\\wAh|0"
  "five words|\\w{5}\\s+\\w{5}\\s+\\w{5}\\s+\\w{5}\\s+\\w{5}|0"
  "common word|static|0"
)

q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# Each path resolved to the file it names, once: ripgrep -L reports a file
# below a folder link under both paths, Trawlix under the first path that
# reaches its folder (a linked folder already walked is not walked again).
canon() {
  python3 -c '
import os, sys
counts = sys.argv[1] == "counts"
seen = {}
for line in sys.stdin:
    line = line.rstrip("\n")
    path, count = line.rsplit(":", 1) if counts else (line, "")
    seen.setdefault(os.path.realpath(path), count)
for path in sorted(seen):
    print(path + (":" + seen[path] if counts else ""))
' "$1"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table="$build/bench-linux.md"
files=$(find "$tree" -name '.*' -prune -o -type f -print | wc -l)
{
  pcre2=$("$root/build/deps/pcre2/bin/pcre2-config" --version 2>/dev/null || echo "of the system")
  echo "Linux 6.1 source tree ($files files, $(du -sh "$tree" | cut -f1)), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M') UTC," \
    "PCRE2 $pcre2, hyperfine medians of $runs runs, warm cache; load: the 1-minute load average before and after" \
    "each row's runs."
  echo
  echo "| pattern | mode | cores | trawlix-find | ripgrep | ugrep | ratio | peak memory | load |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"

for row in "${rows[@]}"; do
  name=${row%%|*}
  rest=${row#*|}
  icase=${rest##*|}
  pattern=${rest%|*}
  if [[ -n "${PATTERNS:-}" && ",$PATTERNS," != *",$name,"* ]]; then continue; fi
  for mode in counts files; do
    [[ ",$modes," == *",$mode,"* ]] || continue
    # \w and \s know ASCII only in Trawlix (docs/syntax.md), Unicode in ripgrep's
    # default engine: the check asks ripgrep for ASCII classes.
    checked=$pattern
    [[ $pattern == *'\w'* || $pattern == *'\s'* ]] && checked="(?-u)$pattern"
    if [[ $icase == 1 ]]; then sw=/+c+r; rgi=-i; ugi=-i; else sw=/-c+r; rgi=; ugi=; fi
    if [[ $mode == counts ]]; then
      ours="$find --counts ${sw}a $(q "$tree") $(q "$pattern")"
      rg="rg --count-matches --no-ignore -a $rgi -e $(q "$pattern") $(q "$tree")"
      ug="ugrep -r -c --no-hidden -a -P $ugi -e $(q "$pattern") $(q "$tree")"
      # The check follows links as Trawlix does (-L) and matches across lines as
      # Trawlix does (-U).
      check="rg -L -U --count-matches --no-ignore -a $rgi -e $(q "$checked") $(q "$tree")"
    else
      ours="$find --counts ${sw}f $(q "$tree") $(q "$pattern")"
      rg="rg -l --no-ignore -a $rgi -e $(q "$pattern") $(q "$tree")"
      ug="ugrep -r -l --no-hidden -a -P $ugi -e $(q "$pattern") $(q "$tree")"
      check="rg -L -U -l --no-ignore -a $rgi -e $(q "$checked") $(q "$tree")"
    fi

    # The counts must agree before the times mean anything.
    eval "$ours" | { if [[ $mode == files ]]; then sed 's/:1$//'; else cat; fi; } | canon $mode >"$work/ours" || true
    eval "$check" | canon $mode >"$work/theirs" || true
    if cmp -s "$work/ours" "$work/theirs"; then
      verdict="same $mode as ripgrep ($(wc -l <"$work/theirs") files)"
    else
      verdict="DIFFERENT $mode from ripgrep (< trawlix-find, > ripgrep):"$'\n'"$(diff "$work/ours" "$work/theirs" | grep '^[<>]' | head -20 || true)"
    fi
    echo "== $name ($mode): $verdict" >&2

    for c in all 2; do
      [[ ",$cores," == *",$c,"* ]] || continue
      pin=""
      [[ $c == 2 ]] && pin="taskset -c 0,1 "
      load0=$(cut -d' ' -f1 /proc/loadavg)
      hyperfine --warmup 2 --runs "$runs" --ignore-failure --output=pipe --style basic \
        --export-json "$work/h.json" \
        -n trawlix "$pin$ours" -n ripgrep "$pin$rg" -n ugrep "$pin$ug" >&2
      median() { jq -r ".results[] | select(.command == \"$1\") | .median" "$work/h.json"; }
      t=$(median trawlix); r=$(median ripgrep); u=$(median ugrep)
      peak=$(eval "${pin}/usr/bin/time -f %M -o $work/mem $ours" >/dev/null; cat "$work/mem")
      shown="\`${pattern//|/\\|}\`"
      [[ $icase == 1 ]] && shown+=" ignoring case"
      load1=$(cut -d' ' -f1 /proc/loadavg)
      printf "| %s | %s | %s | %.3f s | %.3f s | %.3f s | %.2f | %d MB | %s-%s |\n" \
        "$shown" "$mode" "$c" "$t" "$r" "$u" \
        "$(echo "$t $r $u" | awk '{ m = $2 < $3 ? $2 : $3; print $1 / m }')" "$((peak / 1024))" "$load0" "$load1" >>"$table"
    done
  done
done

echo >&2
cat "$table"
