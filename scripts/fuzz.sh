#!/bin/bash
# Builds the fuzz targets (clang, ASan + UBSan + libFuzzer) and runs each for a given time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# The targets are fuzz_<reader> for every row of the reader table (fuzz_jpeg, fuzz_photocd, ...:
# the one harness fuzz_reader, which lists the rows itself), fuzz_pcx_line and fuzz_convert.
# Starting files come from ../shared/testdata when present (the files with the reader's extensions);
# findings land in build-fuzz/findings/<target>/. A finding of fuzz_<reader> is replayed with
#   VELMORA_FUZZ_READER=<reader> build-fuzz/fuzz/fuzz_reader FILE
# Prints one line per target: executions, coverage, findings. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")

bash scripts/deps.sh --fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_APP=OFF >/dev/null
cmake --build build-fuzz --target fuzz_reader fuzz_pcx_line fuzz_convert

# The reader table's rows: "NAME extension...", one per line.
declare -A reader_name reader_extensions
all_targets=()
while read -r name extensions; do
    target=fuzz_${name,,}
    reader_name[$target]=$name
    reader_extensions[$target]=$extensions
    all_targets+=("$target")
done < <(build-fuzz/fuzz/fuzz_reader -list_readers=1)
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}" fuzz_pcx_line fuzz_convert)

testdata=../shared/testdata
# The starting corpus of a target: the testdata files with its reader's extensions, in any case, and
# our own small pictures and regressions kept under the reader's name or an extension.
starting_folders() {
    local target=$1 folders=() folder extension
    local starts=build-fuzz/start/$target
    case "$target" in
        fuzz_pcx_line) target=fuzz_pcx ;;
        fuzz_convert)
            if [ -d "$testdata" ]; then echo "$testdata"/{jpeg,bmp,tiff,png,pcx}; fi
            return ;;
    esac
    [ -n "${reader_name[$target]:-}" ] || return 0
    rm -rf "$starts" && mkdir -p "$starts"
    if [ -d "$testdata" ]; then
        for extension in ${reader_extensions[$target]}; do
            find "$testdata" -type f -iname "*.$extension" -exec cp -t "$starts" {} +
        done
    fi
    folders+=("$starts")
    for folder in "${target#fuzz_}" ${reader_extensions[$target]}; do
        for dir in "fuzz/start/$folder" "tests/codecs/$folder/regress" "tests/codecs/$folder/hostile_metadata"; do
            if [ -d "$dir" ]; then folders+=("$dir"); fi
        done
    done
    echo "${folders[@]}"
}

failed=0
printf '%-15s %12s %8s %8s %s\n' target executions coverage features findings
for target in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$target
    findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    read -r -a starts <<<"$(starting_folders "$target")"
    program=build-fuzz/fuzz/$target
    if [ -n "${reader_name[$target]:-}" ]; then
        program=build-fuzz/fuzz/fuzz_reader
        export VELMORA_FUZZ_READER=${reader_name[$target]}
    elif [ ! -x "$program" ]; then
        echo "scripts/fuzz.sh: no target $target (readers: ${all_targets[*]}; also fuzz_pcx_line, fuzz_convert)" >&2
        exit 2
    fi
    log=build-fuzz/$target.log
    # The whole-job target sends what it decodes through all four writers: a valid picture of many
    # megapixels from a few kilobytes (a CCITT fax page) may outlast the timeout under the
    # sanitizers there, so its timeouts count as slow units. The readers' own targets keep
    # timeouts as faults.
    extra=()
    [ "$target" = fuzz_convert ] && extra=(-timeout_exitcode=0)
    set +e
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
        "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
        "${extra[@]}" "$corpus" "${starts[@]}" >"$log" 2>&1
    status=$?
    set -e
    if [ "$target" = fuzz_convert ]; then
        for unit in "$findings"/timeout-*; do
            [ -e "$unit" ] && mv "$unit" "$findings/slow-unit-${unit##*/timeout-}"
        done
    fi
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    # Slow units are worth a look but are no fault; crashes, leaks, timeouts and OOMs are.
    found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$findings" -type f -name 'slow-unit-*' | wc -l)
    printf '%-15s %12s %8s %8s %s%s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found" \
        "$([ "$slow" -gt 0 ] && echo " ($slow slow)")"
    if [ $status -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        echo "---- $target failed (status $status); tail of $log:"
        tail -40 "$log"
    fi
done
exit $failed
