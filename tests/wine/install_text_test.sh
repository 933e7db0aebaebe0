#!/usr/bin/env bash
# The Windows zip unpacked into a fresh Wine prefix and installed by
# following its INSTALL.txt literally: the indented commands of each numbered
# step run as they stand, from the unpacked folder, each step as one batch
# file that stops at the first failing command. Between the steps the service,
# the registry, the files and the report are checked.
# Usage: install_text_test.sh ZIP
set -euo pipefail

zip=${1:?usage: $0 ZIP}
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

service=QuorvelAgent
limit_s=60  # bound for every single Wine command

# shellcheck source=tests/wine/service.sh
source "$here/service.sh"
service_test_work install-text

if ! require_programs "$zip" || ! service_prefix_up; then
  finish
  exit
fi

# Unpacked where a user would, on the prefix's own drive.
downloads=$WINEPREFIX/drive_c/users/Public/Downloads
mkdir -p "$downloads"
(cd "$downloads" && cmake -E tar xf "$zip")
unpacked=$(find "$downloads" -mindepth 1 -maxdepth 1 -type d -name 'quorvel-*' | head -1)
text=$unpacked/INSTALL.txt
check "zip holds the programs and INSTALL.txt" "found: $(ls "$unpacked" | tr '\n' ' ')" \
  test -f "$text" -a -f "$unpacked/QuorvelAgent.exe" -a -f "$unpacked/QuorvelRemote.exe"
check "INSTALL.txt has CRLF line ends" "" grep -q $'\r$' "$text"

# The commands of step N: the lines indented by four spaces after "N. Title".
step_commands() {
  tr -d '\r' < "$text" | awk -v step="$1" '
    /^[0-9]+\. / { inside = ($1 == step ".") ; next }
    inside && /^    [^ ]/ { sub(/^    /, ""); print }'
}

# step_batch N: writes the step's commands as a batch file in the unpacked
# folder, each followed by a stop on failure; prints its name.
step_batch() {
  local name="step$1.bat" command
  {
    echo "@echo off"
    while IFS= read -r command; do
      printf '%s\r\nif errorlevel 1 exit /b 1\r\n' "$command"
    done < <(step_commands "$1")
  } > "$unpacked/$name"
  echo "$name"
}

# run_step N NAME: runs the step's batch from the unpacked folder.
run_step() {
  local batch
  batch=$(step_batch "$1")
  if [[ -z $(step_commands "$1") ]]; then
    not_ok "$2" "INSTALL.txt has no commands for step $1"
    return
  fi
  (cd "$unpacked" && run wine cmd /c "$batch")
  check "$2" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
}

program_dir="$WINEPREFIX/drive_c/Program Files/Quorvel"

run_step 1 "step 1, install: the commands succeed"
check "programs copied to %ProgramFiles%\\Quorvel" "" \
  test -f "$program_dir/QuorvelAgent.exe" -a -f "$program_dir/QuorvelRemote.exe"
check_state "service registered, stopped" STOPPED

run_step 2 "step 2, settings: the commands succeed"
run wine reg query 'HKLM\SOFTWARE\Halvarden\Quorvel\agent' /reg:32
check "settings in the registry" "$(one_line "$out")" grep -q 'log_size_limit.*0x7a120' "$out_file"

run_step 3 "step 3, start: the commands succeed"
check_state "service running" RUNNING

# Step 4 runs until Ctrl-C: its batch goes to the background and is ended.
batch=$(step_batch 4)
(cd "$unpacked" && exec wine cmd /c "$batch") > "$work/remote.out" 2>&1 < /dev/null &
remote_pid=$!
report_seen() {
  local _
  for _ in $(seq 200); do
    tr -d '\r' < "$work/remote.out" | grep -q 'Error: NetStatisticsGet=' && return 0
    sleep 0.1
  done
  why="reader printed: $(one_line "$(tail -c 300 "$work/remote.out")")"
  return 1
}
check "step 4, watch: the reader shows the agent's report" "" report_seen
kill -9 "$remote_pid" 2>/dev/null || true
wait "$remote_pid" 2>/dev/null || true
remote_pid=""
run wine taskkill /F /IM QuorvelRemote.exe  # the Ctrl-C of the text

run_step 5 "step 5, activity log: the commands succeed"
check "the log through the request port" "$(one_line "$out")" grep -q 'service running' "$out_file"

run_step 6 "step 6, stop: the commands succeed"
check_state "service stopped" STOPPED
check "activity log beside the program, ending with the stop" \
  "$(one_line "$(tail -c 200 "$program_dir/QuorvelAgent.1.log" 2>&1)")" \
  bash -c "tr -d '\\r' < '$program_dir/QuorvelAgent.1.log' | grep -q 'service stop\$'"

run_step 7 "step 7, remove: the commands succeed"
run wine sc query "$service"
check "service gone" "sc query: $(one_line "$out")" [ "$rc" -ne 0 ]
check "activity log kept" "" test -f "$program_dir/QuorvelAgent.1.log"

finish
