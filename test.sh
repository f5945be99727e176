#!/usr/bin/env bash
# Builds Varek with its tests and runs every test: in the release build, then
# once more in a build with assertions on (Debug, at -O1 to keep it quick),
# whose checks of the readers' windows and the solvers' preconditions the
# release build compiles out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
# As many build and test jobs as processors, at most 8.
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -le 8 ] || jobs=8
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ ! -f "$build/tests/CTestTestfile.cmake" ]; then
  echo "test.sh: the tests need GoogleTest, which CMake did not find." >&2
  echo "  On Debian or Ubuntu: sudo apt-get install libgtest-dev libgmock-dev" >&2
  echo "  (and libbenchmark-dev for the benchmarks); then run ./test.sh again." >&2
  exit 1
fi
if grep -q "^HYPRE_LIBRARY:FILEPATH=.*NOTFOUND" "$build/CMakeCache.txt"; then
  echo "test.sh: note: hypre, the converged solve's witness in its tests, was not found" >&2
  echo "  (On Debian or Ubuntu: sudo apt-get install libhypre-dev); the rest is tested." >&2
fi
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

checked="$here/build-checked"
cmake -S "$here" -B "$checked" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1" \
  -DVAREK_BUILD_BENCH=OFF >/dev/null
cmake --build "$checked" -j "$jobs"
ctest --test-dir "$checked" --output-on-failure -j "$jobs"
