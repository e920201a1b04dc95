#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build
# and the tests that run queries again with every query result spilled to
# disk, then the engine tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the concurrency tests under
# ThreadSanitizer, and last the README's embedding example, built by a
# program that adds the engine with add_subdirectory, sets no C++ standard
# and cannot see GoogleTest or Google Benchmark. Every build treats warnings
# as errors. QLX_SKIP_SANITIZE=1 skips the sanitizer stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# The engine's test programs, the longest-running first (see run_shards).
# Each runs in shards, one process per shard: a process per test (as ctest
# runs them) spent most of the test time starting processes -- ten times the
# tests' own time for the short ones.
engine_tests=(test_exec test_storage test_session test_foundation test_sql test_catalog
              test_components test_platform test_cursor)
engine_labels='^(platform|foundation|sql|catalog|cursor|storage|session|exec|components)$'
# The programs that take most of the test time run in more shards than there
# are cores (this many times $jobs): a shard's tail then holds up one core for
# a shorter time while the other cores take the remaining shards.
declare -A shard_factor=([test_exec]=4 [test_storage]=2 [test_session]=2)

# run_shards DIR PROGRAM...: runs each gtest program of DIR (a path below DIR)
# in $jobs shards (shard_factor times that for the long ones), $jobs shards at
# once; prints the log of every failed shard and fails, else the count. xargs
# starts the shards in the order given and gives each free core the next one,
# so the programs are listed longest first: the short ones at the end fill the
# cores while the last long shards finish, where a long program late in the
# list left a core idle.
run_shards() {
  local dir=$1
  shift
  local logs
  logs=$(mktemp -d)
  for program in "$@"; do
    local shards=$((${shard_factor[$program]:-1} * jobs))
    for ((shard = 0; shard < shards; shard++)); do echo "$program $shard $shards"; done
  done | (cd "$dir" && xargs -P "$jobs" -n 3 sh -c \
    'GTEST_TOTAL_SHARDS=$2 GTEST_SHARD_INDEX=$1 timeout 1800 ./$0 \
       > '"$logs"'/$(basename $0).$1.log 2>&1 || echo "$0 shard $1" >> '"$logs"'/failed')
  if [ -s "$logs/failed" ]; then
    while read -r program _ shard; do
      echo "== $program shard $shard failed"; cat "$logs/$(basename "$program").$shard.log"
    done < "$logs/failed"
    return 1
  fi
  grep -h "^\[  PASSED  \]" "$logs"/*.log | awk '{n += $4} END {print n " tests passed in shards"}'
  rm -rf "$logs"
}

# The builds of the stages link with lld: it links a test program in a third
# to a quarter of the time the default linker takes (3.6 s against 1.0 s for
# the largest in the normal build, 13 s against 4 s under the address
# sanitizer, where the programs are about 100 MB).
linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
        -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
# The test programs and the program's targets compile in unity batches of 13
# sources here rather than the default 8, which keeps a developer's rebuild
# after one edit short: each batch parses the test framework, the engine's
# headers (or Qt's) again, and a build from scratch has no use for the finer
# grain. 13 splits the largest programs into even batches (50 sources in 4,
# 39 in 3).
batches=(-DQLX_UNITY_BATCH_TESTS=13)

start=$SECONDS
echo "== build and test"
# The benchmark programs are built by scripts/bench.sh, not here: compiling
# them took a quarter of this stage on two cores.
# The fuzz corpora's replays are built and run by the sanitizer stage only.
# -O2 rather than the Release default -O3: the tests run as fast, and the
# build, which is most of this stage on two cores, takes less time.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQLX_BUILD_BENCH=OFF -DQLX_WERROR=ON "${linker[@]}" "${batches[@]}" -- "${engine_tests[@]}" \
  test_app test_report test_e2e
run_shards build/tests "${engine_tests[@]}"
# The program's tests and its end-to-end scenarios: one process each.
ctest --test-dir build --output-on-failure -j "$jobs" -LE "$engine_labels"
echo "== build and test took $((SECONDS - start)) s"

start=$SECONDS
echo "== the tests that run queries, every result spilled"
# A result budget of 0 sends every query result to the private temporary
# folder, as a result over the session's budget goes: the same answers. The
# kill and stop trials are left out: they look at files after a crash, not
# at query results, and take the most time of these programs.
QLX_RESULT_BUDGET=0 GTEST_FILTER='-*KillTrial.*:*StopTrial.*' \
  run_shards build/tests test_exec test_session test_components
echo "== spilled results took $((SECONDS - start)) s"

if [ "${QLX_SKIP_SANITIZE:-0}" != 1 ]; then
  start=$SECONDS
  echo "== address + undefined sanitizers"
  # Built with clang: it compiles the test files about twice as fast as GCC
  # under the sanitizers, and this way CI builds with both compilers.
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=address \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQLX_WERROR=ON \
    -DQLX_BUILD_BENCH=OFF "${linker[@]}" "${batches[@]}" -- "${engine_tests[@]}" sql_parse_replay \
    sql_validate_replay table_file_replay backup_header_replay update_file_replay \
    import_file_replay test_report
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  # The kill trials run 20 times in the stage above; here 5 check the
  # recovery paths for memory errors (QLX_FULL_TRIALS=1 still runs 200).
  [ "${QLX_FULL_TRIALS:-0}" = 1 ] || export QLX_KILL_TRIALS=5
  # The randomized model tests at a quarter of their size: the stage above
  # runs them whole, this one looks for memory errors on their paths.
  [ "${QLX_FULL_TRIALS:-0}" = 1 ] || export QLX_MODEL_PERCENT=25
  # With them, in shards of its own at the end, the program's report layer,
  # the fuzz run over its template reader among its tests, offscreen. The
  # program's other tests and its end-to-end scenarios run in the stage above.
  QT_QPA_PLATFORM=offscreen run_shards build-asan/tests "${engine_tests[@]}" ../app/tests/test_report
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R '_replay$'

  echo "== address + undefined sanitizers took $((SECONDS - start)) s"
  start=$SECONDS
  echo "== thread sanitizer (concurrency tests)"
  # -O1 with line tables: the reports keep their lines, and the engine the
  # debugger's tests link compiles in three quarters of the time -O2 -g takes.
  bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQLX_SANITIZE=thread \
    -DQLX_WERROR=ON -DQLX_BUILD_BENCH=OFF "${linker[@]}" -- test_concurrency
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^threads\.Concurrency'
  echo "== thread sanitizer took $((SECONDS - start)) s"
fi

start=$SECONDS
echo "== the engine in another project, without GoogleTest and Google Benchmark"
# A program that adds the checkout with add_subdirectory gets the libraries
# only. Both packages are hidden from CMake, so a find_package of either one
# fails the configuration. The programs set no C++ standard (GCC 12 compiles
# C++17 by default): the components carry theirs. Both are the README's own
# texts, cut from it: the program that makes the configuration, and the
# embedding example, run twice on it as a user would.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(QuillbaseUser LANGUAGES C CXX)
add_subdirectory("$root" quillbase)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE qlx_components)
add_executable(configure configure.cpp)
target_link_libraries(configure PRIVATE qlx_components)
EOF
readme_block() {
  sed -n "/^<!-- $1: begin -->\$/,/^<!-- $1: end -->\$/p" README.md | sed '1,2d;$d' | sed '$d'
}
readme_block "embedding example" > "$scratch/example.cpp"
readme_block "embedding configuration" > "$scratch/configure.cpp"
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DQLX_WERROR=ON "${linker[@]}" >/dev/null
cmake --build "$scratch/build" -j "$jobs" --target example configure
"$scratch/build/configure" "$scratch/config" "$scratch/stock" "Brass hinge 7"
for run in 1 2; do
  output=$("$scratch/build/example" "$scratch/config" "Brass hinge 7")
  echo "$output"
  [ "$(echo "$output" | head -n 1)" = "1 row(s)" ]
  echo "$output" | grep -q "^error 700: "
done
echo "== the engine in another project took $((SECONDS - start)) s"
