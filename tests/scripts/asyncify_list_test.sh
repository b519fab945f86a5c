#!/usr/bin/env bash
# host/web/asyncify_list.py on a small module as wasm-dis prints it: what it lists is what
# Asyncify instruments in the page, so a function missing from the list breaks the page's
# sleep and one too many only costs bytes.
#   asyncify_list_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The host's idle hook sleeps; a mode handler (in the table, no parameters) reaches it; the
# dispatcher calls handlers through the table with that type, and the run's entry through
# emscripten's invoke_v; a call through the table with another type reaches nothing that sleeps;
# operator new calls its new handler with the handlers' type, but the runtime's indirect calls
# never reach the program's waits. Two functions share a name, as a class's two destructors do,
# and wasm-dis tells the second apart with .1: that one reaches the sleep (through a function with
# a comma in its name), the first does not.
cat > "$scratch/module.wat" <<'WAT'
(module
 (type $none_=>_none (func))
 (type $i32_=>_none (func (param i32)))
 (import "env" "page_wait" (func $page_wait (param f64)))
 (import "env" "invoke_v" (func $invoke_v (param i32)))
 (import "env" "invoke_vi" (func $invoke_vi (param i32 i32)))
 (table $0 4 4 funcref)
 (elem (i32.const 1) $editor::handler\28\29 $editor::other\28int\29 $host::leaf\28\29)
 (func $\28anonymous\20namespace\29::Page::idle\28pc98::IdleKind\29 (param $0 i32) (param $1 i32)
  (call $page_wait
   (f64.const -1)
  )
 )
 (func $editor::handler\28\29
  (call $\28anonymous\20namespace\29::Page::idle\28pc98::IdleKind\29
   (i32.const 0)
   (i32.const 0)
  )
 )
 (func $editor::dispatch\28\29
  (call_indirect (type $none_=>_none)
   (i32.const 1)
  )
 )
 (func $editor::draw\28int\29 (param $0 i32)
  (call_indirect (type $i32_=>_none)
   (local.get $0)
   (i32.const 2)
  )
 )
 (func $editor::other\28int\29 (param $0 i32)
  (nop)
 )
 (func $host::leaf\28\29
  (nop)
 )
 (func $operator\20new\28unsigned\20long\29 (param $0 i32) (result i32)
  (call_indirect (type $none_=>_none)
   (i32.const 3)
  )
  (i32.const 0)
 )
 (func $pc98::run_program\28\29
  (call $invoke_v
   (i32.const 1)
  )
 )
 (func $pc98::other_run\28\29
  (call $invoke_vi
   (i32.const 2)
   (i32.const 0)
  )
 )
 (func $pc98::Files::~Files\28\29 (param $0 i32)
  (nop)
 )
 (func $pc98::Files::~Files\28\29.1 (param $0 i32)
  (call $pc98::Files::flush\28int\2c\20bool\29
   (local.get $0)
   (i32.const 1)
  )
 )
 (func $pc98::Files::flush\28int\2c\20bool\29 (param $0 i32) (param $1 i32)
  (call $editor::handler\28\29)
 )
 (func $main (param $0 i32) (param $1 i32) (result i32)
  (call $editor::dispatch\28\29)
  (call $pc98::run_program\28\29)
  (i32.const 0)
 )
)
WAT

expected='(anonymous namespace)::Page::idle(pc98::IdleKind)
editor::dispatch()
editor::handler()
main
pc98::Files::flush(int, bool)
pc98::Files::~Files()*
pc98::run_program()'
python3 "$source_dir/host/web/asyncify_list.py" "$scratch/module.wat" page_wait '__asyncjs__*' \
  > "$scratch/list"
got=$(cat "$scratch/list")
if [ "$got" != "$expected" ]; then
  printf 'FAIL: the list is\n%s\nexpected\n%s\n' "$got" "$expected"
  exit 1
fi

# The list as the page's link hands it to Asyncify: emcc joins the lines with commas and reads
# '.', '#' and '?' as ' ', '&' and ','. Every name is found (binaryen warns of one it cannot
# find, as it did of NAME.1), and what is listed, and only that, is instrumented (its functions
# read Asyncify's state): both functions of the shared name.
if command -v wasm-as > /dev/null && command -v wasm-opt > /dev/null; then
  wasm-as "$scratch/module.wat" -g -o "$scratch/module.wasm" ||
    { echo "FAIL: wasm-as refused the module"; exit 1; }
  onlylist=$(paste -sd, "$scratch/list" | tr '.#?' ' &,')
  wasm-opt "$scratch/module.wasm" --asyncify --pass-arg=asyncify-imports@env.page_wait \
    "--pass-arg=asyncify-onlylist@$onlylist" -S -o "$scratch/out.wat" 2> "$scratch/err" ||
    { echo "FAIL: wasm-opt failed: $(cat "$scratch/err")"; exit 1; }
  if [ -s "$scratch/err" ]; then
    echo "FAIL: Asyncify said: $(cat "$scratch/err")"
    exit 1
  fi
  instrumented=$(awk '/^ \(func /{name = $2} /global.get \$__asyncify_state/ && name {print name; name = ""}' \
    "$scratch/out.wat" | grep -v '^\$asyncify_' | sort | tr '\n' ' ')
  want='$\28anonymous\20namespace\29::Page::idle\28pc98::IdleKind\29 $editor::dispatch\28\29 '\
'$editor::handler\28\29 $main $pc98::Files::flush\28int\2c\20bool\29 $pc98::Files::~Files\28\29 '\
'$pc98::Files::~Files\28\29.1 $pc98::run_program\28\29 '
  if [ "$instrumented" != "$want" ]; then
    printf 'FAIL: Asyncify instrumented\n%s\nexpected\n%s\n' "$instrumented" "$want"
    exit 1
  fi
fi

# A module where nothing calls a sleeping import: said, no list.
if python3 "$source_dir/host/web/asyncify_list.py" "$scratch/module.wat" emscripten_sleep \
  > "$scratch/out" 2> "$scratch/err"; then
  echo "FAIL: a list was made where nothing sleeps: $(cat "$scratch/out")"
  exit 1
fi
grep -q 'no function calls emscripten_sleep' "$scratch/err" ||
  { echo "FAIL: no word of what was missing: $(cat "$scratch/err")"; exit 1; }
echo "asyncify_list: ok"
