#!/bin/sh
# Builds and runs the partition move benchmark on a lab image.
# usage: bench/move/run.sh [move_bench options...]   e.g. --size 4GiB --distance 1GiB --dir /tmp/x
# (without --size/--distance it runs the standard cases, see move_bench.cpp)
#        bench/move/run.sh --durability [durability_bench options...]
# (what the power-loss safe ordering costs, see durability_bench.cpp)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${ORLIX_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLIX_TESTS=OFF -DORLIX_BENCH=ON >/dev/null
bench=move_bench
if [ "${1:-}" = "--durability" ]; then
  bench=durability_bench
  shift
fi
ninja -C "$build" "$bench" >/dev/null
exec "$build/bench/$bench" "$@"
