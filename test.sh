#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
# The last lines are CTest's summary for the last preset.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# Let repeat builds from any checkout folder share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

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
