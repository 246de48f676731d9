#!/usr/bin/env bash
# Inside the virtual machine, before its command: loads the MIDI stack from the
# unpacked kernel package (VNX7_VM_KERNEL_ROOT) and mounts configfs for the USB gadget.
set -euo pipefail
root=${VNX7_VM_KERNEL_ROOT:?}
# dummy_hcd gives three controllers: one for each USB unit a test plugs at once.
for module in snd-seq snd-seq-dummy snd-seq-midi snd-virmidi "dummy_hcd num=3" libcomposite usb_f_midi snd-usb-audio; do
  # shellcheck disable=SC2086 # the module's options are words of their own
  modprobe -d "$root" $module || { echo "alsa-vm: cannot load $module" >&2; exit 1; }
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
# devtmpfs makes the device node while the module loads.
[ -e /dev/snd/seq ] || { echo "alsa-vm: /dev/snd/seq did not appear" >&2; exit 1; }
