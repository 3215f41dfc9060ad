#!/usr/bin/env bash
# Runs the Windows exe's real progress window under Wine on a private Xvfb
# display, on disk labs, and
#   - takes screenshots of the progress, success and failure pages in English
#     and Chinese (build/screenshots/{progress,success,failure}-{en,zh}.png),
#     of the page where Chinese was asked but no font has Chinese glyphs
#     (nocjk-zh.png: the English page), and of a whole 800 × 600 screen with
#     the window shrunk to fit (small-screen-en.png),
#   - drives the window with the mouse and keys and checks what it did through
#     the lab's events.log and the program's exit code:
#       * the elapsed time keeps advancing while a long task runs,
#       * the header (rows 0 to 54) drags the window while the task runs, not
#         after, and row 55 never does,
#       * Alt+F4 does not end the program while the task runs, but does after,
#       * Escape does nothing,
#       * a click released on "Restart now" / "Shut down" asks the lab's power
#         tools for a restart / shutdown,
#       * the countdown reaching 0 asks for a restart by itself,
#       * a failing wpeutil.exe falls through to shutdown.exe, then to
#         ExitWindowsEx,
#       * Ctrl+C sent to the console during a move neither ends the program
#         nor stops the move; after the task it ends the program,
#       * without a Chinese font the program says why on the console,
#       * on an 800 × 600 screen the buttons answer where they are drawn.
# Exits 1 when a check fails (every failure is printed), 0 otherwise.
#
# Needs: wine, Xvfb, xdotool, imagemagick (import, convert), jq, script
# (util-linux), fonts-dejavu-core, and fonts-wqy-microhei for the Chinese
# pages. Environment:
#   ORLIX_WINPE_EXE   the Windows exe   (default build/windows/winpe/orlix-winpe.exe)
#   ORLIX_CONSOLE_EVENT the Ctrl+C sender (default build/windows/tests/windows/console_event.exe)
#   ORLIX_LAB_TOOL    orlix-lab of a Linux build (default build/linux/tools/lab/orlix-lab)
#   ORLIX_SCREENSHOTS output folder     (default build/screenshots)
#   ORLIX_DISPLAY     X display to use  (default :71; the 800 × 600 screen is the next one)
#   WINEPREFIX        Wine prefix       (default build/wine-prefix-screens)
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
EXE=${ORLIX_WINPE_EXE:-$ROOT/build/windows/winpe/orlix-winpe.exe}
CONSOLE_EVENT=${ORLIX_CONSOLE_EVENT:-$ROOT/build/windows/tests/windows/console_event.exe}
LAB_TOOL=${ORLIX_LAB_TOOL:-$ROOT/build/linux/tools/lab/orlix-lab}
OUT=${ORLIX_SCREENSHOTS:-$ROOT/build/screenshots}
# A display another session holds (its lock file exists) is passed over:
# sharing one would let that session's end kill this one's X server.
free_display() {
    local n=${1#:}
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo ":$n"
}
DISP=$(free_display "${ORLIX_DISPLAY:-:71}")
SMALL_DISP=$(free_display ":$((${DISP#:} + 1))")
export WINEPREFIX=${WINEPREFIX:-$ROOT/build/wine-prefix-screens}
export WINEDEBUG=-all
export DISPLAY=$DISP
WORK=$OUT/labs

FAILURES=0
fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}
# describe NAME: what the screen, the program and the lab show now, for a
# program that did not get on, so that a failure in CI can be read.
describe() {
    local dir=$WORK/$1
    [ -f "$OUT/$1-stuck.png" ] && return  # said already
    import -window root "$OUT/$1-stuck.png" 2>/dev/null
    {
        echo "   the screen: $OUT/$1-stuck.png"
        echo "   program output: $(tr -d '\r' <"$dir/run.out" 2>/dev/null | tail -5)"
        echo "   last lab events: $(tail -3 "$dir/events.log" 2>/dev/null)"
        echo "   windows named Orlix: $(xdotool search --name '^Orlix$' 2>/dev/null | tr '\n' ' ')"
    } >&2
}
# once_more NAME WHAT: true when a case whose program stalled before its
# completion page (still running, the page not shown) may run once more; a
# second stall in the same case is a failure. What the first showed is kept
# beside the lab.
declare -A TRIED_ONCE=()
once_more() {
    local why=
    # A program that ended (crashed, say) did not stall: no second try.
    if [ -f "$WORK/$1/exit" ]; then
        why="$2; the program ended with exit code $(cat "$WORK/$1/exit")"
    elif [ -n "${TRIED_ONCE[$1]:-}" ]; then
        why="$2, twice"
    fi
    if [ -n "$why" ]; then
        fail "$1: $why"
        describe "$1"
        end_programs
        return 1
    fi
    TRIED_ONCE[$1]=1
    note "$1: $2; once more (what it showed follows)"
    describe "$1"
    end_programs
    mv "$OUT/$1-stuck.png" "$OUT/$1-stuck-first.png" 2>/dev/null
    rm -rf "$WORK/$1-first"
    mv "$WORK/$1" "$WORK/$1-first"
}
note() { echo "-- $*"; }

