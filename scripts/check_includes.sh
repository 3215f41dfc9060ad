#!/usr/bin/env bash
# Fails if two modules include each other. A module is a header and its
# same-named source (X.h + X.cpp); X depends on Y when any of X's files
# includes Y.h. A pair that depends both ways is one concern split in two, or
# two concerns tangled: either way the layering no longer reads top-down.
set -euo pipefail
cd "$(dirname "$0")/.."

roots=(internal winpe tools)
edges=$(grep -rHo --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.h"' "${roots[@]}" |
    awk -F: '{
        from = $1; sub(/\.(h|cpp)$/, "", from)
        to = $2; sub(/^[^"]*"/, "", to); sub(/\.h"$/, "", to)
        if (from != to) print from, to
    }' | sort -u)

cycles=$(awk '
    { dep[$1 " " $2] = 1 }
    END {
        for (e in dep) {
            split(e, m, " ")
            if (m[1] < m[2] && ((m[2] " " m[1]) in dep)) print m[1] " <-> " m[2]
        }
    }' <<<"$edges" | sort)

if [ -n "$cycles" ]; then
    echo "modules that include each other:"
    sed 's/^/  /' <<<"$cycles"
    exit 1
fi
echo "no modules include each other"
