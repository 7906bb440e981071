#!/usr/bin/env bash
# Builds everything, starts the pose service on port 7690, runs the client
# against it for five seconds with avatar registration, then stops the service.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pose_client pose_service

port=7690
log=$(mktemp)
./build/bin/pose_service --port "$port" --max-seconds 60 2>"$log" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -f "$log"' EXIT

# Wait (bounded) until the service accepts connections.
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

status=0
./build/bin/pose_client --host 127.0.0.1 --port "$port" --seconds 5 --register-avatar || status=$?

kill -INT "$service"
wait "$service" || true
echo "--- pose_service log"
cat "$log"
exit "$status"
