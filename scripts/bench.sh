#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark suite, then the
# SQL benchmark against SQLite at 10^5 items in both pairings (both engines
# in memory, then both on files), then the stock program's start-up,
# category-switch, Backups list and report benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_BENCH=ON
# A Google Benchmark program takes its minimum time; a program that prints
# its own figures reads its first arguments as its sizes, and runs at its
# defaults without them.
for b in build-release/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  [ "$name" = bench_sql ] && continue
  echo "== $name"
  if grep -qE 'BENCHMARK_MAIN|benchmark::Initialize' "bench/$name.cpp"; then
    "$b" --benchmark_min_time=0.2
  else
    "$b"
  fi
done
for pairing in memory files; do
  echo "== bench_sql --pairing=$pairing"
  build-release/bench/bench_sql --pairing=$pairing 100000
done
echo "== bench_stock_startup"
build-release/app/bench/bench_stock_startup
echo "== bench_category_switch"
build-release/app/gridbench/bench_category_switch
echo "== bench_backups_list"
build-release/app/bench/bench_backups_list
echo "== bench_report"
build-release/app/bench/bench_report --benchmark_min_time=0.2
