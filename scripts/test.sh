#!/bin/bash
# Installs the dependencies, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DVELMORA_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
