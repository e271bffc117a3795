#compdef dazezar-uzazudovorod
# zsh completion for dazezar-uzazudovorod.

_dazezar-uzazudovorod() {
  local curcontext=$curcontext state line
  local -a commands bridge_options
  commands=(
    'android:make a remote Android device appear to the local ADB server'
    'ios:make a remote iOS device appear on the local usbmux socket'
    'iosrestore:put the system usbmux socket back after an ios run'
  )
  bridge_options=(
    '--device=[id of the remote device]:device id: '
    '--devicename=[name of the remote device, instead of the id]:device name: '
    '--project=[project that limits the device lookup]:project id: '
    '--user=[user name (e-mail) of the account]:user name: '
    '--apikey=[API key of the account]:API key: '
    '--proxy=[proxy URL for the API and the tunnel]:proxy URL: '
    '--adbpath=[path of the adb executable]:adb executable:_files'
    '(- *)--help[show the help text of the command]'
    '-v[verbose: add the debug log lines]'
    '--max-retry-count=[failed reconnect attempts allowed in a row (-1: no limit)]:count: '
    '--max-retry-interval=[longest wait between reconnect attempts]:duration (e.g. 30s): '
    '--server-base=[base URL of the service API]:URL: '
    '--pid[write the process id to dazezar-uzazudovorod.pid]'
    '--debugdevice[take the credentials from the device files]'
    '--ready-file=[file that holds the device name while it is usable]:ready file:_files'
    '--json[write the run'"'"'s events as JSON lines to standard output]'
    '--ready-timeout=[give up when the device is not ready this long after the start]:duration (e.g. 2m): '
  )

  _arguments -C \
    '(- *)--version[print the version and exit]' \
    '(- *)--help[show the main help text]' \
    '1:command:->command' \
    '*::argument:->argument'

  case $state in
    command)
      _describe -t commands command commands
      ;;
    argument)
      case $line[1] in
        android) _arguments $bridge_options '--port=[local port the ADB server connects to]:port: ' ;;
        ios) _arguments $bridge_options ;;
        iosrestore) _message 'no arguments' ;;
      esac
      ;;
  esac
}

_dazezar-uzazudovorod "$@"
