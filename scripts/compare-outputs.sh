#!/bin/bash
# Converts every picture of the test data with two builds of velmora-convert under the same
# options and reports every difference: a target's bytes, a target one wrote and the other did
# not, a stray file, the messages on stderr, the exit status. Used to prove that a change to the
# writing side leaves every output as it was.
#
#   scripts/compare-outputs.sh REF_BIN NEW_BIN [TESTDATA_DIR] [STRIDE]
#
# Every option combination below runs over every STRIDE-th file (default 1: all of them), each
# combination starting at another offset, so a stride of 3 still gives each file a few
# combinations. The default targets run over every file whatever the stride. COMPARE_FROM=N starts
# at the N-th option set (0-based), to finish an interrupted run. Exit status 0 when nothing
# differs, 1 otherwise.
set -uo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 REF_BIN NEW_BIN [TESTDATA_DIR] [STRIDE]" >&2
    exit 2
fi
ref_bin=$(realpath "$1")
new_bin=$(realpath "$2")
data=$(realpath "${3:-/work/shared/testdata}")
stride=${4:-1}
[[ -x $ref_bin && -x $new_bin ]] || { echo "$0: both binaries must be executable" >&2; exit 2; }
[[ -f $data/MANIFEST.tsv ]] || { echo "$0: no MANIFEST.tsv in $data" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(tail -n +2 "$data/MANIFEST.tsv" | cut -f1 | while read -r path; do
    [[ -f $data/$path ]] && printf '%s\n' "$path"
done)

# FORMAT|JOBS|OPTIONS. -j 1 lets a single conversion take a second core (the writer following
# the reader); -j 2 runs two conversions side by side without it. Together they cover every
# writer setting and every option that changes what is written.
combos=(
    "jpg|2|"
    "bmp|2|"
    "tif|2|"
    "png|2|"
    "jpg|1|"
    "bmp|1|"
    "tif|1|"
    "jpg|2|--quality 92 --progressive"
    "jpg|2|--grey --quality 30 --no-optimize --smoothing 20"
    "jpg|1|--grey --auto-orient"
    "jpg|2|--strip --quality 100"
    "jpg|2|--auto-orient --background red --salvage"
    "bmp|2|--auto-orient"
    "bmp|2|--strip --background #336699 --salvage"
    "tif|2|--eight-bit"
    "tif|2|--tiff-compress lzw --auto-orient"
    "tif|1|--tiff-compress deflate --strip"
    "tif|2|--eight-bit --tiff-compress deflate --salvage --background black"
    "tif|2|--eight-bit --tiff-compress lzw --strip"
    "png|2|--png-interlace none"
    "png|2|--png-level 0"
    "png|2|--png-level 9 --png-interlace none --auto-orient"
    "png|2|--png-level 1 --strip --salvage --background white"
    "png|1|--auto-orient --background #0f0"
)

# Runs one build over the listed files inside DIR (a tree of links to the test data, the
# targets written beside them).
run_one() {
    local bin=$1 dir=$2 list=$3 format=$4 jobs=$5 options=$6
    mkdir -p "$dir"
    while read -r path; do
        mkdir -p "$dir/$(dirname "$path")"
        ln -s "$data/$path" "$dir/$path"
    done <"$list"
    # shellcheck disable=SC2086 # the options are words
    (cd "$dir" && "$bin" --files-from "$list" --to "$format" -j "$jobs" $options \
        >stdout.txt 2>stderr.raw; echo $? >status.txt)
    sort "$dir/stderr.raw" >"$dir/stderr.txt"
    rm "$dir/stderr.raw"
}

differences=0
conversions=0
index=0
for combo in "${combos[@]}"; do
    if [[ $index -lt ${COMPARE_FROM:-0} ]]; then
        index=$((index + 1))
        continue
    fi
    IFS='|' read -r format jobs options <<<"$combo"
    list="$work/list.$index"
    if [[ $index -lt 4 ]]; then
        printf '%s\n' "${files[@]}" >"$list"
    else
        for ((i = index % stride; i < ${#files[@]}; i += stride)); do printf '%s\n' "${files[$i]}"; done >"$list"
    fi
    count=$(wc -l <"$list")
    run_one "$ref_bin" "$work/ref/$index" "$list" "$format" "$jobs" "$options"
    run_one "$new_bin" "$work/new/$index" "$list" "$format" "$jobs" "$options"
    conversions=$((conversions + count))
    report=$(diff -r --no-dereference "$work/ref/$index" "$work/new/$index" 2>&1)
    if [[ -n $report ]]; then
        differences=$((differences + 1))
        echo "DIFFERENT: --to $format -j $jobs $options"
        printf '%s\n' "$report" | head -40 | sed 's/^/    /'
    else
        written=$(find "$work/ref/$index" -type f -name "*.$format" | wc -l)
        echo "same: --to $format -j $jobs $options ($count files, $written targets written," \
            "exit $(cat "$work/ref/$index/status.txt"))"
    fi
    rm -rf "$work/ref/$index" "$work/new/$index"
    index=$((index + 1))
done

echo "compare-outputs: $conversions conversions per build in ${#combos[@]} option sets;" \
    "$differences set(s) with differences"
[[ $differences -eq 0 ]]
