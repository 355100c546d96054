#!/usr/bin/env bash
# The completion script on a table of command lines: it loads in a bash
# without any completion helpers, and each line (the last word being the one
# completed) gives exactly the words expected.
#   completion_test.sh SCRIPT
set -uo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir logs
touch app.log db.log 'with space.log' logs/a.log
touch -- -x.log

# Completes the words of a command line in a fresh bash that has loaded
# nothing but the script; prints the candidates sorted, one a line.
complete_line() {
    env -i PATH="$PATH" HOME="$work" bash --norc --noprofile -c '
        source "$1" || exit 3
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        registered=$(complete -p "${COMP_WORDS[0]}") || exit 4
        function=${registered#*-F }
        function=${function%% *}
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$script" "$@"
}

failures=0
# expected (candidates joined by "|", "" for none) then the words.
check() {
    local expected=$1
    shift
    local got status
    got=$(complete_line "$@")
    status=$?
    got=$(printf '%s' "$got" | paste -sd'|')
    if [ "$status" -ne 0 ]; then
        echo "FAIL: '$*': the script did not load or complete (status $status)"
        failures=$((failures + 1))
    elif [ "$got" != "$expected" ]; then
        echo "FAIL: '$*' completes to [$got], expected [$expected]"
        failures=$((failures + 1))
    fi
}

check "merge"                                     plaitor me
check "db|merge|queue|status"                     plaitor ""
check "--help|--version"                          plaitor --
check "queue"                                     plaitor q
check "app.log"                                   plaitor merge ap
check "-x.log|app.log|db.log|logs|with space.log" plaitor merge -q ""
check "--|--follow|--help|--label|--lf|--no-open|--order|--quiet|--settle|--since|--stamp|--tz|--until" \
                                                  plaitor merge --
check ""                                          plaitor merge -f --settle 0
check "exact|time"                                plaitor merge --order ""
check "time"                                      plaitor merge --order t
check ""                                          plaitor merge --since 20
check "--label|--lf"                              plaitor merge --l
check "-o"                                        plaitor merge -o
check "logs"                                      plaitor merge -o lo
check "logs"                                      plaitor merge -qo lo
check "logs/a.log"                                plaitor merge logs/
check "-x.log"                                    plaitor merge -- -x
check "with space.log"                            plaitor merge wi
check "serial-add|serial-append|serial-find|serial-free|serial-number|serial-remove|serial-remove-all" \
                                                  plaitor db serial-
check "get"                                       plaitor db g
check "count-lines"                               plaitor db co
check "db.log"                                    plaitor db get db
check ""                                          plaitor db get db.log K
check ""                                          plaitor db number-after-letters ap
check "pop"                                       plaitor queue p
check "read"                                      plaitor queue r
check "app.log"                                   plaitor queue write ap
check "-"                                         plaitor queue write inbox.txt -
check ""                                          plaitor queue pop inbox.txt ""
check "--help"                                    plaitor status --h
check "--register"                                mendrick --r
check "--help|--register|--version"               mendrick ""
check ""                                          mendrick --register ""

if [ "$failures" -ne 0 ]; then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "every completion as expected"
