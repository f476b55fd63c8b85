#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the interface need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libconcurrentqueue-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  libx11-dev libxss-dev libxres-dev libglib2.0-dev
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols sway wtype
  kwin-wayland gnome-shell util-linux
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils xterm dbus dbus-x11 webkit2gtk-driver python3-gi
  nodejs npm openssl ca-certificates
  python3-gi gir1.2-gtk-3.0
  libatspi2.0-dev at-spi2-core gir1.2-atk-1.0
  firefox-esr chromium epiphany-browser
  xdg-utils desktop-file-utils appstream dpkg-dev libglib2.0-bin wmctrl strace
  gsettings-desktop-schemas dconf-gsettings-backend dconf-service
  clang-16 libclang-rt-16-dev llvm-16
  pcmanfm xfdesktop4 plasma-workspace plasma-desktop qtwayland5 gnome-shell-extension-desktop-icons-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node and npm may come from outside Debian on some machines; accept any working pair.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
