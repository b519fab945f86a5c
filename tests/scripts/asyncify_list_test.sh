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
# never reach the program's waits.
cat > "$scratch/module.wat" <<'WAT'
(module
 (type $none_=>_none (func))
 (type $i32_=>_none (func (param i32)))
 (import "env" "page_wait" (func $page_wait (param f64)))
 (import "env" "invoke_v" (func $invoke_v (param i32)))
 (import "env" "invoke_vi" (func $invoke_vi (param i32 i32)))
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
pc98::run_program()'
got=$(python3 "$source_dir/host/web/asyncify_list.py" "$scratch/module.wat" page_wait '__asyncjs__*')
if [ "$got" != "$expected" ]; then
  printf 'FAIL: the list is\n%s\nexpected\n%s\n' "$got" "$expected"
  exit 1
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
