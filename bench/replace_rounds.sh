#!/usr/bin/env bash
# Paired rounds of the replace at scale, for builds told apart by less than
# the machine's drift: each round makes one untimed replace (the first of
# ours after perl's is slower), then runs each given trawlix-find build in
# random order, each with its undo journal in a state folder of its own
# (removed after each run), then perl -pi there and back. Prints one line
# per run in milliseconds; take the medians. The set is bench/replace.sh's
# (run that once first).
#
#   bench/replace_rounds.sh ROUNDS BUILD...
set -euo pipefail
files=${FILES:-200000}
set_dir=${TRAWLIX_BENCH_REPLACE:-$HOME/.cache/trawlix-bench/replace}/$files
[[ $# -ge 2 && -d "$set_dir" ]] || { echo "usage: $0 ROUNDS BUILD... (after bench/replace.sh)" >&2; exit 2; }
rounds=$1
shift
state="$set_dir.rounds-state"
trap 'rm -rf "$state"' EXIT
ms() {  # command...: its time
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
replace() { env XDG_STATE_HOME="$state" "$1" /-c "$set_dir" foo --replace=foo; }
# The journal of the run before goes untimed.
fresh() { rm -rf "$state"; sync; }
perl_pi() { find "$set_dir" -type f -print0 | xargs -0 -P"$(nproc)" perl -pi -e "s/$1/$2/"; }
for ((round = 1; round <= rounds; ++round)); do
  fresh
  echo "round $round, load average $(cut -d' ' -f1 /proc/loadavg), untimed first: $(ms replace "$1") ms"
  for build in $(printf '%s\n' "$@" | shuf); do
    fresh
    echo "  $build $(ms replace "$build") ms"
  done
  fresh
  there=$(ms perl_pi foo BAR)
  sync
  echo "  perl $there ms, back $(ms perl_pi BAR foo) ms"
done
