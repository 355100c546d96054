#!/usr/bin/env bash
# End-to-end: `plaitor merge` on the bundled example logs and on edge cases,
# with real files in a temporary run directory.
set -u
bin=${PLAITOR_BIN:?}
src=${PLAITOR_SOURCE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c"
mkdir -p "$PLAITOR_RUN_DIR"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

# The examples merge into Combined.txt in the run directory, in stamp order.
"$bin" merge --no-open "$src"/examples/Inventory.log "$src"/examples/Orders.log "$src"/examples/Courier.log 2>"$work/err"
check "examples exit 0" test $? -eq 0
out="$PLAITOR_RUN_DIR/Combined.txt"
check "Combined.txt written" test -f "$out"
check "every line ends with CR LF" bash -c "! LC_ALL=C grep -qv \$'\\r\$' '$out'"
check "same number of lines as the inputs" test "$(cat "$src"/examples/*.log | wc -l)" -eq "$(wc -l <"$out")"
check "stamps ascend" bash -c "LC_ALL=C grep -a '^[0-9][0-9]-' '$out' | cut -d'|' -f1 | LC_ALL=C sort -c"
check "first entry is the earliest" bash -c "head -1 '$out' | grep -q 'Order desk opened'"
check "multi-line entry stays together" bash -c "grep -A2 'customer on hold' '$out' | tail -1 | grep -q 'accounts department'"
check "says where it wrote" grep -q "Combined.txt" "$work/err"

# Standard output, the same bytes.
"$bin" merge -o - "$src"/examples/Inventory.log "$src"/examples/Orders.log "$src"/examples/Courier.log >"$work/stdout.txt" 2>/dev/null
check "-o - gives the same bytes" cmp -s "$work/stdout.txt" "$out"

# -o PATH with a space in the name.
"$bin" merge --no-open -o "$work/my out.txt" "$src"/examples/Orders.log 2>/dev/null
"$bin" merge -o - "$src"/examples/Orders.log >"$work/orders.txt" 2>/dev/null
check "-o PATH writes there" cmp -s "$work/my out.txt" "$work/orders.txt"
# Equal stamps come out in the exchange loop's order: 7782 before 7781.
check "equal stamps in the loop's order" bash -c "grep -n 'Order 778[12] received' '$work/orders.txt' | head -1 | grep -q 7782"

# An unreadable file: reported, skipped, exit 1, the rest still written.
"$bin" merge --no-open -o "$work/partial.txt" "$work/nope.log" "$src"/examples/Courier.log 2>"$work/err"
check "unreadable file exits 1" test $? -eq 1
check "unreadable file is reported" grep -q "plaitor: cannot read $work/nope.log: No such file or directory" "$work/err"
"$bin" merge -o - "$src"/examples/Courier.log >"$work/courier.txt" 2>/dev/null
check "the readable file is still merged" cmp -s "$work/partial.txt" "$work/courier.txt"
check "and is not empty" test -s "$work/partial.txt"

# Usage errors exit 2; --help and --version exit 0.
"$bin" merge >/dev/null 2>&1; check "no files is a usage error" test $? -eq 2
"$bin" merge --bogus x >/dev/null 2>&1; check "unknown option is a usage error" test $? -eq 2
"$bin" frobnicate >/dev/null 2>&1; check "unknown command is a usage error" test $? -eq 2
"$bin" --version | grep -q '^plaitor '; check "--version" test $? -eq 0
"$bin" merge --help | grep -q 'usage: plaitor merge'; check "merge --help" test $? -eq 0

# The desktop opener gets the path as one argument, without a shell.
mkdir -p "$work/bin" "$work/run dir 'q'"
cat >"$work/bin/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$#" "$1" > "$OPENED_LOG"
SH
chmod +x "$work/bin/xdg-open"
OPENED_LOG="$work/opened" PATH="$work/bin:$PATH" PLAITOR_RUN_DIR="$work/run dir 'q'" \
    "$bin" merge "$src"/examples/Orders.log 2>/dev/null
for _ in $(seq 50); do [ -s "$work/opened" ] && break; sleep 0.1; done
check "opener started with one argument" bash -c "head -1 '$work/opened' | grep -qx 1"
check "opener got the host path" bash -c "sed -n 2p '$work/opened' | grep -qxF \"$work/run dir 'q'/Combined.txt\""

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
