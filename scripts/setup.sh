#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine.
# Quick when everything is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build googletest ccache mold
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 wine64
  libcli11-dev nlohmann-json3-dev
  python3 xvfb imagemagick x11-utils xdotool fonts-wine
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core openbox
  lintian desktop-file-utils dpkg-dev zip unzip file man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
