#!/usr/bin/env bash
# Probes the pixels of the window screenshots that scripts/screenshots.sh
# takes (client area, 880 × 540): the header band and the background to the
# last column and row, both progress bars (a run of fill then a run of track,
# edge to edge), the button rectangles to the pixel, the success or failure
# circle, the divider, and that Chinese titles are drawn as distinct glyphs
# rather than empty boxes or nothing; where no font has Chinese glyphs, that
# the page is the English one; and on the whole 800 × 600 screen, that the
# shrunk window lies inside it with every part of the page. Usage:
# probe_screenshots.sh [DIR] (default build/screenshots). Exits 1 when a
# probe fails.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DIR=${1:-$ROOT/build/screenshots}
FAILURES=0
fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

BRAND=0099DD
BACKGROUND=F5F7F9
TRACK=D2E1EB

# at FILE X Y: the colour at a point as RRGGBB.
at() { convert "$1" -format "%[hex:u.p{$2,$3}]" info:; }

# expect FILE WHAT X Y RRGGBB
expect() {
    local got
    got=$(at "$1" "$3" "$4")
    [ "$got" = "$5" ] || fail "$(basename "$1"): $2 at ($3, $4) is #$got, want #$5"
}

common() {
    local f=$1
    expect "$f" "header band" 10 10 "$BRAND"
    expect "$f" "header band" 870 57 "$BRAND"
    expect "$f" "background" 10 58 "$BACKGROUND"
    expect "$f" "background" 10 300 "$BACKGROUND"
    # The fills reach the last column and row: nothing of the off-screen
    # bitmap shows through.
    expect "$f" "background, last column" 879 300 "$BACKGROUND"
    expect "$f" "background, last row" 440 539 "$BACKGROUND"
    expect "$f" "background, corner" 879 539 "$BACKGROUND"
}

# bar FILE ROW: a progress bar's middle row from x 254 to 765 (inside the
# rounded ends) is a run of fill followed by a run of track. Prints
# "fill track" pixel counts.
bar() {
    convert "$1" -crop "512x1+254+$2" +repage -depth 8 txt:- | awk -v brand="#$BRAND" -v track="#$TRACK" '
        NR == 1 { next }
        { c = toupper($3) }
        c == brand { if (seenTrack) bad = 1; fill++; next }
        c == track { seenTrack = 1; tr++; next }
        { bad = 1 }
        END { if (bad) print "bad"; else printf "%d %d\n", fill, tr }'
}

progress() {
    local f=$1 upper lower
    common "$f"
    expect "$f" "logo circle" 425 105 00A9CE
    expect "$f" "logo drive" 470 150 282828
    expect "$f" "warning dot" 290 465 EE8B00
    upper=$(bar "$f" 346)
    lower=$(bar "$f" 399)
    for b in "step:$upper" "total:$lower"; do
        case "${b#*:}" in
            bad | "") fail "$(basename "$f"): ${b%%:*} bar row has colours other than fill then track" ;;
        esac
    done
    # The screenshots are taken mid-move: some fill and some track show.
    case "$upper $lower" in
        *bad*) ;;
        *) read -r uf ut lf lt <<<"$upper $lower"
           [ $((uf + ut)) -eq 512 ] && [ $((lf + lt)) -eq 512 ] || fail "$(basename "$f"): bar rows $upper / $lower"
           [ $((uf + lf)) -gt 0 ] || fail "$(basename "$f"): neither bar is filled"
           [ $((ut + lt)) -gt 0 ] || fail "$(basename "$f"): no bar shows its track" ;;
    esac
    expect "$f" "left of the bars" 248 346 "$BACKGROUND"
    expect "$f" "right of the bars" 771 346 "$BACKGROUND"
}

