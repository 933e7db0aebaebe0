# shellcheck shell=bash disable=SC2154
# Helpers for the Wine scripts that run the agent as a service. Set
# limit_s (bound for each Wine command) and service (the service name), and
# out_file (a scratch file) or call service_test_work; source checks.sh first.
#
# Output of Wine commands goes through out_file: a command substitution would
# wait for the end of the pipe, which the Wine system processes it starts
# (services.exe...) keep open as long as the persistent wineserver lives.

# run COMMAND...: runs it bounded; sets out (stdout and stderr) and rc.
out=""
rc=0
run() {
  rc=0
  timeout "$limit_s" "$@" > "$out_file" 2>&1 < /dev/null || rc=$?
  out=$(< "$out_file")
}

# Texts of the entries in a log (file or reader output), one a line, in order.
# A line that is not "YYYY-MM-DD HH:MM:SS <ms right-aligned in 4> text" comes
# out as "MALFORMED: line"; empty lines (the break before an entry) are skipped.
entry_texts() {
  local line stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ( *[0-9]+) (.*)$'
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%$'\r'}
    [[ -z $line ]] && continue
    if [[ $line =~ $stamp ]] && ((${#BASH_REMATCH[1]} >= 4)); then
      printf '%s\n' "${BASH_REMATCH[2]}"
    else
      printf 'MALFORMED: %s\n' "$line"
    fi
  done
}

service_state() {  # -> state word from sc query (RUNNING, STOPPED...), or nothing
  run wine sc query "$service"
  tr -d '\r' <<< "$out" | sed -nE 's/^ *STATE *: *[0-9]+ +([A-Z_]+).*/\1/p' | head -1
}

check_state() {  # NAME WANTED
  local state
  state=$(service_state)
  check "$1" "sc query shows '${state:-nothing}'" [ "$state" = "$2" ]
}

start_service() {  # NAME
  run wine net start "$service"
  check "$1" "net start exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
}

# Stops the service; if it does not stop cleanly, ends its process so that the
# following checks start from a stopped agent.
stop_service() {  # NAME
  run wine net stop "$service"
  local stop_rc=$rc stop_out=$out
  check "$1" "net stop exit code $stop_rc: $(one_line "$stop_out")" [ "$stop_rc" -eq 0 ]
  if ((stop_rc != 0)); then
    run wine taskkill /F /IM QuorvelAgent.exe
    echo "# ended the agent process after the failed stop: $(one_line "$out")"
  fi
}

# service_test_work NAME: a scratch directory `work` holding `out_file`,
# removed on exit together with the prefix and the reader in `remote_pid`.
remote_pid=""
service_test_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-$1.XXXXXX")
  out_file=$work/out
  trap service_test_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
service_test_cleanup() {
  if [[ -n $remote_pid ]]; then kill -9 "$remote_pid" 2>/dev/null || true; fi
  wine_prefix_down
  rm -rf -- "$work"
}
