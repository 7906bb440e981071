#!/usr/bin/env bash
# Runs a Windows program of the build under Wine for CTest:
#   run_under_wine.sh WINE PROGRAM [ARGUMENTS...]
#
# It keeps two faults of Wine, not of the programs, out of the test results:
# - Every process that Wine starts for the program (a service that a test
#   runs, the console host that Wine adds to it) inherits Wine's own Unix
#   standard error. One that is still ending after the program has ended would
#   keep CTest waiting on that pipe until the test's time is up. The program's
#   standard error therefore goes to a file, copied to ours once it has ended.
# - Under load, Wine now and then fails to start a program at all: it ends at
#   once with a failure status, without writing a byte. Such a run is started
#   again, at most twice, and says so on standard error.
set -uo pipefail
wine=$1
shift
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

for attempt in 1 2 3; do
  "$wine" "$@" 2>"$work/err" | tee "$work/out"
  status=${PIPESTATUS[0]}
  cat "$work/err" >&2
  if [ "$status" -eq 0 ] || [ -s "$work/out" ] || [ -s "$work/err" ] || [ "$attempt" -eq 3 ]; then
    exit "$status"
  fi
  echo "run_under_wine: $1 ended with status $status before writing anything; starting it again" >&2
done
