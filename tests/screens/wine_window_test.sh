#!/usr/bin/env bash
# The Windows exe's window under Wine + Xvfb: scripts/screenshots.sh drives it
# on labs (clicks, keys, dragging, countdown, power tool fall-through) and
# takes the screenshots; probe_screenshots.sh then checks their pixels. Takes
# the same environment as scripts/screenshots.sh.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${ORLIX_SCREENSHOTS:-$ROOT/build/screenshots}
status=0
"$ROOT/scripts/screenshots.sh" || status=1
"$ROOT/tests/screens/probe_screenshots.sh" "$OUT" || status=1
exit $status
