#!/usr/bin/env bash
# Runs a Windows program of ours under Wine, in a Wine prefix of the build's
# own (never the user's), creating it on first use. Used as the emulator of
# the Windows tests and by the scripts that drive the exe.
#   scripts/wine-run.sh PROGRAM.exe ARGS...
# ORLIX_WINEPREFIX names another prefix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${ORLIX_WINEPREFIX:-$root/build/wine-prefix}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No browser or .NET runtime: their installers would ask on a first start.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

mkdir -p "$(dirname "$WINEPREFIX")"
# Tests start in parallel; one of them makes the prefix, the others wait.
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wine wineboot --init >/dev/null 2>&1 || true
        wineserver -w || true
    fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
