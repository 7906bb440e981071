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
  python3-setuptools python3-pip python3-wheel python3-venv
  clang libclang-rt-14-dev
  # Receivers that read pose_relay's output in the tests: liblo (OSC) and Blender's BVH importer.
  liblo-tools python3-liblo blender
  # The browser that draws pose_relay --web's viewer page in the tests (headless, WebGL on SwiftShader).
  chromium
  # Mono (the mcs compiler and the runtime) for the C# binding's tests.
  mono-devel
)
windows_packages=(g++-mingw-w64-x86-64-posix googletest wine64)
# From npm, kept in a cache folder and never fetched by the build or the tests:
# three.js for its BVH reader, a second reader of pose_relay's files in the tests
# (tests/relay_receivers), @pixiv/three-vrm-animation and its three-vrm-core (the
# VRM Animation loader and the VRM humanoid it poses; three >= 0.137 as their peer,
# so the pinned three serves them), and ws, node's WebSocket client, the peer of the
# many-streams benchmark (bench/python/many_streams.py). Node itself is Debian's
# unless one is here. All in one install: npm drops what a later one does not name.
three_version=0.187.0
three_vrm_version=3.5.5
ws_version=8.23.3
node_dir=${ZUMAVO_NODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumavo/node}
node_packages=()
command -v npm >/dev/null || node_packages=(nodejs npm)
has_npm_package() { grep -qs "\"version\": \"$2\"" "$node_dir/node_modules/$1/package.json"; }
npm_missing() {
  ! has_npm_package three "$three_version" || ! has_npm_package ws "$ws_version" ||
    ! has_npm_package @pixiv/three-vrm-animation "$three_vrm_version" ||
    ! has_npm_package @pixiv/three-vrm-core "$three_vrm_version"
}
install_npm_packages() {
  echo "Installing three@$three_version, @pixiv/three-vrm-animation@$three_vrm_version and ws@$ws_version into $node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --no-save "three@$three_version" "ws@$ws_version" \
    "@pixiv/three-vrm-animation@$three_vrm_version" "@pixiv/three-vrm-core@$three_vrm_version" >/dev/null ||
    echo "warning: three.js, three-vrm and ws could not be installed; three.js's tests will be skipped" >&2
}
if npm_missing && command -v npm >/dev/null; then
  install_npm_packages
fi

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t windows_missing < <(missing_of "${windows_packages[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#windows_missing[@]} -eq 0 ] && [ ${#node_packages[@]} -eq 0 ] && exit 0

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
if [ ${#node_packages[@]} -gt 0 ]; then
  echo "Installing for three.js, three-vrm and ws: ${node_packages[*]}"
  if ! install "${node_packages[@]}"; then
    echo "warning: node and npm could not be installed; three.js's tests will be skipped" >&2
  elif npm_missing; then
    install_npm_packages
  fi
fi
