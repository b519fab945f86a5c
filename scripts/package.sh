#!/usr/bin/env bash
# Makes the Debian package of maskpaint (the three programs, the desktop entry, icons, man
# pages, AppStream metainfo and the .vel file type) with CPack, from a Release build:
#   scripts/package.sh [BUILD_DIR]      (default: build-release)
# and prints the package's path. Its dependencies are the libraries the programs link (found
# by dpkg-shlibdeps) and the two fonts the text screen is drawn with.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}

./scripts/install-deps.sh --package
# What the package installs is built here, and only that: CPack's install step would otherwise
# build every target of the tree first, the tests included.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target maskpaint maskpaint-headless vel maskpaint-man
out="$build/package"
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$PWD/package" >/dev/null)
deb=$(ls "$out"/maskpaint_*.deb)
echo "$deb"
