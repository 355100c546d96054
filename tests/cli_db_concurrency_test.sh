#!/usr/bin/env bash
# Several `plaitor db` processes on one real databank at once: writers
# started from different working directories, serial appends racing for
# numbers, and readers while a value is rewritten in place. Nothing may be
# lost, and no reader may see a value that is half old and half new.
set -u
bin=${PLAITOR_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" QIRO="$work/tmp"
unset TEMP TMP
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO" "$work/elsewhere"
run=$PLAITOR_RUN_DIR
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
lines() { tr -d '\r' <"$1" | grep -c .; }

# Two writers, one started in the run directory and one elsewhere, both
# naming the databank relative to the run directory; every write makes the
# value longer, so every write rewrites the databank.
for i in $(seq 200); do printf 'Line%d=value %d\r\n' "$i" "$i"; done >"$run/D.dbk"
writer() { # key
    local value=v
    for _ in $(seq 25); do value="${value}x"; "$bin" db set D.dbk "$1" "$value" || echo "set failed" >>"$work/errors"; done
}
(cd "$run" && writer Here) &
(cd "$work/elsewhere" && writer There) &
wait
check "no line lost by two writers in different folders" test "$(lines "$run/D.dbk")" -eq 202
value=v$(printf 'x%.0s' $(seq 25))
check "the first writer's last value stands" test "$("$bin" db get D.dbk Here)" = "$value"
check "the second writer's last value stands" test "$("$bin" db get D.dbk There)" = "$value"
check "every write succeeded" test ! -e "$work/errors"
check "no swap file left" test -z "$(ls "$QIRO")"
check "no new-content file left" test -z "$(ls "$run" | grep '\.new$')"

# Four processes append 25 serial values each: every value gets its own
# number, without gaps.
: >"$run/S.dbk"
for p in 1 2 3 4; do
    (for n in $(seq 25); do "$bin" db serial-append S.dbk Item "p$p-$n"; done) &
done
wait
check "100 serial keys" test "$("$bin" db serial-free S.dbk Item)" = 101
check "100 distinct values" test "$(tr -d '\r' <"$run/S.dbk" | cut -d= -f2 | sort -u | grep -c .)" -eq 100
check "no other lines" test "$(lines "$run/S.dbk")" -eq 100

# A value written in place again and again while readers read it: each read
# gives the whole old or the whole new value.
a=$(printf 'A%.0s' $(seq 64)); b=$(printf 'B%.0s' $(seq 64))
printf 'x=1\r\nV=%s\r\ny=2\r\n' "$a" >"$run/T.dbk"
(for n in $(seq 60); do "$bin" db set T.dbk V "$b"; "$bin" db set T.dbk V "$a"; done) &
for r in 1 2; do
    (for n in $(seq 100); do "$bin" db get T.dbk V; done >"$work/reads$r") &
done
wait
check "200 reads" test "$(cat "$work"/reads* | wc -l)" -eq 200
check "no read saw a mix of old and new" test "$(grep -cvxE "$a|$b" "$work"/reads1 "$work"/reads2 | awk -F: '{s+=$2} END {print s}')" -eq 0
check "the values were written in place" grep -q "Inscribing" "$run/Database_IO.log"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
