#!/usr/bin/env bash
# The window host beside two pixel editors a user might pick instead, Debian's mtpaint and
# grafx2, in one run under one virtual X server (Xvfb 1280 x 1024 x 24). All three open the
# same picture (the sample, as PNG for the others). The programs take turns, round-robin, RUNS
# times (default 7), and every figure is the median of the runs:
#   - picture visible: from the launch until a window of the process shows the picture's three
#     commonest colours (a small X client reads the window back every millisecond);
#   - peak memory (VmHWM) and threads (the most seen during the run);
#   - idle CPU over IDLE_S seconds (default 10), from the scheduler's account of every thread,
#     and the wake-ups in that time (the threads' context switches);
#   - CPU while dragging a stroke: the left button held and 4,800 pointer moves, one a
#     millisecond;
#   - for maskpaint also the time from an input to the frame that shows it: f.3 (view toggle,
#     a full redraw) and a pointer move (the mouse driver's arrow), 20 of each a run;
#   - for maskpaint, what drew its frames (renderer or window surface), as it reports it;
#   - the load average at the start and at the end, since other work on the machine moves
#     every figure.
# The floor takes its turn too: bench/window_floor.c, the least an SDL2 program does to show the
# same picture's colours in a window of the same size through its window surface, with the
# settings the window makes; the window's start-up and memory are put beside it (left out
# when SDL2's development files are missing, or FLOOR=0).
# BEFORE=OTHER_BUILD_DIR adds that build's window as "before", started as maskpaint is, so that
# a change is read beside the floor and the window without it in one run.
# The peers are installed with apt-get when missing and this runs as root (they are no
# dependency of the project). PEERS chooses them (default "mtpaint grafx2").
# Usage: bench/window_compare.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-7}
idle_s=${IDLE_S:-10}
peers=${PEERS-mtpaint grafx2}
bin="$build/bin/maskpaint"
[ -x "$bin" ] || { echo "no $bin: build the maskpaint target first" >&2; exit 1; }
before_bin=
if [ -n "${BEFORE:-}" ]; then
  before_bin="$BEFORE/bin/maskpaint"
  [ -x "$before_bin" ] || { echo "no $before_bin: build the maskpaint target there first" >&2; exit 1; }
fi
[ -x "$build/bin/make-sample" ] && [ -x "$build/bin/vel" ] ||
  { echo "build make-sample and vel first" >&2; exit 1; }

