#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) with its seed corpus
# from fuzz/corpus/<target>. A crash is kept in fuzz/regressions/<target>/,
# where the test suite replays it from then on, and makes this script fail.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1"
# One target per core at a time: each runs its full time, side by side.
fuzz_one() {
    local name="$1" target="${1%_fuzz}"
    local work="build/fuzz/work/$target"
    mkdir -p "$work" "fuzz/regressions/$target"
    # New inputs go to the work corpus; the seeds in the repository stay as they are.
    "build/fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
        -artifact_prefix="fuzz/regressions/$target/" "$work" "fuzz/corpus/$target" \
        >"build/fuzz/$target.log" 2>&1
}
names=()
for src in fuzz/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done
declare -A pids=()
failed=()
reap() {
    local name="$1" target="${1%_fuzz}"
    if ! wait "${pids[$name]}"; then
        tail -40 "build/fuzz/$target.log"
        failed+=("$target")
    else
        echo "== fuzz $target for ${seconds}s: $(grep -E "stat::number_of_executed_units|stat::peak_rss_mb" \
            "build/fuzz/$target.log" | tr '\n' ' ')"
    fi
}
running=()
for name in "${names[@]}"; do
    if ((${#running[@]} >= $(nproc))); then
        reap "${running[0]}"
        running=("${running[@]:1}")
    fi
    fuzz_one "$name" &
    pids[$name]=$!
    running+=("$name")
done
for name in "${running[@]}"; do reap "$name"; done
if ((${#failed[@]})); then
    echo "fuzzing found crashes in: ${failed[*]} (inputs kept in fuzz/regressions/)"
    exit 1
fi
echo "no crashes"
