#!/bin/bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs it.
# Expects the dependencies of scripts/deps.sh to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON
cmake --build build-asan
# libtiff itself may ask for absurd buffers on hostile files; it copes with a null answer.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
