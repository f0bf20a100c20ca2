# Sourced by run.sh and test.sh: runs a build step with its output in a log
# file, so that standard output carries only what the user asked for; when the
# step fails, its errors go to stderr.
quietly() {  # log file, command...
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  local status=0
  "$@" >>"$log" 2>&1 </dev/null || status=$?
  ((status)) || return 0
  printf '%s failed (exit %s); from %s:\n' "$1" "$status" "$log" >&2
  # ninja marks the failing step; show the log from there, else its end.
  local first
  first=$(grep -n -m1 '^FAILED: ' "$log" | cut -d: -f1 || true)
  if [[ -n "$first" ]]; then
    tail -n "+$first" "$log" | head -n 200 >&2
  else
    tail -n 40 "$log" >&2
  fi
  return "$status"
}
