#!/usr/bin/env bash
# End-to-end: command lines of plaitor and mendrick, one row each, with the
# exit status and the first line of standard output or standard error. A
# usage error says what was wrong in one line, then where the command's help
# is; --help and --version print on standard output only.
set -u
bin=${PLAITOR_BIN:?}
mendrick=${MENDRICK_BIN:?}
version=${PLAITOR_VERSION:?}   # the project's version
window=${PLAITOR_WINDOW:?}     # "with" or "without": whether the build has the window
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" TEMP="$work/temp"
unset QIRO TMP
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$TEMP"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { printf '  expected: %q\n  actual:   %q\n' "$2" "$1"; return 1; }; }

# Logs in the working folder: a file named "-x", one named "-", one named
# like a command. Each entry says which file it came from; -x's is the
# earliest, so it leads a merge it is part of.
cd "$work" || exit 1
printf '01-02-2024 10:00:00.000 | from a\r\n' >a.log
printf '01-01-2024 09:00:00.000 | from -x\r\n' >./-x
printf '01-01-2024 11:00:00.000 | from dash\r\n' >./-
printf '01-01-2024 12:00:00.000 | from status\r\n' >status

# row NAME STATUS STREAM FIRST-LINE PROGRAM ARGUMENTS...
#   STREAM: out or err, the stream whose first line is FIRST-LINE ("" for
#   an empty stream). Exit 2 is a usage error: two lines on standard error,
#   the second "Try 'COMMAND --help'." for the command the first names,
#   nothing on standard output. Exit 0 with STREAM out: standard error is
#   empty.
row() {
    local name=$1 status=$2 stream=$3 first=$4; shift 4
    "$@" >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    check "$name: exit $status" same "$got" "$status"
    local shown
    shown=$(head -n 1 "$work/$stream" | tr -d '\r')
    check "$name: first line of standard $stream" same "$shown" "$first"
    if [ "$status" -eq 2 ]; then
        local command=${first%%: *}
        check "$name: two lines on standard error" same "$(wc -l <"$work/err")" 2
        check "$name: points to the help" same "$(sed -n 2p "$work/err")" "Try '$command --help'."
        check "$name: nothing on standard output" test ! -s "$work/out"
    elif [ "$stream" = out ]; then
        check "$name: nothing on standard error" test ! -s "$work/err"
    fi
}

# ---- plaitor: the forms of options, on merges that write to standard
# output (its first line shows which files were merged).
row "--output=-"            0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge --output=- a.log
row "-o-"                   0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge -o- a.log
row "-qo - (bundled)"       0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge -qo - a.log
row "options after files"   0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge a.log -q -o -
row "-- before -x"          0 out "01-01-2024 09:00:00.000 | from -x" "$bin" merge -q -o - -- -x
row "-- after a file"       0 out "01-01-2024 09:00:00.000 | from -x" "$bin" merge -q -o - a.log -- -x
row "a file named - (as ./-)" 0 out "01-01-2024 11:00:00.000 | from dash" "$bin" merge -q -o - a.log ./-
row "- is standard input"   0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge -q -o - a.log -
row "a file named status"   0 out "01-01-2024 12:00:00.000 | from status" "$bin" merge -q -o - a.log status
row "--output=PATH"         0 err "plaitor: merged 1 file(s) into $work/o1.txt" \
    "$bin" merge --no-open --output="$work/o1.txt" a.log
row "-oPATH"                0 err "plaitor: merged 2 file(s) into $work/o2.txt" \
    "$bin" merge --no-open -o"$work/o2.txt" a.log status
check "-oPATH wrote the merge" same "$(head -n 1 "$work/o2.txt" | tr -d '\r')" "01-01-2024 12:00:00.000 | from status"
row "the last -o counts"    0 out "01-02-2024 10:00:00.000 | from a" "$bin" merge -q -o "$work/o3.txt" -o - a.log
check "the last -o counts: nothing else written" test ! -e "$work/o3.txt"

# ---- plaitor: usage errors.
row "unknown command"       2 err "plaitor: unknown command 'frobnicate'" "$bin" frobnicate
row "unknown option"        2 err "plaitor: the following argument was not expected: --bogus" "$bin" --bogus
row "no command"            2 err "plaitor: a command is needed" "$bin" --
# Standard input through a pipe, compressed, merged among files; a gzip
# that lost its end is merged as far as it goes, told, and fails.
line='01-01-2024 08:00:00.000 | from standard input\r\n'
printf "$line" | gzip | "$bin" merge -q -o - a.log - >"$work/out" 2>"$work/err"
check "- through a pipe: exit 0" same "$?" 0
check "- through a pipe: its entry first" same "$(head -n 1 "$work/out" | tr -d '\r')" \
    "01-01-2024 08:00:00.000 | from standard input"
check "- through a pipe: both entries" same "$(wc -l <"$work/out")" 2
printf "$line" | gzip | head -c -8 | "$bin" merge -q -o - a.log - >"$work/out" 2>"$work/err"
check "- cut short: exit 1" same "$?" 1
check "- cut short: told" same "$(cat "$work/err")" \
    "plaitor: standard input: gzip data cut short after $(printf "$line" | wc -c) bytes"
