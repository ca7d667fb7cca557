#!/usr/bin/env bash
# Checks the bash completion of both programs as installed under ROOT (an unpacked package):
# loaded as bash-completion loads it, and asked as bash asks when Tab is pressed. The options
# come from the installed programs' --help. Uses (and fills) the empty folder SCRATCH.
# Usage: check-completion.sh ROOT SCRATCH
set -eo pipefail
root=$1 scratch=$2
export PATH="$root/usr/bin:$PATH"
source /usr/share/bash-completion/bash_completion
for program in kvrt-update kvrt-sim; do
  source "$root/usr/share/bash-completion/completions/$program"
done
compopt() { :; }  # options of a completion under way; there is none here

# The words Tab offers at the end of the line, sorted, one a line.
offered() {
  local line=$1 function
  COMP_LINE=$line COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort -u
}
expect() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "check-completion: Tab after \"$1\" offers: [${got//$'\n'/ }], expected [${2//$'\n'/ }]" >&2
    exit 1
  fi
}

mkdir -p "$scratch/firmware/2.31" "$scratch/firmware/notes.d"
touch "$scratch/firmware/notes.txt" "$scratch/ttyBase"

expect "kvrt-update --fir" "--firmware-dir"
expect "kvrt-update --he" $'--headless\n--help'
expect "kvrt-update --firmware-dir $scratch/firmware/" \
  $"$scratch/firmware/2.31"$'\n'"$scratch/firmware/notes.d"
expect "kvrt-update --port $scratch/tty" "$scratch/ttyBase"
expect "kvrt-sim --lin" $'--linger=\n--link='
expect "kvrt-sim --version-end cr" $'cr\ncrlf'
for device in $(offered "kvrt-update --port "); do
  if [ ! -c "$device" ]; then
    echo "check-completion: --port offers $device, which is no character device" >&2
    exit 1
  fi
done