for tool in wine wineserver winepath Xvfb xdotool import convert jq script; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 2; }
done
[ -x "$LAB_TOOL" ] || { echo "screenshots: no orlix-lab at $LAB_TOOL" >&2; exit 2; }
[ -f "$EXE" ] || { echo "screenshots: no exe at $EXE" >&2; exit 2; }
[ -f "$CONSOLE_EVENT" ] || { echo "screenshots: no console_event.exe at $CONSOLE_EVENT" >&2; exit 2; }
LATIN_FONTS=/usr/share/fonts/truetype/dejavu
[ -d "$LATIN_FONTS" ] || { echo "screenshots: no Latin fonts at $LATIN_FONTS (fonts-dejavu-core)" >&2; exit 2; }

rm -rf "$OUT"
mkdir -p "$OUT" "$WORK"

XVFB_PID=
SMALL_XVFB_PID=
EXE_PID=
cleanup() {
    [ -n "$EXE_PID" ] && kill "$EXE_PID" 2>/dev/null
    wineserver -k 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    [ -n "$SMALL_XVFB_PID" ] && kill "$SMALL_XVFB_PID" 2>/dev/null
}
trap cleanup EXIT

# --- display and Wine prefix -------------------------------------------------

# start_display DISPLAY SIZE: an Xvfb screen; its process id in XVFB_STARTED.
start_display() {
    Xvfb "$1" -screen 0 "$2x24" -nolisten tcp >"$OUT/xvfb${1#:}.log" 2>&1 &
    XVFB_STARTED=$!
    for _ in $(seq 50); do
        # Ours must be the server that answers, not one that got there first.
        kill -0 "$XVFB_STARTED" 2>/dev/null || break
        DISPLAY=$1 xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "screenshots: Xvfb did not start on $1" >&2
    exit 2
}
start_display "$DISP" 1280x800
XVFB_PID=$XVFB_STARTED

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    note "creating Wine prefix $WINEPREFIX"
    # No .NET or HTML engine prompts: the program needs neither.
    WINEDLLOVERRIDES='mscoree,mshtml=' wineboot -i >"$OUT/wineboot.log" 2>&1
    # A prefix left half made would fail every later run in this build.
    if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
        echo "screenshots: creating the Wine prefix failed (see $OUT/wineboot.log)" >&2
        rm -rf "$WINEPREFIX"
        exit 2
    fi
fi
# The pages ask for this face; Wine finds the CJK glyphs through the substitute.
FONT_SUBSTITUTES='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
substitute_yahei() {
    wine reg add "$FONT_SUBSTITUTES" /v 'Microsoft YaHei UI' /t REG_SZ /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
}
substitute_yahei
# A crash of the program must end it at once, with Wine's message in its
# output, instead of leaving it in the Wine debugger until a wait gives up.
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
wineserver -p 120  # keep one server for the whole session

# --- labs and tasks ----------------------------------------------------------

