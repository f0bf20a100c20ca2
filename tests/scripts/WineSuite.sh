#!/usr/bin/env bash
# Runs one test suite of the Windows build under Wine, as ctest would, but
# with a watch: a suite still running after TRAWLIX_WINE_PATIENCE seconds
# (default 540, short of ctest's 600) has every thread's stack written to
# standard error by winedbg before it is ended, so that a suite that hangs
# says where. The stacks give addresses in the suite's program; addr2line on
# the .exe names them.
#   WineSuite.sh WINE SUITE.exe [ARGUMENTS...]
set -u
wine=$1
shift
suite=$1
patience=${TRAWLIX_WINE_PATIENCE:-540}

"$wine" "$@" &
child=$!
trap 'kill "$child" 2>/dev/null' TERM INT
for ((waited = 0; waited < patience * 10; ++waited)); do
  kill -0 "$child" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$child" 2>/dev/null; then
  name=$(basename "$suite")
  echo "== $name still runs after $patience s; the stacks of its threads:" >&2
  # winedbg names Windows' process ids; the suite is the one of its name.
  pid=$(timeout 60 "$wine" winedbg --command "info process" 2>/dev/null |
    awk -v name="'$name'" '$NF == name { sub(/^=/, "", $1); print $1; exit }')
  if [[ -n "$pid" ]]; then
    timeout 120 "$wine" winedbg --command "bt all" "0x$pid" >&2 2>&1 || true
  else
    echo "(winedbg does not list it)" >&2
  fi
  kill "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  exit 124
fi
wait "$child"
