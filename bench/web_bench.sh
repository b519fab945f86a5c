#!/usr/bin/env bash
# The page beside the native window, in one run: first the window's figures from
# bench/window_compare.sh (picture visible, idle CPU, f.3 to frame; no peer programs), then the
# page's from bench/web_bench.mjs (picture visible on a first and a return visit, .wasm and .js
# sizes raw and compressed, idle CPU of the tab, f.3 to frame) in headless chromium.
# Usage: bench/web_bench.sh [BUILD_DIR]   (default: build; the page from build-web/site)
# RUNS (default 5) and IDLE_S (default 10) are passed on to both.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f build-web/site/maskpaint.wasm ] || { echo "no build-web/site: run scripts/web.sh --build-only" >&2; exit 1; }
[ -d tests/web/node_modules/puppeteer-core ] || (cd tests/web && npm ci --no-audit --no-fund)
echo "== the window (bench/window_compare.sh)"
PEERS="" RUNS=${RUNS:-5} bench/window_compare.sh "$build"
echo "== the page (bench/web_bench.mjs)"
RUNS=${RUNS:-5} node bench/web_bench.mjs build-web/site
