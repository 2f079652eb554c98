#!/usr/bin/env bash
# The platform's rooms include each other one way only. A room may include
# itself, the doors (platform/*.h) and the rooms listed for it here; anything
# else is an include that would tangle the layer.
set -euo pipefail
cd "$(dirname "$0")/../../platform"

declare -A may=(
  [frame]=""
  [screens]="frame"
  [console]="screens frame"
  [kernel]="console screens frame"
)

status=0
for room in "${!may[@]}"; do
  while IFS=: read -r file target; do
    other=${target%%/*}
    [ "$other" = "$room" ] && continue
    case " ${may[$room]} " in *" $other "*) continue ;; esac
    echo "platform/$file includes platform/$target: $room may not use $other" >&2
    status=1
  done < <(grep -rHoE '#include "platform/[a-z_]+/[^"]+"' "$room" |
           sed -E 's#:\#include "platform/#:#; s#"$##')
done
# The doors are the kernel's and the console's; screens and the frame know neither.
if grep -rnE '#include "platform/(graphics|console)\.h"' screens frame >&2; then status=1; fi
exit $status
