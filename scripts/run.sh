#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNX_BUILD_TESTS=OFF -DVNX_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/app/vnx7" ]; then
  exec "$build/app/vnx7" "$@"
fi
echo "The windowed program is not built yet; the libraries are built in $build."