# make_lab NAME RECIPE JQ-FILTER TARGET-GUID SOURCE-GUID: a lab from a recipe
# (changed by the filter), with a task in x/task.json (X:\task.json) that grows
# the target by 8 MiB taken from the source, as the desktop client writes it.
make_lab() {
    local name=$1 recipe=$2 filter=$3 target=$4 source=$5 dir=$WORK/$1
    jq "$filter" "$recipe" >"$WORK/$name.recipe.json" || return 1
    "$LAB_TOOL" create "$WORK/$name.recipe.json" "$dir" >/dev/null || return 1
    "$LAB_TOOL" show "$dir" --json | jq --arg t "$target" --arg s "$source" '
      .disks[0] as $d
      | ($d.extents | map(select(.kind == "partition"))) as $parts
      | ($parts[] | select(.guid == $t)) as $tp
      | ($parts[] | select(.guid == $s)) as $sp
      | { type: "operation", version: 1, createdAt: "2026-12-15T08:00:00Z",
          request: { scenario: "system_expand_partition",
            systemExpand: { diskID: $d.guid, diskPath: $d.devicePath, diskSize: $d.size,
              diskSectorSize: ([$d.logicalSectorSize, $d.physicalSectorSize] | max), diskNumber: $d.number,
              sourcePartitionNumber: $sp.partitionNumber, sourcePartitionGuid: $sp.guid,
              sourceOffset: $sp.offset, sourceSize: $sp.size,
              targetPartitionNumber: $tp.partitionNumber, targetPartitionGuid: $tp.guid,
              targetOffset: $tp.offset, targetSize: $tp.size, requestedBytes: 8388608 } } }' \
        >"$dir/x/task.json"
}

TYPICAL=$ROOT/tests/lab/typical_windows.json
TYPICAL_C='{a1a1a1a1-0000-4000-8000-000000000003}'
TYPICAL_D='{a1a1a1a1-0000-4000-8000-000000000004}'
LONG=$ROOT/tests/screens/long_move.json
LONG_C='{b2b2b2b2-0000-4000-8000-000000000003}'
LONG_D='{b2b2b2b2-0000-4000-8000-000000000004}'
# Shrinking D fails, so the task fails after the plan is built.
FAILING='.faults = [{ "kind": "method", "method": "Resize", "returnValue": 4,
                      "extendedStatus": "Access denied by the lab" }]'

# --- the program and its window ----------------------------------------------

WID=
WX=0
WY=0
WW=880
WH=540
# start NAME LANG TIME-SCALE [console]: runs the exe on lab NAME and waits for
# its window. With "console" the exe runs under console_event.exe on the
# console of a terminal, so that ctrl_c can reach it; Wine sends console
# events only on such a console.
start() {
    local dir=$WORK/$1 before
    WID=
    before=$(xdotool search --name '^Orlix$' 2>/dev/null)
    if [ "${4:-}" = console ]; then
        mkdir -p "$dir/signals"
        local command
        command=$(printf '%q ' wine "$CONSOLE_EVENT" "$(winepath -w "$dir/signals")" "$(winepath -w "$dir/run.out")" \
            "$(winepath -w "$EXE")" -task 'X:\task.json' -lang "$2" -lab "$(winepath -w "$dir")" -time-scale "$3")
        (
            script -qec "$command" /dev/null >"$dir/terminal.out" 2>&1 </dev/null
            echo $? >"$dir/exit"
        ) &
    else
        (
            wine "$EXE" -task 'X:\task.json' -lang "$2" -lab "$(winepath -w "$dir")" -time-scale "$3" \
                >"$dir/run.out" 2>&1
            echo $? >"$dir/exit"
        ) &
    fi
    EXE_PID=$!
    local id
    for _ in $(seq 200); do
        # Only a window this start made: one left by an earlier program
        # would take the keys meant for this one.
        for id in $(xdotool search --onlyvisible --name '^Orlix$' 2>/dev/null); do
            grep -qx "$id" <<<"$before" || { WID=$id; break; }
        done
        [ -n "$WID" ] && break
        sleep 0.1
    done
    if [ -z "$WID" ]; then
        fail "$1: the window did not appear"
        describe "$1"
        end_programs
        return 1
    fi
    geometry
}

