#!/usr/bin/env bash
# Builds the fast-versus-reference line solver tests three ways, in scratch
# folders, and runs them: -O0, -O2 and -O3 -march=native. A compiler that
# drops a rounding to 32 bits at one of these levels (g++ 12 has been seen to,
# when it vectorises) shows here as a difference from the straightforward
# kernel, which is compiled the same way.
#
#   bench/check_opt_levels.sh [SCRATCH]      (default: /tmp/varek-opt-levels)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
scratch="${1:-/tmp/varek-opt-levels}"
jobs=4  # the machine is shared: at most four jobs at a time
status=0
for level in "-O0" "-O2" "-O3 -march=native"; do
  dir="$scratch/$(echo "$level" | tr -d ' =-')"
  echo "== $level ($dir)"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=None -DVAREK_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$level" >/dev/null
  cmake --build "$dir" -j "$jobs" --target lsor_fast_test >/dev/null
  if "$dir/tests/lsor_fast_test" --gtest_brief=1; then
    echo "   identical at $level"
  else
    echo "   DIFFERENT at $level"
    status=1
  fi
done
exit $status
