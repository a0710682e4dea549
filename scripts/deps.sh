#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (only what is
# missing). Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev libfuzzer-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev libcurl4-openssl-dev nlohmann-json3-dev
  libidn2-dev libbrotli-dev brotli libgtest-dev libgmock-dev libbenchmark-dev
  # tests: a real X server with several monitors, a window manager, a session bus, desktop tools
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils openbox xdotool wmctrl
  dbus dbus-x11 xdg-utils desktop-file-utils imagemagick python3 openssl
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