# start_once_more: start, and once more when the exe said its window could not
# be created: Wine's X driver, freshly started on a new display, has failed to
# come up that way on a loaded machine. Any other failure stands.
start_once_more() {
    local before=$FAILURES
    start "$@" && return 0
    [ -f "$WORK/$1/exit" ] && grep -q "CreateWindowEx failed" "$WORK/$1/run.out" 2>/dev/null || return 1
    note "$1: the window could not be created ($(tr -d '\r' <"$WORK/$1/run.out")); once more"
    FAILURES=$before
    start "$@"
}

# geometry: the window's position on the screen into WX, WY, its size into WW, WH.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$WID" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    WX=${X:-0}
    WY=${Y:-0}
    WW=${WIDTH:-0}
    WH=${HEIGHT:-0}
}

window_exists() { xdotool getwindowname "$WID" >/dev/null 2>&1; }

# end_programs: ends the program of a case that did not get on. Killing the
# shell around wine would leave it running, with its window on the screen for
# the next case to find; ending every process of the prefix does not.
end_programs() {
    wineserver -k 2>/dev/null
    [ -n "$EXE_PID" ] && wait "$EXE_PID" 2>/dev/null
    EXE_PID=
    wineserver -w 2>/dev/null
    wineserver -p 120 >/dev/null 2>&1 </dev/null
}

# finish NAME SECONDS: waits for the program to end; prints its exit code.
finish() {
    local dir=$WORK/$1
    for _ in $(seq $(($2 * 10))); do
        [ -f "$dir/exit" ] && break
        sleep 0.1
    done
    if [ ! -f "$dir/exit" ]; then
        describe "$1"
        end_programs
        echo timeout
        return
    fi
    wait "$EXE_PID" 2>/dev/null
    EXE_PID=
    cat "$dir/exit"
}

# shot FILE: the window's client area (880 × 540) as a PNG.
shot() { import -window root -crop "880x540+$WX+$WY" +repage "$1"; }

# pixel X Y: the colour at a client point right now, as RRGGBB.
pixel() {
    import -window root -crop "1x1+$((WX + $1))+$((WY + $2))" +repage png:- 2>/dev/null |
        convert png:- -format '%[hex:u.p{0,0}]' info: 2>/dev/null
}

# wait_pixel X Y RRGGBB SECONDS: true once the client point has that colour.
wait_pixel() {
    for _ in $(seq $(($4 * 5))); do
        [ "$(pixel "$1" "$2")" = "$3" ] && return 0
        sleep 0.2
    done
    return 1
}

# Page markers: the logo's circle shows only on the progress page, the icon
# circle's top only on the completion pages.
progress_page() { [ "$(pixel 425 105)" = 00A9CE ]; }
wait_success() { wait_pixel 440 124 00BA1F "$1"; }
wait_failure() { wait_pixel 440 124 DC4040 "$1"; }

# click X Y: a left click released at a client point.
click() {
    xdotool mousemove $((WX + $1)) $((WY + $2)) mousedown 1 mouseup 1
}

# drag [Y]: presses at client row Y (default 20, in the header) and moves
# the mouse 60 right and 40 down.
drag() {
    local y=${1:-20}
    xdotool mousemove $((WX + 500)) $((WY + y)) mousedown 1
    sleep 0.2
    xdotool mousemove $((WX + 530)) $((WY + y + 20))
    sleep 0.2
    xdotool mousemove $((WX + 560)) $((WY + y + 40))
    sleep 0.2
    xdotool mouseup 1
    sleep 0.3
}

key() {
    xdotool windowfocus --sync "$WID" 2>/dev/null
    xdotool key --clearmodifiers "$1"
    sleep 0.5
}

# ctrl_c NAME: Ctrl+C on the console of a program started with "console";
# true once the event went out (console_event.exe received it too).
ctrl_c() {
    local signals=$WORK/$1/signals
    rm -f "$signals/ctrl-c.sent" "$signals/ctrl-c.failed"
    : >"$signals/ctrl-c"
    for _ in $(seq 100); do
        [ -f "$signals/ctrl-c.sent" ] || [ -f "$signals/ctrl-c.failed" ] && break
        sleep 0.05
    done
    if [ ! -f "$signals/ctrl-c.sent" ]; then
        fail "$1: Ctrl+C did not go out: $(cat "$signals/ctrl-c.failed" 2>/dev/null || echo no answer)"
        return 1
    fi
    sleep 0.5  # the program's handler runs beside the sender's
}