buttons() {
    local f=$1
    # Restart now: #0099DD over [300, 450) × [372, 414).
    expect "$f" "restart button" 304 380 "$BRAND"
    expect "$f" "restart button left edge" 300 393 "$BRAND"
    expect "$f" "restart button right edge" 449 393 "$BRAND"
    expect "$f" "restart button top edge" 375 372 "$BRAND"
    expect "$f" "restart button bottom edge" 375 413 "$BRAND"
    expect "$f" "left of restart" 299 393 "$BACKGROUND"
    expect "$f" "right of restart" 450 393 "$BACKGROUND"
    expect "$f" "above restart" 375 371 "$BACKGROUND"
    expect "$f" "below restart" 375 414 "$BACKGROUND"
    # Shut down: a one-pixel #DAE0E6 border around #F8F8F8.
    expect "$f" "shut down border" 474 393 DAE0E6
    expect "$f" "shut down border" 623 393 DAE0E6
    expect "$f" "shut down border" 549 372 DAE0E6
    expect "$f" "shut down fill" 475 393 F8F8F8
    expect "$f" "shut down fill" 480 380 F8F8F8
    expect "$f" "right of shut down" 624 393 "$BACKGROUND"
}

success() {
    local f=$1
    common "$f"
    buttons "$f"
    expect "$f" "success circle" 440 124 00BA1F
    expect "$f" "success circle" 412 152 00BA1F
    expect "$f" "divider" 440 292 E0E0E0
    expect "$f" "above the divider" 440 291 "$BACKGROUND"
    expect "$f" "tip dot" 310 470 EE8B00
}

failure() {
    local f=$1
    common "$f"
    buttons "$f"
    expect "$f" "failure circle" 440 124 DC4040
    expect "$f" "failure circle" 412 152 DC4040
    expect "$f" "no divider" 440 292 "$BACKGROUND"
    expect "$f" "tip dot" 310 470 EE8B00
}

