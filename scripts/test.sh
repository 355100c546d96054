#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build and once under AddressSanitizer and UBSan; then the Windows
# build, cross-compiled, under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for variant in plain sanitize; do
    dir=build-test-$variant
    flags=(-DCMAKE_BUILD_TYPE=Debug)
    [ "$variant" = sanitize ] && flags+=(-DPLAITOR_SANITIZE=ON)
    echo "=== $variant build"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $variant tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
done

# The Windows build of the same code, tested under Wine.
scripts/test-windows.sh
