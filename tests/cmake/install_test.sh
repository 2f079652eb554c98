#!/usr/bin/env bash
# An install into a fresh prefix holds exactly the two programs, the driver
# file, the manual pages and what the desktop's menu needs, and the installed
# programs work as the README says: started in the driver file's folder they
# draw, started anywhere else they end at the first picture with status 255
# and a line that names the installed copy; started through the launchers'
# script they draw from a folder of the user's own.
set -uo pipefail
build="$1"
source="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A space in the prefix: the launchers must quote the script's path.
prefix="$tmp/the prefix"
status=0
fail() {
  echo "$*" >&2
  status=1
}

if ! timeout 60 cmake --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1; then
  cat "$tmp/log" >&2
  exit 1
fi

expected="bin/filigran
bin/fractals-desktop
bin/orbex
share/applications/filigran.desktop
share/applications/orbex.desktop
share/fractals/Svga256.BGI
share/icons/hicolor/256x256/apps/fractals.png
share/icons/hicolor/64x64/apps/fractals.png
share/man/man1/filigran.1
share/man/man1/orbex.1"
got=$(cd "$prefix" && find . -type f -o -type l | sed 's#^\./##' | sort)
[ "$got" = "$expected" ] || fail "installed files:
$got
expected:
$expected"

for program in orbex filigran; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
  cmp -s "$source/docs/$program.1" "$prefix/share/man/man1/$program.1" || fail "$program.1 differs"
done
cmp -s "$build/bin/Svga256.BGI" "$prefix/share/fractals/Svga256.BGI" || fail "Svga256.BGI differs"

# In the driver file's folder: the whole default view, written as a snapshot.
(cd "$prefix/share/fractals" &&
  printf 6 | SVGA_DISPLAY=none SVGA_SNAPSHOT="$tmp/view.png" timeout 60 "$prefix/bin/orbex" >/dev/null 2>&1)
code=$?
[ $code -eq 0 ] || fail "orbex in the driver file's folder: status $code"
[ -s "$tmp/view.png" ] || fail "orbex in the driver file's folder wrote no snapshot"

# Anywhere else the driver file is missing, and its line says where the
# installed one is.
mkdir "$tmp/elsewhere"
(cd "$tmp/elsewhere" &&
  printf 6 | SVGA_DISPLAY=none timeout 60 "$prefix/bin/orbex" >/dev/null 2>"$tmp/err")
code=$?
[ $code -eq 255 ] || fail "orbex without the driver file: status $code, not 255"
said="Svga256.BGI: no such file in $tmp/elsewhere (the driver file is looked for in the current folder only); the installed copy is $prefix/share/fractals/Svga256.BGI: start the program in a folder that holds it"
grep -qxF "$said" "$tmp/err" || fail "orbex without the driver file said:
$(cat "$tmp/err")
expected:
$said"

# The launchers: valid, and each starts its program through the script by
# the script's installed path.
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix"/share/applications/*.desktop >"$tmp/validate" 2>&1 ||
    fail "desktop-file-validate: $(cat "$tmp/validate")"
  [ -s "$tmp/validate" ] && fail "desktop-file-validate has remarks: $(cat "$tmp/validate")"
else
  fail "desktop-file-validate is needed (desktop-file-utils, scripts/setup-debian)"
fi
for program in orbex filigran; do
  grep -qxF "Exec=\"$prefix/bin/fractals-desktop\" $program" "$prefix/share/applications/$program.desktop" ||
    fail "$program.desktop: $(grep Exec "$prefix/share/applications/$program.desktop")"
done
for size in 64 256; do
  file "$prefix/share/icons/hicolor/${size}x$size/apps/fractals.png" | grep -q "PNG image data, $size x $size" ||
    fail "the $size-pixel icon: $(file "$prefix/share/icons/hicolor/${size}x$size/apps/fractals.png")"
done

# The start script, from a folder without the driver file, for a user with
# and without XDG_DATA_HOME: the program draws in the user's own folder,
# which holds a link to the installed copy.
for data in "" "$tmp/data"; do
  home="$tmp/home${data:+-xdg}"
  mkdir -p "$home"
  run="${data:-$home/.local/share}/fractals/run"
  (cd "$tmp/elsewhere" &&
    printf 6 | HOME="$home" XDG_DATA_HOME="$data" SVGA_DISPLAY=none SVGA_SNAPSHOT="$tmp/launched.png" \
      timeout 60 "$prefix/bin/fractals-desktop" orbex >/dev/null 2>"$tmp/err")
  code=$?
  [ $code -eq 0 ] || fail "fractals-desktop orbex (XDG_DATA_HOME=$data): status $code: $(cat "$tmp/err")"
  cmp -s "$tmp/view.png" "$tmp/launched.png" || fail "fractals-desktop orbex (XDG_DATA_HOME=$data) drew another picture"
  [ "$(readlink "$run/Svga256.BGI")" = "$prefix/share/fractals/Svga256.BGI" ] ||
    fail "the user's folder $run holds no link to the installed driver file"
  rm -f "$tmp/launched.png"
done
"$prefix/bin/fractals-desktop" nothing 2>/dev/null
[ $? -eq 2 ] || fail "fractals-desktop with another program's name is a usage error"
exit $status
