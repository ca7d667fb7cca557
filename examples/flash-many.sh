#!/usr/bin/env bash
# Flashes the modules on several Pellicon Bases at once, one kvrt-update per Base, all side
# by side (xargs -P 0). Every attempt appends its result line (kvrt-update --json) to a log;
# what the line's "retry" says may be tried again is tried again; a summary ends the run.
#
#   flash-many.sh [-l LOG] [-n TRIES] [-p SECONDS] [-w SECONDS] [-x ARG]... DEVICE...
#
#   DEVICE       a Base's serial device (/dev/serial/by-id/... keeps its name across replugs)
#   -l LOG       the log, one JSON line per attempt (flash-log.jsonl)
#   -n TRIES     attempts per Base at most (3)
#   -p SECONDS   pause before running again a run whose retry is "again" (5)
#   -w SECONDS   how long each attempt waits for the module's boot loader (60)
#   -x ARG       one more argument for kvrt-update, e.g. -x --expect-sha256=HEX
#                -x --firmware-dir=/srv/pellicon/2.32
#
# KVRT_UPDATE names the program (kvrt-update). Exit status 0 when every Base's module was
# updated, 1 when not, 2 for a command line this script cannot use.
#
# The same with GNU parallel instead of xargs runs one worker per device:
#   parallel -j0 flash-many.sh -l LOG --one ::: DEVICE...
set -uo pipefail

program=${KVRT_UPDATE:-kvrt-update}
log=flash-log.jsonl
tries=3
pause=5
wait=60
extra=()
one=false

usage() {
    sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while getopts ':l:n:p:w:x:-:' opt; do
    case $opt in
        l) log=$OPTARG ;;
        n) tries=$OPTARG ;;
        p) pause=$OPTARG ;;
        w) wait=$OPTARG ;;
        x) extra+=("$OPTARG") ;;
        -) if [ "$OPTARG" = one ]; then one=true; else usage; fi ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
[[ $tries =~ ^[1-9][0-9]*$ ]] || usage

# The value of a plain field of a result line ("retry": a word, never escaped).
field() {
    sed -n "s/.*\"$2\":\"\\([a-z-]*\\)\".*/\\1/p" <<<"$1"
}

# One Base: runs kvrt-update until its module is updated, the retry says stop, or the
# attempts are used up.
flash_one() {
    local device=$1 attempt result retry stopped=false
    trap 'stopped=true' INT TERM
    for ((attempt = 1; attempt <= tries; attempt++)); do
        result=$("$program" --headless --json --port "$device" --wait-timeout "$wait" \
            "${extra[@]}" 2>/dev/null | tail -n 1)
        [ -n "$result" ] || result="{\"event\":\"result\",\"outcome\":\"failed\",\"reason\":\"no-result\",\"retry\":\"fix-first\",\"device\":\"$device\"}"
        # One write per line, and the log locked for it: lines of different Bases never mix.
        { flock 9 && printf '%s\n' "$result" >&9; } 9>>"$log"
        retry=$(field "$result" retry)
        $stopped && return 1
        case $retry in
            none) return 0 ;;
            again) sleep "$pause" ;;
            module-again)
                echo "flash-many: $device: $(field "$result" reason); put the module back into" \
                    "its update mode (Setup and Read buttons) now" >&2
                ;;
            *)
                echo "flash-many: $device: $(field "$result" reason): fix that, then run again" >&2
                return 1
                ;;
        esac
    done
    return 1
}

if $one; then
    flash_one "$1"
    exit
fi

start=0
[ -f "$log" ] && start=$(wc -l <"$log")
# Every Base at once; each worker is this script again, with the same settings.
args=(-l "$log" -n "$tries" -p "$pause" -w "$wait")
for arg in "${extra[@]}"; do
    args+=(-x "$arg")
done
printf '%s\0' "$@" | xargs -0 -n 1 -P 0 bash "$0" "${args[@]}" --one
status=$?

# The summary: each Base's last attempt of this run, and how many attempts it took.
updated=0
echo "flash-many: results of $# Base(s), logged in $log:"
for device in "$@"; do
    lines=$(tail -n +"$((start + 1))" "$log" | grep -F "\"device\":\"$device\"")
    count=$(grep -c . <<<"$lines")
    last=$(tail -n 1 <<<"$lines")
    outcome=$(field "$last" outcome)
    [ "$outcome" = updated ] && updated=$((updated + 1))
    printf '  %-40s %-10s %-20s %s attempt(s)\n' "$device" "${outcome:--}" \
        "$(field "$last" reason)" "$count"
done
echo "flash-many: $updated of $# updated"
[ "$updated" -eq $# ] && [ $status -eq 0 ]
