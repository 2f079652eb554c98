#!/usr/bin/env bash
# scripts/test answers --help with its usage and a name it does not know with
# one line, and starts no chain for either: each run has a hard limit, and
# whatever it started is ended with its process group.
set -uo pipefail
script=${1:?the path of scripts/test}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

run() {  # ARGS...: stdout, stderr and status into $out
  setsid timeout -k 2 10 "$script" "$@" >"$out/stdout" 2>"$out/stderr" </dev/null &
  local pid=$!
  wait $pid
  echo $? >"$out/status"
  kill -KILL -- -$pid 2>/dev/null || true
}

for help in --help -h; do
  run "$help"
  [ "$(cat "$out/status")" = 0 ] || fail "$help: status $(cat "$out/status")"
  grep -q '^Usage: scripts/test \[CHAIN...\]' "$out/stdout" || fail "$help: no usage line"
  for chain in native asan web arm64 tsan fuzz; do
    grep -q "^  $chain " "$out/stdout" || fail "$help: chain $chain not listed"
  done
  ! grep -q 'started' "$out/stdout" || fail "$help: a chain was started"
  [ ! -s "$out/stderr" ] || fail "$help: said on standard error: $(cat "$out/stderr")"
done

for wrong in nonsense '' 'native asan'; do
  run "$wrong"
  [ "$(cat "$out/status")" = 2 ] || fail "'$wrong': status $(cat "$out/status")"
  [ "$(wc -l <"$out/stderr")" = 1 ] || fail "'$wrong': not one line: $(cat "$out/stderr")"
  grep -q "no chain named '$wrong'" "$out/stderr" || fail "'$wrong': $(cat "$out/stderr")"
  [ ! -s "$out/stdout" ] || fail "'$wrong': started: $(cat "$out/stdout")"
done
exit $status
