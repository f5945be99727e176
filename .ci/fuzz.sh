#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a folder of their own and runs each for a
# bounded time from its seed corpus. Fails when a target crashes, leaks, hangs
# on one input, or exits.
#   VAREK_FUZZ_BUILD    build folder (default: build-fuzz in the repo)
#   VAREK_FUZZ_SECONDS  seconds per target (default: 15, 75 s in all)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${VAREK_FUZZ_BUILD:-$repo/build-fuzz}"
seconds="${VAREK_FUZZ_SECONDS:-15}"
targets=(free_format_fuzz plain_records_fuzz edited_fuzz parameter_file_fuzz picture_fuzz)

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVAREK_FUZZ=ON \
  -DVAREK_BUILD_TESTS=OFF -DVAREK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repo stay as they are.
  scratch="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts"
  mkdir -p "$scratch" "$artifacts"
  echo "fuzzing $t for ${seconds} s"
  if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
      "$scratch" "$repo/tests/fuzz/corpus/${t%_fuzz}" >"$build/$t.log" 2>&1; then
    tail -n 60 "$build/$t.log"
    echo "fuzz.sh: $t failed; the input is in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/$t.log" || true
done
echo "fuzz.sh: no target crashed"
