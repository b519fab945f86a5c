#!/usr/bin/env bash
# How the runner's speed and memory grow with the length of its script: generated scripts of
# 1,000, 10,000 and 100,000 input events (bench/event_script.awk) through maskpaint-headless,
# each on a fresh copy of the sample picture. Prints events per second (wall clock) and the
# peak resident set (VmHWM, from GNU time) for each length; both should stay flat. The random
# keys save and export now and then, and every save waits for the disk twice: the picture
# directory is made under /dev/shm when there is one (BENCH_TMP overrides), and the CPU time
# (user + system) is shown beside the wall clock.
# Usage: bench/script_growth.sh [BUILD_DIR]   (default: build); LENGTHS overrides the lengths.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/maskpaint-headless" ] && [ -x "$build/bin/make-sample" ] ||
  { echo "build maskpaint-headless and make-sample first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
tmp=${BENCH_TMP:-}
[ -z "$tmp" ] && [ -d /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d ${tmp:+-p "$tmp"})
trap 'rm -rf "$work"' EXIT
echo "| events | wall time | events/s | CPU time | events per CPU second | peak RSS |"
echo "|---|---|---|---|---|---|"
for n in ${LENGTHS:-1000 10000 100000}; do
  awk -v n="$n" -v seed=1 -f bench/event_script.awk > "$work/script"
  rm -rf "$work/dir" && mkdir "$work/dir"
  "$build/bin/make-sample" "$work/dir/IMAGE.VEL" >/dev/null
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/bin/maskpaint-headless" --dir "$work/dir" \
    --script "$work/script" > /dev/null 2>&1 || true # 64: the script ended first, as meant
  read -r seconds user sys kib < <(tail -n1 "$work/time") # after any "Command exited" line
  awk -v n="$n" -v s="$seconds" -v c="$(awk -v u="$user" -v y="$sys" 'BEGIN { print u + y }')" -v k="$kib" \
    'BEGIN { printf "| %d | %.2f s | %.0f | %.2f s | %.0f | %.1f MiB |\n", n, s, (s > 0 ? n / s : 0), c, (c > 0 ? n / c : 0), k / 1024 }'
done
