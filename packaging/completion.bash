# bash completion for dazezar-uzazudovorod                     -*- shell-script -*-
# Plain bash: needs nothing from the bash-completion package.

_dazezar_uzazudovorod() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local -a commands=(android ios iosrestore)
  local -a bridge_options=(--device --devicename --project --user --apikey --proxy --adbpath
    --help -v --max-retry-count --max-retry-interval --server-base --pid --debugdevice
    --ready-file --json --ready-timeout)
  COMPREPLY=()

  # The command is the first word that is not an option; before it only the
  # top-level switches may come.
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} != -* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done

  # bash splits "--name=value" at the "=": complete the value after it.
  if [[ $cur == = ]]; then
    cur=""
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  case $command in
    "")
      COMPREPLY=($(compgen -W "${commands[*]} --version --help" -- "$cur"))
      ;;
    android | ios)
      case $prev in
        --adbpath | -adbpath | --ready-file | -ready-file)
          COMPREPLY=($(compgen -f -- "$cur"))
          ;;
        --device | --devicename | --project | --user | --apikey | --proxy | --server-base | \
          --max-retry-count | --max-retry-interval | -device | -devicename | -project | \
          -user | -apikey | -proxy | -server-base | -max-retry-count | -max-retry-interval | \
          --ready-timeout | -ready-timeout | --port | -port)
          # A value of the user's own: nothing to offer.
          ;;
        *)
          local -a own=()
          # --port is android's own.
          [[ $command == android ]] && own=(--port)
          COMPREPLY=($(compgen -W "${bridge_options[*]} ${own[*]}" -- "$cur"))
          ;;
      esac
      ;;
  esac
  # iosrestore takes no options: nothing is offered after it.
}

complete -F _dazezar_uzazudovorod dazezar-uzazudovorod
