#!/usr/bin/env bash
# The consumers built with plain compiler commands from pkg-config's answers
# for an installed SDK (and no other .pc files), then run against pose_service:
# the C one from zumavo_ws_sdk, the C++ one from zumavo_ws_sdk_cpp, with the
# wrapper's source that its .pc names.
#   consumer_pkgconfig_test.sh PREFIX WORK_DIR CONSUMER_SOURCE C_COMPILER CXX_COMPILER
set -euo pipefail
prefix=$1 work=$2 source=$3 cc=$4 cxx=$5
. "$(dirname "$0")/service.sh"

rm -rf "$work"
mkdir -p "$work"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
flags=$(pkg-config --cflags --libs zumavo_ws_sdk) || fail "pkg-config does not know zumavo_ws_sdk in $prefix"
libdir=$(pkg-config --variable=libdir zumavo_ws_sdk)
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/poll_loop.c" $flags \
  -Wl,-rpath,"$libdir" -o "$work/poll_loop" || fail "poll_loop did not build from: $flags"

cpp_flags=$(pkg-config --cflags --libs zumavo_ws_sdk_cpp) || fail "pkg-config does not know zumavo_ws_sdk_cpp in $prefix"
wrapper=$(pkg-config --variable=source zumavo_ws_sdk_cpp)
[ -f "$wrapper" ] || fail "zumavo_ws_sdk_cpp.pc names a wrapper source that is not there: $wrapper"
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$source/wrapper_class.cpp" "$wrapper" $cpp_flags \
  -Wl,-rpath,"$libdir" -o "$work/wrapper_class" || fail "wrapper_class did not build from: $cpp_flags $wrapper"

start_service "$work/service.log" "$prefix/bin/pose_service"
run_example "$work" "$work/poll_loop"
run_example "$work" "$work/wrapper_class"
