#!/usr/bin/env bash
# End-to-end: the `plaitor db` verbs on real databank files in a temporary
# run directory, with their lines in "Database_IO.log".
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

# Serial keys.
printf 'a=1\r\n\r\n' >"$run/List.cfg"
for value in red tan sky; do "$bin" db serial-append List.cfg Item "$value"; done
check "serial-append numbers the keys" bytes "$run/List.cfg" 'a=1\r\n\r\nItem1=red\r\nItem2=tan\r\nItem3=sky\r\n'
"$bin" db serial-free List.cfg Item >"$work/out"; check "serial-free prints the next number" same "$work/out" "4"
"$bin" db serial-find List.cfg Item " TAN" >"$work/out"; check "serial-find prints the key" same "$work/out" "Item2"
"$bin" db serial-number List.cfg Item sky >"$work/out"; check "serial-number prints the number" same "$work/out" "3"
"$bin" db serial-number List.cfg Item nothing >"$work/out"; check "serial-number of no key prints 0" same "$work/out" "0"
"$bin" db serial-remove List.cfg Item red; check "serial-remove exits 0" test $? -eq 0
check "serial-remove moves the last key into the hole" bytes "$run/List.cfg" 'a=1\r\nItem1=sky\r\nItem2=tan\r\n'
"$bin" db serial-remove List.cfg Item nothing
check "serial-remove of a value no key holds changes nothing" bytes "$run/List.cfg" 'a=1\r\nItem1=sky\r\nItem2=tan\r\n'
"$bin" db serial-add List.cfg " Item " v 9
check "serial-add appends the numbered key" bytes "$run/List.cfg" 'a=1\r\nItem1=sky\r\nItem2=tan\r\nItem9=v\r\n'
"$bin" db serial-add List.cfg Item v nine 2>/dev/null; check "serial-add of a bad number is a usage error" test $? -eq 2
"$bin" db serial-remove-all List.cfg item
check "serial-remove-all drops every key with the base" bytes "$run/List.cfg" 'a=1\r\n'
"$bin" db serial-remove-all Missing.cfg item; check "serial-remove-all of a missing databank" test ! -e "$run/Missing.cfg"
messages >"$work/messages"
check "serial-append logs" grep -qxF "Database List.cfg Append serial [Item] [tan]" "$work/messages"
check "serial-find logs" grep -qxF "Database List.cfg serial 1 FindSerial ==>> [Item2]" "$work/messages"
check "serial-add logs" grep -qxF "Database List.cfg serial 1 SimpleAddSerial [ Item ], [v]" "$work/messages"
check "serial-remove-all logs the new file" grep -qxF "Database List.cfg serial 1 RemoveAllSerials [item]" "$work/messages"
check "serial-remove-all logs the old file" grep -qxF "Swap serial 2 RemoveAllSerials" "$work/messages"
check "serial-remove-all logs a missing databank" \
    grep -qxF "Database Missing.cfg serial 0 RemoveAllSerials [item] DATABANK NOT FOUND!!" "$work/messages"

