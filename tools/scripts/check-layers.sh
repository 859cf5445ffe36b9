#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The order is the one
# drawn at the top of src/CMakeLists.txt; a layer may include itself and anything below it.
set -euo pipefail
cd "$(dirname "$0")/../.."

rank() {
  case "$1" in
    log) echo 0 ;;
    platform) echo 1 ;;
    core) echo 2 ;;
    net) echo 3 ;;
    engine) echo 4 ;;
    image_library) echo 5 ;;  # the loadable module implements the engine's module interface
    sources) echo 5 ;;
    maintenance) echo 6 ;;
    ui) echo 7 ;;
    app) echo 8 ;;
    *) echo "" ;;
  esac
}

status=0
checked=0
while IFS= read -r file; do
  layer="${file#src/}"
  layer="${layer%%/*}"
  own="$(rank "$layer")"
  [ -n "$own" ] || continue
  checked=$((checked + 1))
  while IFS=: read -r line target; do
    inc="${target%%/*}"
    other="$(rank "$inc")"
    [ -n "$other" ] || continue
    if [ "$other" -gt "$own" ]; then
      echo "$file:$line: the $layer layer includes \"$target\" from the $inc layer above it"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

if [ "$status" -eq 0 ]; then
  echo "layers: $checked files include only their own layer and those below it"
fi
exit "$status"
