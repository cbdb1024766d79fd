#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the full suite on the normal
# build, then the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer, then each
# fuzz harness for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $EUID -eq 0 ]]; then bash scripts/install-deps.sh; fi

# The C++ sources follow .clang-format; a drift fails at once, before the long builds.
bash scripts/check-format.sh

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_TEST_HOOKS=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

# The Release build type (g++ at -O3) must build too; the product alone keeps the added time small.
cmake -S . -B build/release-o3 -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release-o3 -j "$jobs" --target quillora-school

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON -DQUILLORA_TEST_HOOKS=ON \
      -DQUILLORA_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900 -L unit

# A harness that no longer builds, or that finds a crash within seconds, fails the run.
bash scripts/fuzz.sh 20
