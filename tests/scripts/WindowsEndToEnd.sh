#!/usr/bin/env bash
# trawlix-find built for Linux and for Windows (run through Wine) on the same
# generated tree: the same counts, the same grep lines of plain text, and
# after a replace the same report and the same bytes in every file.
# Usage: WindowsEndToEnd.sh LINUX_FIND WINDOWS_FIND WINE
set -euo pipefail
linux_find=$1 windows_find=$2 wine=$3

work="$(mktemp -d "${TMPDIR:-/tmp}/trawlix-e2e-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A tree with every kind of file the reader tells apart.
make_tree() {  # folder
  local t=$1
  mkdir -p "$t/src/deep/er" "$t/docs" "$t/empty"
  printf 'alpha beta\nbeta gamma beta\n' >"$t/src/lf.txt"
  printf 'beta\r\nno\r\nbeta beta\r\n' >"$t/src/crlf.txt"
  printf '\xef\xbb\xbfbeta caf\xc3\xa9 beta\n' >"$t/src/marked-utf8.txt"
  printf '\xff\xfeb\0e\0t\0a\0 \0b\0e\0t\0a\0\n\0' >"$t/docs/utf16.txt"
  printf 'bin\0beta\0\x01\x02beta' >"$t/docs/binary.dat"
  printf 'caf\xe9 beta\n' >"$t/docs/latin1.txt"
  printf 'nothing here\n' >"$t/docs/none.txt"
  printf '' >"$t/docs/empty.txt"
  for i in $(seq 1 40); do printf 'line %d beta\n' "$i" >>"$t/src/deep/er/many.txt"; done
  printf 'betabeta\n' >"$t/src/deep/tail.txt"
}

# One line per file, the root cut off and separators made "/", sorted: the
# order of a listing is the file system's.
normal() {  # root prefix as printed
  local prefix=$1
  # (through the environment: awk -v would take the backslashes as escapes)
  PREFIX=$prefix awk '{ p = ENVIRON["PREFIX"]; if (index($0, p) == 1) $0 = "~" substr($0, length(p) + 1);
                        gsub(/\\/, "/"); print }' | LC_ALL=C sort
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The exit status tells found or not; the output is what is compared.
run_linux() { LC_ALL=C.UTF-8 "$linux_find" "$@" || true; }
run_windows() { WINEDEBUG=-all "$wine" "$windows_find" "$@" 2>/dev/null || true; }

fail=0
check() {  # what, linux output, windows output
  if [[ "$2" != "$3" ]]; then
    echo "differs: $1" >&2
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
    fail=1
  fi
}

make_tree "$work/lin"
make_tree "$work/win"
L="$work/lin" W="$(winpath "$work/win")"

for mode in /f /a /s; do
  lin=$(run_linux --counts "$mode" -- "$L" beta | normal "$L")
  win=$(run_windows --counts "$mode" "$W" beta | normal "$W")
  check "counts $mode" "$lin" "$win"
done
[[ -n "$lin" ]] || { echo "no counts at all" >&2; fail=1; }

# Lines of ASCII text come out with the same bytes (unmarked files are read in
# each system's own charset, so only ASCII lines are the same everywhere).
lin=$(run_linux --grep /r -- "$L" 'l.*\.txt$' 'line [0-9]+ beta' | normal "$L")
win=$(run_windows --grep /r "$W" 'l.*\.txt$' 'line [0-9]+ beta' | normal "$W")
[[ $(wc -l <<<"$lin") == 40 ]] || { echo "unexpected grep lines: $lin" >&2; fail=1; }
check "grep lines" "$lin" "$win"

lin=$(run_linux --replace='[$&]' -- "$L" beta | normal "$L")
win=$(run_windows --replace='[$&]' "$W" beta | normal "$W")
check "replace report" "$lin" "$win"
[[ "$lin" == *"Performed replace, 8 file(s) changed."* ]] || { echo "unexpected replace report: $lin" >&2; fail=1; }

if ! diff -r "$work/lin" "$work/win" >&2; then
  echo "differs: the files after the replace" >&2
  fail=1
fi
grep -q '\[beta\] gamma \[beta\]' "$work/win/src/lf.txt" || { echo "the Windows replace wrote nothing" >&2; fail=1; }

((fail == 0)) && echo "Linux and Windows agree: counts, lines, replace and bytes"
exit "$fail"
