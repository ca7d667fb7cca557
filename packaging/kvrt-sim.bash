# bash completion for kvrt-sim                             -*- shell-script -*-
# Installed as bash-completion/completions/kvrt-sim. The options come from the program's own
# --help; every one that takes a value takes it after '='.

_kvrt_sim()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --link | --image)
            _filedir
            return
            ;;
        --version-end)
            COMPREPLY=($(compgen -W 'cr none crlf' -- "$cur"))
            return
            ;;
        --disconnect)
            COMPREPLY=($(compgen -W 'start ident ready page:' -- "$cur"))
            [[ ${COMPREPLY-} == *: ]] && compopt -o nospace
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    fi
} &&
    complete -F _kvrt_sim kvrt-sim
