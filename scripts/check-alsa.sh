#!/usr/bin/env bash
# Checks the ALSA sequencer bridge against this machine's own sequencer, on a Linux
# desktop: the devices are the ports `aconnect` lists; a program's port that comes and
# goes is plugged and unplugged; messages (system exclusive of 20,000 bytes among them)
# make the round trip through another program; a virtual MIDI card (snd-virmidi) feeds
# its device through the kernel (`amidi`); a virtual port is listed by `aconnect`, read
# by `aseqdump` and written by another program.
#
# Machines without a sequencer (no /dev/snd, CI included) say so and exit with 0; there
# the same checks run in a virtual machine: ctest -R '^AlsaRealSequencer$'.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -e /dev/snd/seq ]; then
  echo "check-alsa: this machine has no ALSA sequencer (/dev/snd/seq is missing): nothing to check here"
  echo "check-alsa: the same checks run in a virtual machine: ctest --test-dir build/test -R '^AlsaRealSequencer\$'"
  exit 0
fi
if [ ! -r /dev/snd/seq ] || [ ! -w /dev/snd/seq ]; then
  echo "check-alsa: /dev/snd/seq is there but not yours to use (join the group that owns it, often 'audio')"
  exit 1
fi
for tool in aconnect aseqdump amidi; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-alsa: $tool is missing (it comes with alsa-utils)"
    exit 1
  fi
done

# Kernel modules that give the sequencer ports to check against: snd-seq-dummy
# ("Midi Through", a kernel client without a card) and snd-virmidi (a card).
for module in snd-seq-dummy snd-virmidi; do
  if lsmod | grep -q "^${module//-/_} "; then
    continue
  fi
  if [ "$(id -u)" -eq 0 ]; then
    modprobe "$module" || echo "check-alsa: cannot load $module: its checks are skipped"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo modprobe "$module" || echo "check-alsa: cannot load $module: its checks are skipped"
  else
    echo "check-alsa: $module is not loaded (sudo modprobe $module): its checks are skipped"
  fi
done

bash scripts/install-deps.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVNX_SANITIZE=ON >/dev/null
cmake --build "$build" --target platform_tests -j "$(nproc)"
VNX7_ALSA_CHECK=1 "$build/tests/platform/platform_tests" --gtest_filter='AlsaRealSequencerTest.*'
