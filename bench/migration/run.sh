#!/bin/sh
# Builds and runs the file migration benchmark on a lab.
# usage: bench/migration/run.sh [migration_bench options...]   e.g. --files 2000 --dir /tmp/x
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${ORLIX_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLIX_TESTS=OFF -DORLIX_BENCH=ON >/dev/null
ninja -C "$build" migration_bench >/dev/null
exec "$build/bench/migration_bench" "$@"
