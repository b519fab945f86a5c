#!/usr/bin/env bash
# Installs what is missing, builds maskpaint twice (in Release, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test in both, builds the page and checks it in
# headless chromium, makes the Debian package from the Release build, then builds the fuzz
# targets with clang and gives each a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/install-deps.sh

# The tests' scratch directories go on a memory file system where the machine has one with
# room: the fault and power-cut tests save hundreds of times, each save synced to the disk as
# the program asks, and on a disk they spent more time waiting for the syncs than running.
# Nothing else differs: the same calls, the same files, the same checks.
test_tmp=${TMPDIR:-/tmp}
scratch=""
fuzz_build=""
trap '[ -z "$fuzz_build" ] || kill -- "-$fuzz_build" 2>/dev/null || true
      [ -z "$scratch" ] || rm -rf "$scratch"' EXIT
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((2 * 1024 * 1024)) ]; then
  scratch=$(mktemp -d /dev/shm/maskpaint-tests.XXXXXX)
  test_tmp=$scratch
fi

# Every build here is made by Ninja: it starts a target's compiles while the libraries it links
# are still compiling, where Make waits for them, and the sanitizer build from nothing took 92 s
# on two cores against Make's 117. A tree configured by another generator is made afresh.
made_by_ninja_or_gone() {
  if [ -f "$1/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}
configure() {
  made_by_ninja_or_gone "$1"
  cmake -G Ninja -S . -B "$1" "${@:2}"
}

# The seams between the layers, read off the include lines (also a CTest test, with its own
# test of the check).
./scripts/check-layers.sh

# One optimised build serves the tests, the benchmarks and the package: Release, the build
# type the benchmarks' second column is read in and the package ships (GCC's -O3 warns of
# things -O2 does not, and warnings are errors). Its own directory, so that scripts/paint.sh's
# build/ keeps its build type.
configure build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$jobs"
TMPDIR=$test_tmp ctest --test-dir build-release --output-on-failure -j "$jobs" --timeout 900

# The fuzz targets' build (clang) needs nothing of what comes before it. It runs from here on
# in the background at the lowest priority, so that it takes the cores' time the steps in
# front leave idle (the page's browser tests use a quarter of two cores) and no more; the fuzz
# runs at the end wait for it. Line tables are all a fuzzer's report reads.
# It runs in a session of its own, so that a failure in front stops all of it; where the
# kernel schedules each session as a group, the group's weight is set too, as the nice value
# alone would then still give the build half of the cores.
made_by_ninja_or_gone build-fuzz
mkdir -p build-fuzz
setsid -w nice -n 19 bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null
  CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    -DMASKPAINT_FUZZ=ON -DMASKPAINT_BENCH=OFF \
    -DMASKPAINT_WINDOW=OFF && cmake --build build-fuzz -j "$1" --target fuzzers' \
  fuzz-build "$jobs" >build-fuzz/build.log 2>&1 &
fuzz_build=$!

# The page: built with emscripten, then driven in headless chromium (puppeteer-core from npm,
# pinned by the lock file) and compared with the runner and vel on the same input.
MASKPAINT_GLYPHS=build-release/bin/maskpaint-glyphs ./scripts/web.sh --build-only
(cd tests/web && npm ci --no-audit --no-fund)
TMPDIR=$test_tmp MASKPAINT_BIN_DIR="$PWD/build-release/bin" MASKPAINT_SITE="$PWD/build-web/site" \
  node --test tests/web/page.test.mjs

# The Debian package, made from the Release build (scripts/package.sh), then checked: its
# desktop entry, metainfo and file type validated, the installed vel and maskpaint-headless
# run from a scratch root, and a picture dropped on the installed window.
deb=$(./scripts/package.sh build-release | tail -n 1)
./scripts/check-package.sh "$deb" build-release/tests/e2e_window_test

# The sanitizer build with clang: the same checks as GCC's, and it compiles this tree in two
# thirds of GCC's time (the GCC warnings are the Release build's).
CC=clang CXX=clang++ configure build-asan -DCMAKE_BUILD_TYPE=Debug -DMASKPAINT_SANITIZE=ON \
  -DMASKPAINT_BENCH=OFF
cmake --build build-asan -j "$jobs"
TMPDIR=$test_tmp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 1800

# libFuzzer targets (clang), built in the background above: each gets a short run over the
# project's corpus.
if ! wait "$fuzz_build"; then
  tail -n 60 build-fuzz/build.log
  echo "test.sh: the fuzz targets did not build (build-fuzz/build.log)" >&2
  exit 1
fi
fuzz_build=""
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs" --timeout 600
