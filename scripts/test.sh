#!/usr/bin/env bash
# Installs what is missing, builds maskpaint twice (a normal build and one with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both, then builds the
# fuzz targets with clang and gives each a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

./scripts/install-deps.sh

# The seams between the layers, read off the include lines (also a CTest test, with its own
# test of the check).
./scripts/check-layers.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMASKPAINT_SANITIZE=ON -DMASKPAINT_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 1800

# libFuzzer targets (clang): build them and give each a short run over the project's corpus.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMASKPAINT_FUZZ=ON -DMASKPAINT_BENCH=OFF -DMASKPAINT_WINDOW=OFF
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs" --timeout 600
