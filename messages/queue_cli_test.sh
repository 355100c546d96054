#!/usr/bin/env bash
# End-to-end: `plaitor queue write/read/pop` on real message files in a
# temporary run directory, with their lines in "QMB_use.log".
set -u
bin=${PLAITOR_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" QIRO="$work/swap"
unset TEMP TMP
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO"
run=$PLAITOR_RUN_DIR
log="$run/QMB_use.log"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
# The file's bytes with every entry header's stamp replaced by STAMP.
entries() { sed -e 's/^--- Entry by QMB Default on [0-9-]* [0-9:.]*\r$/--- STAMP\r/' "$1" | od -An -c; }
bytes_are() { # path, expected bytes (printf format), with stamps as STAMP
    local expected
    expected=$(printf -- "$2" | od -An -c)
    [ "$(entries "$1")" = "$expected" ] || { echo "bytes of $1:"; od -c "$1"; return 1; }
}
output_is() { # file, expected bytes (printf format)
    [ "$(od -An -c <"$1")" = "$(printf -- "$2" | od -An -c)" ] || { echo "output:"; od -c "$1"; return 1; }
}

# Write: a relative name lies in the run directory; "-" reads standard input.
"$bin" queue write inbox.txt "first"; check "write exits 0" test $? -eq 0
printf 'two\nlines\n' | "$bin" queue write inbox.txt -
"$bin" queue write inbox.txt $'with\r\ncrlf\r\n'
check "entries in the file" bytes_are "$run/inbox.txt" \
    '--- STAMP\r\nfirst\r\n--- STAMP\r\ntwo\r\nlines\r\n--- STAMP\r\nwith\r\ncrlf\r\n\r\n'
check "header format" grep -qE $'^--- Entry by QMB Default on [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\r$' "$run/inbox.txt"

# Read leaves the file; pop removes the top entry.
"$bin" queue read inbox.txt >"$work/out"; check "read exits 0" test $? -eq 0
check "read prints the top entry" output_is "$work/out" 'first\n'
check "read changes nothing" bash -c "[ \$(grep -c '^---' '$run/inbox.txt') -eq 3 ]"
"$bin" queue pop inbox.txt >"$work/out"
check "pop prints the top entry" output_is "$work/out" 'first\n'
"$bin" queue pop "$run/inbox.txt" >"$work/out"
check "pop by host path" output_is "$work/out" 'two\nlines\n'
(cd "$run" && "$bin" queue pop ./inbox.txt >"$work/out")
check "message ending with a line break keeps its empty line" output_is "$work/out" 'with\ncrlf\n\n'
check "last pop leaves an empty file" test -f "$run/inbox.txt" -a ! -s "$run/inbox.txt"
"$bin" queue pop inbox.txt >"$work/out"; check "pop of an empty queue exits 0" test $? -eq 0
check "and prints nothing" output_is "$work/out" ''
check "no swap file stays" bash -c "[ -z \"\$(ls '$QIRO')\" ]"

# The log: Wrote down, Read, Deleted top entry, with the swap path in QIRO.
check "write logged" bash -c "grep -q \$'| Wrote down (Z:.*inbox.txt, 1):\r\$' '$log'"
check "header logged" bash -c "grep -q \$'^ --- Entry by QMB Default on .*| first\r\$' '$log'"
check "read logged" bash -c "grep -q '| Read (Z:.*inbox.txt, 1): \[first' '$log'"
check "removal logged" bash -c "grep -qE '\\| Deleted top entry from Z:.*inbox.txt, 1, swap Z:.*inbox\\.txt\\.[0-9a-f]{12}\\.new, 2' '$log'"

# Failures are reported and exit 1; nothing is changed.
"$bin" queue write "$work/no/such/folder/q.txt" "x" 2>"$work/err"; check "write to a missing folder exits 1" test $? -eq 1
check "and says why" grep -q "^plaitor: cannot write $work/no/such/folder/q.txt: No such file or directory\$" "$work/err"
mkdir "$run/adir"
"$bin" queue write adir "x" 2>"$work/err"; check "write to a folder exits 1" test $? -eq 1
check "and says why" grep -q "^plaitor: cannot write $run/adir: " "$work/err"
"$bin" queue pop adir >"$work/out" 2>"$work/err"; check "pop of a folder exits 1" test $? -eq 1
"$bin" queue read "$work/no/such/folder/q.txt" 2>"$work/err"; check "read in a missing folder exits 1" test $? -eq 1
check "and says why" grep -q "^plaitor: cannot read $work/no/such/folder/q.txt: " "$work/err"

# A pop keeps the file's access rights, and leaves nothing beside the file.
"$bin" queue write private.txt "one"; "$bin" queue write private.txt "two"
chmod 600 "$run/private.txt"
"$bin" queue pop private.txt >"$work/out"
check "pop of a 0600 file" output_is "$work/out" 'one\n'
check "keeps it 0600" test "$(stat -c %a "$run/private.txt")" = 600
check "nothing left beside it" bash -c "[ -z \"\$(ls '$run' | grep '\\.new\$')\" ]"

# A last line without its line end is ended before the next entry.
printf -- '--- Entry by QMB Default on 03-12-2004 15:03:08\r\ncut sh' >"$run/cut.txt"
"$bin" queue write cut.txt "whole"
"$bin" queue pop cut.txt >/dev/null
"$bin" queue pop cut.txt >"$work/out"
check "entry after a cut-short line stays whole" output_is "$work/out" 'whole\n'

# Usage errors.
"$bin" queue 2>/dev/null; check "no verb is a usage error" test $? -eq 2
"$bin" queue write inbox.txt 2>/dev/null; check "missing message is a usage error" test $? -eq 2
"$bin" queue frob inbox.txt 2>/dev/null; check "unknown verb is a usage error" test $? -eq 2
"$bin" queue write inbox.txt "   " 2>/dev/null; check "blank message fails" test $? -eq 1
"$bin" queue --help >"$work/out"; check "help exits 0" test $? -eq 0
check "help names the verbs" grep -q "pop PATH" "$work/out"
"$bin" --help | grep -q "queue"; check "listed among the commands" test $? -eq 0

# Two pops at once never print the same entry.
for i in $(seq 1 40); do "$bin" queue write race.txt "entry $i"; done
for p in 1 2; do (for i in $(seq 1 20); do "$bin" queue pop race.txt; done >"$work/pop$p") & done
wait
check "concurrent pops take each entry once" bash -c \
    "[ \"\$(cat '$work/pop1' '$work/pop2' | sort -u | wc -l)\" = 40 ] && [ \"\$(cat '$work/pop1' '$work/pop2' | wc -l)\" = 40 ]"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
