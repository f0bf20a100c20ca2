#!/usr/bin/env bash
# Times trawlix-find against ripgrep and ugrep on the same tree with hyperfine.
# Usage: bench/compare.sh [TREE] [PATTERN]   (defaults: /usr/include, "define")
# Every tool counts matches per file, follows links, reads binary files as
# text, skips hidden entries and ignores no other files, as Trawlix does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tree=${1:-/usr/include}
pattern=${2:-define}

TRAWLIX_EXTRA_PACKAGES="hyperfine ugrep" "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRAWLIX_BUILD_TESTS=OFF -DTRAWLIX_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build/release" >/dev/null
find="$root/build/release/cli/trawlix-find"

echo "tree: $tree ($(find -L "$tree" -type f 2>/dev/null | wc -l) files), pattern: $pattern"
# The counts must agree before the times mean anything.
"$find" --counts /-c+ra "$tree" "$pattern" | sort >/tmp/trawlix-bench-ours.txt || true
rg --count-matches --pcre2 --text --follow --no-ignore --no-messages -e "$pattern" "$tree" | sort >/tmp/trawlix-bench-rg.txt || true
if cmp -s /tmp/trawlix-bench-ours.txt /tmp/trawlix-bench-rg.txt; then
  echo "per-file counts agree with ripgrep ($(wc -l </tmp/trawlix-bench-rg.txt) files)"
else
  echo "per-file counts differ from ripgrep:"; diff /tmp/trawlix-bench-ours.txt /tmp/trawlix-bench-rg.txt | head
fi

# ugrep skips its work when it writes to /dev/null, so every tool writes to a pipe.
hyperfine --warmup 2 --runs "${RUNS:-10}" --ignore-failure --output=pipe \
  -n trawlix-find "$find --counts /-c+ra '$tree' '$pattern'" \
  -n ripgrep "rg --count-matches --pcre2 --text --follow --no-ignore --no-messages -e '$pattern' '$tree'" \
  -n 'ripgrep -j1' "rg -j1 --count-matches --pcre2 --text --follow --no-ignore --no-messages -e '$pattern' '$tree'" \
  -n ugrep "ugrep -r -S -c -u -a -P --no-messages -e '$pattern' '$tree'"
