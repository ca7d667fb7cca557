# bash completion for kvrt-update                          -*- shell-script -*-
# Installed as bash-completion/completions/kvrt-update. The options come from the program's
# own --help, so that they are always those of the copy being run.

# The serial devices of this machine: stable names first, then the kernel's. A UART the
# kernel has no hardware for (type 0) is left out; a pseudo-terminal or a link (kvrt-sim
# --link) is completed as a path.
_kvrt_update_serial_devices()
{
    local device name type
    for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/ttyAMA* \
        /dev/rfcomm*; do
        [[ -c $device ]] || continue
        name=${device##*/}
        if [[ $name == ttyS* && -r /sys/class/tty/$name/type ]]; then
            read -r type <"/sys/class/tty/$name/type" && [[ $type == 0 ]] && continue
        fi
        printf '%s\n' "$device"
    done
}

_kvrt_update()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --port)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W '$(_kvrt_update_serial_devices)' -- "$cur"))
            ((${#COMPREPLY[@]})) || _filedir
            return
            ;;
        --firmware-dir)
            _filedir -d
            return
            ;;
        --trace)
            _filedir
            return
            ;;
        --wait-timeout | --expect-sha256 | --count)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
    fi
} &&
    complete -F _kvrt_update kvrt-update
