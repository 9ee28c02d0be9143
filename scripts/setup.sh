#!/bin/sh
# Installs the Debian packages Tavrino needs to build, run and test, then the page-test tooling
# from the committed npm lock file. Only what is missing is installed; runs apt-get as root, or
# through sudo, and npm as the invoking user.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES="
build-essential cmake pkg-config git
libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
libx11-dev libxrandr-dev libxfixes-dev libxcomposite-dev libxdamage-dev libxi-dev libxext-dev
libxrender-dev libxtst-dev
libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev libzip-dev libgif-dev libstb-dev
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libva-dev libx264-dev
libpulse-dev
libgtest-dev libgmock-dev
xvfb xauth x11-utils x11-xserver-utils xdotool openbox xclip xcompmgr
dbus haskell-status-notifier-item-utils
pulseaudio pulseaudio-utils sox
ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
mutter xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal libpipewire-0.3-dev
gstreamer1.0-pipewire gstreamer1.0-tools python3-gi gir1.2-glib-2.0 stress-ng
openssl python3 curl ca-certificates
fonts-symbola
chromium
"
# A node already on PATH is kept (apt must not replace a newer one installed elsewhere).
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

install_missing() {
  [ -z "$missing" ] && return 0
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
}
install_missing

# The page and inspector tests need Node.js 20 or newer. Debian 12 ships 18: then a locked
# Node.js 20 comes from the npm registry into tools/node (scripts/node_path.sh puts it first on
# PATH).
. "$top/scripts/node_path.sh"
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' 2>/dev/null; then
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    (cd "$top/tools/node" && sudo -u "$SUDO_USER" -H npm ci --ignore-scripts --no-audit --no-fund)
  else
    (cd "$top/tools/node" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
  . "$top/scripts/node_path.sh"
fi

# npm packages exactly as locked, in the folder of each lock file; no install scripts, so
# nothing else is fetched (the browser is Debian's chromium). Re-run when the lock file changed
# since the last install. Under sudo, node_modules still belongs to the invoking user.
npm_ci_locked() {
  lock="$1/package-lock.json"
  stamp="$1/node_modules/.package-lock.json"
  if [ -f "$lock" ] && { [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; }; then
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
      (cd "$1" && sudo -u "$SUDO_USER" -H npm ci --ignore-scripts --no-audit --no-fund)
    else
      (cd "$1" && npm ci --ignore-scripts --no-audit --no-fund)
    fi
  fi
}
# The page tests' packages (playwright-core).
npm_ci_locked "$top"
# The real Vosk engine library (lib/linux-x86_64/libvosk.so) for the speech worker's load test.
npm_ci_locked "$top/tools/vosk"
