#!/usr/bin/env bash
# The tests that need a real ALSA sequencer, for CTest:
#
#   scripts/alsa-vm/real-sequencer-tests.sh TEST_PROGRAM:GTEST_FILTER [...]
#
# runs each test program with its filter and VNX7_ALSA_CHECK=1 on this machine's
# sequencer when /dev/snd/seq is there, else all of them in ONE virtual machine
# (scripts/alsa-vm/run.sh: a boot costs most of a minute), else ends with 77, which
# CTest shows as skipped, and says why. VNX7_ALSA_VM=off skips the virtual machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip=77

# Inside the machine, a test program's pictures go to a folder that outlives it
# (pictures/<position of the pair>), and are copied beside the program after.
pictures=/tmp/vm-out/keep/pictures

run_all() {
  local status=0 program filter index=0
  for pair in "$@"; do
    program=${pair%%:*}
    filter=${pair#*:}
    index=$((index + 1))
    echo "== $(basename "$program") --gtest_filter=$filter"
    local started=$SECONDS
    local output=()
    if [ -n "${VNX7_INSIDE_VM:-}" ]; then
      mkdir -p "$pictures/$index"
      output=(VNX7_TEST_OUTPUT_DIR="$pictures/$index")
    fi
    env "${output[@]}" VNX7_ALSA_CHECK=1 "$program" --gtest_filter="$filter" || status=1
    echo "== $(basename "$program"): $((SECONDS - started)) s"
  done
  return $status
}

# In the virtual machine the tests share one X server, started here with time to
# spare: without acceleration it starts far slower than on a desktop.
start_display() {
  local file=/tmp/vnx7-display
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$file" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 600); do
    if grep -q . "$file" 2>/dev/null; then
      export DISPLAY=":$(head -1 "$file")"
      return 0
    fi
    sleep 0.5
  done
  echo "alsa-vm: Xvfb did not start in the machine"
  return 1
}

if [ "${1:-}" = "--inside" ]; then
  shift
  export VNX7_INSIDE_VM=1
  echo "alsa-vm: the machine is up after $(cut -d' ' -f1 /proc/uptime) s of its own time"
  [ -n "${DISPLAY:-}" ] || start_display || exit 1
  run_all "$@"
  exit $?
fi
[ $# -gt 0 ] || { echo "usage: $0 TEST_PROGRAM:GTEST_FILTER [...]" >&2; exit 2; }

if [ -r /dev/snd/seq ] && [ -w /dev/snd/seq ]; then
  echo "alsa-vm: on this machine's sequencer (/dev/snd/seq)"
  run_all "$@"
  exit $?
fi
case "${VNX7_ALSA_VM:-on}" in
  off|0|no) echo "alsa-vm: no /dev/snd/seq here and VNX7_ALSA_VM=${VNX7_ALSA_VM}: skipped"; exit $skip ;;
esac
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "alsa-vm: no /dev/snd/seq here and no qemu-system-x86_64 to run a kernel with one: skipped"
  exit $skip
fi
if ! why=$("$here/prepare.sh" 2>&1 >/dev/null); then
  echo "alsa-vm: no /dev/snd/seq here and the virtual machine's kernel cannot be made ready: skipped"
  echo "$why"
  exit $skip
fi
echo "alsa-vm: no /dev/snd/seq here: in a virtual machine"
kept=$(mktemp -d "${TMPDIR:-/tmp}/vnx7-alsa-kept.XXXXXX")
trap 'rm -rf "$kept"' EXIT
status=0
"$here/run.sh" --keep "$kept" -- bash "$here/real-sequencer-tests.sh" --inside "$@" || status=$?
index=0
for pair in "$@"; do
  index=$((index + 1))
  if [ -d "$kept/pictures/$index" ]; then
    cp -r "$kept/pictures/$index/." "$(dirname "${pair%%:*}")/" 2>/dev/null ||
      echo "alsa-vm: cannot copy the pictures of $(basename "${pair%%:*}") beside it"
  fi
done
exit $status
