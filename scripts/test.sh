#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the address+undefined sanitizer build of the foundation tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${QLX_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=address -DQLX_BUILD_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L foundation
fi
