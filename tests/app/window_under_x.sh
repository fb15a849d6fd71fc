#!/bin/bash
# The real window on a real X server, driven as a user would: started with a picture on the
# command line (as the desktop's "Open with Velmora" starts it), "JPG格式" and "开始转换" clicked
# with the mouse, the message box closed with Enter. The JPEG must then lie beside the picture.
# Once in Chinese and once for a user whose language is English (the message box's title tells
# which translation the program loaded).
#
#   window_under_x.sh PROGRAM
#
# Exits 77 (a skip for CTest) when xvfb-run or xdotool is missing.
set -euo pipefail

program="$1"
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/deps.sh installs xvfb, xauth and xdotool)"
        exit 77
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A 2 x 2 24-bit BMP: header, then two rows of two pixels padded to eight bytes.
{
    printf 'BM\106\0\0\0\0\0\0\0\066\0\0\0'
    printf '\050\0\0\0\2\0\0\0\2\0\0\0\1\0\030\0\0\0\0\0\020\0\0\0\023\013\0\0\023\013\0\0\0\0\0\0\0\0\0\0'
    printf '\0\0\377\0\377\0\0\0'
    printf '\377\0\0\377\377\377\0\0'
} >"$work/photo.bmp"

cat >"$work/drive.sh" <<'DRIVE'
set -euo pipefail
program="$1"
picture="$2"
box_title="$3"
"$program" "$picture" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Waits up to ten seconds for a window of the program whose title matches $1.
find_window() {
    for _ in $(seq 100); do
        if id="$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -n 1)" && [[ -n "$id" ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "no window titled '$1' appeared" >&2
    return 1
}

window="$(find_window '^Velmora 1\.1 Beta1$')"
sleep 0.5
# Client coordinates of the form: "JPG格式" sits at 32,96 (80 x 24), "开始转换" at 32,192 (80 x 32).
xdotool mousemove --window "$window" 44 108 click 1
sleep 0.3
xdotool mousemove --window "$window" 72 208 click 1

box="$(find_window "^$box_title\$")"
target="$picture.jpg"
if [[ ! -s "$target" ]]; then
    echo "the window reported its conversion but wrote no $target" >&2
    exit 1
fi
if [[ "$(head -c 3 "$target" | od -An -tx1 | tr -d ' ')" != "ffd8ff" ]]; then
    echo "$target is no JPEG" >&2
    exit 1
fi
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 50); do
    if ! xdotool search --all --onlyvisible --pid "$pid" --name "^$box_title\$" >/dev/null 2>&1; then
        echo "converted through the real window (LANGUAGE=${LANGUAGE:-}): $target"
        exit 0
    fi
    sleep 0.1
done
echo "the message box did not close on Enter" >&2
exit 1
DRIVE

# Both languages on one X server: LANGUAGE decides, the message box's title shows the outcome.
cat >"$work/both.sh" <<'BOTH'
set -euo pipefail
LANGUAGE= bash "$1/drive.sh" "$2" "$1/photo.bmp" "信息："
rm "$1/photo.bmp.jpg"
LANGUAGE=en bash "$1/drive.sh" "$2" "$1/photo.bmp" "Information"
BOTH
# -noreset: by default the server resets when its last client leaves, and the second window,
# started right after the first one closed, could meet the server mid-reset and find no display.
env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 800x600x24 -noreset" bash "$work/both.sh" "$work" "$program"
