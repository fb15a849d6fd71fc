#!/bin/bash
# Makes docs/window.png from an already built window program: starts it headless, lets it draw its
# client area into the file and end. Builds nothing.
#
#   scripts/screenshot.sh [BUILD_DIR] [PICTURE]
#
# BUILD_DIR defaults to build; PICTURE, when given, is dropped on the window first so the preview
# shows it. With VELMORA_SCREENSHOT_XVFB=1 the program runs on an X server from xvfb-run instead of
# Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
program="$build/app/velmora-window"
if [[ ! -x "$program" ]]; then
    echo "screenshot: no $program; build with -DVELMORA_BUILD_APP=ON first" >&2
    exit 1
fi
# Without the Kai font the Chinese texts would come out as boxes.
if [[ -z "$(fc-list "AR PL UKai CN" family)" ]]; then
    echo "screenshot: font \"AR PL UKai CN\" missing; install fonts-arphic-ukai" >&2
    exit 1
fi

mkdir -p docs
arguments=(--screenshot docs/window.png)
if [[ $# -ge 2 ]]; then arguments+=("$2"); fi

if [[ "${VELMORA_SCREENSHOT_XVFB:-0}" == 1 ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 640x480x24" "$program" "${arguments[@]}"
else
    QT_QPA_PLATFORM=offscreen "$program" "${arguments[@]}"
fi
echo "screenshot: wrote docs/window.png"
