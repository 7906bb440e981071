#!/usr/bin/env bash
# A C11 program and a C++ one built out of tree with CMake against an installed
# SDK and nothing else (find_package(zumavo_ws_sdk), zumavo::ws_sdk and
# zumavo::ws_sdk_cpp), then run against pose_service.
#   consumer_cmake_test.sh PREFIX WORK_DIR CONSUMER_SOURCE RUNNER SERVICE [CMAKE_ARG...]
# RUNNER runs the built program ("none" to run it directly, or Wine); SERVICE is
# the pose_service program, run by RUNNER too.
set -euo pipefail
prefix=$1 work=$2 source=$3 runner=$4 service=$5
shift 5
. "$(dirname "$0")/service.sh"

rm -rf "$work"
mkdir -p "$work"

# The CMAKE_ARGs say where the package is; no package registry.
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF "$@" \
  || fail "the consumer project did not configure against $prefix"
cmake --build "$work/build" || fail "the consumer project did not build against $prefix"

start_service "$work/service.log" "$service"
for name in poll_loop wrapper_class; do
  program="$work/build/$name"
  [ -f "$program" ] || program="$work/build/$name.exe"
  run_example "$work" "$program"
done
