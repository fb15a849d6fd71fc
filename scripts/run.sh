#!/bin/bash
# Installs the dependencies, builds, and opens the converter window. Without a display it says so
# and converts the picture given on the command line with velmora-convert instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target velmora-window velmora-convert
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec build/app/velmora-window
fi
echo "run: no display; converting with build/cli/velmora-convert instead (try: scripts/run.sh PICTURE --to png)" >&2
exec build/cli/velmora-convert "$@"
