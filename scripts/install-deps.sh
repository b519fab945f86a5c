#!/usr/bin/env bash
# Installs the Debian packages maskpaint needs to build and test, when any is missing.
# Runs apt-get as root directly, otherwise through sudo.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libgtest-dev googletest libbenchmark-dev
  libsdl2-dev libx11-dev libpng-dev libfreetype-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  fonts-dejavu-core fonts-ipafont-gothic
  clang libclang-rt-14-dev lld
  xvfb xdotool openbox imagemagick netpbm python3-pil
  emscripten node-acorn chromium zopfli
  help2man dpkg-dev desktop-file-utils appstream shared-mime-info
)
if [ "${1:-}" = "--web" ]; then
  # scripts/web.sh: emscripten (its optimizer needs node-acorn), the native glyph renderer, and
  # zopfli for the gzip it serves.
  packages=(cmake g++ make pkg-config libpng-dev libfreetype-dev libgtest-dev
            fonts-dejavu-core fonts-ipafont-gothic emscripten node-acorn python3 zopfli)
elif [ "${1:-}" = "--bench" ]; then
  # bench/quality_bench.py: the peers it converts beside and the scores it reads (no test needs
  # them, so the test command does not install them).
  packages=(imagemagick pngquant python3-pil python3-skimage)
elif [ "${1:-}" = "--package" ]; then
  # scripts/package.sh: a Release build of the programs, their man pages and CPack's DEB.
  packages=(cmake g++ make pkg-config libsdl2-dev libx11-dev libpng-dev libfreetype-dev
            libjpeg62-turbo-dev libgif-dev libwebp-dev
            fonts-dejavu-core fonts-ipafont-gothic libgtest-dev help2man dpkg-dev)
elif [ "${1:-}" = "--build-only" ]; then
  packages=(cmake g++ make pkg-config libsdl2-dev libx11-dev libpng-dev libfreetype-dev
            libjpeg62-turbo-dev libgif-dev libwebp-dev
            fonts-dejavu-core fonts-ipafont-gothic libgtest-dev libbenchmark-dev)
fi

missing=()
# The browser tests drive chromium from node with an npm package; a node installed from
# elsewhere usually brings its own npm.
if [ "${1:-}" = "" ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "error: these Debian packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
