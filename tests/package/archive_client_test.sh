#!/usr/bin/env bash
# The client of an unpacked release archive, started by its path from another
# folder, connects to the archive's pose_service, registers the avatar from
# the sample_data beside itself and exits 0; the archive's pose_relay records
# from the same service.
#   archive_client_test.sh UNPACKED_TOP WORK_DIR RUNNER PROGRAM_SUFFIX
# RUNNER runs the programs ("none" to run them directly, or Wine); PROGRAM_SUFFIX "none" or .exe.
set -euo pipefail
top=$1 work=$2 runner=$3 suffix=$4
[ "$suffix" != none ] || suffix=""
. "$(dirname "$0")/service.sh"

rm -rf "$work"
mkdir -p "$work"
start_service "$work/service.log" "$top/bin/pose_service$suffix"
status=0
(cd "$work" && run "$top/bin/pose_client$suffix" --host 127.0.0.1 --port "$service_port" --seconds 1 \
  --register-avatar) >"$work/client.out" 2>"$work/client.err" || status=$?
out=$(tr -d '\r' <"$work/client.out")
[ $status -eq 0 ] || fail "pose_client exited $status: $(cat "$work/client.err")"
# Whether the pieces occur in the text in this order: the client writes a line
# piece by piece, and a pose line from the library's thread may fall between them.
in_order() {
  local rest=$1 piece
  shift
  for piece in "$@"; do
    [[ "$rest" == *"$piece"* ]] || return 1
    rest=${rest#*"$piece"}
  done
}
in_order "$out" "Connected to " "127.0.0.1" ":" "$service_port" ||
  fail "no 'Connected to 127.0.0.1:$service_port' in the client's output: $out"
in_order "$out" "Avatar registration result: " "0" ", vertices: " "12" ||
  fail "no 'Avatar registration result: 0, vertices: 12' in the client's output: $out"
in_order "$out" "Last frame timestamp_ms=" || fail "no 'Last frame timestamp_ms=' in the client's output: $out"

# The relay beside it, started by its path too, records a second of the
# service to BVH over the sample avatar beside itself.
status=0
(cd "$work" && run "$top/bin/pose_relay$suffix" --host 127.0.0.1 --port "$service_port" --seconds 1 \
  --bvh relay.bvh) >"$work/relay.out" 2>"$work/relay.err" || status=$?
[ $status -eq 0 ] || fail "pose_relay exited $status: $(cat "$work/relay.err")"
[ "$(head -c 9 "$work/relay.bvh")" = HIERARCHY ] || fail "pose_relay wrote no BVH file"
grep -q '^Frames: [1-9]' "$work/relay.bvh" || fail "pose_relay's BVH file holds no frame"
