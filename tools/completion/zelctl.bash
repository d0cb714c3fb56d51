# SPDX-License-Identifier: MIT
# bash completion for zelctl: commands, options, and the values they take.
# Candidates are read one a line with mapfile, so file names with spaces stay whole, and
# `compopt -o filenames` lets bash quote them and add the slash after a folder.
_zelctl() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="list info read write read-byte write-byte dump load reset protect watch wait events demo doctor replay help"
  local options="--board --port --sim --timeout --interval --duration --gone --json --trace --version --help -V -h"

  case $prev in
    --port)
      mapfile -t COMPREPLY < <(compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/pts/[0-9]*')
      mapfile -t COMPREPLY < <(compgen -W "${COMPREPLY[*]}" -- "$cur")
      return ;;
    --trace)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    --board | --timeout | --interval | --duration)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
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
    "" | help) mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    protect) [[ $prev == protect ]] && mapfile -t COMPREPLY < <(compgen -W "get set" -- "$cur") ;;
    dump | load)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"; compgen -W "-" -- "$cur") ;;
    replay)
      # The capture, then after -- a command and its arguments.
      if [[ $prev == -- ]]; then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur")
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
  esac
}
complete -F _zelctl zelctl
