#!/usr/bin/env bash
# The layers below the shell under AddressSanitizer and UndefinedBehaviorSanitizer (clang): their
# tests, every fuzz target for a bounded time from its committed corpus, and the kill suite.
# Called by scripts/test.sh; runs on its own too (packages from scripts/setup.sh).
#   ORRELY_SANITIZE_BUILD_DIR  build folder (build-sanitize)
#   ORRELY_FUZZ_SECONDS        time per fuzz target (60)
#   ORRELY_KILLS               kills of the kill suite (60)
#   ORRELY_SANITIZE_JOBS       parallel jobs (nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ORRELY_SANITIZE_BUILD_DIR:-build-sanitize}
fuzz_seconds=${ORRELY_FUZZ_SECONDS:-60}
kills=${ORRELY_KILLS:-60}
jobs=${ORRELY_SANITIZE_JOBS:-$(nproc)}
started=$SECONDS

CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORRELY_WERROR=ON -DORRELY_BUILD_SHELL=OFF -DORRELY_BUILD_BENCH=OFF -DORRELY_BUILD_UI=OFF \
  -DORRELY_SANITIZE=ON -DORRELY_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"
built=$SECONDS

export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}
# Symbolised reports when a symbolizer is installed (any version reads clang 16's output).
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]]; then
  for s in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
    if command -v "$s" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
      break
    fi
  done
fi

# No X server, no shell: the test executables of the layers below it are all this build has.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2
tested=$SECONDS

# The fuzz targets run side by side, each from a scratch copy of its corpus so the committed seeds
# stay as they are; a finding stops its target with a non-zero status and a reproducer file.
root=$(pwd)
bin=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orrely-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
pids=()
for target in bridge keyword_list dates asset_path; do
  mkdir -p "$work/$target"
  (cd "$work" && exec "$bin/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=120 \
      -dict="$root/fuzz/$target.dict" -print_final_stats=1 -artifact_prefix="$bin/fuzz-$target-" \
      "$work/$target" "$root/fuzz/corpus/$target" >"$work/$target.log" 2>&1) &
  pids+=($!)
done
kill_status=0
bash fuzz/kill_suite.sh "$bin/fuzz/kill_target" "$kills" || kill_status=$?
fuzz_status=0
i=0
for target in bridge keyword_list dates asset_path; do
  if ! wait "${pids[$i]}"; then
    fuzz_status=1
    echo "fuzz_$target found a fault:" >&2
    tail -n 60 "$work/$target.log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n 1)
  echo "fuzz_$target: ${runs:-?} inputs in ${fuzz_seconds}s"
  grep -h '^bridge: ' "$work/$target.log" || true
  i=$((i + 1))
done
echo "sanitizer build: $((built - started))s build, $((tested - built))s tests, $((SECONDS - tested))s fuzzing and kill suite, $((SECONDS - started))s in all"
((kill_status == 0 && fuzz_status == 0))
