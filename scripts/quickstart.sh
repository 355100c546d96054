#!/usr/bin/env bash
# Installs what is missing, builds plaitor and mendrick, and merges the
# bundled example logs into Combined.txt (in ./run), then says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPLAITOR_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target plaitor mendrick
mkdir -p run
PLAITOR_RUN_DIR="$PWD/run" build/app/plaitor merge --no-open examples/*.log
echo "--- first lines of run/Combined.txt:"
head -n 8 run/Combined.txt | tr -d '\r'
