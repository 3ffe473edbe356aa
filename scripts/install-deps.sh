#!/usr/bin/env bash
# Installs every Debian 12 package Corvane needs to build, test and run.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  # build, tests, benchmarks
  cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev pkg-config
  # runtime, WebSocket, TLS, JSON, HTTP, crypto
  libboost1.81-dev libssl-dev nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev
  # WebRTC
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice libnice-dev
  # video and audio
  libopenh264-dev libyuv-dev libopus-dev libpulse-dev
  # X11
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxtst-dev libxdamage-dev libxi-dev
  # GUI, fonts, tray, toasts, dialogs
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libgl1-mesa-dri fonts-dejavu-core
  libayatana-appindicator3-dev libnotify-dev libgtk-3-dev libglib2.0-dev
  # system routines: Unicode text rules; shortcut files checked by the tests
  libicu-dev desktop-file-utils
  # test services
  xvfb xauth pulseaudio pulseaudio-utils dbus coturn nftables iproute2 util-linux
  # window tests: a window manager, input, window properties, the X clipboard, keyboard layouts
  openbox xdotool x11-utils xclip x11-xkb-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