check "- cut short: what came before is merged" same "$(wc -l <"$work/out")" 2
row "merge: - twice"        2 err "plaitor merge: standard input ('-') can be merged only once" \
    "$bin" merge -q -o - - a.log -
row "merge: unknown option" 2 err "plaitor merge: the following argument was not expected: --bogus" \
    "$bin" merge --bogus a.log
row "merge: unknown option, no file" 2 err "plaitor merge: the following argument was not expected: --bogus" \
    "$bin" merge --bogus
row "merge: --settle without -f" 2 err "plaitor merge: --settle needs --follow" "$bin" merge --settle 1 a.log
row "merge: a negative --settle" 2 err "plaitor merge: --settle: '-1' is not a number of seconds from 0 to 3600" \
    "$bin" merge -f --settle -1 a.log
row "merge: -x without --"  2 err "plaitor merge: the following argument was not expected: -x" "$bin" merge -x
row "merge: missing value"  2 err "plaitor merge: --output: 1 required PATH missing" "$bin" merge a.log -o
row "merge: no file"        2 err "plaitor merge: FILE is required" "$bin" merge --no-open
row "merge: no --version"   2 err "plaitor merge: the following argument was not expected: --version" \
    "$bin" merge --version
row "db: no verb"           2 err "plaitor db: a verb is needed" "$bin" db
row "db: unknown verb"      2 err "plaitor db: unknown verb 'frob'" "$bin" db frob x y
row "db get: missing KEY"   2 err "plaitor db get: KEY is required" "$bin" db get T.cfg
row "db get: one too many"  2 err "plaitor db get: the following argument was not expected: c" \
    "$bin" db get T.cfg b c
row "db set: an option"     2 err "plaitor db set: the following argument was not expected: -v" \
    "$bin" db set T.cfg Key -v
row "queue: no verb"        2 err "plaitor queue: a verb is needed" "$bin" queue
row "queue: unknown verb"   2 err "plaitor queue: unknown verb 'frob'" "$bin" queue frob q.txt
row "queue write: missing MESSAGE" 2 err "plaitor queue write: MESSAGE is required" "$bin" queue write q.txt
row "status: two names"     2 err "plaitor status: the following argument was not expected: b" "$bin" status a b
row "status: unknown option" 2 err "plaitor status: the following argument was not expected: --bogus" \
    "$bin" status --bogus

# ---- plaitor: arguments that look like options, after --.
row "db set after --"       0 err "" "$bin" db set T.cfg Key -- -v
row "db get after --"       0 out "-v" "$bin" db get T.cfg -- Key
row "db: a negative number" 0 err "" "$bin" db serial-add T.cfg Item v -3
row "db: the key it made"  0 out "v" "$bin" db get T.cfg Item-3

# ---- plaitor: --version and --help of the program and of every command
# and verb.
row "--version"             0 out "plaitor $version ($window the window)" "$bin" --version
row "--help"                0 out "usage: plaitor [--help | --version]" "$bin" --help
row "-h"                    0 out "usage: plaitor [--help | --version]" "$bin" -h
row "merge --help"          0 out "usage: plaitor merge [-f [--settle SECONDS]] [--no-open] [--quiet] [-o PATH] FILE..." "$bin" merge --help
row "merge -h among files"  0 out "usage: plaitor merge [-f [--settle SECONDS]] [--no-open] [--quiet] [-o PATH] FILE..." "$bin" merge a.log -h
row "db --help"             0 out "usage: plaitor db VERB ARGUMENTS" "$bin" db --help
row "queue --help"          0 out "usage: plaitor queue VERB PATH [MESSAGE]" "$bin" queue --help
row "status --help"         0 out "usage: plaitor status [APP]" "$bin" status --help
"$bin" db --help >"$work/db-help"
"$bin" queue --help >"$work/queue-help"
for command in db queue; do
    verbs=$(sed -n '/^verbs:$/,/^$/p' "$work/$command-help" | sed -n 's/^  \([a-z-]*\) \([A-Z][A-Z ]*[A-Z]\)  .*/\1 \2/p')
    check "$command --help lists verbs" test -n "$verbs"
    check "$command --help: every verb with its arguments" \
        same "$(wc -l <<<"$verbs")" "$(sed -n '/^verbs:$/,/^$/p' "$work/$command-help" | grep -c '^  [a-z]')"
    while read -r verb arguments; do
        row "$command $verb --help" 0 out "usage: plaitor $command $verb $arguments" "$bin" "$command" "$verb" --help
    done <<<"$verbs"
done

# ---- mendrick.
row "mendrick --version"    0 out "mendrick $version" "$mendrick" --version
row "mendrick --help"       0 out "usage: mendrick [--register | --help | --version]" "$mendrick" --help
row "mendrick -h"           0 out "usage: mendrick [--register | --help | --version]" "$mendrick" -h
row "mendrick: unknown option" 2 err "mendrick: the following argument was not expected: --bogus" "$mendrick" --bogus
row "mendrick: an argument" 2 err "mendrick: the following argument was not expected: now" "$mendrick" --register now
check "mendrick: a usage error registers nothing" test ! -e "$TEMP/STATUS"

echo "$passed passed, $failures failed"
test "$failures" -eq 0
