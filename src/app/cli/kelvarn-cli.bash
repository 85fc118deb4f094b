# bash completion for kelvarn-cli
_kelvarn_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'find probe batch watch --help --version' -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]}
  case $prev in
    --radius | --jobs) return ;;
    --centroid)
      mapfile -t COMPREPLY < <(compgen -W 'first100 all' -- "$cur")
      return
      ;;
    --report | --html | --json)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    local options='--radius --centroid'
    [[ $command == batch ]] && options+=' --report --html --json --jobs --keep-going'
    [[ $command == watch ]] && options+=' --report --html --json --jobs --existing'
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $command == batch || $command == watch ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _kelvarn_cli kelvarn-cli
