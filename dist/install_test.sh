#!/usr/bin/env bash
# The programs as installed by `cmake --install` into a temporary prefix:
# what lands where, the man pages render without a warning, the completion
# loads and completes, and an installed program writes in the user's data
# folder (or PLAITOR_RUN_DIR), never beside its executable, while the path
# record of the status registry still names the executable.
#   PLAITOR_BUILD_DIR=build install_test.sh
set -uo pipefail
build=${PLAITOR_BUILD_DIR:?the build folder}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1; then
    cat "$work/install.out"
    echo "FAIL: cmake --install"
    exit 1
fi

# ---- what is installed
for file in bin/plaitor bin/mendrick share/man/man1/plaitor.1 share/man/man1/mendrick.1 \
    share/bash-completion/completions/plaitor share/bash-completion/completions/mendrick \
    share/doc/plaitor/copyright share/doc/plaitor/README.md; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/plaitor" ] && [ -x "$prefix/bin/mendrick" ] || fail "the programs are not executable"
bin_before=$(ls -A "$prefix/bin" | paste -sd' ')
[ "$bin_before" = "mendrick plaitor" ] || fail "bin holds [$bin_before], not just the two programs"

# ---- the man pages
if command -v man >/dev/null; then
    for page in plaitor mendrick; do
        rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$prefix/share/man/man1/$page.1" 2>"$work/man.err")
        if [ -s "$work/man.err" ]; then
            fail "man -l $page.1 warns:"
            cat "$work/man.err"
        fi
        grep -q "^NAME" <<<"$rendered" || fail "$page.1 renders no NAME section"
        grep -q "^EXIT STATUS" <<<"$rendered" || fail "$page.1 renders no EXIT STATUS section"
        grep -q "PLAITOR_RUN_DIR" <<<"$rendered" || fail "$page.1 does not name PLAITOR_RUN_DIR"
    done
else
    fail "man is not installed (scripts/install-deps.sh installs man-db)"
fi

# ---- the completion, as installed
completed=$(env -i PATH="$PATH" bash --norc --noprofile -c '
    source "$1" || exit 3
    COMP_WORDS=(plaitor me); COMP_CWORD=1
    _plaitor plaitor me plaitor
    printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions/plaitor")
[ "$completed" = "merge" ] || fail "'plaitor me' completes to [$completed], not merge"

# ---- where the installed programs write
# Runs an installed program in a clean environment: HOME and the temporary
# folder inside the test's folder, the variables given first.
run_installed() {
    env -i PATH="$PATH" HOME="$work/home" TEMP="$work/tmp" "$@"
}
mkdir -p "$work/tmp" "$work/home" "$work/xdg" "$work/run"
chmod 700 "$work/tmp"
cd "$work" || exit 1

# name | variables | the folder that must receive Combined.txt
cases=(
    "default|-|$work/home/.local/share/plaitor"
    "XDG_DATA_HOME|XDG_DATA_HOME=$work/xdg|$work/xdg/plaitor"
    "XDG_DATA_HOME relative|XDG_DATA_HOME=xdg|$work/home/.local/share/plaitor"
    "PLAITOR_RUN_DIR|PLAITOR_RUN_DIR=$work/run|$work/run"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name variables expected <<<"$row"
    vars=()
    [ "$variables" != "-" ] && vars=("$variables")
    rm -rf "$work/home/.local" "$work/xdg/plaitor" "$work/run"/*
    if ! run_installed "${vars[@]}" "$prefix/bin/plaitor" merge --no-open -q "$source_dir"/examples/*.log \
        >"$work/merge.out" 2>&1; then
        fail "$name: the merge failed: $(cat "$work/merge.out")"
        continue
    fi
    [ -s "$expected/Combined.txt" ] || fail "$name: no Combined.txt in $expected"
    found=$(find "$work" -name Combined.txt -not -path "$expected/*" | paste -sd' ')
    [ -z "$found" ] || fail "$name: Combined.txt also at $found"
done

# The databank verbs log to Database_IO.log in the run directory too.
rm -rf "$work/home/.local"
run_installed "$prefix/bin/plaitor" db set Tool.cfg Colour red >"$work/db.out" 2>&1 || fail "db set: $(cat "$work/db.out")"
got=$(run_installed "$prefix/bin/plaitor" db get Tool.cfg Colour 2>&1)
[ "$got" = "red" ] || fail "db get gives [$got], not red"
[ -f "$work/home/.local/share/plaitor/Tool.cfg" ] || fail "Tool.cfg is not in the data folder"
[ -f "$work/home/.local/share/plaitor/Database_IO.log" ] || fail "Database_IO.log is not in the data folder"

# Mendrick's path record names the installed executable, not its run directory.
registered=$(run_installed "$prefix/bin/mendrick" --register 2>&1)
bin_text='Z:'$(tr '/' '\\' <<<"$prefix/bin")'\mendrick.EXE'
grep -qF "at $bin_text in" <<<"$registered" || fail "mendrick --register says [$registered], not its path $bin_text"
[ -f "$work/home/.local/share/plaitor/Mendrick.log" ] || fail "Mendrick.log is not in the data folder"

bin_after=$(ls -A "$prefix/bin" | paste -sd' ')
[ "$bin_after" = "$bin_before" ] || fail "the programs wrote into bin: [$bin_after]"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the installed programs are complete and write where they should"
