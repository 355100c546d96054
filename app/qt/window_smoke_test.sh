#!/usr/bin/env bash
# The real program in a real X server: `plaitor FILE FILE` opens its window,
# which appears under its caption, and merges the two files into
# "Combined.txt" as a drop would; a screenshot of it is saved
# (PLAITOR_SCREENSHOT_OUT); SIGTERM closes it as a close does, so the status
# registry no longer says it runs. Also: without a display it says so and
# exits non-zero. Exits 77 (skipped) when Xvfb or xwininfo is missing.
set -u
bin=${PLAITOR_BIN:?}
shot=${PLAITOR_SCREENSHOT_OUT:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLAITOR_RUN_DIR="$work/run" PLAITOR_DRIVE_C="$work/c" QIRO="$work/tmp"
unset TEMP TMP QT_QPA_PLATFORM
mkdir -p "$PLAITOR_RUN_DIR" "$PLAITOR_DRIVE_C" "$QIRO"
failures=0
passed=0
check() { # name, condition...
    local name=$1; shift
    if "$@"; then echo "ok: $name"; passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

# Without a display.
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >"$work/out" 2>"$work/err"
check "no display: exit 1" test $? -eq 1
check "no display: says why" grep -q "cannot open the window: no display" "$work/err"
check "no display: starts nothing" test ! -e "$PLAITOR_RUN_DIR/STATUS.log"

if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
    echo "skipped: xvfb-run or xwininfo missing ($passed passed, $failures failed so far)"
    [ "$failures" -eq 0 ] && exit 77 || exit 1
fi

# In Xvfb: start with two logs, wait for the window, the screenshot and the
# merge, then SIGTERM.
printf '03-12-2004 15:03:09| a2\r\n03-12-2004 15:03:07| a1\r\n' >"$work/a.log"
printf '03-12-2004 15:03:08| b1\r\n' >"$work/b.log"
cat >"$work/session.sh" <<'INNER'
set -u
rm -f "$SHOT"
# The server answers before the program starts (under load it may not yet).
for _ in $(seq 1 600); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
PLAITOR_SCREENSHOT="$SHOT" "$BIN" "$WORK/a.log" "$WORK/b.log" >"$WORK/gui.out" 2>"$WORK/gui.err" &
pid=$!
found=0
for _ in $(seq 1 200); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"QIRO Plaitor utility v100"'; then found=1; break; fi
    sleep 0.1
done
echo "$found" >"$WORK/window-found"
xwininfo -root -tree 2>/dev/null | grep '"QIRO Plaitor utility v100"' >"$WORK/window-line"
for _ in $(seq 1 200); do [ -s "$SHOT" ] && break; sleep 0.1; done
for _ in $(seq 1 200); do [ "$(wc -l <"$RUN/Combined.txt" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.1; done
grep -i "running" "$QIRO/STATUS" >"$WORK/status-while-up" 2>/dev/null
kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; echo killed >"$WORK/exit"; else wait "$pid"; echo $? >"$WORK/exit"; fi
INNER
# A server that the program then cannot reach (seen once on a loaded CI
# machine, the program's own checks never ran) gets one more try with a new
# server; what the first one said is kept for the report.
for try in 1 2; do
    rm -f "$work/exit" "$work/gui.err"
    SHOT="$shot" BIN="$bin" WORK="$work" QIRO="$QIRO" RUN="$PLAITOR_RUN_DIR" \
        xvfb-run -a -e "$work/xvfb.err" -s "-screen 0 1024x768x24" bash "$work/session.sh"
    grep -q "could not be reached" "$work/gui.err" 2>/dev/null || break
    echo "try $try: the program could not reach the X server"
    sed 's/^/plaitor: /' "$work/gui.err" | head -5
    [ -s "$work/xvfb.err" ] && sed 's/^/xvfb: /' "$work/xvfb.err" | head -10
done
check "xvfb session ran" test -f "$work/exit"

check "the window appears under its caption" test "$(cat "$work/window-found" 2>/dev/null)" = 1
echo "window: $(cat "$work/window-line" 2>/dev/null)"
check "screenshot saved" test -s "$shot"
check "the files named are merged" test "$(cat "$PLAITOR_RUN_DIR/Combined.txt" 2>/dev/null)" = \
    "$(printf '03-12-2004 15:03:07| a1\r\n03-12-2004 15:03:08| b1\r\n03-12-2004 15:03:09| a2\r')"
check "screenshot is a PNG" bash -c "head -c 8 '$shot' | od -An -tx1 | tr -d ' \n' | grep -q '^89504e470d0a1a0a'"
check "registered as running while up" grep -q "Plaitor running=Yes" "$work/status-while-up"
check "SIGTERM ends it with status 0" test "$(cat "$work/exit" 2>/dev/null)" = 0
check "unregistered after SIGTERM" grep -q "Plaitor running=No" "$QIRO/STATUS"
check "STATUS.log says so" grep -q "Unregistered application \[Plaitor\]" "$PLAITOR_RUN_DIR/STATUS.log"
check "window state stored" grep -q "Window state=0" "$PLAITOR_RUN_DIR/Plaitor.cfg"
[ -f "$work/gui.err" ] && sed 's/^/plaitor: /' "$work/gui.err" | head -20
# What the X server said, when something failed.
[ "$failures" -gt 0 ] && [ -s "$work/xvfb.err" ] && sed 's/^/xvfb: /' "$work/xvfb.err" | head -20

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
