#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine, in two steps:
#   run   what building and running the programs needs: the compiler, CMake,
#         the libraries (libpq for the shared history) and Qt (scripts/run.sh
#         asks for this step only)
#   test  that, and what only the tests, the Windows builds and the packages
#         need: the MinGW cross compilers, wine, clang, Xvfb, lintian, msitools,
#         curl, the PostgreSQL server for the history database's tests and the
#         rest (the default)
# Quick when everything is there already.
#
# usage: bash scripts/setup.sh [run|test]
set -euo pipefail

run_packages=(
  g++ cmake ninja-build
  libcli11-dev nlohmann-json3-dev libboost-dev libpq-dev pkg-config
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
)
test_packages=(
  googletest ccache mold
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 wine64
  chromium chromium-driver util-linux python3 xvfb imagemagick x11-utils xdotool fonts-wine openbox
  lintian desktop-file-utils dpkg-dev zip unzip file man-db bash-completion wixl msitools
  curl postgresql
)

case ${1:-test} in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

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
