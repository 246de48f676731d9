#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those missing.
# Runs as root, or through sudo when it is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl util-linux
  juce-modules-source
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core
  libxtst-dev x11-utils xvfb xauth xdg-utils
  libpng-dev libjpeg-dev zlib1g-dev
  python3
  libasound2-dev
  libjack-jackd2-dev jackd2
  qemu-system-x86 busybox-static cpio kmod alsa-utils
  pipewire pipewire-jack
  openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
