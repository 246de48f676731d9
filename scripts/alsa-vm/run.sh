#!/usr/bin/env bash
# Runs a command as root inside a virtual machine (QEMU, no KVM needed) whose kernel
# has the Linux MIDI stack: the ALSA sequencer with snd-seq-dummy, snd-seq-midi,
# snd-virmidi, and USB MIDI units made with dummy_hcd and the configfs MIDI gadget
# (scripts/alsa-vm/gadget.sh). The guest sees this machine's / read-only, so the
# command runs this machine's own binaries; its /tmp is its own.
#
#   scripts/alsa-vm/run.sh [--timeout SECONDS] [--keep FOLDER] [--] COMMAND [ARGUMENTS...]
#
# The command starts in the current folder, with the variables ASAN_OPTIONS,
# UBSAN_OPTIONS, GTEST_* and VNX7_* passed on. Its output streams back; the exit
# status is the command's, or 125 when the machine could not run it. With
# --keep, what the command leaves in /tmp/vm-out/keep (the one folder it can
# write to that outlives the machine) is copied into FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

timeout=1200
keep=
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) timeout=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--timeout SECONDS] [--] COMMAND [ARGUMENTS...]" >&2; exit 2; }

qemu=$(command -v qemu-system-x86_64 || true)
[ -n "$qemu" ] || { echo "alsa-vm: qemu-system-x86_64 is missing (qemu-system-x86)" >&2; exit 125; }
cache=$("$here/prepare.sh") || exit 125

out=$(mktemp -d "${TMPDIR:-/tmp}/vnx7-alsa-vm.XXXXXX")
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

{
  echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'
  echo 'export HOME=/tmp/home LANG=C.UTF-8'
  echo 'mkdir -p "$HOME"'
  while IFS= read -r name; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done < <(compgen -e | grep -E '^(ASAN_OPTIONS|UBSAN_OPTIONS|TSAN_OPTIONS|GTEST_.*|VNX7_.*)$' || true)
  printf 'export VNX7_VM_KERNEL_ROOT=%q\n' "$cache/root"
  echo 'mkdir -p /tmp/vm-out/keep'
  printf 'cd %q || exit 125\n' "$PWD"
  echo '{'
  printf 'bash %q/guest-setup.sh || exit 125\n' "$here"
  printf '%q ' "$@"
  echo
  echo '} >/tmp/vm-out/output 2>&1 </dev/null'
  echo 'echo $? >/tmp/vm-out/status'
} >"$out/inside.sh"
: >"$out/output"

# The guest's /tmp is its own: a tree of this machine's /tmp that the command
# needs (a clone or build there, this script's folder) is exported as well and
# mounted read-only at the same place, as the root is.
trees=()
for place in "$PWD" "$here"; do
  case "$place" in
    /tmp/?*)
      top=/tmp/$(printf '%s' "${place#/tmp/}" | cut -d/ -f1)
      case " ${trees[*]-} " in *" $top "*) ;; *) trees+=("$top") ;; esac
      ;;
  esac
done
tree_options=()
tree_arguments=""
for i in "${!trees[@]}"; do
  case "${trees[$i]}" in
    *[[:space:]]*) echo "alsa-vm: ${trees[$i]} holds a blank; the machine cannot mount it" >&2; exit 125 ;;
  esac
  tree_options+=(-virtfs "local,path=${trees[$i]},mount_tag=tree$i,security_model=none,readonly=on,multidevs=remap")
  tree_arguments+=" vnx7tree$i=${trees[$i]}"
done

started=$(date +%s)
timeout -k 10 "$timeout" "$qemu" -machine q35 -m 2048 -smp 2 -nographic -no-reboot -nic none \
  -monitor none -serial "file:$out/console" \
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$out",mount_tag=vmout,security_model=none,multidevs=remap \
  "${tree_options[@]}" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init$tree_arguments" \
  </dev/null >"$out/qemu.log" 2>&1 &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$out/output" &
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
wait
[ "$status" -eq 124 ] && echo "alsa-vm: the machine did not finish within $timeout s: stopped" >&2

echo "alsa-vm: machine ran $(( $(date +%s) - started )) s (kernel $(cat "$cache/version"))" >&2
if [ -n "$keep" ] && [ -d "$out/keep" ]; then
  mkdir -p "$keep" && cp -r "$out/keep/." "$keep/" || echo "alsa-vm: cannot copy what the command kept to $keep" >&2
fi
if [ "$status" -eq 0 ] && [ -s "$out/status" ]; then
  exit "$(cat "$out/status")"
fi
echo "alsa-vm: the command did not finish in the machine; its console:" >&2
tail -n 40 "$out/console" >&2 2>/dev/null || true
cat "$out/qemu.log" >&2 2>/dev/null || true
[ "$status" -ne 0 ] && exit "$status"
exit 125
