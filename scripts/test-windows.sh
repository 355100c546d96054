#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64, packs the zip, and runs
# the test suite of the Windows build under Wine in a virtual X display
# (the native window's smoke test included).
#
#   scripts/test-windows.sh [CTEST-ARGUMENTS...]
#
# The build folder is build-win (PLAITOR_WIN_BUILD overrides it); Wine's
# prefix and temporary files live inside it. Arguments are handed to ctest
# (for example -R platform_tests).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PLAITOR_WIN_BUILD:-$root/build-win}
jobs=$(nproc)
started=$(date +%s)

say() { echo "=== $* ($(($(date +%s) - started)) s)"; }

# ------------------------------------------------------------ packages
say "packages"
scripts/install-deps.sh cmake make googletest g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine xvfb xauth
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64)

# ------------------------------------------------------------ build and zip
say "Windows cross build in $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64" >/dev/null
cmake --build "$build" -j"$jobs"
say "Windows zip"
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls -t "$build"/plaitor-*-win64.zip | head -n 1)
echo "$zip: $(stat -c %s "$zip") bytes"
unzip -l "$zip" | sed -n '4,$p'

# ------------------------------------------------------------ Wine
# Wine's files stay in the build folder; its menu builder is off, and so are
# the downloads of Mono and Gecko that a new prefix would offer.
export WINEPREFIX="$build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export TMPDIR="$build/tmp"
mkdir -p "$WINEPREFIX" "$TMPDIR"

# The whole Windows test phase runs in one virtual display, so that every
# window of it can open.
phase=$(cat <<'EOF'
set -euo pipefail
# Wine's server and its background services inherit the output of the
# process that starts them: start them here, with output to /dev/null, and
# keep the server up for the whole phase, so that no test's pipe stays open.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 </dev/null
"$WINE64" wineboot --init >/dev/null 2>&1 </dev/null
# A crash must end the process with its status, not open a debugger dialog.
"$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
"$WINE64" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 </dev/null || true
# ".txt" opens with Notepad, as on Windows (Wine's new prefix has no such
# association), so that the hand-over of "Combined.txt" can be seen.
"$WINE64" reg add 'HKCR\.txt' /ve /d txtfile /f >/dev/null 2>&1 </dev/null
# A virtual desktop: Wine draws the windows' frames itself (there is no
# window manager in the virtual display) and keeps focus and window states
# as Windows does.
"$WINE64" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
"$WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 </dev/null
# The settings count from the next start of Wine's services.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null
"$WINE64" wineboot >/dev/null 2>&1 </dev/null
cd "$BUILD"
ctest --output-on-failure -j"$JOBS" --timeout 600 "$@"
EOF
)
say "Windows tests under Wine"
WINE64="$wine64" BUILD="$build" JOBS="$jobs" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$phase" windows-tests "$@"
say "Windows build and tests done"
