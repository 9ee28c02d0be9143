#!/bin/sh
# Installs the Debian packages Tavrino needs to build, run and test. Only missing packages are
# installed; runs apt-get as root, or through sudo.
set -eu

PACKAGES="
build-essential cmake pkg-config git
libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
libx11-dev libxrandr-dev libxfixes-dev libxcomposite-dev libxdamage-dev libxi-dev libxext-dev
libxrender-dev libxtst-dev
libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev libzip-dev libgif-dev libstb-dev
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libva-dev libx264-dev
libpulse-dev
libgtest-dev libgmock-dev
xvfb xauth x11-utils x11-xserver-utils xdotool openbox xclip
dbus haskell-status-notifier-item-utils
pulseaudio pulseaudio-utils sox
ffmpeg gstreamer1.0-plugins-good gstreamer1.0-libav
openssl python3 curl ca-certificates
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: need root or sudo to install:$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
