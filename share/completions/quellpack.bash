# bash completion for quellpack and its qp face (qp, unqp, qpcat).

_quellpack() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd=${COMP_WORDS[0]##*/}
    case $prev in
        -m | --memory-limit) COMPREPLY=(); return ;;
        -T | --threads) COMPREPLY=($(compgen -W "0 1 2" -- "$cur")); return ;;
        -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ $cur == -?* ]]; then
        local opts="-d --decompress -z --compress -c --stdout -o --output -t --test -l --list -f --force -k --keep
            --rm --no-check --check --verify -m --memory-limit -T --threads -p --progress -v --verbose -q --quiet
            -h --help -V --version"
        [[ $cmd == quellpack ]] && opts="-h --help --version -p --progress --verify -f --force -m --memory-limit
            -T --threads --check -l --list --"
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    local i w operands=0 restoring=0
    [[ $cmd == unqp || $cmd == qpcat ]] && restoring=1
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        case $w in
            -m | --memory-limit | -T | --threads | -o | --output) ((i++)) ;;
            --decompress | --uncompress | --test | --list) restoring=1 ;;
            --*) ;;
            -?*) [[ $w == *[dtl]* ]] && restoring=1 ;;
            *) ((operands++)) ;;
        esac
    done
    if [[ $cmd == quellpack ]]; then
        # The mode, then the input and the output.
        if ((operands == 0)); then
            COMPREPLY=($(compgen -W "c d" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
    elif ((restoring)); then
        COMPREPLY=($(compgen -f -X '!*.qp' -- "$cur") $(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _quellpack quellpack qp unqp qpcat
