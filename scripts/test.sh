#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build
# (tests, benchmarks compiled), then the engine tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrency tests
# under ThreadSanitizer. QLX_SKIP_SANITIZE=1 skips the sanitizer stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

start=$SECONDS
echo "== build and test"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== build and test took $((SECONDS - start)) s"

if [ "${QLX_SKIP_SANITIZE:-0}" != 1 ]; then
  start=$SECONDS
  echo "== address + undefined sanitizers"
  # Built with clang: it compiles the test files about twice as fast as GCC
  # under the sanitizers, and this way CI builds with both compilers.
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=address \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DQLX_BUILD_BENCH=OFF -- test_platform test_foundation test_sql test_catalog test_cursor test_storage \
    test_session test_exec sql_parse_replay sql_validate_replay table_file_replay
  # Each test program runs in $jobs shards, one process per shard: starting a
  # sanitized process costs more than most tests do, so one process per test
  # (as ctest runs them, and as the stage above still does) spent most of this
  # stage starting up. The replays of the fuzz corpora run through ctest.
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  shard_logs=$(mktemp -d)
  for program in test_platform test_foundation test_sql test_catalog test_cursor test_storage \
    test_session test_exec; do
    for ((shard = 0; shard < jobs; shard++)); do echo "$program $shard"; done
  done | (cd build-asan/tests && xargs -P "$jobs" -n 2 sh -c \
    'GTEST_TOTAL_SHARDS='"$jobs"' GTEST_SHARD_INDEX=$1 timeout 1800 ./$0 \
       > '"$shard_logs"'/$0.$1.log 2>&1 || echo "$0 shard $1" >> '"$shard_logs"'/failed')
  if [ -s "$shard_logs/failed" ]; then
    while read -r program _ shard; do
      echo "== $program shard $shard failed"; cat "$shard_logs/$program.$shard.log"
    done < "$shard_logs/failed"
    exit 1
  fi
  grep -h "^\[  PASSED  \]" "$shard_logs"/*.log | awk '{n += $4} END {print n " tests passed in shards"}'
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R '_replay$'

  echo "== address + undefined sanitizers took $((SECONDS - start)) s"
  start=$SECONDS
  echo "== thread sanitizer (concurrency tests)"
  bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_SANITIZE=thread \
    -DQLX_BUILD_BENCH=OFF -- test_concurrency
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^threads\.Concurrency'
  echo "== thread sanitizer took $((SECONDS - start)) s"
fi
