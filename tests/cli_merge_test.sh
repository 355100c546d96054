#!/usr/bin/env bash
# End-to-end: `plaitor merge` on the bundled example logs and on edge cases,
# with real files in a temporary run directory.
set -u
bin=${PLAITOR_BIN:?}
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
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

# ---- Output destinations: the exit status, what standard error says, and
# the bytes of every file involved afterwards. A previous Combined.txt in
# the run directory stays byte for byte in every failing row.
skip() { echo "skipped: $1 ($2)"; }
printf 'b| 2\r\na| 1\r\n' >"$work/a.log"
merged=$(printf 'a| 1\r\nb| 2\r\n' | od -An -tx1 | tr -d ' \n')
hex() { od -An -tx1 "$1" | tr -d ' \n'; }
previous='03-12-2004 15:00:00| the previous merge'
combined="$PLAITOR_RUN_DIR/Combined.txt"
reset_previous() { printf '%s\r\n' "$previous" >"$combined"; }
previous_kept() { test "$(cat "$combined")" = "$previous"$'\r'; }
# row NAME EXPECTED-STATUS EXPECTED-STDERR COMMAND...: runs the command with
# standard error to $work/err and checks the status and the message.
row() {
    local name=$1 status=$2 message=$3; shift 3
    reset_previous
    "$@" 2>"$work/err"
    local got=$?
    check "$name: exit $status" test "$got" -eq "$status"
    check "$name: says '$message'" test "$(cat "$work/err")" = "$message"
    if [ "$status" -ne 0 ]; then check "$name: previous Combined.txt kept" previous_kept; fi
    check "$name: no new file left behind" bash -c "! ls -a '$PLAITOR_RUN_DIR' '$work' | grep -q '\\.new\$'"
}
mkdir -p "$work/folder"
row "missing folder" 1 "plaitor: cannot write $work/nodir/out.txt: No such file or directory" \
    "$bin" merge --no-open -o "$work/nodir/out.txt" "$work/a.log"
check "missing folder: nothing created" test ! -e "$work/nodir"
row "a folder" 1 "plaitor: cannot write $work/folder: Is a directory" \
    "$bin" merge --no-open -o "$work/folder" "$work/a.log"
check "a folder: still an empty folder" bash -c "test -d '$work/folder' && test -z \"\$(ls -A '$work/folder')\""
row "/dev/full by -o" 1 "plaitor: cannot write /dev/full: No space left on device" \
    "$bin" merge --no-open -o /dev/full "$work/a.log"
row "/dev/full by -o -" 1 "plaitor: cannot write standard output: No space left on device" \
    bash -c "'$bin' merge -o - '$work/a.log' >/dev/full"
printf 'kept\n' >"$work/kept.txt"
row ">> onto a file with content" 0 "" bash -c "'$bin' merge -o - '$work/a.log' >>'$work/kept.txt'"
check ">> appends after the content" test "$(hex "$work/kept.txt")" = "$(printf 'kept\n' | od -An -tx1 | tr -d ' \n')$merged"
row "a group of commands" 0 "" bash -c "{ echo HEADER; '$bin' merge -o - '$work/a.log'; echo FOOTER; } >'$work/group.txt'"
check "a group of commands keeps its order" \
    test "$(hex "$work/group.txt")" = "$(printf 'HEADER\n' | od -An -tx1 | tr -d ' \n')$merged$(printf 'FOOTER\n' | od -An -tx1 | tr -d ' \n')"
seq 1 300000 | sed 's/^/x| /; s/$/\r/' >"$work/big.log"
row "a closed pipe ends quietly" 0 "" bash -c "'$bin' merge -o - '$work/big.log' | head -c 10 >/dev/null; test \${PIPESTATUS[0]} -eq 141"
row "Combined.txt replaced" 0 "plaitor: merged 1 file(s) into $combined" "$bin" merge --no-open "$work/a.log"
check "Combined.txt replaced: the merged bytes" test "$(hex "$combined")" = "$merged"
chmod 640 "$combined"
"$bin" merge --no-open -q "$work/a.log"
check "Combined.txt keeps its access rights" test "$(stat -c %a "$combined")" = 640
printf 'the target\n' >"$work/target.txt"
ln -sf "$work/target.txt" "$work/link.txt"
row "a symbolic link" 0 "" "$bin" merge --no-open -q -o "$work/link.txt" "$work/a.log"
check "a symbolic link is replaced by the merged file" bash -c "test ! -L '$work/link.txt' && test \"\$(od -An -tx1 '$work/link.txt' | tr -d ' \\n')\" = '$merged'"
check "a symbolic link's target is left alone" test "$(cat "$work/target.txt")" = "the target"
# An endless input, in a process limited to 1 GB of address space (the
# limit that an input read into memory is measured against).
printf 'old output\r\n' >"$work/large.txt"
if bash -c "ulimit -v 1000000; '$bin' --version >/dev/null 2>&1 && echo starts" 2>/dev/null | grep -q starts; then
    row "an endless input" 1 "plaitor: /dev/zero: too large to merge in memory" \
        bash -c "ulimit -v 1000000; '$bin' merge --no-open -o '$work/large.txt' '$work/a.log' /dev/zero"
    check "an endless input: the output untouched" test "$(cat "$work/large.txt")" = $'old output\r'
