#!/bin/bash
# The newcomer's scripts (deps.sh, run.sh, test.sh) on a copy of them in a scratch folder, with
# stand-ins for dpkg-query, apt-get, id, cmake and ctest on PATH that log how they were called;
# the real velmora-convert does the converting. No network, no root, no real build.
#
#   scripts_test.sh CASE SOURCE_DIR VELMORA_CONVERT
set -euo pipefail

case_name="$1"
source_dir="$2"
convert_program="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/clone"
mkdir -p "$root/scripts/sample" "$root/build/cli" "$work/bin"
cp "$source_dir"/scripts/{deps,run,test}.sh "$root/scripts/"
cp "$source_dir/scripts/sample/velmora-sample.jpg" "$root/scripts/sample/"
ln -s "$convert_program" "$root/build/cli/velmora-convert"
log="$work/calls.log"
: >"$log"

# dpkg-query: every package installed but those in FAKE_MISSING.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/bash
echo "dpkg-query $*" >>"$FAKE_LOG"
shift 2
for package in "$@"; do
    if [[ " ${FAKE_MISSING:-} " == *" $package "* ]]; then
        echo "dpkg-query: no packages found matching $package" >&2
    else
        echo "$package install ok installed"
    fi
done
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_LOG"
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/bin/bash
echo "${FAKE_UID:-0}"
FAKE
# cmake: a configuration is logged with its build folder resolved, so "-B build" run from the clone
# and "-B /path/clone/build" read alike.
cat >"$work/bin/cmake" <<'FAKE'
#!/bin/bash
line=cmake
while [[ $# -gt 0 ]]; do
    case "$1" in
        -S | -B) line+=" $1 $(realpath -m "$2")"; shift 2 ;;
        *) line+=" $1"; shift ;;
    esac
done
echo "$line" >>"$FAKE_LOG"
FAKE
cat >"$work/bin/ctest" <<'FAKE'
#!/bin/bash
echo "ctest $*" >>"$FAKE_LOG"
# Where the real ctest keeps its logs, which test.sh reads and writes beside.
[[ "$1" == --test-dir ]] && mkdir -p "$2/Testing"
echo "100% tests passed, 0 tests failed out of 1"
FAKE
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" FAKE_LOG="$log"
unset DISPLAY WAYLAND_DISPLAY FAKE_MISSING FAKE_UID

# A 2 x 2 24-bit BMP: header, then two rows of two pixels padded to eight bytes.
make_picture() {
    {
        printf 'BM\106\0\0\0\0\0\0\0\066\0\0\0'
        printf '\050\0\0\0\2\0\0\0\2\0\0\0\1\0\030\0\0\0\0\0\020\0\0\0\023\013\0\0\023\013\0\0\0\0\0\0\0\0\0\0'
        printf '\0\0\377\0\377\0\0\0'
        printf '\377\0\0\377\377\377\0\0'
    } >"$1"
}

fail() {
    echo "FAIL: $*" >&2
    echo "--- calls:" >&2
    cat "$log" >&2
    exit 1
}

# Checks that folder $1 holds $2.jpg, .bmp, .tif and .png, each starting as its format does.
expect_every_format() {
    local folder="$1" name="$2" format magic
    for format in jpg bmp tif png; do
        [[ -s "$folder/$name.$format" ]] || fail "no $folder/$name.$format"
        magic="$(head -c 4 "$folder/$name.$format" | od -An -tx1 | tr -d ' \n')"
        case "$format:$magic" in
            jpg:ffd8ff* | bmp:424d* | tif:49492a00 | tif:4d4d002a | png:89504e47) ;;
            *) fail "$folder/$name.$format starts with $magic" ;;
        esac
    done
}

case "$case_name" in
    deps_installs_only_what_is_missing)
        bash "$root/scripts/deps.sh" || fail "deps.sh with everything installed"
        if grep -q '^apt-get' "$log"; then fail "apt-get ran although everything is installed"; fi
        grep -q '^dpkg-query .* strace' "$log" || fail "strace is not in deps.sh's list"

        : >"$log"
        FAKE_MISSING="strace cmake" bash "$root/scripts/deps.sh" >/dev/null || fail "deps.sh installing"
        grep -qx 'apt-get update' "$log" || fail "no apt-get update before installing"
        grep -qx 'apt-get install -y --no-install-recommends cmake strace' "$log" ||
            fail "apt-get did not install exactly the missing packages"

        : >"$log"
        if err="$(FAKE_MISSING=strace FAKE_UID=1000 bash "$root/scripts/deps.sh" 2>&1)"; then
            fail "deps.sh succeeded without root and without strace"
        fi
        [[ "$err" == *"strace"*"root"* ]] || fail "the reason does not name the package and root: $err"
        if grep -q '^apt-get' "$log"; then fail "apt-get ran without root"; fi
        ;;
    run_and_test_share_one_configuration)
        bash "$root/scripts/run.sh" >/dev/null || fail "run.sh"
        bash "$root/scripts/test.sh" >/dev/null || fail "test.sh"
        mapfile -t configurations < <(grep '^cmake -S' "$log")
        [[ ${#configurations[@]} -eq 2 ]] || fail "expected two configurations"
        [[ "${configurations[0]}" == "${configurations[1]}" ]] ||
            fail "run.sh and test.sh configure differently"
        [[ "${configurations[0]}" == *"-B $(realpath "$root")/build "* ]] || fail "not configured in build/"
        ;;
    run_without_display_converts_into_every_format)
        bash "$root/scripts/run.sh" >"$work/out.txt" || fail "run.sh with no picture"
        expect_every_format "$root/build/sample-output" velmora-sample.jpg
        # A picture named relative to the caller's folder, as a user types it.
        mkdir "$work/photos"
        make_picture "$work/photos/holiday.bmp"
        (cd "$work/photos" && bash "$root/scripts/run.sh" holiday.bmp >"$work/out.txt") ||
            fail "run.sh PICTURE: $(cat "$work/out.txt")"
        expect_every_format "$root/build/run-output" holiday.bmp
        grep -q 'holiday.bmp.png' "$work/out.txt" || fail "run.sh PICTURE does not list what it wrote"
        if (cd "$work/photos" && bash "$root/scripts/run.sh" missing.bmp >/dev/null 2>&1); then
            fail "run.sh succeeded on a picture that does not exist"
        fi
        ;;
    run_without_display_passes_options_through)
        mkdir "$work/photos"
        make_picture "$work/photos/holiday.bmp"
        (cd "$work/photos" && bash "$root/scripts/run.sh" holiday.bmp --to png -q) || fail "run.sh PICTURE --to png"
        [[ "$(head -c 4 "$work/photos/holiday.bmp.png" | od -An -tx1 | tr -d ' \n')" == 89504e47 ]] ||
            fail "no PNG beside the picture"
        [[ ! -e "$root/build/run-output" ]] || fail "options given, yet every format was written"
        ;;
    *)
        echo "unknown case $case_name" >&2
        exit 2
        ;;
esac
echo "PASS: $case_name"