# expect_events NAME TEXT...: each text occurs in the lab's events.log, in order.
expect_events() {
    local name=$1 log=$WORK/$1/events.log line=0 found
    shift
    for text in "$@"; do
        found=$(grep -n -F -- "$text" "$log" | awk -F: -v after="$line" '$1 > after { print $1; exit }')
        if [ -z "$found" ]; then
            fail "$name: events.log lacks $text (after line $line)"
            return
        fi
        line=$found
    done
}
expect_no_event() {
    if grep -q -F -- "$2" "$WORK/$1/events.log"; then fail "$1: events.log has $2"; fi
}

title_signature() { convert "$1" -crop 880x34+0+176 +repage -format '%#' info:; }

# --- a long task: progress pages, repainting, dragging, Alt+F4, countdown ----

long_task() {
    local lang=$1 name=long-$1 via=
    note "$name: a long move, progress page"
    make_lab "$name" "$LONG" '.' "$LONG_C" "$LONG_D" || { fail "$name: lab"; return; }
    # The Chinese run shares a console with a sender of Ctrl+C.
    [ "$lang" = zh ] && via=console
    start "$name" "$lang" 20 $via || return
    wait_pixel 252 346 0099DD 30 || { fail "$name: the step bar never started to fill"; }
    if ! progress_page; then
        fail "$name: the task ended before the progress page could be seen"
        finish "$name" 30 >/dev/null
        return
    fi
    shot "$OUT/progress-$lang.png"
    if [ "$lang" = en ]; then
        # While the task runs the header drags the window; neither Alt+F4 nor
        # Escape ends it.
        local x0=$WX y0=$WY
        drag 54
        geometry
        [ "$WX" -eq $((x0 + 60)) ] && [ "$WY" -eq $((y0 + 40)) ] ||
            fail "$name: dragging the header while running moved the window from $x0,$y0 to $WX,$WY, want +60,+40"
        key alt+F4
        window_exists || fail "$name: Alt+F4 closed the window while the task was running"
        key Escape
        window_exists || fail "$name: Escape closed the window"
        progress_page || fail "$name: the task ended during the checks; they need a longer move"
    else
        # Ctrl+C in the middle of the move changes nothing: the window stays,
        # the task goes on, and it ends as the English one does.
        if ctrl_c "$name"; then
            window_exists || fail "$name: Ctrl+C during the move ended the program"
            progress_page || fail "$name: the task ended during the checks; they need a longer move"
        fi
        # Below the header (row 55 on) the window does not drag.
        local x0=$WX y0=$WY
        drag 55
        geometry
        [ "$WX" = "$x0" ] && [ "$WY" = "$y0" ] || fail "$name: a drag from row 55 moved the window to $WX,$WY"
        progress_page || fail "$name: the task ended during the checks; they need a longer move"
        sleep 1
    fi
    shot "$OUT/progress-$lang-later.png"
    if progress_page; then
        # The elapsed time in the title must have moved on: the window repaints
        # while the task worker is busy.
        [ "$(title_signature "$OUT/progress-$lang.png")" != "$(title_signature "$OUT/progress-$lang-later.png")" ] ||
            fail "$name: the title did not change in 2 seconds (elapsed time frozen)"
    else
        fail "$name: the task ended within 2 seconds; no second progress screenshot"
    fi
    # Nothing is clicked: the countdown (30 s at 20× speed) restarts by itself.
    local code
    code=$(finish "$name" 60)
    [ "$code" = 0 ] || fail "$name: exit code $code after the countdown, want 0"
    expect_events "$name" '"event":"partition.resize"' '"what":"wpeutil.exe reboot"'
    "$LAB_TOOL" verify "$WORK/$name" >/dev/null || fail "$name: orlix-lab verify"
}

# --- success: clicks, keys, no dragging, buttons ------------------------------

