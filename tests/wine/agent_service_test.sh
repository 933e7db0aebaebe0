#!/usr/bin/env bash
# The agent as a real service under Wine's service manager, in a fresh prefix:
# install, start, read the log through the request port, stop, the log file
# on disk and the registry settings that shape it, a run outside the service
# manager, removal. Prints one "ok - NAME" / "not ok - NAME: reason" line per
# check, then "N passed, M failed"; exits 0 only when nothing failed.
# Usage: agent_service_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)

agent_exe=$build_dir/agent/QuorvelAgent.exe
reader_exe=$build_dir/tools/QuorvelPortReader.exe
service=QuorvelAgent
settings_key='HKLM\SOFTWARE\Halvarden\Quorvel\agent'
win_dir='C:\quorvel'
limit_s=60  # bound for every single Wine command

# shellcheck source=tests/wine/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# shellcheck source=tests/wine/service.sh
source "$(dirname "${BASH_SOURCE[0]}")/service.sh"

out_file=$(mktemp "${TMPDIR:-/tmp}/quorvel-service-test.XXXXXX")
cleanup() {
  wine_prefix_down
  rm -f -- "$out_file"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! require_programs "$agent_exe" "$reader_exe" || ! service_prefix_up; then
  finish
  exit
fi

dir=$WINEPREFIX/drive_c/quorvel
log1=$dir/QuorvelAgent.1.log
log2=$dir/QuorvelAgent.2.log
mkdir -p "$dir"
cp "$agent_exe" "$reader_exe" "$dir/"

# in_order TEXTS EXPECTED...: each expected text is there exactly once, and in
# the given order. Sets why on failure.
in_order() {
  local texts=$1 previous=0 expected count line_no
  shift
  for expected in "$@"; do
    count=$(grep -cxF -- "$expected" <<< "$texts" || true)
    if ((count != 1)); then
      why="'$expected' found $count times in: $(one_line "$texts")"
      return 1
    fi
    line_no=$(grep -nxF -- "$expected" <<< "$texts" | cut -d: -f1)
    if ((line_no < previous)); then
      why="'$expected' out of order in: $(one_line "$texts")"
      return 1
    fi
    previous=$line_no
  done
}

no_malformed() {
  if grep -q '^MALFORMED: ' <<< "$1"; then
    why=$(grep -m1 '^MALFORMED: ' <<< "$1")
    return 1
  fi
}

set_setting() {  # NAME VALUE
  run wine reg add "$settings_key" /v "$1" /t REG_DWORD /d "$2" /f /reg:32
  if ((rc != 0)); then
    not_ok "setting $1 = $2" "reg add exit code $rc: $(one_line "$out")"
    return 1
  fi
}

read_port() {  # -> sets port_texts from QuorvelPortReader --once; rc as run
  run wine "$win_dir\\QuorvelPortReader.exe" --once
  port_texts=$(entry_texts <<< "$out")
}

start_entries=("Quorvel Agent" "service running" "API open ok")

# 1. Install and start.
run wine sc create "$service" binpath= "$win_dir\\QuorvelAgent.exe"
check "sc create" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start"
check_state "sc query shows RUNNING after start" RUNNING

# 2. The start entries through the request port.
port_texts=""
read_port
if ((rc != 0)); then
  not_ok "port reader shows the start entries" "exit code $rc: $(one_line "$out")"
else
  check "port reader shows the start entries" "" in_order "$port_texts" "${start_entries[@]}"
  check "port reader entries are well formed" "" no_malformed "$port_texts"
fi

# 3. Stop; the log file on disk.
stop_service "net stop"
check_state "sc query shows STOPPED after stop" STOPPED
if [[ ! -f $log1 ]]; then
  not_ok "log file has the five entries" "no QuorvelAgent.1.log"
  not_ok "log file is text with CRLF and begins with an empty line" "no QuorvelAgent.1.log"
else
  texts=$(entry_texts < "$log1")
  # The last two may come in either order, each after the first three.
  if in_order "$texts" "${start_entries[@]}" "service stop pending" &&
    in_order "$texts" "${start_entries[@]}" "service stop"; then
    ok "log file has the five entries"
  else
    not_ok "log file has the five entries" "$why"
  fi
  check "log file entries are well formed" "" no_malformed "$texts"
  crlf_problem=""
  if [[ $(head -c2 "$log1" | od -An -tx1 | tr -d ' \n') != 0d0a ]]; then
    crlf_problem="does not begin with CR LF: $(head -c20 "$log1" | od -An -c | tr -s ' \n' ' ')"
  fi
  if [[ -z $crlf_problem ]]; then
    lf_count=$(tr -cd '\n' < "$log1" | wc -c)
    crlf_count=$(grep -c $'\r$' "$log1" || true)
    if ((lf_count < 3)); then
      crlf_problem="only $lf_count line breaks"
    elif ((crlf_count != lf_count)); then
      crlf_problem="$crlf_count of $lf_count line breaks are CR LF"
    elif grep -q $'\r\r' "$log1"; then
      crlf_problem="doubled CR"
    fi
  fi
  check "log file is text with CRLF and begins with an empty line" "$crlf_problem" [ -z "$crlf_problem" ]
fi

# 4. log_yes 0: no file, the port still has the entries.
rm -f -- "$log1" "$log2"
if set_setting log_yes 0; then
  start_service "log_yes 0: net start"
  read_port
  if ((rc != 0)); then
    not_ok "log_yes 0: port reader shows the start entries" "exit code $rc: $(one_line "$out")"
  else
    check "log_yes 0: port reader shows the start entries" "" \
      in_order "$port_texts" "${start_entries[@]}"
  fi
  stop_service "log_yes 0: net stop"
  files=$(shopt -s nullglob && cd "$dir" && echo *.log)
  check "log_yes 0: no log file" "found $files" [ -z "$files" ]
fi

# 5. log_size_limit 60 is raised to the floor of 4096: the start and stop
# entries all stay in the first file.
rm -f -- "$log1" "$log2"
if set_setting log_yes 1 && set_setting log_size_limit 60; then
  start_service "log_size_limit 60: net start"
  stop_service "log_size_limit 60: net stop"
  first_entries=0
  [[ -f $log1 ]] && first_entries=$(grep -cE 'Quorvel Agent|service stop( pending)?'$'\r''?$' "$log1")
  check "log_size_limit 60: start and stop entries in the first file" \
    "$first_entries of 3 found" [ "$first_entries" -ge 3 ]
  second_size=0
  [[ -f $log2 ]] && second_size=$(wc -c < "$log2")
  check "log_size_limit 60: the second file unused" "it has $second_size bytes" [ "$second_size" -eq 0 ]
fi

# 6. Outside the service manager: exits 0 and starts no service routine.
set_setting log_size_limit 500000 || true
rm -f -- "$log1" "$log2"
run wine "$win_dir\\QuorvelAgent.exe"
direct_out=$out
if ((rc == 124)); then
  not_ok "run outside the service manager exits 0" "still running after $limit_s s"
  run wine taskkill /F /IM QuorvelAgent.exe
else
  check "run outside the service manager exits 0" "exit code $rc: $(one_line "$direct_out")" [ "$rc" -eq 0 ]
fi
started=""
for f in "$log1" "$log2"; do
  [[ -f $f ]] && started+=$(entry_texts < "$f" | grep -xF "Quorvel Agent" || true)
done
check "run outside the service manager starts no service routine" \
  "the log has a 'Quorvel Agent' entry" [ -z "$started" ]

# The port is closed now: the reader says so.
run wine "$win_dir\\QuorvelPortReader.exe" --once
refused_with_message() { [[ $rc -eq 1 && -n $out ]]; }
check "port reader exits 1 with a message when no agent runs" \
  "exit code $rc, output '$(one_line "$out")'" refused_with_message

# 7. Removal.
run wine sc delete "$service"
check "sc delete" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
run wine sc query "$service"
check "sc query fails after delete" "exit code 0: $(one_line "$out")" [ "$rc" -ne 0 ]

finish
