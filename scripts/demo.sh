#!/usr/bin/env bash
# The main job on a demo lab, start to end: builds what it needs (once),
# makes a lab that looks like a laptop disk (EFI, MSR, C: with Windows, D:
# with files, recovery at the end), writes the task the desktop client would
# write to grow C: by 128 MiB taken from D:, previews the plan, runs the
# program with its console view, and shows the layout after, the result file
# and the lab check.
#
#   scripts/demo.sh [LAB-DIR]          (default build/demo-lab)
#
# ORLIX_DEMO_BUILD=DIR uses binaries already built there instead of building.
set -euo pipefail
cd "$(dirname "$0")/.."
lab="${1:-build/demo-lab}"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

if [ -z "${ORLIX_DEMO_BUILD:-}" ]; then
    packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libssl-dev zlib1g-dev ccache)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        step "installing ${missing[*]}"
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    step "building orlix-lab and orlix-winpe (build/demo)"
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    export CCACHE_IGNOREOPTIONS="-fmacro-prefix-map=*"
    # No optimisation: the demo's work is I/O, and unoptimised code builds
    # the fastest on a small machine.
    cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE= -DORLIX_TESTS=OFF >/dev/null
    cmake --build build/demo -j "$(nproc)" --target orlix-lab orlix-winpe
    ORLIX_DEMO_BUILD=build/demo
fi
tool="$ORLIX_DEMO_BUILD/tools/lab/orlix-lab"
winpe="$ORLIX_DEMO_BUILD/winpe/orlix-winpe"

step "a laptop disk: orlix-lab create tests/lab/demo_laptop.json $lab"
rm -rf "$lab"
"$tool" create tests/lab/demo_laptop.json "$lab"
"$tool" show "$lab"

step "the task the desktop client would write: orlix-lab task $lab grow C: --from D: --size 128MiB"
"$tool" task "$lab" grow C: --from D: --size 128MiB -o "$lab/task.json"

step "what it will do: orlix-lab plan $lab $lab/task.json"
"$tool" plan "$lab" "$lab/task.json"

step "running it: orlix-winpe -task $lab/task.json -lang en -lab $lab"
# The lab's clock runs 30 times faster, so the 30-second countdown to the
# restart takes one second.
"$winpe" -task "$lab/task.json" -lang en -lab "$lab" -time-scale 30

step "the layout after"
"$tool" show "$lab"

step "the result file ($lab/volumes/*/Orlix/operation_result.json)"
result=$(ls "$lab"/volumes/*/Orlix/operation_result.json)
head -n 11 "$result"
echo "  ... ($(wc -l <"$result") lines in all: the request, the plan and every step's outcome)"
grep -q '"status": "succeeded"' "$result"

step "the lab check: orlix-lab verify $lab"
"$tool" verify "$lab"
