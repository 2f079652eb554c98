#!/usr/bin/env bash
# Every include of ours, anywhere in the tree, runs the way the table of
# rooms in docs/design.md ("| room | may use | never |") allows. The table is
# read from the document itself, so that what the document says and what is
# checked are one thing.
#
# Reading the table: a file belongs to the room whose path in the first
# column is the longest that holds it (a folder ends in "/"; a door is one
# file). An include of the file's own room is always fine; any other is
# decided by the longest path of the row's "may use" and "never" columns that
# holds it, and where neither holds it, it is not allowed. Only paths in
# backquotes count; the rest of a cell is for the reader. Every include of
# ours is written from the tree's root, so one that lands in no room fails,
# and so does a source file that lands in none.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)

# The tree's C and C++ files, relative to $1: build folders, hidden folders
# and installed packages are not the tree's.
sources() {
  (cd "$1" && find . -type d \( -name '.*' ! -name . -o -name 'build*' -o -name node_modules \) -prune -o \
      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print |
     sed 's#^\./##' | LC_ALL=C sort)
}

# check ROOT: names every include of ROOT's tree that the table of ROOT's
# docs/design.md does not allow, and fails if there is one.
check() {
  local root=$1 work status=0
  work=$(mktemp -d)
  # One line a rule: "room KEY", "may KEY PATH" or "never KEY PATH".
  awk -F'|' '
    function paths(cell, out,   n, i, parts, k) {
      n = split(cell, parts, "`"); k = 0
      for (i = 2; i <= n; i += 2) if (parts[i] ~ /^[a-z0-9_.\/-]+\/[a-z0-9_.\/-]*$/) out[++k] = parts[i]
      return k
    }
    /^\| *room *\| *may use *\| *never *\| *$/ { table = 1; next }
    table && /^\|[- |]+$/ { next }
    table && !/^\|/ { exit }
    table {
      nk = paths($2, keys); nm = paths($3, mays); nn = paths($4, nevers)
      for (i = 1; i <= nk; i++) {
        print "room", keys[i]
        for (j = 1; j <= nm; j++) print "may", keys[i], mays[j]
        for (j = 1; j <= nn; j++) print "never", keys[i], nevers[j]
      }
    }' "$root/docs/design.md" >"$work/rules"
  if ! grep -q '^room ' "$work/rules"; then
    echo "docs/design.md: no table of rooms (| room | may use | never |)" >&2
    rm -rf "$work"
    return 1
  fi
  # A path the table names that is not in the tree is a table gone stale.
  while read -r _ _ path; do
    [ -e "$root/$path" ] || { echo "docs/design.md: the table of rooms names $path, which is not in the tree" >&2; status=1; }
  done < <(awk '{print $1, $1, $NF}' "$work/rules" | sort -u)

  sources "$root" >"$work/files"
  (cd "$root" && xargs -d '\n' grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <"$work/files" || true) |
    sed -E 's#^([^:]+):[[:space:]]*\#[[:space:]]*include[[:space:]]*"([^"]+)".*#\1 \2#' >"$work/includes"

  awk '
    function holds(path, p) { return substr(p, length(p)) == "/" ? index(path, p) == 1 : path == p }
    function room_of(path,   k, best) {
      best = ""
      for (k in rooms) if (holds(path, k) && length(k) > length(best)) best = k
      return best
    }
    FILENAME == ARGV[1] {
      if ($1 == "room") rooms[$2] = 1
      else { n = ++count[$2]; rule_path[$2, n] = $3; rule_kind[$2, n] = $1 }
      next
    }
    FILENAME == ARGV[2] {
      if (room_of($0) == "") { print $0 ": in no room of the table"; bad = 1 }
      next
    }
    {
      file = $1; target = $2; from = room_of(file); to = room_of(target)
      if (from == "") next
      if (to == "") { print file " includes " target ", which is in no room of the table"; bad = 1; next }
      if (to == from) next
      best = ""; kind = "never"
      for (i = 1; i <= count[from]; i++) {
        p = rule_path[from, i]
        if (holds(target, p) && length(p) > length(best)) { best = p; kind = rule_kind[from, i] }
      }
      if (kind != "may") {
        print file " includes " target ": " from " may not use " (best == "" ? to : best); bad = 1
      }
    }
    END { exit bad }' "$work/rules" "$work/files" "$work/includes" >&2 || status=1
  rm -rf "$work"
  return $status
}

status=0
check "$src" || status=1

# The check itself, on copies of the tree: each case plants one change and
# says whether the check must still pass. A check that passed everything
# would pass the tree above too.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/tree/docs"
cp "$src/docs/design.md" "$fixture/tree/docs/"
(cd "$src" && sources . | xargs -d '\n' cp --parents -t "$fixture/tree")

plant() { printf '#include "%s"\n' "$2" >>"$1"; }
cases=(
  # file | change | must pass
  'orbex/draw.cpp|plant engine/stream/stream.h|yes'
  'platform/screens/headless.cpp|plant platform/console/core.h|no'
  'platform/console/keys.cpp|plant platform/kernel/errors.h|no'
  'engine/stream/stream.cpp|plant platform/graphics.h|no'
  'orbex/main.cpp|plant platform/kernel/errors.h|no'
  'arith/extended.h|plant engine/stream/stream.h|no'
  'tests/orbex/menu_test.cpp|plant bench/sample.h|no'
  'fuzz/keys.cpp|plant tests/harness/harness.h|no'
  'svga/svga.cpp|plant util/strings.h|no'
  'loose/tool.cpp|plant platform/graphics.h|no'
  'docs/design.md|unlist svga/|no'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file change expect <<<"$c"
  copy="$fixture/case"
  rm -rf "$copy"
  cp -a "$fixture/tree" "$copy"
  read -r how what <<<"$change"
  mkdir -p "$(dirname "$copy/$file")"
  case $how in
    plant) plant "$copy/$file" "$what" ;;
    # The programs' row without a room they use: the table is what decides.
    unlist) sed -i -E "/^\| \`orbex\/\`/s#\`${what//\//\\/}\`,? ?##" "$copy/$file" ;;
    unplant) sed -i "\\#include \"$what\"#d" "$copy/$file" ;;
  esac
  if check "$copy" 2>/dev/null; then got=yes; else got=no; fi
  if [ "$got" != "$expect" ]; then
    echo "the check of a copy with $file: $change should $([ "$expect" = yes ] && echo pass || echo fail), and did not" >&2
    status=1
  fi
done
exit $status
