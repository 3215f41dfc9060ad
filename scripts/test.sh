#!/usr/bin/env bash
# The one test command: installs what a fresh Debian 12 machine lacks, builds
# the Linux build (plain and with ASan/UBSan) and the Windows exe, and runs
# every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's time, printed as a table at the end, also when a phase fails,
# with how busy the processors were meanwhile (idle cores show where the
# phases could be packed tighter).
phases=() secs=() busy=() phase="" phase_start=0 phase_cpu=""
cpu_ticks() {  # "busy total" over all processors, from /proc/stat
    awk '/^cpu /{ t = 0; for (i = 2; i <= NF; i++) t += $i; print t - $5 - $6, t }' /proc/stat 2>/dev/null || echo "0 0"
}
begin() {
    finish
    phase="$1" phase_start=$SECONDS phase_cpu=$(cpu_ticks)
    echo "== $phase"
}
finish() {
    if [ -n "$phase" ]; then
        local b0 t0 b1 t1
        read -r b0 t0 <<<"$phase_cpu"
        read -r b1 t1 <<<"$(cpu_ticks)"
        phases+=("$phase") secs+=($((SECONDS - phase_start)))
        busy+=("$(( t1 > t0 ? 100 * (b1 - b0) / (t1 - t0) : 0 ))%")
    fi
    phase=""
}
report() {
    local status=$? failed="${failed_in:-$phase}"
    finish
    echo
    printf '%-18s %8s %6s\n' phase seconds busy
    for i in "${!phases[@]}"; do printf '%-18s %8d %6s\n' "${phases[$i]}" "${secs[$i]}" "${busy[$i]:-}"; done
    printf '%-18s %8d\n' total "$SECONDS"
    [ "$status" -eq 0 ] || echo "failed in: ${failed:-(between phases)}"
}
trap report EXIT

begin install

packages=(cmake ninja-build g++ pkg-config libgtest-dev nlohmann-json3-dev libssl-dev zlib1g-dev
          g++-mingw-w64-x86-64-posix gdisk fdisk mtools dosfstools ntfs-3g ntfs-3g-dev ccache
          wine wine64 libgnutls30 python3 openssl xvfb xauth fonts-wqy-microhei fonts-dejavu-core imagemagick xdotool jq
          clang-19 libclang-rt-19-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Two modules that include each other are caught before anything is built.
begin "include check"
scripts/check_includes.sh

jobs=$(nproc)
# ccache lets repeated runs on one machine reuse earlier builds, also from
# another clone: paths are taken relative to the checkout.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Precompiled headers reach ccache only with these relaxations (their
# timestamps and the macros in them are checked by the compiler itself).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# The option that names the checkout for __FILE__ (cmake/build_speed.cmake)
# makes the same object in every clone.
export CCACHE_IGNOREOPTIONS="-fmacro-prefix-map=*"
for preset in linux linux-asan windows; do
    begin "build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

test -f build/windows/winpe/orlix-winpe.exe

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
begin "test linux"
ctest --preset linux -j "$jobs"

# The Windows tests run under Wine, in a prefix under build/. They mostly wait
# (a window's countdown, Wine starting), so they run beside the sanitizer
# tests, which yield the processor to them (nice) when they need it.
finish
win_log=build/windows/ctest.log win_status=build/windows/ctest.status
rm -f "$win_status"
(
    start=$SECONDS
    rc=0
    ctest --preset windows -j "$jobs" >"$win_log" 2>&1 || rc=$?
    echo "$rc $((SECONDS - start))" >"$win_status"
) &
win_pid=$!
begin "test linux-asan"
asan_rc=0
nice -n 10 ctest --preset linux-asan -j "$jobs" || asan_rc=$?
finish
wait "$win_pid" || true
echo "== test windows (beside the sanitizer tests)"
cat "$win_log"
win_rc=1 win_secs=0
[ -f "$win_status" ] && read -r win_rc win_secs <"$win_status"
phases+=("test windows") secs+=("$win_secs") busy+=("beside")
if [ "$asan_rc" -ne 0 ] || [ "$win_rc" -ne 0 ]; then
    failed_in=$( ([ "$asan_rc" -ne 0 ] && echo -n "test linux-asan "); ([ "$win_rc" -ne 0 ] && echo -n "test windows"); true)
    exit 1
fi
# Every fuzz target for a short, fixed time; a crash is kept as a regression
# input that the test suites above replay from then on.
begin fuzz
scripts/fuzz.sh 20
finish
echo "all tests passed"
