#!/usr/bin/env bash
# The manual pages format without a single warning, through groff and through
# man as a user reads them, and their NAME line is one that whatis and apropos
# can index. groff reports a fault on standard error and still succeeds, so
# anything on standard error fails the page.
set -uo pipefail
# Characters, not bytes, are counted in the formatted lines.
export LC_ALL=C.UTF-8
docs="$1/docs"
status=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

fail() {
  echo "$page: $*" >&2
  status=1
}

for program in orbex filigran; do
  page="$docs/$program.1"
  [ -f "$page" ] || { fail "missing"; continue; }

  err=$(timeout 20 groff -man -Tutf8 -ww -z "$page" 2>&1 >/dev/null)
  [ -z "$err" ] || fail "groff: $err"

  out=$(MANWIDTH=80 MAN_DISABLE_SECCOMP=1 timeout 20 man --warnings=w -l "$page" 2>"$errors")
  err=$(<"$errors")
  [ -z "$err" ] || fail "man: $err"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS"; do
    grep -qx "$section" <<<"$out" || fail "no section $section"
  done
  # Every line fits the 80 columns it was formatted for: a long unbroken
  # word or an example that runs off the edge shows here.
  while IFS= read -r line; do
    [ "${#line}" -le 80 ] || fail "wider than 80 columns: $line"
  done <<<"$out"

  whatis=$(timeout 20 lexgrog "$page" 2>&1)
  grep -q "\"$program - " <<<"$whatis" || fail "NAME line not indexable: $whatis"
done
exit $status
