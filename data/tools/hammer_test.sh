#!/usr/bin/env bash
# Several processes of this program write one real databank at once while a
# reader reads it; afterwards every key must hold its last acknowledged
# value, and the reader must never have found the databank missing or
# partial. Prints the figures.
set -u
bin=${HAMMER_BIN:?}
writers=${HAMMER_WRITERS:-4}
seconds=${HAMMER_SECONDS:-3}
fixed=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" QIRO="$work/swap"
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO"
db="$work/run/Shared.cfg"

"$bin" init "$db" "$fixed" || { echo "FAIL: init"; exit 1; }
pids=()
for i in $(seq "$writers"); do
    "$bin" write "$db" "$i" "$seconds" "$work/result$i" >"$work/writer$i.txt" &
    pids+=($!)
done
"$bin" read "$db" "$fixed" "$seconds" >"$work/reader.txt" &
pids+=($!)
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "FAIL: a process failed"; cat "$work"/*.txt; exit 1; }
"$bin" verify "$db" "$fixed" "$work"/result* >"$work/verify.txt" || status=1

cat "$work"/writer*.txt "$work/reader.txt" "$work/verify.txt"
log="$PLAITOR_RUN_DIR/Database_IO.log"
echo "methods: appending=$(grep -c ' Methods: Appending' "$log")" \
     "inscribing=$(grep -c 'Inscribing' "$log")" \
     "rewrites=$(grep -c 'using standard method' "$log")" \
     "recorded=$(grep -c 'Value already recorded' "$log")" \
     "swap_waits=$(grep -c 'Waiting\.\.\.' "$log")" \
     "timeouts=$(grep -c 'TIMEOUT' "$log")"

value() { grep -o "$1=[0-9]*" "$2" | head -1 | cut -d= -f2; }
failures=0
[ "$(value lost "$work/verify.txt")" = 0 ] || { echo "FAIL: lost updates"; failures=1; }
[ "$(value fixed_lost "$work/verify.txt")" = 0 ] || { echo "FAIL: fixed keys lost"; failures=1; }
[ "$(value missing "$work/reader.txt")" = 0 ] || { echo "FAIL: reader found the databank missing"; failures=1; }
[ "$(value partial "$work/reader.txt")" = 0 ] || { echo "FAIL: reader found the databank partial"; failures=1; }
if grep -q "wrong_reads=[1-9]" "$work"/writer*.txt; then echo "FAIL: a writer read back another value"; failures=1; fi
[ "$(grep -c TIMEOUT "$log")" = 0 ] || { echo "FAIL: a live swap file was taken as stale"; failures=1; }
[ "$failures" -eq 0 ] && echo "ok: no lost updates, no missing or partial reads"

# Serial appends racing for numbers: every value gets a number of its own.
list="$work/run/List.cfg"
: >"$list"
appenders=()
for i in $(seq "$writers"); do
    "$bin" append "$list" "$i" 150 >"$work/append$i.txt" &
    appenders+=($!)
done
for pid in "${appenders[@]}"; do wait "$pid" || { echo "FAIL: an appender failed"; failures=1; }; done
"$bin" serials "$list" $((writers * 150)) >"$work/serials.txt"
cat "$work"/append*.txt "$work/serials.txt"
grep -q "missing=0 duplicates=0 extra=0" "$work/serials.txt" || { echo "FAIL: serial values lost or doubled"; failures=1; }
[ "$failures" -eq 0 ] && echo "ok: every serial value has a number of its own"
exit "$failures"
