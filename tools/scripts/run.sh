#!/usr/bin/env bash
# Installs what is missing, builds Velloria and starts it from the development layout.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target velloria
exec build/app/velloria "$@"
