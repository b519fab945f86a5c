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

# A linear congruential generator in awk, so the script does not depend on awk's rand().
awk -v n="$events" -v seed="$seed" -v out="$work" 'BEGIN {
  s = seed
  # F1..F10, the arrows, digits, letters but Q (the quit key), space, return, ESC.
  split("6200 6300 6400 6500 6600 6700 6800 6900 6A00 6B00 3A00 3B00 3C00 3D00 0131 0232 0333 " \
        "0434 0535 0636 0737 0838 0939 0A30 1E61 3062 2E63 2064 1265 2166 2267 2368 1769 246A " \
        "256B 266C 326D 316E 186F 1970 1372 1F73 1474 1675 2F76 1177 2D78 1579 2C7A 3920 1C0D 001B", keys, " ")
  nkeys = length(keys)
  print "run" > (out "/script")
  for (i = 0; i < n; ++i) {
    s = (s * 1103515245 + 12345) % 2147483648; r = int(s / 65536) % 100
    s = (s * 1103515245 + 12345) % 2147483648; x = int(s / 65536) % 1120
    s = (s * 1103515245 + 12345) % 2147483648; y = int(s / 65536) % 750
    if (r < 55) {
      print "move " x " " y > (out "/script")
    } else if (r < 70) {
      print "click " x " " y ((r % 2) ? " right" : "") > (out "/script")
    } else if (r < 80) {
      s = (s * 1103515245 + 12345) % 2147483648; x1 = x + int(s / 65536) % 200 - 100
      x1 = x1 < 0 ? 0 : (x1 > 1119 ? 1119 : x1)
      print "drag " x " " y " " x1 " " y > (out "/script")
    } else {
      s = (s * 1103515245 + 12345) % 2147483648; k = keys[1 + int(s / 65536) % nkeys]
      print "key " substr(k, 1, 2) " " substr(k, 3, 2) > (out "/script")
    }
    print "run" > (out "/script")
  }
}'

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
