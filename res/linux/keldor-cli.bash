# bash completion for keldor-cli. Options are read from the program's own help, so they
# stay right whatever version is installed; only the option names that help lists are offered
# (an option word starts after a space or a comma: "-p,--stdout").

# The options of the program or of one command: the first column of the option lines of its
# help, never words picked out of the descriptions (the program's own name, "text-style").
_keldor_cli_options()
{
    COLUMNS=9999 keldor-cli "$@" --help 2>/dev/null |
        awk '/^Options:$/ { on = 1; next } /^[^ ]/ { on = 0 }
             on && /^  -/ { sub(/^ +/, ""); sub(/  .*/, ""); sub(/ .*/, ""); n = split($0, o, ","); for (i = 1; i <= n; ++i) print o[i] }'
}

_keldor_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="list test extract repair create add remove merge sfx unsfx scan"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        -d|--destination)
            _filedir -d
            return ;;
        -x|--open)
            return ;;
        -o|--output|--report-json|--password-file)
            _filedir
            return ;;
        --report-map)
            _filedir '@(png|svg|PNG|SVG)'
            return ;;
        --overwrite)
            COMPREPLY=($(compgen -W "ask all none" -- "$cur"))
            return ;;
    esac

    if [[ -z "$command" ]]; then
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$(_keldor_cli_options)" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$(_keldor_cli_options "$command")" -- "$cur"))
        return
    fi
    # The archive comes first; after it, files to add or entry names (left to the user).
    case "$command" in
        add|merge) _filedir ;;
        scan) _filedir -d ;;
        *) _filedir '@(zip|ZIP|jar|exe|run|z[0-9][0-9])' ;;
    esac
}
complete -F _keldor_cli keldor-cli
