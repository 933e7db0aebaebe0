#!/usr/bin/env bash
# The traffic sampler's failure path with the agent as a real service under
# Wine, where reading the server counters always fails with 2140: an attached
# QuorvelRemote.exe shows the error line every 10 seconds, the log has the
# error entries, and no data file is made. Prints one "ok - NAME" /
# "not ok - NAME: reason" line per check, then "N passed, M failed"; exits 0
# only when nothing failed.
# Usage: agent_traffic_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

agent_exe=$build_dir/agent/QuorvelAgent.exe
reader_exe=$build_dir/tools/QuorvelPortReader.exe
remote_exe=$build_dir/remote/QuorvelRemote.exe
service=QuorvelAgent
win_dir='C:\quorvel'
limit_s=60  # bound for every single Wine command
watch_s=25  # how long the console is watched

# shellcheck source=tests/wine/service.sh
source "$here/service.sh"
service_test_work traffic-test

if ! require_programs "$agent_exe" "$reader_exe" "$remote_exe" || ! service_prefix_up; then
  finish
  exit
fi

dir=$WINEPREFIX/drive_c/quorvel
mkdir -p "$dir"
cp "$agent_exe" "$reader_exe" "$dir/"

# 1. Install and start; attach a console reader.
run wine sc create "$service" binpath= "$win_dir\\QuorvelAgent.exe"
check "sc create" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start"
check_state "sc query shows RUNNING after start" RUNNING

wine "$remote_exe" . > "$work/remote.out" 2>&1 < /dev/null &
remote_pid=$!

# 2. The error line, once per 10-second sample.
error_line='Error: NetStatisticsGet=2140'
error_lines() { tr -d '\r' < "$work/remote.out" | grep -cxF -- "$error_line" || true; }
sleep "$watch_s"
count=$(error_lines)
check "console shows '$error_line' at least twice in $watch_s s" \
  "found $count times in: $(one_line "$(tail -c 300 "$work/remote.out")")" [ "$count" -ge 2 ]
# Each ends with a line break: the line after it begins anew.
newline_after() {
  local text
  text=$(tr -d '\r' < "$work/remote.out"; echo x)
  [[ $text == *"$error_line"$'\n'* ]]
}
check "each error line ends with a line break" \
  "$(one_line "$(tail -c 300 "$work/remote.out")")" newline_after

# 3. The log through the request port.
run wine "$win_dir\\QuorvelPortReader.exe" --once
if ((rc != 0)); then
  not_ok "log has 'NetStatisticsGet error = 2140' entries" "port reader exit code $rc: $(one_line "$out")"
else
  logged=$(entry_texts <<< "$out" | grep -cxF 'NetStatisticsGet error = 2140' || true)
  check "log has 'NetStatisticsGet error = 2140' entries" \
    "found $logged in: $(one_line "$(entry_texts <<< "$out")")" [ "$logged" -ge 2 ]
fi

# 4. No data files.
check "no RidiZorivoz.log" "the file is there" [ ! -e "$dir/RidiZorivoz.log" ]
check "no work.log" "the file is there" [ ! -e "$dir/work.log" ]

# 5. Stop and removal.
{ kill -9 "$remote_pid" && wait "$remote_pid"; } 2>/dev/null || true
remote_pid=""
stop_service "net stop"
check_state "sc query shows STOPPED after stop" STOPPED
run wine sc delete "$service"
check "sc delete" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]

finish
