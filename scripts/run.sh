#!/bin/bash
# Installs what is missing, builds, and opens the converter window; `run.sh PICTURE` opens the
# window with that picture. Without a display there is no window: `run.sh PICTURE...` converts each
# picture into every target format, as the project's sample photo is converted when no argument is
# given; arguments with an option (`run.sh PICTURE --to png`) go to velmora-convert unchanged.
set -euo pipefail
# The programs run in the caller's folder, so that relative picture names mean what they say.
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/deps.sh"
# The same configuration as test.sh (build/, warnings as errors), so that test.sh after run.sh
# builds only the tests and run.sh after test.sh builds nothing.
cmake -S "$root" -B "$build" -G Ninja -DVELMORA_WERROR=ON
cmake --build "$build" --target velmora-window velmora-convert
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec "$build/app/velmora-window" "$@"
fi

formats=(jpg bmp tif png)
for argument in "$@"; do
    if [[ "$argument" == -* ]]; then
        echo "run: no display; converting with build/cli/velmora-convert instead" >&2
        exec "$build/cli/velmora-convert" "$@"
    fi
done

# Converts $1 into every target format in folder $2 and lists what it wrote; stops at the first
# failure, whose reason velmora-convert has printed.
convert_into_every_format() {
    local picture="$1" out="$2" name
    name="$(basename -- "$picture")"
    mkdir -p "$out"
    for format in "${formats[@]}"; do
        "$build/cli/velmora-convert" "$picture" --to "$format" -q -o "$out/$name.$format" || return
    done
    echo "Wrote into $out:"
    for format in "${formats[@]}"; do
        printf '  %-22s %9d bytes\n' "$name.$format" "$(stat -c %s "$out/$name.$format")"
    done
}

if [[ $# -eq 0 ]]; then
    sample=scripts/sample/velmora-sample.jpg
    echo "run: no display, so no window; converting the sample photo $sample ($(stat -c %s "$root/$sample") bytes) instead."
    convert_into_every_format "$root/$sample" "$build/sample-output"
    echo "Next: on a display, 'bash scripts/run.sh [PICTURE]' opens the window; to convert your own" \
        "picture: 'bash scripts/run.sh PICTURE' (every format) or 'bash scripts/run.sh PICTURE --to png'" \
        "(or build/cli/velmora-convert --help)."
    exit 0
fi
echo "run: no display, so no window; converting $# picture(s) into every target format instead."
status=0
for picture in "$@"; do
    convert_into_every_format "$picture" "$build/run-output" || status=$?
done
exit "$status"
