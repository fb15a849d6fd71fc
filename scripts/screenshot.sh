#!/bin/bash
# Makes docs/window.png (the window in Chinese, its own language) and docs/window-en.png (in
# English) from an already built window program: starts it headless, lets it draw its client area
# into the file and end. Builds nothing.
#
#   scripts/screenshot.sh [BUILD_DIR] [PICTURE]
#
# BUILD_DIR defaults to build; PICTURE, dropped on the window first so the preview shows it,
# defaults to the sample photo. With VELMORA_SCREENSHOT_XVFB=1 the program runs on an X server
# from xvfb-run instead of Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
picture="${2:-scripts/sample/velmora-sample.jpg}"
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
arguments=()
if [[ -f "$picture" ]]; then arguments+=("$picture"); fi

mkdir -p docs
# shot FILE LANGUAGE: the window as a user whose preferred language is LANGUAGE sees it.
shot() {
    local file="$1" language="$2"
    if [[ "${VELMORA_SCREENSHOT_XVFB:-0}" == 1 ]]; then
        env LC_ALL=C.UTF-8 LANGUAGE="$language" QT_QPA_PLATFORM=xcb \
            xvfb-run -a -s "-screen 0 640x480x24" "$program" --screenshot "$file" "${arguments[@]}"
    else
        env LC_ALL=C.UTF-8 LANGUAGE="$language" QT_QPA_PLATFORM=offscreen \
            "$program" --screenshot "$file" "${arguments[@]}"
    fi
    echo "screenshot: wrote $file"
}
shot docs/window.png ""
shot docs/window-en.png en
