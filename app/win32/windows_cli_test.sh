#!/usr/bin/env bash
# End-to-end on the Windows build: plaitor.exe and mendrick.exe in a console
# (under Wine on Linux), on the bundled example logs.
set -u
wine=${PLAITOR_WINE:?}
plaitor=${PLAITOR_EXE:?}
mendrick=${MENDRICK_EXE:?}
src=${PLAITOR_SOURCE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
logs=("$src"/examples/Inventory.log "$src"/examples/Orders.log "$src"/examples/Courier.log)

"$wine" "$plaitor" --version >"$work/version" 2>&1 </dev/null
check "--version" grep -q "^plaitor " "$work/version"

"$wine" "$plaitor" merge --no-open -o "$work/out.txt" "${logs[@]}" 2>"$work/err" </dev/null
check "merge exits 0" test $? -eq 0
check "the merged file is written" test -s "$work/out.txt"
check "every line ends with CR LF" bash -c "! LC_ALL=C grep -qv \$'\\r\$' '$work/out.txt'"
check "same number of lines as the inputs" test "$(cat "${logs[@]}" | wc -l)" -eq "$(wc -l <"$work/out.txt")"
check "stamps ascend" bash -c "LC_ALL=C grep -a '^[0-9][0-9]-' '$work/out.txt' | cut -d'|' -f1 | LC_ALL=C sort -c"
check "says where it wrote, as a Windows path" grep -q 'Z:\\.*out\.txt' "$work/err"

"$wine" "$plaitor" merge -o - "${logs[@]}" >"$work/stdout.txt" 2>/dev/null </dev/null
check "-o - gives the same bytes on standard output" cmp -s "$work/stdout.txt" "$work/out.txt"

"$wine" "$plaitor" merge --no-open -o "$work/missing.txt" "$work/no such.log" 2>"$work/err2" </dev/null
check "a missing file is reported" test $? -eq 1
check "in Windows' words" grep -qi "cannot read .*no such.log" "$work/err2"

"$wine" "$mendrick" --help >"$work/mendrick" 2>&1 </dev/null
check "mendrick.exe runs" test -s "$work/mendrick"

echo "$passed passed, $failures failed"
test "$failures" -eq 0
