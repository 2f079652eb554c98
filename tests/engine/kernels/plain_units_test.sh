#!/usr/bin/env bash
# The engine's units built for every x86-64 processor hold no AVX-512
# instruction, and the unit built for AVX-512 holds it only in functions of
# its own: a weak (inline or template) function with AVX-512 code could be
# the copy the linker keeps for the whole program.
# Usage: plain_units_test.sh OBJECT...
set -euo pipefail
status=0
seen=0
# Function names (as objdump heads them) whose code uses a 512-bit or a
# mask register.
avx512_functions() {
  objdump -d --no-show-raw-insn "$1" | awk '/^[0-9a-f]+ <.*>:$/ { f = $2 } /%zmm|%k[0-7]/ { print f }' | sort -u
}
for object in "$@"; do
  case "$object" in
    *kernels/avx512.cpp.o)
      functions=$(avx512_functions "$object")
      [[ -n "$functions" ]] && seen=1
      weak=$(nm "$object" | awk '$2 ~ /^[WVuiw]$/ { print "<" $3 ">:" }')
      while read -r f; do
        [[ -z "$f" ]] && continue
        if grep -qxF -- "$f" <<<"$weak"; then
          echo "$object: AVX-512 code in the weak function $f"
          status=1
        fi
      done <<<"$functions"
      ;;
    *)
      functions=$(avx512_functions "$object")
      if [[ -n "$functions" ]]; then
        echo "$object: AVX-512 code in $functions"
        status=1
      fi
      ;;
  esac
done
if [[ $seen == 0 ]]; then
  echo "no AVX-512 code found in the AVX-512 unit: the check would see nothing"
  status=1
fi
exit $status
