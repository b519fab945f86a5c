#!/usr/bin/env bash
# Shows that a change to the model or the hosts leaves what the program does as it was: runs
# one generated script of EVENTS input events (default 100,000: pointer moves, clicks, drags
# and keys, each worked off before the next; never the quit key) through the runner of two
# builds, each on its own copy of the sample picture, and compares graphics memory, the text
# screen, the rule counters and every file the program left in its directory.
# The script is the same for the same SEED (default 1).
# Usage: bench/same_behaviour.sh BUILD_BEFORE BUILD_AFTER
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bench/same_behaviour.sh BUILD_BEFORE BUILD_AFTER" >&2; exit 2; }
events=${EVENTS:-100000}
seed=${SEED:-1}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

awk -v n="$events" -v seed="$seed" -f bench/event_script.awk > "$work/script"

for side in before after; do
  build=$1
  [ "$side" = after ] && build=$2
  mkdir -p "$work/$side/dir"
  "$build/bin/make-sample" "$work/$side/dir/IMAGE.VEL" >/dev/null
  { cat "$work/script"
    echo "vram $work/$side/vram"
    echo "text $work/$side/text"
    echo "counters $work/$side/counters"
  } > "$work/$side/script"
  start=$(date +%s%N)
  status=0
  "$build/bin/maskpaint-headless" --dir "$work/$side/dir" --script "$work/$side/script" \
    > "$work/$side/console" 2> "$work/$side/errors" || status=$?
  echo "$side: exit status $status, $(( ($(date +%s%N) - start) / 1000000 )) ms"
  echo "$status" > "$work/$side/status"
done

same=1
for f in status vram text counters console; do
  if cmp -s "$work/before/$f" "$work/after/$f"; then
    echo "same: $f"
  else
    echo "DIFFERENT: $f"; same=0
  fi
done
if diff -r "$work/before/dir" "$work/after/dir" >/dev/null; then
  echo "same: the files in the directory ($(ls "$work/after/dir" | paste -sd' '))"
else
  echo "DIFFERENT: the files in the directory"; same=0
fi
echo "events: $events (seed $seed); counters: $(paste -sd' ' "$work/after/counters")"
[ "$same" = 1 ]
