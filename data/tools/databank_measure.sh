#!/usr/bin/env bash
# Figures of the databank store under real conditions, for the record (run
# by hand; takes a few minutes; the full-disk part needs the right to mount
# a tmpfs). Every figure counts damage and should be 0:
#
#   wd        lines and keys lost when two writers, one started in the run
#             directory and one elsewhere, each set a key 25 times with a
#             longer value every time (every write a rewrite); 10 runs
#   kill      databanks left neither old nor new by a writing verb killed at
#             a random moment; 300 kills of every writing verb (KILLS=)
#   slow      writes after a killed rewrite that waited more than 5 seconds
#             for the swap file the dead writer left
#   disk      on a full disk (a 64 KB tmpfs filled to every page): databanks
#             left neither old nor new, and verbs that said they succeeded
#             without writing
#   serial    values lost or doubled by 4 processes appending 25 serial
#             values each; 3 runs
#   torn      reads (of 200) that saw a value half old and half new
#
# usage: PLAITOR_BIN=build/app/plaitor bash data/tools/databank_measure.sh
#        (ONLY="kill disk" for some parts, VERBS="mark delete" for some verbs)
set -u
want() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
# A databank's bytes with the time that marking records left out: it is
# taken from the file's own last-write time, which differs from run to run.
same() { cmp -s <(sed 's/^TDS=.*/TDS=<time>/' "$1") <(sed 's/^TDS=.*/TDS=<time>/' "$2"); }
bin=${PLAITOR_BIN:?}
kills=${KILLS:-300}
work=$(mktemp -d)
cleanup() {
    mountpoint -q "$work/disk" 2>/dev/null && umount "$work/disk"
    rm -rf "$work"
}
trap cleanup EXIT
# KEEP=FOLDER keeps a copy of every damaged databank there.
keep() { [ -n "${KEEP:-}" ] && mkdir -p "$KEEP" && cp "$1" "$KEEP/$2"; return 0; }
unset TEMP TMP
use() { # folder: run directory, drive C: and temporary folder under it
    export PLAITOR_RUN_DIR="$1/run" PLAITOR_DRIVE_C="$1/c" QIRO="$1/tmp"
    mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO"
}
keylines() { tr -d '\r' <"$1" | grep -c '='; }

# ---------------------------------------------------------------- wd
if want wd; then
lost_lines=0 lost_keys=0
for run in $(seq 10); do
    use "$work/wd$run"; mkdir -p "$work/wd$run/elsewhere"
    db="$PLAITOR_RUN_DIR/D.dbk"
    for i in $(seq 2000); do printf 'Line%d=value %d\r\n' "$i" "$i"; done >"$db"
    loop() { local v=v; for _ in $(seq 25); do v="${v}x"; "$bin" db set D.dbk "$1" "$v"; done; }
    (cd "$PLAITOR_RUN_DIR" && loop Here) &
    (cd "$work/wd$run/elsewhere" && loop There) &
    wait
    kept=$(tr -d '\r' <"$db" | grep -c '^Line')
    lost_lines=$((lost_lines + 2000 - kept))
    final=v$(printf 'x%.0s' $(seq 25))
    for key in Here There; do [ "$("$bin" db get D.dbk $key)" = "$final" ] || lost_keys=$((lost_keys + 1)); done
done
echo "wd: runs=10 lines=2000 lost_lines=$lost_lines lost_keys=$lost_keys"
fi

