#!/bin/sh
# Builds and runs the operation journal benchmark on a lab.
# usage: bench/journal/run.sh [journal_bench options...]   e.g. --checkpoints 6400 --throughput 1500 --dir /tmp/x
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${ORLIX_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLIX_TESTS=OFF -DORLIX_BENCH=ON >/dev/null
ninja -C "$build" journal_bench >/dev/null
exec "$build/bench/journal_bench" "$@"
