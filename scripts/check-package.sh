#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: its control data, the desktop entry and
# the metainfo as their validators see them, the file type as shared-mime-info builds it, and
# the installed vel and maskpaint-headless run from a scratch root. Given the window's test
# program of a build (tests/e2e_window_test), it also drops a picture and takes a screenshot in
# the installed window under a virtual X server: both open the window's module of picture
# formats where the package put it.
#   scripts/check-package.sh PACKAGE.deb [WINDOW_TEST]
set -euo pipefail
deb=$(realpath "$1")
window_test=${2:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for d in libsdl2 libpng libfreetype6 libstdc++6 libc6 fonts-dejavu-core fonts-ipafont-gothic; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for f in bin/maskpaint bin/maskpaint-headless bin/vel lib/maskpaint/maskpaint-formats.so \
         share/applications/org.maskpaint.maskpaint.desktop \
         share/metainfo/org.maskpaint.maskpaint.metainfo.xml \
         share/mime/packages/maskpaint.xml \
         share/icons/hicolor/scalable/apps/maskpaint.svg \
         share/icons/hicolor/16x16/apps/maskpaint.png \
         share/icons/hicolor/256x256/apps/maskpaint.png \
         share/man/man1/maskpaint.1.gz share/man/man1/maskpaint-headless.1.gz \
         share/man/man1/vel.1.gz share/doc/maskpaint/copyright; do
  [ -e "$usr/$f" ] || fail "the package has no /usr/$f"
done
grep -qx 'Exec=maskpaint %f' "$usr/share/applications/org.maskpaint.maskpaint.desktop" \
  || fail "the desktop entry does not open a file by name"
desktop-file-validate "$usr/share/applications/org.maskpaint.maskpaint.desktop"
appstreamcli validate --no-net --pedantic "$usr/share/metainfo/org.maskpaint.maskpaint.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net --pedantic "$usr/share/metainfo/org.maskpaint.maskpaint.metainfo.xml"
for m in maskpaint maskpaint-headless vel; do
  zcat "$usr/share/man/man1/$m.1.gz" | grep -q '^\.SH NAME' || fail "$m.1 has no NAME section"
done

# The file type, as a desktop's database would hold it: a glob and the picture's signature.
XDG_DATA_DIRS="$usr/share" update-mime-database "$usr/share/mime"
[ -f "$usr/share/mime/image/x-maskpaint-vel.xml" ] || fail "no image/x-maskpaint-vel type"
grep -q 'image/x-maskpaint-vel:\*\.vel' "$usr/share/mime/globs2" || fail "no *.vel glob"
grep -aq 'QUIL0000' "$usr/share/mime/magic" || fail "no QUIL0000 magic"

# The installed programs, run from the scratch root: nothing they need is in the build tree.
pics="$root/pictures"
mkdir "$pics"
for m in bin/maskpaint bin/maskpaint-headless bin/vel lib/maskpaint/maskpaint-formats.so; do
  if ldd "$usr/$m" | grep -q 'not found'; then fail "$m: $(ldd "$usr/$m" | grep 'not found')"; fi
done
"$usr/bin/vel" new "$pics/IMAGE.VEL" >/dev/null
"$usr/bin/vel" info "$pics/IMAGE.VEL" >/dev/null
status=0
printf 'run\nkey 10\nrun\ntype y\nrun\n' | "$usr/bin/maskpaint-headless" --dir "$pics" --script - >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the installed maskpaint-headless ended with $status, not 0 after a quit"
"$usr/bin/vel" export "$pics/IMAGE.VEL" "$pics/OUT.png" >/dev/null
"$usr/bin/maskpaint" --help >/dev/null
# The window loads the formats' libraries with its module and FreeType with its first font, not
# at its start.
if readelf -d "$usr/bin/maskpaint" | grep -E 'NEEDED.*(libpng|libjpeg|libgif|libwebp|libfreetype)'; then
  fail "the window needs a library at its start that it loads only when used"
fi
if [ -n "$window_test" ]; then
  MASKPAINT_INSTALLED_BIN="$usr/bin" "$window_test" --gtest_brief=1 \
    --gtest_filter='Window.a_dropped_picture_is_asked_about*:Window.f12_names_its_file*' >"$root/window.log" 2>&1 ||
    { tail -n 40 "$root/window.log"; fail "the installed window did not import a dropped picture or take a screenshot"; }
  if grep -q 'SKIPPED' "$root/window.log"; then
    echo "check-package: the installed window was not tried: $(grep -m1 'SKIPPED' "$root/window.log")"
  fi
fi
echo "check-package: $(basename "$deb") installs and runs from a scratch root"