else
    skip "an endless input" "the program does not start within 1 GB of address space (a sanitizer build)"
fi

# A read-only folder, as a user without the rights to write it.
mkdir -p "$work/readonly"
printf '%s\r\n' "$previous" >"$work/readonly/Combined.txt"
chmod 555 "$work/readonly"
as_user=()
if [ "$(id -u)" -ne 0 ]; then
    as_user=(env)
elif command -v setpriv >/dev/null && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
if [ ${#as_user[@]} -gt 0 ]; then
    chmod 755 "$work" "$PLAITOR_RUN_DIR"
    row "a read-only folder" 1 "plaitor: cannot write $work/readonly/Combined.txt: Permission denied" \
        "${as_user[@]}" "$bin" merge --no-open -o "$work/readonly/Combined.txt" "$work/a.log"
    check "a read-only folder: its Combined.txt kept" test "$(cat "$work/readonly/Combined.txt")" = "$previous"$'\r'
else
    skip "a read-only folder" "running as root without setpriv to become another user"
fi

# A full disk: a small file system of its own, where one can be mounted.
big_output_bytes=$(("$(wc -c <"$work/big.log")" + 300000))
if unshare -m true 2>/dev/null; then
    mkdir -p "$work/small"
    printf '%s\r\n' "$previous" >"$work/small-previous"
    unshare -m bash -c "mount -t tmpfs -o size=1m none '$work/small' && cp '$work/small-previous' '$work/small/Combined.txt' &&
        '$bin' merge --no-open -o '$work/small/Combined.txt' '$work/big.log' 2>'$work/err'; echo \$? >'$work/status';
        cp '$work/small/Combined.txt' '$work/small-after'; ls -A '$work/small' >'$work/small-list'"
    check "a full disk: exit 1" test "$(cat "$work/status")" -eq 1
    check "a full disk: says why" test "$(cat "$work/err")" = "plaitor: cannot write $work/small/Combined.txt: No space left on device"
    check "a full disk: previous Combined.txt kept" cmp -s "$work/small-previous" "$work/small-after"
    check "a full disk: no new file left behind" test "$(cat "$work/small-list")" = "Combined.txt"
    check "a full disk: the output would not fit" test "$big_output_bytes" -gt 1048576
else
    skip "a full disk" "no file system of its own can be mounted here (unshare -m refused)"
fi

# ---- Notes: one line per file and kind; --quiet silences them; the output
# bytes are the same either way.
printf 'head 1\r\nhead 2\r\nhead 3\r\nc| 3\r\n' >"$work/app.log"
printf 'x\r\ny\r\n' >"$work/notes.txt"
printf 'z| 1\nq| 2\n' >"$work/linux.log"
(cd "$work" && "$bin" merge --no-open -o noted.txt app.log notes.txt linux.log a.log 2>"$work/err")
check "notes: exit 0" test $? -eq 0
check "notes: one line per file and kind" test "$(cat "$work/err")" = "plaitor: app.log: 3 lines before the first entry left out
plaitor: notes.txt: no line holds a '|' (2 lines joined to the entry before them)
plaitor: linux.log: LF line ends only: read as a single line
plaitor: merged 4 file(s) into $work/noted.txt"
(cd "$work" && "$bin" merge --no-open --quiet -o quiet.txt app.log notes.txt linux.log a.log 2>"$work/err")
check "notes: --quiet exit 0" test $? -eq 0
check "notes: --quiet silences them" test ! -s "$work/err"
check "notes: the output bytes do not change" cmp -s "$work/noted.txt" "$work/quiet.txt"
(cd "$work" && "$bin" merge --no-open -o iso.txt notes.txt 2>"$work/err")
check "notes: a first file without a bar is left out" \
    grep -qxF "plaitor: notes.txt: no line holds a '|' (2 lines left out)" "$work/err"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
