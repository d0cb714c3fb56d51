# bash completion for zelctl: commands, options, and the values they take.
_zelctl() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="list info read write read-byte write-byte dump load reset protect watch demo doctor replay help"
  local options="--board --port --sim --timeout --interval --duration --json --trace --version --help"

  case $prev in
    --port)
      COMPREPLY=($(compgen -W "$(compgen -G '/dev/ttyACM*' 2>/dev/null) $(compgen -G '/dev/ttyUSB*' 2>/dev/null) $(compgen -G '/dev/pts/[0-9]*' 2>/dev/null)" -- "$cur"))
      return ;;
    --trace)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --board | --timeout | --interval | --duration)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # The command is the first word that is neither an option nor an option's value.
  local i command=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --port | --trace | --board | --timeout | --interval | --duration) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done
  case $command in
    "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    protect) [[ $prev == protect ]] && COMPREPLY=($(compgen -W "get set" -- "$cur")) ;;
    dump | load) COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "-" -- "$cur")) ;;
    replay)
      # The capture, then after -- a command and its arguments.
      if [[ $prev == replay ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      elif [[ $prev == -- ]]; then
        COMPREPLY=($(compgen -c -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
  esac
}
complete -F _zelctl zelctl
