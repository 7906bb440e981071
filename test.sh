#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: Linux
# (dev: the plain build with warnings as errors and every Python test
# required; ASan+UBSan, TSan), then the Windows cross build under Wine when the
# MinGW-w64 compiler and Wine are here; last, with clang, each fuzz target
# for 30 s (fuzz/run.sh, docs/fuzzing.md).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# Each stage's wall time, printed as it ends and all together at the end.
stage_times=()
timed() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  stage_times+=("$name: $((SECONDS - started)) s")
  echo "== $name took $((SECONDS - started)) s"
}

# Let repeat builds from any checkout folder share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

presets=(dev asan tsan)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  presets+=(mingw)
else
  echo "== skipping the Windows build: MinGW-w64 or Wine is missing" >&2
fi

for preset in "${presets[@]}"; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  timed "build $preset" cmake --build --preset "$preset"
done

for preset in "${presets[@]}"; do
  echo "== test: $preset"
  if [ "$preset" = mingw ]; then
    # A Wine prefix of the build's own, made before the tests so that none of
    # them pays for (or prints) its creation.
    WINEPREFIX="$PWD/build-mingw/wine-prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  fi
  # The dev and mingw tests also pack and check the release archive (tests/package):
  # CPack runs once per build, inside CTest, on what was just built.
  timed "test $preset" ctest --preset "$preset"
done

# The fuzz preset builds only the fuzz targets; any finding fails the run.
if command -v clang++ >/dev/null && compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  echo "== configure, build and run: fuzz"
  cmake --preset fuzz >/dev/null
  timed "build fuzz" cmake --build --preset fuzz
  timed "run fuzz" fuzz/run.sh -t 30 -b build-fuzz
else
  echo "== skipping the fuzz stage: clang or its libFuzzer (libclang-rt-14-dev) is missing" >&2
fi

echo "== stages (wall time):"
printf '   %s\n' "${stage_times[@]}" "all of ./test.sh: $SECONDS s"
