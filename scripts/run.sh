#!/bin/bash
# Installs the dependencies, builds, and converts the picture given (default: a generated sample)
# to PNG beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build
exec build/cli/velmora-convert "${@:-}"
