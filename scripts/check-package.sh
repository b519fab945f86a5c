#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: its control data, the desktop entry and
# the metainfo as their validators see them, the file type as shared-mime-info builds it, and
# the installed vel and maskpaint-headless run from a scratch root.
#   scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for d in libsdl2 libpng libfreetype6 libstdc++6 libc6 fonts-dejavu-core fonts-ipafont-gothic; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for f in bin/maskpaint bin/maskpaint-headless bin/vel \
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
for m in maskpaint maskpaint-headless vel; do
  if ldd "$usr/bin/$m" | grep -q 'not found'; then fail "$m: $(ldd "$usr/bin/$m" | grep 'not found')"; fi
done
"$usr/bin/vel" new "$pics/IMAGE.VEL" >/dev/null
"$usr/bin/vel" info "$pics/IMAGE.VEL" >/dev/null
status=0
printf 'run\nkey 10\nrun\ntype y\nrun\n' | "$usr/bin/maskpaint-headless" --dir "$pics" --script - >/dev/null || status=$?
[ "$status" -eq 0 ] || fail "the installed maskpaint-headless ended with $status, not 0 after a quit"
"$usr/bin/vel" export "$pics/IMAGE.VEL" "$pics/OUT.png" >/dev/null
"$usr/bin/maskpaint" --help >/dev/null
echo "check-package: $(basename "$deb") installs and runs from a scratch root"
