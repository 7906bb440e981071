#!/usr/bin/env bash
# Builds everything, starts the pose service on port 7690, runs the client
# against it for five seconds with avatar registration, then stops the service.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
# build/ as it is configured, if it is: ./test.sh's dev preset shares it, and
# switching presets there would rebuild with other flags.
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build --target pose_client pose_service

port=7690
out=$(mktemp)
log=$(mktemp)
./build/bin/pose_service --port "$port" --max-seconds 60 >"$out" 2>"$log" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -f "$out" "$log"' EXIT

# Wait (bounded) for the service's "listening" line.
for _ in $(seq 100); do
  grep -q 'listening' "$out" && break
  kill -0 "$service" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.05
done
cat "$out"

status=0
./build/bin/pose_client --host 127.0.0.1 --port "$port" --seconds 5 --register-avatar || status=$?

kill -INT "$service"
wait "$service" || true
echo "--- pose_service log"
cat "$log"
exit "$status"
