# bash completion for keldor-cli. Options are read from the program's own help, so they
# stay right whatever version is installed.

_keldor_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="list test extract repair create add remove merge scan"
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
        -o|--output|--report-json|--password-file)
            _filedir
            return ;;
        --overwrite)
            COMPREPLY=($(compgen -W "ask all none" -- "$cur"))
            return ;;
    esac

    if [[ -z "$command" ]]; then
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$(keldor-cli --help 2>/dev/null | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u)" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$(keldor-cli "$command" --help 2>/dev/null | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u)" -- "$cur"))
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
