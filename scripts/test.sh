#!/usr/bin/env bash
# Installs the dependencies, builds everything (Release with debug info) and runs all
# tests. With GALVORIN_SANITIZE=1 the unit tests also run in an ASan+UBSan build and the
# read-annotation tests and the CRAM reference cache's in a ThreadSanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# No include may run up the layer order of src/layers.txt.
python3 "$root/scripts/check_layers.py"
# Every path a README, a docs page or a script names exists.
python3 "$root/scripts/check_paths.py"
jobs=$(nproc)
build=${GALVORIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
# Benchmarks must keep building and running; a tiny smoke run of each.
benches=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 --benchmark_filter='.*/smoke|.*' >/dev/null 2>&1 </dev/null \
    || { echo "benchmark smoke run failed: $b"; exit 1; }
  benches=$((benches + $("$b" --benchmark_list_tests 2>/dev/null | wc -l)))
done
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
(cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 900) | tee "$ctest_log"
tests=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$ctest_log")
summary="layer and path checks, build, $benches benchmark smoke runs, ${tests:-?} tests"
# Short fuzzing runs of the BAM record decoder and the BAM header, BAI, interval,
# VCF, recalibration-table and .crai readers and the algorithms' damaged-input readers, about 3 min
# in all (says so and skips without clang).
bash "$root/fuzz/run.sh" 30
summary="$summary, fuzzing"
if [ "${GALVORIN_SANITIZE:-0}" = 1 ]; then
  san=$root/build-sanitize
  cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORIN_SANITIZE=ON -DGALVORIN_BENCH=OFF >/dev/null
  cmake --build "$san" -j"$jobs"
  (cd "$san" && ctest -j"$jobs" --output-on-failure --timeout 900 -E '^integration\.')
  # The Python algorithm embeds an interpreter: its script runs under ASan and LSan too
  # (about 10 s), the interpreter's own never-freed allocations suppressed.
  LSAN_OPTIONS="suppressions=$root/tests/integration/lib/lsan_python.supp ${LSAN_OPTIONS:-}" \
    GALVORIN_SOURCE_DIR=$root bash "$root/tests/integration/python_algo.sh" "$san/driver" "$san"
  # Eight walkers sharing one caller's annotators under ThreadSanitizer: only the test
  # driver is built, and the read-annotation tests run their -t 8 calls on small shards
  # (about 2 min on 15 cores, build included). A race report fails the run.
  tsan=$root/build-tsan
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGALVORIN_TSAN=ON -DGALVORIN_BENCH=OFF >/dev/null
  cmake --build "$tsan" -j"$jobs" --target testdriver readdata_tests
  for t in annotator_reads annotator_aligned annotator_gc; do
    TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" GALVORIN_SOURCE_DIR=$root \
      bash "$root/tests/integration/$t.sh" "$tsan/driver" "$tsan"
  done
  # Walkers taking turns on the one interpreter lock (about 20 s).
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" GALVORIN_SOURCE_DIR=$root \
    bash "$root/tests/integration/python_algo.sh" "$tsan/driver" "$tsan"
  # Eight threads on one CRAM reference cache.
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$tsan/tests/readdata_tests" --gtest_filter="CramRef.*"
  summary="$summary, ASan+UBSan unit tests and ThreadSanitizer runs"
fi
echo "scripts/test.sh: all passed: $summary"