success_task() {
    local lang=$1 name=success-$1
    note "$name: success page and its buttons"
    make_lab "$name" "$TYPICAL" '.' "$TYPICAL_C" "$TYPICAL_D" || { fail "$name: lab"; return; }
    start "$name" "$lang" 1 || return
    if ! wait_success 120; then
        once_more "$name" "no success page" && success_task "$lang"
        return
    fi
    sleep 0.5
    shot "$OUT/success-$lang.png"
    local x0=$WX y0=$WY
    drag
    geometry
    [ "$WX" = "$x0" ] && [ "$WY" = "$y0" ] || fail "$name: the ended task's window moved to $WX,$WY"
    key Escape
    window_exists || fail "$name: Escape closed the window"
    # A press outside the buttons does nothing.
    click 460 400
    sleep 0.5
    expect_no_event "$name" '"event":"power"'
    if [ "$lang" = en ]; then
        click 375 393
        local code
        code=$(finish "$name" 40)
        [ "$code" = 0 ] || fail "$name: exit code $code after Restart now, want 0"
        expect_events "$name" '"args":"reboot"' '"what":"wpeutil.exe reboot"'
    else
        click 549 393
        local code
        code=$(finish "$name" 40)
        [ "$code" = 0 ] || fail "$name: exit code $code after Shut down, want 0"
        expect_events "$name" '"args":"shutdown"' '"what":"wpeutil.exe shutdown"'
    fi
}

# --- failure: the failure page, falling through to the system call, Alt+F4 ---

failure_task() {
    local lang=$1 name=failure-$1
    note "$name: failure page"
    local machine='.machine.powerTools = { "wpeutil.exe": "fail", "shutdown.exe": "fail" }'
    make_lab "$name" "$TYPICAL" "$FAILING | $machine" "$TYPICAL_C" "$TYPICAL_D" || { fail "$name: lab"; return; }
    start "$name" "$lang" 1 || return
    if ! wait_failure 120; then
        once_more "$name" "no failure page" && failure_task "$lang"
        return
    fi
    sleep 0.5
    shot "$OUT/failure-$lang.png"
    local code
    if [ "$lang" = en ]; then
        # Restart: wpeutil.exe fails, shutdown.exe fails, ExitWindowsEx(18) is accepted.
        click 375 393
        code=$(finish "$name" 40)
        [ "$code" = 0 ] || fail "$name: exit code $code after Restart now, want 0"
        expect_events "$name" '"program":"wpeutil.exe","exitCode":1' '"program":"shutdown.exe","exitCode":1' \
            '"event":"exitWindows","flags":18' '"what":"ExitWindowsEx 18"'
    else
        # Once the task has ended the window may be closed; the failure stays.
        key alt+F4
        code=$(finish "$name" 40)
        [ "$code" = 1 ] || fail "$name: exit code $code after Alt+F4 on the failure page, want 1"
        expect_no_event "$name" '"event":"power"'
    fi
}

# --- no font with Chinese glyphs: the English page, and why ------------------

# A font configuration with the Latin DejaVu faces only, as on a WinPE without
# Chinese font support. (Its math face is left out: its tall line height
# pushes the header title out of its band, which a UI font does not.)
write_latin_fonts() {
    mkdir -p "$OUT/latin-fonts"
    cat >"$OUT/latin-fonts/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>$LATIN_FONTS</dir>
  <cachedir>$OUT/latin-fonts/cache</cachedir>
  <selectfont><rejectfont><glob>*/DejaVuMath*</glob></rejectfont></selectfont>
</fontconfig>
EOF
}

# forget_host_fonts: Wine records the host's fonts it has found in the
# prefix's registry, with their Z: paths, and loads them again in later runs
# whatever fontconfig says. Forgetting them lets a run see only the fonts of
# its own fontconfig; the next run with the usual fonts records them again.
forget_host_fonts() {
    local reg=$OUT/latin-fonts/forget-host-fonts.reg key
    {
        printf 'REGEDIT4\n'
        for key in 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
            'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Fonts' \
            'HKEY_CURRENT_USER\Software\Wine\Fonts\External Fonts'; do
            printf '\n[%s]\n' "$key"
            # "    NAME    REG_SZ    DATA"
            wine reg query "$key" 2>/dev/null | tr -d '\r' |
                awk -F '    ' '$3 == "REG_SZ" && $4 ~ /^Z:\\/ { printf "\"%s\"=-\n", $2 }'
        done
    } >"$reg"
    wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
}

