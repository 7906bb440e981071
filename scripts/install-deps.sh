#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, if any is missing.
# The Windows cross build (MinGW-w64, GoogleTest's sources, Wine to run the
# tests) is installed too when it can be; without it only that stage is skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  libboost1.81-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev
  python3 python3-numpy python3-pytest python3-matplotlib python3-websockets
  python3-setuptools python3-pip
  clang libclang-rt-14-dev
  # Receivers that read pose_relay's output in the tests: liblo (OSC) and Blender's BVH importer.
  liblo-tools python3-liblo blender
)
windows_packages=(g++-mingw-w64-x86-64-posix googletest wine64)

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t windows_missing < <(missing_of "${windows_packages[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#windows_missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
install() { DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$@"; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  install "${missing[@]}"
fi
if [ ${#windows_missing[@]} -gt 0 ]; then
  echo "Installing for the Windows build: ${windows_missing[*]}"
  install "${windows_missing[@]}" || echo "warning: the Windows build's packages could not be installed" >&2
fi