# ---------------------------------------------------------------- kill
use "$work/kill"
db="$PLAITOR_RUN_DIR/K.dbk"
before() { # the databank every verb starts from: 500 filler lines and a list
    for i in $(seq 500); do printf 'Line%d=value %d\r\n' "$i" "$i"; done
    printf 'a=12345\r\nItem1=x\r\nItem2=y\r\nItem3=z\r\n'
}
verbs=(
    "set-append:db set K.dbk New value"
    "set-inscribe:db set K.dbk a 54321"
    "set-rewrite:db set K.dbk a 1234567890"
    "remove:db remove K.dbk Line250"
    "serial-append:db serial-append K.dbk Item w"
    "serial-remove:db serial-remove K.dbk Item x"
    "serial-remove-all:db serial-remove-all K.dbk Item"
    "serial-add:db serial-add K.dbk Item v 2"
    "mark:db mark K.dbk"
    "delete:db delete K.dbk"
)
total_damaged=0 slow=0
chosen() { [ -z "${VERBS:-}" ] || [[ " $VERBS " == *" $1 "* ]]; }
want kill && for entry in "${verbs[@]}"; do
    verb=${entry%%:*}; read -r -a command <<<"${entry#*:}"
    chosen "$verb" || continue
    before >"$db"; cp "$db" "$work/old"
    "$bin" "${command[@]}" 2>/dev/null
    if [ -e "$db" ]; then cp "$db" "$work/new"; else echo "<missing>" >"$work/new"; fi
    # How long the verb takes, so that the kills spread over all of it.
    span=0
    for _ in 1 2 3; do
        before >"$db"
        start=$(date +%s%N)
        "$bin" "${command[@]}" 2>/dev/null
        span=$((span + ($(date +%s%N) - start) / 3000))  # microseconds per run
    done
    # The mark's second line may be missing after a kill between its two
    # appends: the next mark adds it. It is counted apart.
    damaged=0 between=0 completed=0 n=0
    # Until the verb was killed $kills times before it ended (a kill that
    # comes after the end does not count).
    while [ $((n - completed)) -lt "$kills" ] && [ "$n" -lt $((kills * 4)) ]; do
        n=$((n + 1))
        before >"$db"
        rm -f "$QIRO"/* 2>/dev/null
        delay=$(printf '%d.%06d' 0 $(( (RANDOM * 32768 + RANDOM) % (span * 13 / 10 + 1) )))
        (timeout -s KILL "$delay" "$bin" "${command[@]}" 2>/dev/null) 2>/dev/null
        [ $? -eq 0 ] && completed=$((completed + 1))
        if [ -e "$db" ]; then left="$db"; else echo "<missing>" >"$work/left"; left="$work/left"; fi
        if same "$left" "$work/old" || same "$left" "$work/new"; then
            :
        elif [ "$verb" = mark ] && [ "$(keylines "$left")" -eq "$(($(keylines "$work/old") + 1))" ] &&
            cmp -s <(head -c "$(stat -c %s "$work/old")" "$left") "$work/old"; then
            between=$((between + 1))
        else
            damaged=$((damaged + 1))
            keep "$left" "damaged-$verb-$n"
        fi
        if [ "$verb" = set-rewrite ]; then
            start=$(date +%s%N)
            "$bin" db set K.dbk Probe "$n" 2>/dev/null
            [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 5000 ] && slow=$((slow + 1))
        fi
    done
    total_damaged=$((total_damaged + damaged))
    echo "kill: verb=$verb kills=$((n - completed)) run_us=$span finished_anyway=$completed damaged=$damaged mark_half_done=$between"
done
want kill && echo "kill: damaged_total=$total_damaged slow_after_killed_rewrite=$slow"

# ---------------------------------------------------------------- disk
if ! want disk; then
    :
elif mkdir -p "$work/disk" && mount -t tmpfs -o size=64k tmpfs "$work/disk" 2>/dev/null; then
    use "$work/disk"
    db="$PLAITOR_RUN_DIR/K.dbk"
    small() { for i in $(seq 250); do printf 'Line%d=value %d\r\n' "$i" "$i"; done; printf 'a=12345\r\nItem1=x\r\nItem2=y\r\nItem3=z\r\n'; }
    disk_damaged=0 false_success=0 tried=0
    for entry in "${verbs[@]}"; do
        verb=${entry%%:*}; read -r -a command <<<"${entry#*:}"
        chosen "$verb" || continue
        rm -f "$work/disk/fill" "$PLAITOR_RUN_DIR"/Database_IO.log*
        small >"$db"; cp "$db" "$work/old"
        "$bin" "${command[@]}" 2>/dev/null
        if [ -e "$db" ]; then cp "$db" "$work/new"; else echo "<missing>" >"$work/new"; fi
        for pages in $(seq 0 16); do
            for extra in 0 1000 2500; do
                rm -f "$work/disk/fill" "$PLAITOR_RUN_DIR"/Database_IO.log* "$QIRO"/* "$PLAITOR_RUN_DIR"/*.new
                small >"$db"
                head -c $((pages * 4096 + extra)) /dev/zero >"$work/disk/fill" 2>/dev/null
                "$bin" "${command[@]}" 2>/dev/null
                status=$?
                tried=$((tried + 1))
                if [ -e "$db" ]; then left="$db"; else echo "<missing>" >"$work/left"; left="$work/left"; fi
                if same "$left" "$work/new"; then
                    :
                elif same "$left" "$work/old"; then
                    [ "$status" -eq 0 ] && ! cmp -s "$work/old" "$work/new" && false_success=$((false_success + 1))
                elif [ "$verb" = mark ] && [ "$status" -ne 0 ] &&
                    cmp -s <(head -c "$(stat -c %s "$work/old")" "$left") "$work/old"; then
                    :  # the first of the mark's two lines stands; it said it failed
                else
                    disk_damaged=$((disk_damaged + 1))
                    keep "$left" "damaged-disk-$verb-$pages-$extra"
                fi
            done
        done
    done
    echo "disk: runs=$tried damaged=$disk_damaged false_success=$false_success"
    use "$work/after-disk"
    umount "$work/disk"
else
    echo "disk: not measured (no tmpfs could be mounted)"
fi

# ---------------------------------------------------------------- serial
if want serial; then
serial_lost=0
for run in 1 2 3; do
    use "$work/serial$run"
    : >"$PLAITOR_RUN_DIR/S.dbk"
    for p in 1 2 3 4; do (for n in $(seq 25); do "$bin" db serial-append S.dbk Item "p$p-$n"; done) & done
    wait
    distinct=$(tr -d '\r' <"$PLAITOR_RUN_DIR/S.dbk" | grep '^Item' | cut -d= -f2 | sort -u | grep -c .)
    free=$("$bin" db serial-free S.dbk Item)
    serial_lost=$((serial_lost + 100 - distinct + (free != 101)))
done
echo "serial: runs=3 appends=100 lost=$serial_lost"
fi

# ---------------------------------------------------------------- torn
want torn || exit 0
use "$work/torn"
a=$(printf 'A%.0s' $(seq 100000)); b=$(printf 'B%.0s' $(seq 100000))
printf 'x=1\r\nV=%s\r\ny=2\r\n' "$a" >"$PLAITOR_RUN_DIR/T.dbk"
(for n in $(seq 100); do "$bin" db set T.dbk V "$b"; "$bin" db set T.dbk V "$a"; done) &
writer=$!
for n in $(seq 200); do "$bin" db get T.dbk V; done >"$work/reads"
wait "$writer"
torn=$(grep -cvxE "A+|B+" "$work/reads")
mixed=$(grep -c 'AB\|BA' "$work/reads")
echo "torn: reads=$(wc -l <"$work/reads") torn=$torn mixed=$mixed in_place=$(grep -c Inscribing "$PLAITOR_RUN_DIR/Database_IO.log")"
