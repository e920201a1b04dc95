#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build
# and the tests that run queries again with
# every query result spilled to disk, then the engine tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrency tests
# under ThreadSanitizer, and last a program that adds the engine with
# add_subdirectory on a configuration that cannot see GoogleTest or Google
# Benchmark. Every build treats warnings as errors. QLX_SKIP_SANITIZE=1 skips
# the sanitizer stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# The engine's test programs. Each runs in $jobs shards, one process per
# shard: a process per test (as ctest runs them) spent most of the test time
# starting processes -- ten times the tests' own time for the short ones.
engine_tests=(test_platform test_foundation test_sql test_catalog test_cursor test_storage
              test_session test_exec test_components)
engine_labels='^(platform|foundation|sql|catalog|cursor|storage|session|exec|components)$'

# run_shards DIR PROGRAM...: runs each gtest program of DIR in $jobs shards
# at once; prints the log of every failed shard and fails, else the count.
run_shards() {
  local dir=$1
  shift
  local logs
  logs=$(mktemp -d)
  for program in "$@"; do
    for ((shard = 0; shard < jobs; shard++)); do echo "$program $shard"; done
  done | (cd "$dir" && xargs -P "$jobs" -n 2 sh -c \
    'GTEST_TOTAL_SHARDS='"$jobs"' GTEST_SHARD_INDEX=$1 timeout 1800 ./$0 \
       > '"$logs"'/$0.$1.log 2>&1 || echo "$0 shard $1" >> '"$logs"'/failed')
  if [ -s "$logs/failed" ]; then
    while read -r program _ shard; do
      echo "== $program shard $shard failed"; cat "$logs/$program.$shard.log"
    done < "$logs/failed"
    return 1
  fi
  grep -h "^\[  PASSED  \]" "$logs"/*.log | awk '{n += $4} END {print n " tests passed in shards"}'
  rm -rf "$logs"
}

start=$SECONDS
echo "== build and test"
# The benchmark programs are built by scripts/bench.sh, not here: compiling
# them took a quarter of this stage on two cores.
# The fuzz corpora's replays are built and run by the sanitizer stage only.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_BENCH=OFF -DQLX_WERROR=ON \
  -- "${engine_tests[@]}" test_app test_report test_e2e
run_shards build/tests "${engine_tests[@]}"
# The program's tests and its end-to-end scenarios: one process each.
ctest --test-dir build --output-on-failure -j "$jobs" -LE "$engine_labels"
echo "== build and test took $((SECONDS - start)) s"

start=$SECONDS
echo "== the tests that run queries, every result spilled"
# A result budget of 0 sends every query result to the private temporary
# folder, as a result over the session's budget goes: the same answers.
QLX_RESULT_BUDGET=0 run_shards build/tests test_exec test_session test_components
echo "== spilled results took $((SECONDS - start)) s"

if [ "${QLX_SKIP_SANITIZE:-0}" != 1 ]; then
  start=$SECONDS
  echo "== address + undefined sanitizers"
  # Built with clang: it compiles the test files about twice as fast as GCC
  # under the sanitizers, and this way CI builds with both compilers.
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=address \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLX_WERROR=ON \
    -DQLX_BUILD_BENCH=OFF -- "${engine_tests[@]}" sql_parse_replay sql_validate_replay table_file_replay \
    backup_header_replay update_file_replay import_file_replay test_report
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  # The kill trials run 20 times in the stage above; here 5 check the
  # recovery paths for memory errors (QLX_FULL_TRIALS=1 still runs 200).
  [ "${QLX_FULL_TRIALS:-0}" = 1 ] || export QLX_KILL_TRIALS=5
  # The randomized model tests at a quarter of their size: the stage above
  # runs them whole, this one looks for memory errors on their paths.
  [ "${QLX_FULL_TRIALS:-0}" = 1 ] || export QLX_MODEL_PERCENT=25
  run_shards build-asan/tests "${engine_tests[@]}"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R '_replay$'
  # The program's report layer, the fuzz run over its template reader among
  # its tests, offscreen. The program's other tests and its end-to-end
  # scenarios run in the stage above.
  QT_QPA_PLATFORM=offscreen build-asan/app/tests/test_report

  echo "== address + undefined sanitizers took $((SECONDS - start)) s"
  start=$SECONDS
  echo "== thread sanitizer (concurrency tests)"
  # -O1 with line tables: the reports keep their lines, and the engine the
  # debugger's tests link compiles in three quarters of the time -O2 -g takes.
  bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQLX_SANITIZE=thread \
    -DQLX_WERROR=ON -DQLX_BUILD_BENCH=OFF -- test_concurrency
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^threads\.Concurrency'
  echo "== thread sanitizer took $((SECONDS - start)) s"
fi

start=$SECONDS
echo "== the engine in another project, without GoogleTest and Google Benchmark"
# A program that adds the checkout with add_subdirectory gets the libraries
# only. Both packages are hidden from CMake, so a find_package of either one
# fails the configuration. This checks the build files: every engine target's
# build graph resolves (a dry run of the whole engine), and a program links
# the foundation; the engine itself was compiled and tested above.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(QuillbaseUser LANGUAGES C CXX)
add_subdirectory("$root" quillbase)
add_executable(quillbase_user main.cpp)
target_link_libraries(quillbase_user PRIVATE qlx_foundation)
EOF
cat > "$scratch/main.cpp" <<'EOF'
#include <cstdio>

#include "qlxquote.h"

int main() { return std::puts(qlx::QuoteText("linked", '"').c_str()) < 0 ? 1 : 0; }
EOF
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DQLX_WERROR=ON >/dev/null
cmake --build "$scratch/build" --target qlx_components -- -n >/dev/null
cmake --build "$scratch/build" -j "$jobs" --target quillbase_user
"$scratch/build/quillbase_user"
echo "== the engine in another project took $((SECONDS - start)) s"
