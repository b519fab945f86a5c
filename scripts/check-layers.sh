#!/usr/bin/env bash
# The layer check: the seams between the parts of maskpaint, read off the #include lines of the
# tree, so that a change that reaches across one fails the test command instead of waiting for a
# reviewer to notice.
#
#   scripts/check-layers.sh [ROOT]      (ROOT: the tree to check; default: this checkout)
#
# The rules:
#   1. editor/ is the DOS program. It includes only editor/ headers, the machine's service calls
#      (machine/services.h) and the hardware numbers (machine/ports.h); nothing of the model,
#      the hosts or the tools.
#   2. machine/ is the model of the PC-9801. It includes only machine/ headers: never editor/,
#      host/ or tools/.
#   3. host/core/ is what every host shares. It drives the machine and never includes editor/:
#      the program's one entry point is called by the host programs themselves.
#   4. The tools, benchmarks and host programs (tools/, bench/, host/ outside host/core/) reach
#      the editor's records only through its declared back door, editor/inspect.h, and otherwise
#      include only the editor's entry point (editor/frame/startup.h) and the table of its
#      records (editor/frame/records.h), which hosts keep beside the machine's state to rewind
#      it. The window reads where the picture lies through the back door, for its title's
#      changed mark.
#   5. SDL is the window host's alone: only files under host/window/ include an SDL header, and
#      only host/window/CMakeLists.txt names the SDL2 package. (bench/window_floor.c, the bare
#      SDL program the window is measured against, is C built by its script, no part of it.)
#   6. picture/ (the IMAGE.VEL document, the codecs, the conversions) lies below the hosts and the
#      tools: it never includes host/, tools/, tests/ or bench/, and reaches the editor as the
#      tools do (rule 4). No host includes tools/: what a host shares with the tools is in
#      picture/ or host/core/.
#
# Prints one line per include that breaks a rule (FILE:LINE: what and which rule) and exits 1
# when there is any; exits 0 with a one-line summary otherwise; exits 2 when ROOT is no tree.
set -uo pipefail

root=${1:-"$(dirname "$0")/.."}
if [[ ! -d "$root/editor" || ! -d "$root/machine" ]]; then
  echo "check-layers: $root: no editor/ and machine/ here" >&2
  exit 2
fi
cd "$root" || exit 2

# The window host: the SDL2 window program and the files only it builds, all in one folder.
WINDOW_HOST='^host/window/'

# The editor's back door, its entry point and its declared records, the only editor headers
# tools, benchmarks and host programs include.
EDITOR_FOR_TOOLS='^editor/(inspect\.h|frame/startup\.h|frame/records\.h)$'

failures=0
checked=0

fail() {
  echo "$1"
  failures=$((failures + 1))
}

# Every quoted include of the C++ files below DIR, as FILE<TAB>LINE<TAB>HEADER.
quoted_includes() {
  local dir=$1
  [[ -d "$dir" ]] || return 0
  find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 -r grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    sed -E 's/^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1\t\2\t\3/'
}

# A header named relative to the including file's directory, as the editor's tests do with
# their session helper, is looked up there first.
resolve() {
  local file=$1 header=$2
  local beside
  beside="$(dirname "$file")/$header"
  if [[ -f "$beside" ]]; then
    realpath -m --relative-to=. "$beside"
  else
    echo "$header"
  fi
}

# rule DIR SCOPE ALLOWED MESSAGE [SKIP]: an include below DIR whose header matches the regular
# expression SCOPE breaks the rule unless it also matches ALLOWED; files matching SKIP are
# another rule's.
rule() {
  local dir=$1 scope=$2 allowed=$3 message=$4 skip=${5:-}
  local file line header h
  while IFS=$'\t' read -r file line header; do
    [[ -n "$file" ]] || continue
    if [[ -n "$skip" && "$file" =~ $skip ]]; then
      continue
    fi
    checked=$((checked + 1))
    h=$(resolve "$file" "$header")
    if [[ "$h" =~ $scope && ! "$h" =~ $allowed ]]; then
      fail "$file:$line: includes \"$header\": $message"
    fi
  done < <(quoted_includes "$dir")
}

rule editor '' '^(editor/|machine/(services|ports)\.h$)' \
  'editor/ includes only editor/ headers, machine/services.h and machine/ports.h (rule 1)'
rule machine '' '^machine/' 'machine/ includes only machine/ headers (rule 2)'
rule host/core '^(editor|tools|tests|bench)/' '^$' \
  'host/core/ never includes the editor, tools or tests (rule 3)'
for dir in tools bench host picture; do
  rule "$dir" '^editor/' "$EDITOR_FOR_TOOLS" \
    'tools, benchmarks and host programs reach the editor only through editor/inspect.h, editor/frame/startup.h and editor/frame/records.h (rule 4)' \
    '^host/core/'
done
rule picture '^(host|tools|tests|bench)/' '^$' \
  'picture/ never includes the hosts, tools, tests or benchmarks (rule 6)'
rule host '^tools/' '^$' 'host/ never includes tools/ (rule 6)' '^host/core/'

# SDL: any include of an SDL header, quoted or angled, anywhere in the tree's C++ files.
while IFS=: read -r file line _; do
  [[ -n "$file" ]] || continue
  rel=${file#./}
  if [[ ! "$rel" =~ $WINDOW_HOST ]]; then
    fail "$rel:$line: includes an SDL header: SDL is the window host's alone, under host/window/ (rule 5)"
  fi
done < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 -r grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]SDL2?[/_.A-Za-z0-9]*[>"]')

while IFS=: read -r file line _; do
  [[ -n "$file" ]] || continue
  rel=${file#./}
  if [[ "$rel" != host/window/CMakeLists.txt ]]; then
    fail "$rel:$line: names the SDL2 package: only the window host's host/window/CMakeLists.txt does (rule 5)"
  fi
done < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -name CMakeLists.txt -print0 |
  xargs -0 -r grep -Hn -E 'SDL2(::|[[:space:]]+REQUIRED|\))')

if ((failures > 0)); then
  echo "check-layers: $failures include(s) break the layers" >&2
  exit 1
fi
echo "check-layers: $checked includes keep to the layers"
