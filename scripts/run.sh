#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and starts it with the given
# arguments, for example:  bash scripts/run.sh -project my.zcxp
# Relative file arguments are taken from the folder you start it in.
# Without an X display (DISPLAY unset) it runs on a private virtual display (Xvfb), where
# nothing can be seen; stop it with Ctrl-C.
# VNX_RUN_BUILD_DIR names an existing build folder to start the program of instead; then
# nothing is installed or built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -n "${VNX_RUN_BUILD_DIR:-}" ]; then
  build="$VNX_RUN_BUILD_DIR"
else
  bash "$root/scripts/install-deps.sh"
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNX_BUILD_TESTS=OFF -DVNX_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)"
fi

program="$build/app/vnx7"
if [ ! -x "$program" ]; then
  echo "The program was not built: $program is missing." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "No X display (DISPLAY is not set): running on a private virtual display, where nothing can be seen." >&2
  echo "Stop it with Ctrl-C." >&2
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
