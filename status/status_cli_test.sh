#!/usr/bin/env bash
# End-to-end: `mendrick --register`, `mendrick`, and `plaitor status [APP]`
# on real files in a temporary machine, including the size guard starting
# mendrick from the command line.
set -u
bin=${PLAITOR_BIN:?}
mendrick=${MENDRICK_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" TEMP="$work/temp"
export PLAITOR_SIZE_GUARD_WAIT=60 PLAITOR_START_WAIT=30
unset QIRO TMP
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$TEMP"
databank="$TEMP/STATUS"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

# A fresh machine: nothing recorded yet.
"$bin" status >"$work/out" 2>&1
check "fresh machine exits 0" test $? -eq 0
check "fresh machine has no databank yet" grep -q "^status databank: Z:.*STATUS (not found)\$" "$work/out"
check "fresh machine lists nothing" grep -q "^no applications recorded\$" "$work/out"

# Registration records the path that starts mendrick again.
"$mendrick" --register >"$work/out" 2>&1
check "register exits 0" test $? -eq 0
check "register says where" grep -q "registered as Mendrick at Z:.*\\\\mendrick.EXE" "$work/out"
check "path record written" grep -q "^Mendrick path=Z:.*\\\\mendrick.EXE"$'\r'"\$" "$databank"
check "master databank names the status databank" grep -q "^STATUS=Z:.*\\\\temp\\\\STATUS"$'\r'"\$" "$PLAITOR_DRIVE_C/FileLoc"

# The listing.
"$bin" status >"$work/out" 2>"$work/err"
check "status exits 0" test $? -eq 0
check "status names the databank" grep -q "^status databank: Z:.*STATUS\$" "$work/out"
check "status has a header" grep -q "^APPLICATION  RUNNING  LAST LOGIN  *PATH\$" "$work/out"
check "status lists Mendrick, not running" grep -q "^Mendrick  *no  *[0-9][0-9]-[0-9][0-9]-[0-9]\{4\} [0-9:]\{8\}  *Z:.*mendrick.EXE\$" "$work/out"
check "status appends to STATUS.log" grep -q "| Determined if \[Mendrick\] is running as \[False\]"$'\r'"\$" "$PLAITOR_RUN_DIR/STATUS.log"
lines=$(wc -l <"$PLAITOR_RUN_DIR/STATUS.log")
"$bin" status >/dev/null 2>&1
check "a second run appends" test "$(wc -l <"$PLAITOR_RUN_DIR/STATUS.log")" -gt "$lines"

# A maintenance run adds Mendrick's fact; one application shows its facts.
"$mendrick"
check "maintenance run exits 0" test $? -eq 0
"$bin" status mendrick >"$work/out" 2>&1
check "one application exits 0" test $? -eq 0
check "one application: name as recorded" grep -q "^application  *Mendrick\$" "$work/out"
check "one application: running" grep -q "^running  *no\$" "$work/out"
check "one application: its fact" grep -q "^last compaction  *[0-9][0-9]-[0-9][0-9]-[0-9]\{4\} [0-9:]\{8\}\$" "$work/out"

"$bin" status Nobody >/dev/null 2>"$work/err"
check "unknown application exits 1" test $? -eq 1
check "unknown application is reported" grep -q "no records of 'Nobody'" "$work/err"
"$bin" status a b >/dev/null 2>&1; check "two applications is a usage error" test $? -eq 2
"$bin" status --bogus >/dev/null 2>&1; check "unknown option is a usage error" test $? -eq 2
"$bin" status --help | grep -q "usage: plaitor status"; check "status --help" test $? -eq 0
"$mendrick" --bogus >/dev/null 2>&1; check "mendrick: unknown argument is a usage error" test $? -eq 2

# An oversized databank: the size guard shows its message on standard error,
# starts mendrick, waits, and the listing follows once the databank shrank.
{
    printf 'Ghost running=No\r\nGhost path=Z:\\nowhere\\ghost.EXE\r\n'
    for i in $(seq 60); do printf 'Ghost note %d=%0600d\r\n' "$i" 0; done
} >>"$databank"
check "databank oversized" test "$(stat -c %s "$databank")" -gt 30720
timeout 120 "$bin" status >"$work/out" 2>"$work/err"
check "guarded status exits 0" test $? -eq 0
check "message box on standard error" grep -q "QIRO STATUS subsystem" "$work/err"
check "message text" grep -q "Press OK to begin." "$work/err"
check "databank shrunk" test "$(stat -c %s "$databank")" -le 30720
check "ghost gone from the listing" bash -c "! grep -q '^Ghost' '$work/out'"
check "guard waited for mendrick" grep -q "| Mendrick program finnished."$'\r'"\$" "$PLAITOR_RUN_DIR/STATUS.log"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
