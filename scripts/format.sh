#!/usr/bin/env bash
# Formats every C++ source of the project by the root's .clang-format.
#
#   scripts/format.sh           rewrites the files that depart from it
#   scripts/format.sh --check   lists them and fails instead (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
    bad=0
    for f in "${files[@]}"; do
        if ! clang-format --style=file "$f" | cmp -s - "$f"; then
            echo "not formatted: $f (scripts/format.sh)"
            bad=1
        fi
    done
    exit $bad
fi
clang-format --style=file -i "${files[@]}"
