#!/usr/bin/env bash
# Builds the whole project and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own and runs every test.
#   VAREK_SANITIZE_BUILD  build folder (default: build-sanitize in the repo)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${VAREK_SANITIZE_BUILD:-$repo/build-sanitize}"

# -O1 keeps the build short and the reports readable; no benchmarks.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" \
  -DVAREK_SANITIZE=ON -DVAREK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The message-passing layer under varek-check's solver keeps some memory to
# the end of the process by design.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$repo/.ci/lsan-message-passing.supp:print_suppressions=0}"
# The tests that run a process out of memory under a limit on its address
# space or in a memory group cannot run here: the sanitizer's allocator
# reserves its own address space (terabytes of shadow) and reports an
# exhausted heap itself. They run in the normal and the checked builds.
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure \
  -E '^(FatalDeathTest\.OutOfMemory|MemoryFaults\..*)$'

