#!/usr/bin/env bash
# What the helper scripts print at their edges, where a user reads them in a terminal.
#   scripts_test.sh paint SOURCE_DIR BIN_DIR   scripts/paint.sh without a display: the console's
#                                              bytes as plain lines, then the text screen
#   scripts_test.sh web SOURCE_DIR             scripts/web.sh refusing a port it cannot serve on
#                                              in one line, before it builds anything
set -uo pipefail

what=$1
source_dir=$2
scratch=$(mktemp -d)
listener=
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0

bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Bytes a terminal would act on instead of showing: ESC, CR and the other control bytes but tab
# and LF.
has_controls() {
  LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$1"
}

paint_cases() {
  local bin=$1
  # name | what DIR holds at the start | lines the console must show, '|'-separated
  local cases=(
    "empty||Created a sample picture: $scratch/empty/IMAGE.VEL|Loading image...|Loaded."
    "no-picture|junk|Loading image...|Failed to load image"
  )
  local c name holds expected out line
  for c in "${cases[@]}"; do
    IFS='|' read -r name holds expected <<<"$c"
    mkdir -p "$scratch/$name"
    [ -n "$holds" ] && printf '%s\n' "$holds" >"$scratch/$name/IMAGE.VEL"
    out=$scratch/$name.out
    env -u DISPLAY -u WAYLAND_DISPLAY MASKPAINT_BIN_DIR="$bin" \
      "$source_dir/scripts/paint.sh" "$scratch/$name" >"$out" 2>"$scratch/$name.err"
    if has_controls "$out"; then
      bad "paint.sh ($name): control bytes reach the terminal:"
      LC_ALL=C od -c "$out" | head -20
    fi
    IFS='|' read -ra lines <<<"$expected"
    for line in "${lines[@]}"; do
      grep -qxF -- "$line" "$out" || bad "paint.sh ($name): no line '$line' in:$(printf '\n'; cat "$out")"
    done
    grep -qxF 'The text screen:' "$out" || bad "paint.sh ($name): no text screen"
    grep -q 'No display found' "$scratch/$name.err" || bad "paint.sh ($name): no word of the missing display"
  done
}

web_cases() {
  # A port taken by a listener of our own; the python3 first on PATH is one that must not run.
  local port_file=$scratch/port
  /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(60)' "$port_file" &
  listener=$!
  for _ in $(seq 200); do [ -s "$port_file" ] && break; sleep 0.01; done
  local port
  port=$(cat "$port_file")
  mkdir -p "$scratch/path"
  printf '#!/bin/sh\necho ran >"%s/other-python"\nexit 3\n' "$scratch" >"$scratch/path/python3"
  chmod +x "$scratch/path/python3"

  # name | arguments | exit status | the one line on stderr (an extended regular expression)
  local cases=(
    "taken|--port $port|1|^web\.sh: cannot serve on 127\.0\.0\.1 port $port: .*; choose another with --port N$"
    "not-a-number|--port http|2|^web\.sh: --port 'http' is no port number \(1\.\.65535\)$"
    "out-of-range|--port=70000|2|^web\.sh: --port '70000' is no port number \(1\.\.65535\)$"
    "missing|--port|2|^web\.sh: --port '' is no port number \(1\.\.65535\)$"
  )
  local c name args status line err code
  for c in "${cases[@]}"; do
    IFS='|' read -r name args status line <<<"$c"
    err=$scratch/web-$name.err
    # shellcheck disable=SC2086 # the arguments are words
    PATH="$scratch/path:$PATH" timeout 120 "$source_dir/scripts/web.sh" $args \
      >"$scratch/web-$name.out" 2>"$err"
    code=$?
    [ "$code" = "$status" ] || bad "web.sh ($name): exit $code, not $status"
    [ "$(wc -l <"$err")" = 1 ] && grep -qE -- "$line" "$err" ||
      bad "web.sh ($name): stderr is not the one line /$line/:$(printf '\n'; cat "$err")"
    [ -s "$scratch/web-$name.out" ] && bad "web.sh ($name): went on to build: $(cat "$scratch/web-$name.out")"
  done
  [ -e "$scratch/other-python" ] && bad "web.sh ran the python3 first on PATH, not Debian's"
}

case "$what" in
  paint) paint_cases "$3" ;;
  web) web_cases ;;
  *) echo "scripts_test.sh: unknown case '$what'" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "scripts_test.sh $what: all held"
exit $((failures > 0))
