#!/usr/bin/env bash
# The consumer built with a plain compiler command from pkg-config's answer
# for an installed SDK (and no other .pc files), then run against pose_service.
#   consumer_pkgconfig_test.sh PREFIX WORK_DIR CONSUMER_SOURCE C_COMPILER
set -euo pipefail
prefix=$1 work=$2 source=$3 cc=$4
. "$(dirname "$0")/service.sh"

rm -rf "$work"
mkdir -p "$work"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
flags=$(pkg-config --cflags --libs zumavo_ws_sdk) || fail "pkg-config does not know zumavo_ws_sdk in $prefix"
libdir=$(pkg-config --variable=libdir zumavo_ws_sdk)
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/consumer.c" $flags \
  -Wl,-rpath,"$libdir" -o "$work/consumer" || fail "the consumer did not build from: $flags"

start_service "$work/service.log" "$prefix/bin/pose_service"
"$work/consumer" 127.0.0.1 "$service_port" || fail "the consumer did not run to the end"