nocjk_task() {
    local name=nocjk-zh code
    note "$name: Chinese asked, no font with Chinese glyphs; Ctrl+C once the task has ended"
    make_lab "$name" "$TYPICAL" '.' "$TYPICAL_C" "$TYPICAL_D" || { fail "$name: lab"; return; }
    write_latin_fonts
    forget_host_fonts
    wine reg delete "$FONT_SUBSTITUTES" /v 'Microsoft YaHei UI' /f >/dev/null 2>&1
    if FONTCONFIG_FILE=$OUT/latin-fonts/fonts.conf start "$name" zh 1 console; then
        if wait_success 60; then
            sleep 0.5
            shot "$OUT/nocjk-zh.png"
        else
            fail "$name: no success page"
        fi
        grep -q 'no installed font can draw the Chinese texts' "$WORK/$name/run.out" ||
            fail "$name: the console does not say why the window shows English: $(cat "$WORK/$name/run.out")"
        # Once the task has ended, Ctrl+C ends the program as it always did.
        ctrl_c "$name"
        code=$(finish "$name" 10)
        [ "$code" != timeout ] || fail "$name: Ctrl+C after the task did not end the program"
        expect_no_event "$name" '"event":"power"'
    fi
    substitute_yahei
}

# --- a screen of 800 x 600: the window shrinks to fit -------------------------

# Page point X / Y as the client pixel that shows it in a WW x WH window.
scaled_x() { echo $(((2 * $1 + 1) * WW / (2 * 880))); }
scaled_y() { echo $(((2 * $1 + 1) * WH / (2 * 540))); }

small_screen_task() {
    local name=small-en code
    note "$name: an 800x600 screen"
    make_lab "$name" "$TYPICAL" '.' "$TYPICAL_C" "$TYPICAL_D" || { fail "$name: lab"; return; }
    # Wine reads the screen's size when its session starts.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    start_display "$SMALL_DISP" 800x600
    SMALL_XVFB_PID=$XVFB_STARTED
    export DISPLAY=$SMALL_DISP
    wineserver -p 120
    start_once_more "$name" en 1 || return
    # 800 / 880 of the page's size, centred: 800 x 490 at (0, 55).
    [ "$WX $WY $WW $WH" = "0 55 800 490" ] || fail "$name: window at $WX,$WY size ${WW}x$WH, want 0,55 800x490"
    if ! wait_pixel "$(scaled_x 440)" "$(scaled_y 124)" 00BA1F 60; then
        import -window root "$OUT/small-screen-en-failed.png"
        fail "$name: no success page (the screen is in small-screen-en-failed.png)"
        finish "$name" 1 >/dev/null
        return
    fi
    sleep 0.5
    import -window root "$OUT/small-screen-en.png"
    # The buttons answer where they are drawn: beside them nothing happens.
    click "$(scaled_x 460)" "$(scaled_y 400)"
    sleep 0.5
    expect_no_event "$name" '"event":"power"'
    click "$(scaled_x 375)" "$(scaled_y 393)"
    code=$(finish "$name" 40)
    [ "$code" = 0 ] || fail "$name: exit code $code after Restart now, want 0"
    expect_events "$name" '"args":"reboot"' '"what":"wpeutil.exe reboot"'
}

long_task en
long_task zh
success_task en
success_task zh
failure_task en
failure_task zh
nocjk_task
small_screen_task  # last: it restarts Wine on another display

[ "$FAILURES" -eq 0 ] && rm -rf "$WORK"
if [ "$FAILURES" -ne 0 ]; then
    echo "screenshots: $FAILURES check(s) failed; screenshots in $OUT" >&2
    exit 1
fi
echo "screenshots: all checks passed; screenshots in $OUT"
