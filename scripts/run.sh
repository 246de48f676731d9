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
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

echo "No X display (DISPLAY is not set): running on a private virtual display, where nothing can be seen." >&2
echo "Stop it with Ctrl-C." >&2
# The display lives in a session of its own, so Ctrl-C reaches only the program, which
# ends in order (settings written) before its display is taken away.
displayfile=$(mktemp)
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$displayfile")"
export DISPLAY
rm -f "$displayfile"
"$program" "$@" &
app=$!
trap 'kill -TERM "$app" 2>/dev/null' INT TERM
status=0
while kill -0 "$app" 2>/dev/null; do
  wait "$app" && status=0 || status=$?
done
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null || true
exit "$status"
