#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
# The last lines are CTest's summary for the last preset.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

presets=(default asan tsan)
for preset in "${presets[@]}"; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

for preset in "${presets[@]}"; do
  echo "== test: $preset"
  ctest --preset "$preset"
done
