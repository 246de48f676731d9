#!/usr/bin/env bash
# Makes the virtual machine's kernel and initramfs ready, once, in a cache outside
# the build tree (so a fresh clone reuses them): Debian's current kernel package,
# downloaded with apt-get and unpacked (never installed), its module index, and an
# initramfs of busybox with the modules that mount the machine's root over 9p.
# Prints the cache folder. Needs qemu-system-x86, busybox-static, cpio and kmod
# (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "alsa-vm: $*" >&2; exit 1; }

for tool in apt-get apt-cache dpkg depmod cpio; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done
busybox=/bin/busybox
[ -x "$busybox" ] || fail "busybox is missing (busybox-static)"

# The kernel package the metapackage stands for, e.g. linux-image-6.1.0-58-amd64.
package=${VNX7_VM_KERNEL_PACKAGE:-$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1)}
[ -n "$package" ] || fail "apt-cache knows no kernel behind linux-image-amd64 (apt-get update?)"
version=${package#linux-image-}

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vnx7-alsa-vm
cache=$cache_root/$version
case "$cache" in
  /tmp/*) fail "the cache $cache would be hidden in the guest (its /tmp is its own): set XDG_CACHE_HOME elsewhere" ;;
esac
mkdir -p "$cache_root"

# One preparation at a time; a finished one is marked and reused.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$cache/ready" ] && [ "$cache/ready" -nt "$here/init.sh" ]; then
  echo "$cache"
  exit 0
fi

work=$(mktemp -d "$cache_root/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ ! -f "$cache/root/boot/vmlinuz-$version" ]; then
  echo "alsa-vm: downloading $package (once)" >&2
  (cd "$work" && apt-get download -q "$package" >&2) ||
    fail "apt-get download $package failed"
  rm -rf "$cache/root"
  mkdir -p "$cache"
  dpkg -x "$work"/"$package"_*.deb "$cache/root"
  rm -f "$work"/*.deb
  depmod -b "$cache/root" "$version"
fi

# The initramfs: busybox, the 9p modules in the order they load, and init.
modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache
         9pnet 9pnet_virtio 9p)
initrd=$work/initrd
mkdir -p "$initrd"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox" "$initrd/bin/busybox"
ln -s busybox "$initrd/bin/sh"
cp "$here/init.sh" "$initrd/init"
chmod +x "$initrd/init"
: >"$initrd/modules/order"
for module in "${modules[@]}"; do
  path=$(modprobe -d "$cache/root" -S "$version" --show-depends "$module" 2>/dev/null |
    sed -n "s/^insmod \(.*\/${module//_/[_-]}\.ko[^ ]*\).*/\1/p" | tail -1)
  if [ -z "$path" ]; then
    # Built into this kernel: nothing to load.
    continue
  fi
  name=$(basename "$path")
  cp "$path" "$initrd/modules/$name"
  echo "$name" >>"$initrd/modules/order"
done
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
mv "$work/initrd.gz" "$cache/initrd.gz"
cp "$cache/root/boot/vmlinuz-$version" "$cache/vmlinuz"
echo "$version" >"$cache/version"
touch "$cache/ready"
echo "$cache"
