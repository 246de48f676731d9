#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and starts it with the given
# arguments, for example:  bash scripts/run.sh -project my.zcxp
# Relative file arguments are taken from the folder you start it in.
# The program runs on the simulated machine of the world file VNX7_SIM_WORLD names, by
# default the demonstration world examples/demo-world.ini; without arguments it loads the
# demonstration project examples/demo.zcxp.
# VNX7_MIDI_BACKEND=alsa or jack runs it on that MIDI system of this machine instead (no
# world; a VNX7_SIM_WORLD left in the shell is ignored, and said so); without arguments it
# then loads the example project examples/music-program.zcxp.
# Without an X display (DISPLAY unset) it runs on a private virtual display (Xvfb), where
# nothing can be seen but a picture of the window that it writes once the window is up
# (tools/vnx7-key answers the program's questions there); stop it with Ctrl-C.
# VNX_RUN_BUILD_DIR names an existing build folder to start the program of instead; then
# nothing is installed or built.
# While the program runs already, the command line goes to it at once: nothing is built
# and no display is started.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VNX_RUN_BUILD_DIR:-$root/build/release}"
program="$build/app/vnx7"

# The per-user instance lock the program holds while it runs: in $XDG_RUNTIME_DIR when
# that is a folder of this user that others cannot write, else in /tmp/vnx7-<uid>, as
# platform/ipc/PrivateRuntimeFolder.cpp chooses it (change the two together).
runtime="${XDG_RUNTIME_DIR:-}"
if [[ "$runtime" != /* ]] || [ -L "$runtime" ] || [ ! -d "$runtime" ] || [ ! -O "$runtime" ] ||
   [ -n "$(find "$runtime" -maxdepth 0 -perm /022)" ]; then
  runtime="/tmp/vnx7-$(id -u)"
fi
lock="$runtime/MivanoMutex.lock"
backend="${VNX7_MIDI_BACKEND:-}"
case "${backend,,}" in
  alsa|jack) real_midi=yes ;;
  none|"") real_midi= ;;
  *)
    echo "VNX7_MIDI_BACKEND=$backend names no MIDI system; use alsa, jack or none (or leave it unset for the demonstration)." >&2
    exit 2
    ;;
esac
example="$root/examples/demo.zcxp"
[ -n "$real_midi" ] && example="$root/examples/music-program.zcxp"
if [ $# -eq 0 ]; then
  set -- -project "$example"
  defaulted=yes
fi
world_given="${VNX7_SIM_WORLD:-}"
if [ -n "$real_midi" ]; then
  if [ -n "$world_given" ]; then
    echo "VNX7_SIM_WORLD=$world_given is ignored: VNX7_MIDI_BACKEND=$backend runs the program on this machine's MIDI." >&2
  fi
  unset VNX7_SIM_WORLD
else
  # Also a start that finds the running program ending runs on the world, once that has gone.
  export VNX7_SIM_WORLD="${VNX7_SIM_WORLD:-$root/examples/demo-world.ini}"
fi
if [ -x "$program" ] && [ -f "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
  # The program hands the command line to the running one, says so and ends;
  # it says why and ends with 1 when the running one took nothing.
  exec "$program" "$@"
fi

if [ -z "${VNX_RUN_BUILD_DIR:-}" ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNX_BUILD_TESTS=OFF -DVNX_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)"
fi

if [ ! -x "$program" ]; then
  echo "The program was not built: $program is missing." >&2
  exit 1
fi
if [ -n "$real_midi" ]; then
  echo "Running on this machine's MIDI (VNX7_MIDI_BACKEND=$backend), no simulated world." >&2
elif [ -z "$world_given" ]; then
  echo "No world file given (VNX7_SIM_WORLD): running on the demonstration world $VNX7_SIM_WORLD." >&2
fi
if [ -n "${defaulted:-}" ]; then
  if [ -n "$real_midi" ]; then
    echo "No arguments: loading the example project $example." >&2
  else
    echo "No arguments: loading the demonstration project $example." >&2
  fi
fi
if [ -z "$real_midi" ]; then
  echo "Drive the world from outside:  VNX7_SIM_WORLD=$VNX7_SIM_WORLD $build/tools/vnx7-sim list" >&2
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
# A busy machine may take its time to start the server.
for _ in $(seq 600); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
if [ ! -s "$displayfile" ]; then
  echo "The private virtual display did not start within 60 seconds (Xvfb); nothing was started." >&2
  kill "$xvfb" 2>/dev/null
  rm -f "$displayfile"
  exit 1
fi
DISPLAY=":$(head -n 1 "$displayfile")"
export DISPLAY
rm -f "$displayfile"
# vnx7-key, started without DISPLAY, finds this display here while the program runs.
mkdir -p -m 0700 "$runtime"
noted="$runtime/vnx7-display"
echo "$DISPLAY" >"$noted.$$" && mv -f "$noted.$$" "$noted"
echo "The program's questions wait there for an answer (Return: Yes, Escape: No):  $build/tools/vnx7-key \"<title of the question>\" Return  (on the display $DISPLAY)" >&2
"$program" "$@" &
app=$!
trap 'kill -TERM "$app" 2>/dev/null' INT TERM
# Nothing can be seen on this display: a picture of the window shows it once it is up.
shot="$build/vnx7-window.png"
(
  "$build/tools/vnx7-shot" "VNX.7 Mivano" "$shot" --timeout 60000 2>/dev/null &
  taker=$!
  trap 'kill "$taker" 2>/dev/null' TERM
  wait "$taker" && echo "The window is up; a picture of it: $shot" >&2
) &
shooter=$!
status=0
while kill -0 "$app" 2>/dev/null; do
  wait "$app" && status=0 || status=$?
done
kill "$shooter" 2>/dev/null || true
# Another run command may have noted its own display meanwhile.
if [ "$(cat "$noted" 2>/dev/null)" = "$DISPLAY" ]; then
  rm -f "$noted"
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null || true
exit "$status"
