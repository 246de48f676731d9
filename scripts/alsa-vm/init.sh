#!/bin/sh
# The virtual machine's first process (busybox). Mounts the machine's root over 9p
# read-only, with fresh /tmp, /run and /dev/shm (a read-only root needs them) and
# the writable results folder at /tmp/vm-out, runs /tmp/vm-out/inside.sh there as
# root, and powers off.
export PATH=/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
  insmod "/modules/$module" || echo "vm init: cannot load $module"
done

options=trans=virtio,version=9p2000.L,msize=512000
root=/newroot
# The root is read-only and lives as long as one command: the guest may keep what it
# read (cache=loose), which makes starting large programs from it many times faster.
if ! mount -t 9p -o "$options,ro,cache=loose" hostroot "$root"; then
  echo "vm init: cannot mount the machine's root"
  poweroff -f
fi
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount -t devtmpfs dev "$root/dev"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts devpts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mount -t tmpfs -o mode=755 run "$root/run"
mkdir -p "$root/tmp/vm-out"
mount -t 9p -o "$options" vmout "$root/tmp/vm-out"
# Trees of the machine's /tmp that the command needs, at their own places.
for argument in $(cat /proc/cmdline); do
  case "$argument" in
    vnx7tree[0-9]*=/tmp/*)
      tag=${argument%%=*}
      place=${argument#*=}
      mkdir -p "$root$place"
      mount -t 9p -o "$options,ro,cache=loose" "${tag#vnx7}" "$root$place" ||
        echo "vm init: cannot mount $place"
      ;;
  esac
done
ip link set lo up 2>/dev/null

chroot "$root" /bin/bash /tmp/vm-out/inside.sh
echo $? >"$root/tmp/vm-out/init-status"
sync
umount "$root/tmp/vm-out"
poweroff -f
