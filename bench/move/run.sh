#!/bin/sh
# Builds and runs the partition move benchmark on a lab image.
# usage: bench/move/run.sh [move_bench options...]   e.g. --size 4GiB --distance 1GiB --dir /tmp/x
# (without --size/--distance it runs the standard cases, see move_bench.cpp)
#        bench/move/run.sh --durability [durability_bench options...]
# (what the power-loss safe ordering costs, see durability_bench.cpp)
#        bench/move/run.sh --used-only [used_only_bench options...]   e.g. --size 512MiB --used 25
# (moving a partly used NTFS against sfdisk, dd and ntfsclone, see used_only_bench.cpp; needs root
#  for loop devices and the ntfs-3g mount)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${ORLIX_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLIX_TESTS=OFF -DORLIX_BENCH=ON >/dev/null
bench=move_bench
case "${1:-}" in
  --durability) bench=durability_bench; shift ;;
  --used-only) bench=used_only_bench; shift ;;
esac
ninja -C "$build" "$bench" >/dev/null
if [ "$bench" != used_only_bench ]; then
  exec "$build/bench/$bench" "$@"
fi

# The bench detaches its loop devices and unmounts its volume itself; this
# also covers a run that was killed: whatever is still attached to its image
# or mounted in its folder is undone on the way out, and its lab removed
# unless --keep asked to keep it.
dir=/tmp/orlix-used-only-bench
keep=0
prev=
for a in "$@"; do
  [ "$prev" = --dir ] && dir=$a
  [ "$a" = --keep ] && keep=1
  prev=$a
done
cleanup() {
  # A mount whose ntfs-3g was killed with the run answers nothing but still
  # holds its loop device: unmount it lazily.
  if grep -q " $dir/mnt " /proc/mounts; then umount -l "$dir/mnt" || true; fi
  if [ -e "$dir/disks/disk0.img" ]; then
    losetup -j "$dir/disks/disk0.img" | cut -d: -f1 | while read -r loop; do losetup -d "$loop" || true; done
  fi
  if [ "$keep" = 0 ]; then rm -rf "$dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
status=0
"$build/bench/$bench" "$@" || status=$?
exit $status
