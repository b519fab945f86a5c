#!/usr/bin/env bash
# The layer check itself: it passes on this tree, passes on a small tree that keeps to the
# layers, and fails, naming the file and the rule, as soon as one forbidden include is added to
# that tree.
#
#   check_layers_test.sh SCRIPT SOURCE_DIR
set -uo pipefail

script=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! out=$("$script" "$source_dir" 2>&1); then
  bad "the tree itself breaks the layers:"
  echo "$out"
fi

# A tree with one file of each kind, every include allowed.
make_tree() {
  local t=$1
  mkdir -p "$t"/editor/frame "$t"/machine "$t"/host/core/input "$t"/host/window "$t"/host/runner "$t"/host/web "$t"/picture "$t"/tools/vel "$t"/bench "$t"/tests/editor
  printf '#pragma once\n' >"$t/editor/frame/startup.h"
  printf '#pragma once\n' >"$t/editor/inspect.h"
  printf '#pragma once\n' >"$t/machine/services.h"
  printf '#pragma once\n' >"$t/machine/ports.h"
  printf '#pragma once\n' >"$t/machine/machine.h"
  printf '#pragma once\n' >"$t/host/core/input/keys.h"
  printf '#include "editor/frame/startup.h"\n#include "machine/services.h"\n#include "machine/ports.h"\n#include <cstdint>\n' >"$t/editor/frame/startup.cpp"
  printf '#include "machine/machine.h"\n#include "machine/ports.h"\n' >"$t/machine/machine.cpp"
  printf '#include "host/core/input/keys.h"\n#include "machine/machine.h"\n' >"$t/host/core/input/keys.cpp"
  printf '#include <SDL.h>\n#include "editor/frame/startup.h"\n#include "editor/inspect.h"\n#include "host/core/input/keys.h"\n' >"$t/host/window/window_main.cpp"
  printf '#include <SDL.h>\n' >"$t/host/window/window_keys.h"
  printf 'find_package(SDL2 REQUIRED)\ntarget_link_libraries(maskpaint PRIVATE SDL2::SDL2)\n' >"$t/host/window/CMakeLists.txt"
  printf '#include "editor/frame/startup.h"\n#include "host/core/input/keys.h"\n' >"$t/host/runner/headless_main.cpp"
  printf 'add_subdirectory(window)\n' >"$t/host/CMakeLists.txt"
  printf '#pragma once\n' >"$t/picture/document.h"
  printf '#include "picture/document.h"\n#include "editor/inspect.h"\n#include "machine/machine.h"\n' >"$t/picture/model.cpp"
  printf '#include "picture/document.h"\n#include "host/core/input/keys.h"\n' >"$t/host/web/web_main.cpp"
  printf '#include "editor/inspect.h"\n#include "editor/frame/startup.h"\n#include "host/core/input/keys.h"\n' >"$t/tools/vel/model.cpp"
  printf '#include "editor/inspect.h"\n#include "machine/machine.h"\n' >"$t/bench/display_bench.cpp"
  printf '#include "editor/frame/keys.h"\n#include "machine/machine.h"\n' >"$t/tests/editor/keys_test.cpp"
  printf 'add_executable(vel vel_main.cpp)\n' >"$t/tools/CMakeLists.txt"
}

make_tree "$scratch/clean"
if ! out=$("$script" "$scratch/clean" 2>&1); then
  bad "a tree that keeps to the layers is refused:"
  echo "$out"
fi

# FILE | LINE added to it | the rule that must be named
cases=(
  'editor/frame/startup.cpp|#include "machine/machine.h"|rule 1'
  'editor/frame/startup.cpp|#include "host/core/input/keys.h"|rule 1'
  'editor/frame/startup.cpp|  #  include "tools/vel/model.h"|rule 1'
  'editor/frame/startup.cpp|#include "../../machine/machine.h"|rule 1'
  'machine/machine.cpp|#include "editor/frame/startup.h"|rule 2'
  'machine/machine.cpp|#include "host/core/input/keys.h"|rule 2'
  'host/core/input/keys.cpp|#include "editor/frame/startup.h"|rule 3'
  'tools/vel/model.cpp|#include "editor/document/image.h"|rule 4'
  'bench/display_bench.cpp|#include "editor/frame/state.h"|rule 4'
  'host/window/window_main.cpp|#include "editor/document/planes.h"|rule 4'
  'host/runner/headless_main.cpp|#include "editor/document/planes.h"|rule 4'
  'host/core/input/keys.cpp|#include <SDL.h>|rule 5'
  'host/runner/headless_main.cpp|#include <SDL.h>|rule 5'
  'editor/frame/startup.cpp|#include <SDL2/SDL_keyboard.h>|rule 5'
  'tests/editor/keys_test.cpp|#include "SDL.h"|rule 5'
  'host/core/new_window.h|#include <SDL.h>|rule 5'
  'host/window_main.cpp|#include <SDL.h>|rule 5'
  'tools/CMakeLists.txt|target_link_libraries(vel PRIVATE SDL2::SDL2)|rule 5'
  'host/CMakeLists.txt|find_package(SDL2 REQUIRED)|rule 5'
  'picture/model.cpp|#include "tools/vel/vel.h"|rule 6'
  'picture/model.cpp|#include "host/core/storage/files.h"|rule 6'
  'picture/model.cpp|#include "editor/document/image.h"|rule 4'
  'host/web/web_main.cpp|#include "tools/vel/model.h"|rule 6'
  'host/window/window_main.cpp|#include "tools/vel/vel.h"|rule 6'
  'host/core/input/keys.cpp|#include "tools/vel/vel.h"|rule 3'
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line rule <<<"$c"
  n=$((n + 1))
  t="$scratch/case$n"
  make_tree "$t"
  printf '%s\n' "$line" >>"$t/$file"
  out=$("$script" "$t" 2>&1)
  rc=$?
  if [[ $rc -ne 1 ]]; then
    bad "$file + '$line': exit $rc, expected 1"
  elif ! grep -q "^$file:[0-9]*: .*($rule)" <<<"$out"; then
    bad "$file + '$line': the report does not name $file and $rule:"
    echo "$out"
  fi
done

# The window host is a folder: any new file under host/window/ may include SDL.
t="$scratch/window"
make_tree "$t"
mkdir -p "$t/host/window/input"
printf '#include <SDL.h>\n' >"$t/host/window/input/pump.cpp"
if ! out=$("$script" "$t" 2>&1); then
  bad "a new window host file may include SDL:"
  echo "$out"
fi

if "$script" "$scratch/none" >/dev/null 2>&1; then
  bad "a directory that is no tree passes"
fi

if ((failures > 0)); then
  echo "$failures of $((n + 4)) checks failed"
  exit 1
fi
echo "all $((n + 4)) checks passed"
