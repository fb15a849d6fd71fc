#!/bin/bash
# Installs what is missing, builds with warnings as errors and runs every test. Skipped tests are
# counted by the reason GoogleTest gave instead of listed one by one; ctest's summary line stays the
# last line, and its exit status is the script's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The same configuration as run.sh, so that after run.sh only the tests are left to build.
cmake -S . -B build -G Ninja -DVELMORA_WERROR=ON
cmake --build build

# ctest's tail lists every skipped test as "NN - Name (Skipped)" under "The following tests did not
# run:"; that list is dropped here, and the summary line ("N% tests passed, ...") is held back so it
# can close the output after the reasons.
summary=build/Testing/ctest-summary.txt
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" 2>&1 | awk -v summary="$summary" '
    /tests passed, .* tests failed out of/ { print > summary; next }
    /^The following tests did not run:/ { skipping = 1; next }
    skipping && /\(Skipped\)$/ { next }
    { skipping = 0; print }
' || status=$?

# GoogleTest writes "<file>:<line>: Skipped" and then the reason; LastTest.log keeps every test's
# output, parallel or not.
log=build/Testing/Temporary/LastTest.log
if [[ -f "$log" ]] && grep -q ': Skipped$' "$log"; then
    echo
    echo "Skipped tests, by reason:"
    awk '
        want { reason = $0; sub(/^[ \t]+/, "", reason); if (reason == "") reason = "(no reason given)"
               count[reason]++; want = 0; next }
        /: Skipped$/ { want = 1 }
        END { for (r in count) printf "%6d  %s\n", count[r], r }
    ' "$log" | sort -rn
fi
if [[ -s "$summary" ]]; then
    cat "$summary"
fi
exit "$status"
