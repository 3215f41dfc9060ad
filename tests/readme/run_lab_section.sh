#!/usr/bin/env bash
# Runs every shell block of the README's section "Trying each scenario on a
# lab", in order, from the repository's root, as a user would paste them:
# one shell, so a variable set in one block holds in the next. Fails when any
# command fails.
#
#   tests/readme/run_lab_section.sh [BUILD-DIR]
#
# BUILD-DIR (relative to the root) stands for build/linux in the commands, for
# builds made elsewhere (the sanitizer build); without it they run as printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/linux}"

script=$(awk '
    /^## / { inside = ($0 == "## Trying each scenario on a lab") }
    inside && /^```sh$/ { block = 1; next }
    inside && /^```$/ && block { block = 0; print ""; next }
    inside && block { print }
' README.md)
if [ -z "$script" ]; then
    echo "README.md has no shell blocks under \"Trying each scenario on a lab\"" >&2
    exit 1
fi
if [ "$build" != build/linux ]; then
    script=${script//build\/linux\//$build/}
fi
printf '%s\n' "$script"
echo "----"
bash -euo pipefail -x -c "$script"