# glyphs FILE LEFT WIDTH TOP HEIGHT COUNT WHAT: the ink of a text of COUNT
# full-width characters in that band, cut into COUNT equal cells, gives COUNT
# different cells that each hold ink. Empty boxes would all look alike;
# missing glyphs leave no ink.
glyphs() {
    local f=$1 left=$2 width=$3 top=$4 height=$5 count=$6 what=$7 box w h x y cells distinct i
    box=$(convert "$f" -crop "${width}x${height}+${left}+${top}" +repage -fuzz 25% -trim \
        -format '%w %h %X %Y' info: 2>/dev/null)
    read -r w h x y <<<"$box"
    x=${x#+}
    y=${y#+}
    if [ -z "${w:-}" ] || [ "$w" -lt $((count * 8)) ]; then
        fail "$(basename "$f"): $what has no ink (box '$box')"
        return
    fi
    cells=()
    for ((i = 0; i < count; i++)); do
        local cell
        cell=$(convert "$f" -crop "$((w / count))x${h}+$((left + x + i * w / count))+$((top + y))" +repage \
            -colorspace Gray -threshold 60% -format '%# %[fx:mean]' info:)
        # An all-white cell (mean 1) holds no ink.
        [ "${cell#* }" != 1 ] || fail "$(basename "$f"): $what cell $i has no ink"
        cells+=("${cell%% *}")
    done
    distinct=$(printf '%s\n' "${cells[@]}" | sort -u | wc -l)
    [ "$distinct" -eq "$count" ] ||
        fail "$(basename "$f"): $what: only $distinct of $count glyph cells differ (empty boxes?)"
}

# ink_runs FILE LEFT WIDTH TOP HEIGHT: how many runs of columns with ink the
# band holds, about one per glyph of a Latin text.
ink_runs() {
    convert "$1" -crop "${3}x${5}+${2}+${4}" +repage -colorspace Gray -threshold 60% -negate -scale "${3}x1!" \
        -depth 8 txt:- | awk 'NR > 1 { ink = ($3 != "#000000" && $3 != "#000"); if (ink && !was) runs++; was = ink }
                              END { print runs + 0 }'
}

# The page where Chinese was asked but no font has its glyphs: the English
# success page. "Operation completed" gives about 18 runs of ink in the title
# band, 5 Chinese characters or their boxes at most 10.
english_fallback() {
    local f=$1 runs
    success "$f"
    runs=$(ink_runs "$f" 0 880 222 38)
    [ "$runs" -ge 12 ] || fail "$(basename "$f"): the title has $runs runs of ink, want an English title (12 or more)"
}

# The whole 800 × 600 screen with the window shrunk to 800 × 490 at (0, 55):
# page point (x, y) shows at screen (sx x, sy y). The screen around the
# window is Xvfb's black.
sx() { echo $(((2 * $1 + 1) * 800 / (2 * 880))); }
sy() { echo $((55 + (2 * $1 + 1) * 490 / (2 * 540))); }
small_screen() {
    local f=$1 size
    size=$(identify -format '%wx%h' "$f")
    [ "$size" = 800x600 ] || { fail "$(basename "$f"): $size, want the whole 800x600 screen"; return; }
    expect "$f" "above the window" 400 54 000000
    expect "$f" "below the window" 400 545 000000
    # The page's corners are on the screen: nothing of it is cut off.
    expect "$f" "header, left edge" 0 60 "$BRAND"
    expect "$f" "header, right edge" 799 60 "$BRAND"
    expect "$f" "header, top row" 400 55 "$BRAND"
    expect "$f" "background, last row" 400 544 "$BACKGROUND"
    expect "$f" "background, bottom left" 0 544 "$BACKGROUND"
    expect "$f" "background, bottom right" 799 544 "$BACKGROUND"
    expect "$f" "success circle" "$(sx 440)" "$(sy 124)" 00BA1F
    expect "$f" "restart button" "$(sx 320)" "$(sy 380)" "$BRAND"
    expect "$f" "restart button" "$(sx 440)" "$(sy 408)" "$BRAND"
    expect "$f" "shut down fill" "$(sx 480)" "$(sy 380)" F8F8F8
    expect "$f" "shut down fill" "$(sx 615)" "$(sy 408)" F8F8F8
    expect "$f" "between the buttons" "$(sx 462)" "$(sy 393)" "$BACKGROUND"
    expect "$f" "tip dot, left of its mark" "$(sx 309)" "$(sy 470)" EE8B00
    # Text survives the shrinking: the title band still holds the glyphs.
    local runs
    runs=$(ink_runs "$f" 0 800 "$(sy 222)" 34)
    [ "$runs" -ge 12 ] || fail "$(basename "$f"): the shrunk title has $runs runs of ink, want 12 or more"
}

for name in progress-en progress-zh success-en success-zh failure-en failure-zh; do
    f=$DIR/$name.png
    if [ ! -f "$f" ]; then
        fail "$name.png is missing"
        continue
    fi
    "${name%%-*}" "$f"
done
# 操作已完成 / 执行失败 in the completion title band, 22 px bold.
[ -f "$DIR/success-zh.png" ] && glyphs "$DIR/success-zh.png" 0 880 222 38 5 "the Chinese completion title"
[ -f "$DIR/failure-zh.png" ] && glyphs "$DIR/failure-zh.png" 0 880 222 38 4 "the Chinese failure title"
# 当前步骤进度 beside the step bar, 15 px.
[ -f "$DIR/progress-zh.png" ] && glyphs "$DIR/progress-zh.png" 0 240 332 24 6 "the Chinese step label"
for name in nocjk-zh small-screen-en; do
    [ -f "$DIR/$name.png" ] || fail "$name.png is missing"
done
[ -f "$DIR/nocjk-zh.png" ] && english_fallback "$DIR/nocjk-zh.png"
[ -f "$DIR/small-screen-en.png" ] && small_screen "$DIR/small-screen-en.png"

if [ "$FAILURES" -ne 0 ]; then
    echo "probe: $FAILURES probe(s) failed in $DIR" >&2
    exit 1
fi
echo "probe: all probes passed in $DIR"
