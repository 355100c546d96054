#!/usr/bin/env bash
# End-to-end: `plaitor db get/set/remove` on real databank files in a
# temporary run directory, with their lines in "Database_IO.log".
set -u
bin=${PLAITOR_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c"
unset QIRO TEMP TMP
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C"
run=$PLAITOR_RUN_DIR
log="$run/Database_IO.log"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
same() { [ "$(cat "$1")" = "$2" ] || { printf 'expected: %q\nactual:   %q\n' "$2" "$(cat "$1")"; return 1; }; }
bytes() { # path, expected bytes (printf format)
    local expected
    expected=$(printf "$2" | od -An -c)
    [ "$(od -An -c <"$1")" = "$expected" ] || { echo "bytes of $1:"; od -c "$1"; return 1; }
}
messages() { sed -e 's/\r$//' -e 's/^[^|]*| //' "$log"; }

# A name relative to the run directory: created by the first set.
"$bin" db set Tool.cfg Colour red; check "set exits 0" test $? -eq 0
check "new databank holds the key line" bytes "$run/Tool.cfg" 'Colour=red\r\n'
"$bin" db get Tool.cfg colour >"$work/out"; check "get exits 0" test $? -eq 0
check "get prints the value" same "$work/out" "red"
"$bin" db get Tool.cfg Missing >"$work/out"
check "get of a missing key prints an empty line" bytes "$work/out" '\n'
"$bin" db get Nothing.cfg Colour >"$work/out"
check "get of a missing databank prints an empty line" bytes "$work/out" '\n'

# In place, rewrite and removal, with exact bytes.
printf 'Window state=12\r\nnote\r\nColour=red\r\n' >"$run/Tool.cfg"
"$bin" db set Tool.cfg "Window state" 1
check "shorter value is written in place" bytes "$run/Tool.cfg" 'Window state=1 \r\nnote\r\nColour=red\r\n'
"$bin" db set Tool.cfg "Window state" 1234
check "longer value moves the key to the end" bytes "$run/Tool.cfg" 'note\r\nColour=red\r\nWindow state=1234\r\n'
"$bin" db remove Tool.cfg colour
check "remove drops the key" bytes "$run/Tool.cfg" 'note\r\nWindow state=1234\r\n'

# Host paths are taken in drive form; the master databank lives on drive C:.
mkdir -p "$work/elsewhere"
(cd "$work" && "$bin" db set ./elsewhere/x.db a 1)
check "./ path" bytes "$work/elsewhere/x.db" 'a=1\r\n'
"$bin" db set "$work/elsewhere/x.db" b 2
check "absolute host path" bytes "$work/elsewhere/x.db" 'a=1\r\nb=2\r\n'
(cd "$work/elsewhere" && "$bin" db get ../elsewhere/x.db b >"$work/out")
check "../ path" same "$work/out" "2"
"$bin" db get 'C:\FileLoc' 'Temporary path' >"$work/out"
# No QIRO, TEMP or TMP: the run directory, in drive form (Z: is the host's root).
check "run directory written back as the temporary folder" same "$work/out" "Z:${run//\//\\}"
check "master databank on drive C:" test -f "$PLAITOR_DRIVE_C/FileLoc"

# The log: appended to, never rotated, with the Set and Query lines.
check "log appends across runs" bash -c "[ \$(grep -c 'Innitialized databank access with tempdir' '$log') -ge 10 ]"
check "no rotation copy" test ! -e "$log.x"
messages >"$work/messages"
check "set logs S1" grep -qxF "Database Tool.cfg serial 0 Set [Window state], [1 ]" "$work/messages"
check "set logs the methods" grep -qxF " Methods: Overwriting existant. Inscribing. String enlarged (to 2 bytes). " "$work/messages"
check "remove logs RemoveEntry" grep -qxF "Database Tool.cfg serial 0 RemoveEntry [colour]" "$work/messages"
check "get logs the query" grep -qxF "Database Tool.cfg serial 1 Query [colour] ==>> [red]" "$work/messages"
check "no swap file left" bash -c "! ls '$run' | grep -q 'DSP\\.'"

# Usage.
"$bin" db --help >"$work/out"; check "--help exits 0" test $? -eq 0
check "--help lists get" grep -q '^  get DATABANK KEY ' "$work/out"
check "--help lists set" grep -q '^  set DATABANK KEY VALUE ' "$work/out"
check "--help lists remove" grep -q '^  remove DATABANK KEY ' "$work/out"
"$bin" db >/dev/null 2>&1; check "no verb is a usage error" test $? -eq 2
"$bin" db frob x y >/dev/null 2>&1; check "unknown verb is a usage error" test $? -eq 2
"$bin" db get Tool.cfg >/dev/null 2>&1; check "missing argument is a usage error" test $? -eq 2
"$bin" --help | grep -q '^  db '; check "plaitor --help lists db" test $? -eq 0

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
