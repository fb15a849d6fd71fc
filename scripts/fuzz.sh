#!/bin/bash
# Builds the fuzz targets (clang, ASan + UBSan + libFuzzer) and runs each for a given time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Seeds come from ../shared/testdata when present; findings land in build-fuzz/findings/<target>/.
# Prints one line per target: executions, coverage, findings. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_jpeg fuzz_bmp fuzz_tiff fuzz_png fuzz_pcx fuzz_pcd fuzz_gif fuzz_webp fuzz_heif fuzz_pcx_line
    fuzz_convert)

bash scripts/deps.sh --fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_APP=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

testdata=../shared/testdata
seed_folder() {
    case "$1" in
        fuzz_jpeg) echo jpeg ;; fuzz_bmp) echo bmp ;; fuzz_tiff) echo tiff ;; fuzz_png) echo png ;;
        fuzz_pcx | fuzz_pcx_line) echo pcx ;; fuzz_pcd) echo pcd ;; fuzz_gif) echo gif ;;
        fuzz_webp) echo webp ;; fuzz_heif) echo heif ;; *) echo "" ;;
    esac
}

failed=0
printf '%-15s %12s %8s %8s %s\n' target executions coverage features findings
for target in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$target
    findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    seeds=()
    folder=$(seed_folder "$target")
    if [ -d "$testdata" ]; then
        if [ -n "$folder" ] && [ -d "$testdata/$folder" ]; then seeds+=("$testdata/$folder"); fi
        if [ -z "$folder" ]; then seeds+=("$testdata"/{jpeg,bmp,tiff,png,pcx}); fi
        # GIF samples sit among the other formats' files.
        if [ "$folder" = gif ]; then seeds+=("$testdata/other"); fi
    fi
    # Small pictures of our own for formats the shared data lacks.
    if [ -d "fuzz/seeds/${folder:-none}" ]; then seeds+=("fuzz/seeds/$folder"); fi
    if [ -d "tests/codecs/${folder:-none}/regress" ]; then seeds+=("tests/codecs/$folder/regress"); fi
    if [ -d "tests/codecs/${folder:-none}/hostile_metadata" ]; then seeds+=("tests/codecs/$folder/hostile_metadata"); fi
    log=build-fuzz/$target.log
    # The whole-job target sends what it decodes through all four writers: a valid picture of many
    # megapixels from a few kilobytes (a CCITT fax page) may outlast the timeout under the
    # sanitizers there, so its timeouts count as slow units. The readers' own targets keep
    # timeouts as faults.
    extra=()
    [ "$target" = fuzz_convert ] && extra=(-timeout_exitcode=0)
    set +e
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
        build-fuzz/fuzz/$target -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
        "${extra[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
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
