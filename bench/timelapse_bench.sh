#!/usr/bin/env bash
# vel timelapse against the session it films: a recording as the window writes it (a pass
# between the pointer's steps; strokes, colour keys and a save), ROUNDS times over, on the
# sample picture. The session's own length is its main-loop passes at the window's 60 a second
# (the least it can have taken: a window waiting for input makes no passes), and the figure is
# that length over vel's wall time. The peak resident set (GNU time) should not grow with the
# rounds: the frames are streamed to the GIF.
# Usage: bench/timelapse_bench.sh [BUILD_DIR]   (default: build); ROUNDS overrides "1 10".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/vel" ] && [ -x "$build/bin/make-sample" ] ||
  { echo "build vel and make-sample first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
tmp=${BENCH_TMP:-}
[ -z "$tmp" ] && [ -d /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d ${tmp:+-p "$tmp"})
trap 'rm -rf "$work"' EXIT
mkdir "$work/start"
"$build/bin/make-sample" "$work/start/IMAGE.VEL" >/dev/null

# One round: eight strokes of 120 steps in turning colours, each stroke's steps a pass apart.
recording() {
  awk -v rounds="$1" 'BEGIN {
    print "# maskpaint session, replayed by maskpaint-headless --script"; print "rewind-on"
    for (r = 0; r < rounds; r++) {
      for (k = 0; k < 8; k++) {
        x0 = 200 + 60 * k; y0 = 120 + 40 * ((k + r) % 6); x1 = x0 + 300; y1 = 600 - 30 * k
        printf "run 20\nkey %02x 00\nrun 3\nmove %d %d\ndown left\n", 98 + k % 8, x0, y0
        for (i = 1; i <= 120; i++) {
          printf "run 1\nmove %d %d\n", x0 + (x1 - x0) * i / 120, y0 + (y1 - y0) * i / 120
        }
        print "run 1"; print "up left"
      }
      print "run 40"; print "key 6b 00"; print "run 60"
    }
  }'
}

echo "| rounds | session (passes / 60) | view | speed | GIF | wall time | session / wall | peak RSS |"
echo "|---|---|---|---|---|---|---|---|"
for rounds in ${ROUNDS:-1 10}; do
  recording "$rounds" > "$work/session.txt"
  passes=$(awk '$1 == "run" { n += $2 } END { print n }' "$work/session.txt")
  session=$(awk -v p="$passes" 'BEGIN { printf "%.1f", p / 60 }')
  for setting in "screen 1" "screen 10" "picture 1" "picture 10"; do
    read -r view speed <<< "$setting"
    /usr/bin/time -f "%e %M" -o "$work/time" "$build/bin/vel" timelapse --dir "$work/start" \
      --script "$work/session.txt" -o "$work/out.gif" --force --view "$view" --speed "$speed"
    read -r seconds kib < <(tail -n1 "$work/time")
    size=$(stat -c %s "$work/out.gif")
    awk -v r="$rounds" -v s="$session" -v v="$view" -v x="$speed" -v b="$size" -v w="$seconds" -v k="$kib" \
      'BEGIN { printf "| %d | %.1f s | %s | %s | %.2f MB | %.2f s | %.0fx | %.1f MiB |\n", r, s, v, x, b / 1e6, w, (w > 0 ? s / w : 0), k / 1024 }'
  done
done
