#!/usr/bin/env bash
# The .deb made from a build: `cpack -G DEB` into a temporary folder, then
# its contents (the programs, the man pages, the completion, the desktop
# entry and the icon, nothing of the build tree) and its declared
# dependencies.
#   PLAITOR_BUILD_DIR=build deb_test.sh
set -uo pipefail
build=${PLAITOR_BUILD_DIR:?the build folder}
command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is missing"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "FAIL: dpkg-shlibdeps is missing (package dpkg-dev)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.out" 2>&1); then
    cat "$work/cpack.out"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
debs=("$work"/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no .deb"; exit 1; }
deb=${debs[0]}
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')

expected=(./usr/bin/plaitor ./usr/bin/mendrick
          ./usr/share/man/man1/plaitor.1 ./usr/share/man/man1/mendrick.1
          ./usr/share/bash-completion/completions/plaitor ./usr/share/bash-completion/completions/mendrick
          ./usr/share/doc/plaitor/copyright)
if grep -q '^PLAITOR_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    expected+=(./usr/share/applications/plaitor.desktop
               ./usr/share/icons/hicolor/scalable/apps/plaitor.svg
               ./usr/share/icons/hicolor/48x48/apps/plaitor.png)
fi
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the .deb lacks $path"
done
grep -q 'plaitor-build-tree' <<<"$contents" && fail "the .deb holds the build tree's marker"

depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends [$depends] does not name libc6"
grep -q 'libstdc++6' <<<"$depends" || fail "Depends [$depends] does not name libstdc++6"
if grep -q '^PLAITOR_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends [$depends] does not name Qt's widgets"
fi
[ "$(dpkg-deb --field "$deb" Package)" = "plaitor" ] || fail "the package is not named plaitor"

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, Depends: $depends"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