# Lines, reverse lookup and numbering.
printf 'a=1\r\n\r\nb = 2\r\nx==y\r\n\r\n\r\n' >"$run/Lines.cfg"
"$bin" db line Lines.cfg 3 >"$work/out"; check "line prints key and value" same "$work/out" "b=2"
"$bin" db line Lines.cfg 4 >"$work/out"; check "line keeps further equals in the value" same "$work/out" "x==y"
"$bin" db line Lines.cfg 2 >"$work/out"; check "line of an empty line prints an empty line" bytes "$work/out" '\n'
"$bin" db line Lines.cfg two 2>/dev/null; check "line of a bad number is a usage error" test $? -eq 2
"$bin" db count-lines Lines.cfg >"$work/out"; check "count-lines leaves out one blank last line" same "$work/out" "5"
"$bin" db count-lines Missing.cfg >"$work/out"; check "count-lines of a missing databank" same "$work/out" "0"
"$bin" db find-entry Lines.cfg " =Y" >"$work/out"; check "find-entry prints the key" same "$work/out" "x"
messages >"$work/messages"
check "line logs" grep -qxF "Database Lines.cfg serial 1 QueryByLineNumber [3] ==>> [b=2]" "$work/messages"
check "count-lines logs" grep -qxF "Database Lines.cfg serial 1(number of lines) ==>> [5]" "$work/messages"
check "find-entry logs" grep -qxF "Database Lines.cfg serial 1 FindEntry [ =Y] ==>> [x]" "$work/messages"
mkdir -p "$work/numbered"; : >"$work/numbered/1"; : >"$work/numbered/2"
"$bin" db free-name "$work/numbered" >"$work/out"; check "free-name of a host folder" same "$work/out" "$work/numbered/3"
"$bin" db free-name 'C:\Nothing' >"$work/out"; check "free-name of a drive folder" same "$work/out" 'C:\Nothing\1'
"$bin" db number-after-letters Q3.5 >"$work/out"; check "number-after-letters rounds halves to even" same "$work/out" "4"
"$bin" db number-after-letters AB-3 >"$work/out"; check "number-after-letters reads the sign" same "$work/out" "-3"

# Housekeeping flags.
before=$(date +'%H:%M:%S %m-%d-%Y')
"$bin" db mark New.cfg; check "mark exits 0" test $? -eq 0
after=$(date +'%H:%M:%S %m-%d-%Y')
check "mark makes a marked databank" bash -c \
    "cmp -s '$run/New.cfg' <(printf 'INTERNAL FLAG = EXISTS!\r\nTDS = $before\r\n') ||
     cmp -s '$run/New.cfg' <(printf 'INTERNAL FLAG = EXISTS!\r\nTDS = $after\r\n')"
printf 'colour=red\r\n' >"$run/Old.cfg"; touch -d '2003-01-02 04:05:06' "$run/Old.cfg"
"$bin" db mark Old.cfg
check "mark adds the file's time and the flag" bytes "$run/Old.cfg" \
    'colour=red\r\nTDS=01-02-2003 04:05:06\r\nINTERNAL FLAG=EXISTS!\r\n'
printf 'Unreal delete = yes\r\n' >"$run/Kept.cfg"
"$bin" db delete Kept.cfg
check "delete with Unreal delete YES flags the databank" bytes "$run/Kept.cfg" \
    'Unreal delete = yes\r\nINTERNAL FLAG=DELETED!\r\n'
printf 'Unreal delete=NO\r\n' >"$run/Gone.cfg"
"$bin" db delete Gone.cfg; check "delete removes the databank" test ! -e "$run/Gone.cfg"
"$bin" db delete Old.cfg; check "delete without Unreal delete removes it" test ! -e "$run/Old.cfg"
check "no swap or new-content file left" bash -c "! ls '$run' | grep -q -e 'DSP\\.' -e '\\.new\$'"

# Keys and values that would break the format are refused: nothing is
# written, the reason is said, exit 2.
printf 'User=alice\r\n' >"$run/Users.cfg"
refused() { # name, expected message, command...
    local name=$1 message=$2; shift 2
    "$bin" "$@" 2>"$work/err"
    check "$name: exit 2" test $? -eq 2
    check "$name: says why" grep -qxF "$message" "$work/err"
}
refused "value with CR LF" "plaitor: db set: the value holds a line end (CR or LF)" \
    db set Users.cfg User $'bob\r\nAdmin=yes'
refused "value with LF" "plaitor: db set: the value holds a line end (CR or LF)" db set Users.cfg User $'bob\nx=1'
refused "key with LF" "plaitor: db set: the key holds a line end (CR or LF)" db set Users.cfg $'Ad\nmin' yes
refused "key with =" 'plaitor: db set: the key holds "="' db set Users.cfg 'Admin=yes' x
refused "remove of a key with =" 'plaitor: db remove: the key holds "="' db remove Users.cfg 'User=alice'
refused "serial-append of a value with CR" "plaitor: db serial-append: the value holds a line end (CR or LF)" \
    db serial-append Users.cfg Item $'a\rb'
