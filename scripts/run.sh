#!/bin/bash
# Installs the dependencies, builds, and opens the converter window; `run.sh PICTURE` opens the
# window with that picture. Without a display there is no window: with arguments they go to
# velmora-convert (`run.sh PICTURE --to png`); with none, the project's sample photo is converted
# into every target format, so a first run on a bare machine shows the converter at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target velmora-window velmora-convert
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec build/app/velmora-window "$@"
fi
if [[ $# -gt 0 ]]; then
    echo "run: no display; converting with build/cli/velmora-convert instead" >&2
    exec build/cli/velmora-convert "$@"
fi

sample=scripts/sample/velmora-sample.jpg
out=build/sample-output
mkdir -p "$out"
echo "run: no display, so no window; converting the sample photo $sample ($(stat -c %s "$sample") bytes) instead."
for format in jpg bmp tif png; do
    build/cli/velmora-convert "$sample" --to "$format" -q -o "$out/velmora-sample.$format"
done
echo "Wrote into $PWD/$out:"
for format in jpg bmp tif png; do
    printf '  %-22s %9d bytes\n' "velmora-sample.$format" "$(stat -c %s "$out/velmora-sample.$format")"
done
echo "Next: on a display, 'bash scripts/run.sh [PICTURE]' opens the window; to convert your own" \
    "picture: 'bash scripts/run.sh PICTURE --to png' (or build/cli/velmora-convert --help)."
