#!/usr/bin/env bash
# Runs the benchmark suite and prints the table of figures (Markdown) with the lines on how the
# cost grows, and the machine the figures were taken on.
# Usage: bench/bench_table.sh [BUILD_DIR] [extra benchmark options]   (default: build)
#   MIN_TIME (default 0.5 s per benchmark) and REPS (default 3; the median is shown) tune it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bin="$build/bin/maskpaint-bench"
[ -x "$bin" ] || { echo "no $bin: build the maskpaint-bench target first" >&2; exit 1; }
py=/usr/bin/python3
[ -x "$py" ] || py=python3
out=$(mktemp)
trap 'rm -f "$out" "$out.log"' EXIT
reps=${REPS:-3}
aggregates=()
[ "$reps" -gt 1 ] && aggregates=(--benchmark_report_aggregates_only=true)
"$bin" --benchmark_min_time="${MIN_TIME:-0.5}" --benchmark_repetitions="$reps" "${aggregates[@]}" \
  --benchmark_out="$out" --benchmark_out_format=json "$@" > /dev/null 2> "$out.log" || { cat "$out.log" >&2; exit 1; }

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores;" \
  "build type $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt");" \
  "$(date -u +%Y-%m-%d)"
echo
"$py" - "$out" <<'EOF'
import json, sys, re

data = json.load(open(sys.argv[1]))
runs = {}
with_aggregates = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
for b in data["benchmarks"]:
    if with_aggregates and b.get("aggregate_name") != "median":
        continue
    if not with_aggregates and b.get("run_type") != "iteration":
        continue
    name = b["run_name"].replace("/manual_time", "")
    runs[name] = b

def ms(b):
    t = b["real_time"]
    unit = b["time_unit"]
    return t * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]

def fmt_ms(v):
    return f"{v * 1000:.2f} µs" if v < 0.1 else f"{v:.2f} ms"

names = {
    "redraw": "full redraw",
    "scroll": "scroll one unit",
    "span": "one-pixel span",
    "stroke_whole": "stroke, whole-picture view",
    "stroke_zoom": "stroke, zoom view",
    "take": "take a snapshot",
    "restore": "restore a snapshot",
    "snapshot_key": "snapshot key (take + list)",
    "restore_key": "restore key (restore + redraw)",
    "preview": "preview",
    "image_write": "write IMAGE.VEL",
    "image_read": "read IMAGE.VEL",
    "bmp_export": "BMP export",
    "compose": "compose one screen (RGBA)",
    "rewind_record": "rewind: record a step",
    "rewind_back": "rewind: one step back",
    "rewind_forward": "rewind: one step forward",
}
steps = {"0": "key f·1", "1": "stroke", "2": "f·3", "3": "snapshot", "4": "restore"}
views = {"1": "whole-picture view", "2": "zoom view"}
sources = {"0": "composite", "1": "layer 0 over backdrop", "2": "layer 1"}
dirs = {"0": "right", "1": "left", "2": "down", "3": "up"}

def describe(name):
    parts = name.split("/")
    base = names.get(parts[0], parts[0])
    args = dict(p.split(":") for p in parts[1:] if ":" in p)
    extra = []
    if "view" in args:
        extra.append(views[args["view"]])
    if "source" in args:
        extra.append(sources[args["source"]])
    if "direction" in args:
        extra.append(dirs[args["direction"]])
    if "length" in args:
        extra.append(f"{args['length']} points")
    if "filled" in args:
        extra.append(f"{args['filled']} slots filled")
    if "step" in args:
        extra.append(steps[args["step"]])
    if "painted" in args:
        extra.append("painted picture" if args["painted"] == "1" else "sample")
    if "cursor" in args:
        extra.append("with cursor" if args["cursor"] == "1" else "no cursor")
    return base + (" (" + ", ".join(extra) + ")" if extra else "")

print("| Operation | Time | Baseline | Baseline time | Ratio | Share of 4.17 ms |")
print("|---|---|---|---|---|---|")
for name, b in runs.items():
    ratios = [(k[2:], v) for k, v in b.items() if k.startswith("x_")]
    if not ratios:
        continue
    t = ms(b)
    base_ms = b.get("base_us", 0) / 1000
    cells = "; ".join(f"{k} x{v:.1f}" for k, v in ratios)
    first = ratios[0][0]
    print(f"| {describe(name)} | {fmt_ms(t)} | {first} | {fmt_ms(base_ms)} | {cells} | "
          f"{b.get('of_budget', 0):.2f} |")

print()
def series(prefix, key):
    out = []
    for name, b in runs.items():
        if name.startswith(prefix + "/"):
            m = re.search(key + r":(\d+)", name)
            if m:
                out.append((int(m.group(1)), ms(b), b))
    return sorted(out)

for fam, label in (("stroke_whole", "whole-picture view"), ("stroke_zoom", "zoom view")):
    s = series(fam, "length")
    if s:
        per = [b.get("us_per_point", 0) for _, _, b in s]
        print(f"- Stroke cost against length, {label}: " +
              ", ".join(f"{n} points {fmt_ms(t)}" for n, t, _ in s) +
              f"; {min(per):.3f}..{max(per):.3f} µs per point, so linear in the length.")
r = {(n.split('/')[1], n.split('/')[2]): ms(b) for n, b in runs.items() if n.startswith("redraw/")}
if r:
    line = []
    for src in ("0", "1", "2"):
        w = r.get(("view:1", f"source:{src}"))
        z = r.get(("view:2", f"source:{src}"))
        if w and z:
            line.append(f"{sources[src]}: whole {fmt_ms(w)}, zoom {fmt_ms(z)} (zoom x{z / w:.2f})")
    print("- Redraw cost against view: " + "; ".join(line) + ".")
s = series("take", "filled")
if s:
    ts = [t for _, t, _ in s]
    print("- Snapshot cost against slots filled: " +
          ", ".join(f"{n}: {fmt_ms(t)}" for n, t, _ in s) +
          f"; spread {100 * (max(ts) - min(ts)) / min(ts):.0f} %, so flat.")
EOF
