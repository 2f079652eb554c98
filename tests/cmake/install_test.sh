#!/usr/bin/env bash
# An install into a fresh prefix holds exactly the two programs, the driver
# file and the manual pages, and the installed programs work as the README
# says: started in the driver file's folder they draw, started anywhere else
# they end at the first picture with status 255.
set -uo pipefail
build="$1"
source="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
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
bin/orbex
share/fractals/Svga256.BGI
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

# Anywhere else the driver file is missing.
mkdir "$tmp/elsewhere"
(cd "$tmp/elsewhere" &&
  printf 6 | SVGA_DISPLAY=none timeout 60 "$prefix/bin/orbex" >/dev/null 2>&1)
code=$?
[ $code -eq 255 ] || fail "orbex without the driver file: status $code, not 255"
exit $status
