# Sourced by the package tests: a pose_service in the background on a free
# port, stopped when the test's shell exits. Every wait is bounded.

# fail MESSAGE...: the test fails with MESSAGE on standard error.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT

# run PROGRAM ARG...: runs a program of the build, under $runner (Wine) when
# the script sets one other than "none".
run() { if [ "${runner:-none}" != none ]; then "$runner" "$@"; else "$@"; fi; }

# start_service LOG PROGRAM: starts a pose_service (under $runner, as run
# does) on port 0 and sets service_port from its listening line.
start_service() {
  local log=$1 program=$2
  local options=(--port 0 --rate 100 --max-seconds 90)
  # Plain commands, not run: the background job is then the service itself
  # (or the Wine process that is the service), which stop_service's kill reaches.
  if [ "${runner:-none}" != none ]; then
    "$runner" "$program" "${options[@]}" >"$log" 2>"$log.err" &
  else
    "$program" "${options[@]}" >"$log" 2>"$log.err" &
  fi
  service_pid=$!
  local waited=0
  until grep -q '^pose_service listening on ' "$log" 2>/dev/null; do
    kill -0 "$service_pid" 2>/dev/null || fail "pose_service ended before listening: $(cat "$log.err")"
    [ $waited -lt 300 ] || fail "pose_service did not listen within 30 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  service_port=$(sed -n 's/^pose_service listening on .*:\([0-9][0-9]*\).*$/\1/p' "$log" | head -n 1)
  [ -n "$service_port" ] || fail "no port in: $(cat "$log")"
}

# run_example WORK PROGRAM: an example against the service for 2 s; it must
# end with 0, having seen the connection open and frames come.
run_example() {
  local work=$1 program=$2 name status=0
  name=$(basename "$program")
  (cd "$work" && run "$program" 127.0.0.1 "$service_port" 2) >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [ $status -eq 0 ] || fail "$name exited $status: $(cat "$work/$name.out" "$work/$name.err")"
  grep -q '^open' "$work/$name.out" || fail "$name never said the connection opened: $(cat "$work/$name.out")"
  grep -q ' frames' "$work/$name.out" || fail "$name said nothing of frames: $(cat "$work/$name.out")"
}
