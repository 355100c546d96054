#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build and once under AddressSanitizer and UBSan, both with warnings
# as errors; the tests of code that runs on two threads under
# ThreadSanitizer; then the Windows build, cross-compiled, under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
echo "=== format"
scripts/format.sh --check
for variant in plain sanitize; do
    dir=build-test-$variant
    flags=(-DCMAKE_BUILD_TYPE=Debug -DPLAITOR_WERROR=ON)
    [ "$variant" = sanitize ] && flags+=(-DPLAITOR_SANITIZE=ON)
    echo "=== $variant build"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $variant tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
done

# ThreadSanitizer: only the tests labelled "threads" (the merge, the window).
# Reports go to standard output (a test may capture standard error).
# Its shadow memory needs a fixed address layout where the kernel randomises
# more than it expects, so the tests run with address randomisation off when
# the host lets a process ask for that.
dir=build-test-tsan
echo "=== tsan build"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPLAITOR_WERROR=ON -DPLAITOR_TSAN=ON -DPLAITOR_QT=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target plaitor_threads_tests
echo "=== tsan tests"
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
(cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=stdout" \
    "${norandom[@]}" ctest --output-on-failure -j"$jobs" --timeout 600 -L threads)

# The Windows build of the same code, tested under Wine.
scripts/test-windows.sh
