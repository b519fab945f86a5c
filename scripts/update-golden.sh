#!/usr/bin/env bash
# Rewrites the golden sessions' references (tests/sessions/) from this tree's runs:
#   scripts/update-golden.sh [SESSION...]     (default: every session)
# Builds what the sessions need in build/, runs each session with MASKPAINT_UPDATE_GOLDEN=1 and
# lists the references that changed. Look at every changed shot before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."

filter='Sessions/GoldenSession.*'
if [ $# -gt 0 ]; then
  filter=''
  for name in "$@"; do
    if [ ! -f "tests/sessions/$name.txt" ]; then
      echo "update-golden: no session tests/sessions/$name.txt" >&2
      exit 2
    fi
    filter="$filter${filter:+:}Sessions/GoldenSession.*/${name//[^A-Za-z0-9]/_}"
  done
fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "${JOBS:-4}" --target maskpaint-headless make-sample e2e_golden_sessions_test

MASKPAINT_UPDATE_GOLDEN=1 build/tests/e2e_golden_sessions_test --gtest_filter="$filter"
git status --short -- tests/sessions
