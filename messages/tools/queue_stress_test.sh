#!/usr/bin/env bash
# A writer process and a reader process of this program on one real message
# file at once. With the lock (the default), every message must be read
# exactly once or still be in the file, and no swap file may stay behind.
# Prints the figures.
#   QUEUE_STRESS_COUNT    messages written (default 3000)
#   QUEUE_STRESS_LOCK     "off" runs both processes without the lock, to
#                         measure what it prevents; the run then only reports
#   QUEUE_STRESS_SECONDS  the reader's time limit (default 30)
#   QUEUE_STRESS_PAUSE    the writer sleeps 1 ms after every this many
#                         messages (default 10; 0 writes without a pause)
#   QUEUE_STRESS_MAX      the writer waits while the file is longer than this
#                         many bytes (default 16384; 0 never waits)
#   QUEUE_STRESS_TEMP_BASE  a folder on another file system than the queue,
#                         for the temporary directory (default /dev/shm when
#                         it is one; removals must not depend on a rename
#                         between the two)
set -u
bin=${QUEUE_STRESS_BIN:?}
count=${QUEUE_STRESS_COUNT:-3000}
limit=${QUEUE_STRESS_SECONDS:-30}
lock=${QUEUE_STRESS_LOCK:-on}
pause=${QUEUE_STRESS_PAUSE:-10}
max=${QUEUE_STRESS_MAX:-16384}
switch=
[ "$lock" = off ] && switch=--no-lock
work=$(mktemp -d)
base=${QUEUE_STRESS_TEMP_BASE:-}
if [ -z "$base" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
    base=/dev/shm
fi
if [ -n "$base" ]; then swap=$(mktemp -d "$base/queue-stress.XXXXXX"); else swap="$work/swap"; fi
trap 'rm -rf "$work" "$swap"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" QIRO="$swap"
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO"
other_fs=no
[ "$(stat -c %d "$QIRO")" != "$(stat -c %d "$PLAITOR_RUN_DIR")" ] && other_fs=yes
queue="$work/run/queue.txt"

start=$(date +%s.%N)
"$bin" read "$queue" "$count" "$work/done" "$limit" "$work/result" $switch >"$work/reader.txt" &
reader=$!
"$bin" write "$queue" "$count" "$work/done" --pause-every "$pause" --max-bytes "$max" $switch >"$work/writer.txt" &
writer=$!
status=0
wait "$writer" || status=1
wait "$reader" || status=1
end=$(date +%s.%N)
[ "$status" -eq 0 ] || { echo "FAIL: a process failed"; cat "$work"/*.txt; exit 1; }
"$bin" verify "$queue" "$count" "$work/result" >"$work/verify.txt" || { echo "FAIL: verify"; exit 1; }

swaps=$(( $(find "$QIRO" -name 'QMB.*.TMP' | wc -l) + $(find "$work/run" -name '*.new' | wc -l) ))
echo "lock=$lock messages=$count pause_every=$pause max_bytes=$max temp_on_other_file_system=$other_fs"
echo "writer: $(cat "$work/writer.txt")"
echo "reader: $(cat "$work/reader.txt")"
echo "verify: $(cat "$work/verify.txt")"
echo "swap files left: $swaps; wall seconds: $(awk "BEGIN { printf \"%.2f\", $end - $start }")"

[ "$lock" = off ] && exit 0
value() { grep -o "$1=[0-9]*" "$work/verify.txt" | cut -d= -f2; }
failures=0
[ "$(value good)" = "$count" ] || { echo "FAIL: not every message was read exactly once or left in the file"; failures=1; }
[ "$(value lost)" = 0 ] || { echo "FAIL: messages lost"; failures=1; }
[ "$(value duplicated)" = 0 ] || { echo "FAIL: messages duplicated"; failures=1; }
[ "$(value corrupt)" = 0 ] || { echo "FAIL: entries that are no message"; failures=1; }
[ "$(value out_of_order)" = 0 ] || { echo "FAIL: messages out of order"; failures=1; }
[ "$swaps" = 0 ] || { echo "FAIL: swap files left behind"; failures=1; }
[ "$failures" -eq 0 ] && echo "ok"
exit "$failures"
