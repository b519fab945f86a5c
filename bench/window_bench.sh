#!/usr/bin/env bash
# Measures the window host under a virtual X server (Xvfb):
#   - time from start to the first frame shown, as the window itself reports it
#     (MASKPAINT_REPORT_FIRST_FRAME, counted from main) and as seen from outside (from the
#     launch until that report appears, to within 10 ms);
#   - CPU used by the idle editor over 10 seconds, as a share of one core.
# Usage: bench/window_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin/maskpaint"
[ -x "$bin" ] || { echo "no $bin: build the maskpaint target first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A picture to edit.
if [ -x "$build/bin/make-sample" ]; then
  "$build/bin/make-sample" "$work/IMAGE.VEL" >/dev/null
else
  head -c 288048 /dev/zero | { printf 'QUIL0000'; cat; } > "$work/IMAGE.VEL"
  # 16 grey palette triples after the magic.
  printf "$(for i in $(seq 0 15); do printf '\\x%02x\\x%02x\\x%02x' "$i" "$i" "$i"; done)" |
    dd of="$work/IMAGE.VEL" bs=1 seek=8 conv=notrunc status=none
fi

# Xvfb picks a free display and tells us its number.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

start_ns=$(date +%s%N)
MASKPAINT_REPORT_FIRST_FRAME=1 "$bin" --dir "$work" --no-state > "$work/out" 2> "$work/err" &
app_pid=$!
for _ in $(seq 1000); do grep -q 'first frame' "$work/err" && break; sleep 0.01; done
seen_ns=$(date +%s%N)
first=$(sed -n 's/.*first frame after \([0-9.]*\) ms.*/\1/p' "$work/err")
echo "first frame, reported by the window (from main):  ${first:-?} ms"
echo "first frame, seen from outside (from the launch): $(( (seen_ns - start_ns) / 1000000 )) ms"
xdotool search --class '^maskpaint$' > /dev/null || { echo "no window" >&2; exit 1; }

sleep 1 # let start-up finish
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
t0=$(ticks); s0=$(date +%s%N)
sleep 10
t1=$(ticks); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((s1 - s0)) \
  'BEGIN { printf "idle CPU over %.1f s: %.2f %% of one core (%d ticks)\n", ns / 1e9, 100 * t / hz / (ns / 1e9), t }'