missing=()
for p in $peers; do command -v "$p" >/dev/null || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    echo "could not install ${missing[*]}" >&2
fi
for tool in Xvfb c++; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
xtst=$(ls /usr/lib/x86_64-linux-gnu/libXtst.so* /usr/lib/libXtst.so* 2>/dev/null | head -n1 || true)
[ -n "$xtst" ] || { echo "libXtst is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -std=c++17 -O2 -o "$work/probe" bench/window_probe.cpp -lX11 -lXext "$xtst" -lpng
probe="$work/probe"
floor=
if [ "${FLOOR:-1}" != 0 ]; then
  # shellcheck disable=SC2046 # the flags are words
  if cc -std=c11 -O2 -o "$work/floor" bench/window_floor.c $(pkg-config --cflags --libs sdl2 2>/dev/null); then
    floor="$work/floor"
  else
    echo "the floor program did not build (SDL2's development files?): left out" >&2
  fi
fi

Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/mp"
"$build/bin/make-sample" "$work/mp/IMAGE.VEL" >/dev/null
"$build/bin/vel" export "$work/mp/IMAGE.VEL" "$work/picture.png" >/dev/null
read -r -a colours < <("$probe" colours "$work/picture.png")

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
# Nanoseconds overflow a 32-bit integer after 2.1 s, and mawk's printf "%d" stops there: the
# sum is printed as a whole float (exact to 2^53 ns).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches:/ { s += $2 } END { printf "%.0f\n", s }'; }
# Records the idle CPU and the wake-ups of process $1 (program $2).
idle_cpu() {
  local c0 c1 t0 t1 w0 w1
  c0=$(cpu_ns "$1"); w0=$(switches "$1"); t0=$(date +%s%N)
  sleep "$idle_s"
  c1=$(cpu_ns "$1"); w1=$(switches "$1"); t1=$(date +%s%N)
  record "$2" idle "$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / t }')"
  record "$2" wakeups $((w1 - w0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else print v[int((NR + 1) / 2)] }'; }
record() { echo "$3" >> "$work/$1.$2"; } # program, figure, value
# grafx2 answers SIGTERM by saving a backup and carrying on: after 2 s it gets SIGKILL.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# One run of one program: launch, wait for the picture, measure, end it.
run_one() {
  local prog=$1 start pid shown win max_threads
  start=$(date +%s%N)
  case $prog in
    maskpaint)
      MASKPAINT_REPORT_FIRST_FRAME=1 "$bin" --dir "$work/mp" --no-state > /dev/null 2> "$work/mp.err" &
      ;;
    floor)
      "$floor" "${colours[@]}" > /dev/null 2>&1 &
      ;;
    before)
      "$before_bin" --dir "$work/mp" --no-state > /dev/null 2>&1 &
      ;;
    *)
      # A fresh home for every run: without a configuration directory grafx2 keeps its
      # settings and crash backups beside its executable, and a backup left by the last run
      # would greet the next one with a recovery message over the picture.
      rm -rf "$work/home"
      mkdir -p "$work/home/.config"
      HOME="$work/home" "$prog" "$work/picture.png" > /dev/null 2>&1 &
      ;;
  esac
  pid=$!
  pids+=($pid)
  if ! read -r shown win < <("$probe" wait "$pid" "$start" 20000 "${colours[@]}"); then
    echo "$prog showed no picture within 20 s" >&2
    stop "$pid"
    return
  fi
  record "$prog" shown "$shown"
  max_threads=$(threads "$pid")
  sleep 1 # start-up finished
  idle_cpu "$pid" "$prog"
  [ "$(threads "$pid")" -gt "$max_threads" ] && max_threads=$(threads "$pid")
  if [ "$prog" = maskpaint ] || [ "$prog" = before ]; then
    [ "$prog" = maskpaint ] &&
      sed -n 's/.*first frame after [0-9.]* ms (\(.*\))$/\1/p' "$work/mp.err" > "$work/renderer"
    "$probe" key "$win" F3 20 100 100 >> "$work/$prog.key"
    "$probe" motion "$win" 20 500 300 >> "$work/$prog.move"
    record "$prog" drag "$("$probe" drag "$win" "$pid" 4800 200 200 400)"
  else
    # Inside the canvas: the middle of the window.
    local geometry
    geometry=$(xwininfo -id "$win" 2>/dev/null | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print int(w / 2 - 200), int(h / 2)}' || true)
    read -r gx gy <<< "${geometry:-200 200}"
    record "$prog" drag "$("$probe" drag "$win" "$pid" 4800 "$gx" "$gy" 400)"
  fi
  [ "$(threads "$pid")" -gt "$max_threads" ] && max_threads=$(threads "$pid")
  record "$prog" threads "$max_threads"
  record "$prog" peak "$(awk -v k="$(peak_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')"
  stop "$pid"
  sleep 0.5
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
programs=(maskpaint)
[ -n "$floor" ] && programs+=(floor)
[ -n "$before_bin" ] && programs+=(before)
for p in $peers; do
  if command -v "$p" >/dev/null; then programs+=("$p"); else echo "$p is not installed: left out" >&2; fi
done
for ((r = 0; r < runs; ++r)); do
  for ((i = 0; i < ${#programs[@]}; ++i)); do
    run_one "${programs[(i + r) % ${#programs[@]}]}"
  done
done

fig() { [ -f "$work/$1.$2" ] && median < "$work/$1.$2" || echo "?"; }
version() {
  case $1 in
    maskpaint) git describe --always --dirty 2>/dev/null || echo "?" ;;
    before) echo "($BEFORE)" ;;
    floor) echo "SDL $(pkg-config --modversion sdl2 2>/dev/null || echo '?')" ;;
    *) dpkg-query -W -f '${Version}' "$1" 2>/dev/null || echo "?" ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "x%.2f", a / b; else print "-" }'; }

echo "Xvfb 1280x1024x24, $runs runs round-robin, medians; maskpaint drew with: $(sort -u "$work/renderer" 2>/dev/null | paste -sd';' || echo '?')"
echo "load average (1, 5, 15 min) at the start: $load_before; at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
header="| figure |"
rule="|---|"
for p in "${programs[@]}"; do header+=" $p $(version "$p") |"; rule+="---|"; done
for p in "${programs[@]:1}"; do header+=" maskpaint / $p |"; rule+="---|"; done
echo "$header"
echo "$rule"
for f in shown:"picture visible from exec (ms)" peak:"peak RSS (MiB)" threads:threads \
         idle:"idle CPU over $idle_s s (% of a core)" wakeups:"wake-ups in those $idle_s s" drag:"CPU while dragging (% of a core)"; do
  key=${f%%:*}
  line="| ${f#*:} |"
  for p in "${programs[@]}"; do line+=" $(fig "$p" "$key") |"; done
  for p in "${programs[@]:1}"; do line+=" $(ratio "$(fig maskpaint "$key")" "$(fig "$p" "$key")") |"; done
  echo "$line"
done
stats() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "no samples"; exit }
  printf "median %.1f ms, p90 %.1f ms, max %.1f ms (%d samples)", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], v[NR], NR }'; }
echo
if [ -n "$floor" ]; then
  for p in maskpaint ${before_bin:+before}; do
    echo "$p beside the floor: picture visible $(ratio "$(fig $p shown)" "$(fig floor shown)") its time, peak RSS $(awk -v a="$(fig $p peak)" -v b="$(fig floor peak)" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%+.1f MiB (x%.2f)", a - b, a / b; else print "?" }') its memory"
  done
fi
echo "maskpaint f.3 (full redraw) to frame: $(stats < "$work/maskpaint.key")"
echo "maskpaint pointer move to frame: $(stats < "$work/maskpaint.move")"
