#!/usr/bin/env bash
# Installs what is missing, builds maskpaint and opens the editor on a picture.
#   scripts/paint.sh [DIR]   DIR holds IMAGE.VEL (default ~/maskpaint); a sample picture is
#                            created there when it has none.
# MASKPAINT_BIN_DIR may name a folder of already built programs (maskpaint, maskpaint-headless,
# make-sample): nothing is then installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${MASKPAINT_BIN_DIR:-}
if [ -z "$bin" ]; then
  ./scripts/install-deps.sh --build-only
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target maskpaint maskpaint-headless vel make-sample
  bin=./build/bin
fi

dir=${1:-$HOME/maskpaint}
mkdir -p "$dir"
if ! ls "$dir" | grep -qix 'image.vel'; then
  "$bin/make-sample" "$dir/IMAGE.VEL"
  echo "Created a sample picture: $dir/IMAGE.VEL"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/maskpaint" --dir "$dir"
fi

# The console's bytes as the window prints them: plain lines. The machine's escape sequences
# (ESC [ parameters final, ESC = row column, ESC and one byte) go whole, CR and the other control
# bytes go, a tab stays, a byte outside ASCII shows as '?', and an unfinished last line is ended.
plain_lines() {
  LC_ALL=C perl -0777 -ne '
    s/\e(?:\[[\x20-\x3f]*[\x40-\x7e]?|=..|.)//gs;
    s/[\x80-\xff]/?/g;
    s/[^\t\n\x20-\x7e]//g;
    $_ .= "\n" if length && !/\n\z/;
    print'
}

echo "No display found: running the editor without a window until it waits for input;" >&2
echo "this is its console output and its text screen." >&2
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
printf 'run\ntext %s\n' "$screen" |
  "$bin/maskpaint-headless" --dir "$dir" --script - 2>/dev/null | plain_lines || true
printf '\nThe text screen:\n'
cat "$screen"