refused "serial-add of a value with LF" "plaitor: db serial-add: the value holds a line end (CR or LF)" \
    db serial-add Users.cfg Item $'a\nAdmin=yes' 3
check "refused writes leave the databank alone" bytes "$run/Users.cfg" 'User=alice\r\n'
"$bin" db get Users.cfg Admin >"$work/out"; check "no key was injected" bytes "$work/out" '\n'

# Writes that cannot take place: exit 1 and the reason, nothing written.
failed() { # name, expected message start, command...
    local name=$1 message=$2; shift 2
    "$bin" "$@" 2>"$work/err"
    check "$name: exit 1" test $? -eq 1
    check "$name: says why" grep -qF "$message" "$work/err"
}
failed "set in a missing folder" "plaitor: cannot write $run/missing/x.db: No such file or directory" \
    db set missing/x.db k v
check "nothing made for a missing folder" test ! -e "$run/missing"
long=$(printf 'n%.0s' $(seq 300)).db
failed "set of a name too long" "plaitor: cannot write $run/$long: File name too long" db set "$long" k v
failed "mark of a name too long" "File name too long" db mark "$long"

# The same with rights that an ordinary user lacks (the tests may run as
# the administrator, whom no access bit stops: the verbs then run as
# "nobody").
as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
    chmod 755 "$work" "$run"; chmod 644 "$run/Database_IO.log"
    mkdir -p "$work/ro-file" "$work/ro-folder"
    chmod 777 "$work/ro-file"  # the databank is read-only, its folder is not
    writes=(
        "set k:db set DB Colour red"
        "set in place:db set DB a 2"
        "set longer:db set DB a 1234567"
        "remove:db remove DB a"
        "serial-append:db serial-append DB Item z"
        "serial-remove:db serial-remove DB Item x"
        "serial-remove-all:db serial-remove-all DB Item"
        "serial-add:db serial-add DB Item v 9"
        "mark:db mark DB"
        "delete:db delete DB"
    )
    for entry in "${writes[@]}"; do
        verb=${entry%%:*}; read -r -a command <<<"${entry#*:}"
        for place in ro-file ro-folder; do
            db="$work/$place/D.db"
            rm -f "$db"; printf 'a=1\r\nItem1=x\r\nItem2=y\r\n' >"$db"
            if [ "$place" = ro-file ]; then
                [ "$verb" = delete ] && continue  # a writable folder lets a file go
                chmod 444 "$db"
            else
                chmod 666 "$db"; chmod 755 "$work/ro-folder"
            fi
            "${as_user[@]}" "$bin" "${command[@]/DB/$db}" 2>"$work/err"
            check "$verb in $place: exit 1" test $? -eq 1
            check "$verb in $place: says why" grep -qF "plaitor: cannot write $db: Permission denied" "$work/err"
            check "$verb in $place: nothing written" bytes "$db" 'a=1\r\nItem1=x\r\nItem2=y\r\n'
        done
    done
else
    echo "note: no way to run as an ordinary user here; the read-only cases are left out"
fi

# Usage.
"$bin" db --help >"$work/out"; check "--help exits 0" test $? -eq 0
check "--help lists get" grep -q '^  get DATABANK KEY ' "$work/out"
check "--help lists set" grep -q '^  set DATABANK KEY VALUE ' "$work/out"
check "--help lists remove" grep -q '^  remove DATABANK KEY ' "$work/out"
for verb in serial-free serial-append serial-find serial-number serial-remove serial-remove-all serial-add \
    line count-lines find-entry free-name number-after-letters mark delete; do
    check "--help lists $verb on one line" test "$(grep -c "^  $verb [A-Z].*  [a-z]" "$work/out")" -eq 1
done
"$bin" db >/dev/null 2>&1; check "no verb is a usage error" test $? -eq 2
"$bin" db frob x y >/dev/null 2>&1; check "unknown verb is a usage error" test $? -eq 2
"$bin" db get Tool.cfg >/dev/null 2>&1; check "missing argument is a usage error" test $? -eq 2
"$bin" --help | grep -q '^  db '; check "plaitor --help lists db" test $? -eq 0

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
