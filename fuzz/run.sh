#!/usr/bin/env bash
# Runs fuzz targets of a fuzz-preset build, each for a bounded time, starting
# from its corpus in the tree. Inputs the fuzzer finds interesting go to a work
# corpus in the build folder (the tree's corpus is not touched); a crash, a
# failed check, a leak or a hang is saved in BUILD/fuzz-findings/ and makes
# the script fail once every target has run.
#
# Usage: fuzz/run.sh [-t SECONDS] [-b BUILD_DIR] [TARGET...]
#   -t  seconds per target (default 30)
#   -b  the fuzz preset's build folder (default build-fuzz)
#   TARGET: server_frames, opening_answer, avatar_file, client_options (default: all)
# Extra libFuzzer flags can be given in FUZZ_FLAGS, e.g. FUZZ_FLAGS="-jobs=2 -workers=2".
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
build=build-fuzz
while getopts "t:b:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '8,13p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(server_frames opening_answer avatar_file client_options)

findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  if [ ! -x "$program" ]; then
    echo "no $program: build the fuzz preset first (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
  work="$build/fuzz-work/$target"
  log="$build/fuzz-work/$target.log"
  mkdir -p "$work"
  echo "== fuzz: $target for ${seconds} s"
  # -timeout: one input taking longer is a hang. FUZZ_FLAGS is split into words on purpose.
  # shellcheck disable=SC2086
  if "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" ${FUZZ_FLAGS:-} "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    tail -n 60 "$log" >&2
    echo "== fuzz: $target found a fault; the input is in $findings/ (full log: $log)." >&2
    echo "   Fix it, then add the input to fuzz/corpus/$target/ so that it stays a test." >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
