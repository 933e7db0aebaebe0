#!/usr/bin/env bash
# The agent's whole traffic path as a real service under Wine, with the
# netapi32 double beside it serving the counters, sessions and open files
# from a script file that this test rewrites between samples: the console
# lines seen by QuorvelRemote.exe (10-second lines with users, the full
# report with non-ASCII open files in the ANSI code page), the hour and day
# files read back through GetPrivateProfileStringA, a failing counter read,
# and a counter fall carried over. Prints one "ok - NAME" / "not ok - NAME:
# reason" line per check, then "N passed, M failed"; exits 0 only when
# nothing failed.
# Usage: agent_netapi_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

agent_exe=$build_dir/agent/QuorvelAgent.exe
reader_exe=$build_dir/tools/QuorvelPortReader.exe
remote_exe=$build_dir/remote/QuorvelRemote.exe
double_dll=$build_dir/tests/wine/netapi32.dll
profile_exe=$build_dir/tests/wine/profile_value.exe
service=QuorvelAgent
win_dir='C:\quorvel'
limit_s=60   # bound for every single Wine command
sample_s=30  # bound for waiting on one sample (they come every 10 s)

# shellcheck source=tests/wine/service.sh
source "$here/service.sh"
service_test_work netapi-test
remote2_pid=""
trap 'if [[ -n $remote2_pid ]]; then kill -9 "$remote2_pid" 2>/dev/null || true; fi
  service_test_cleanup' EXIT

# The hour and day keys must not change while the test runs: of three zones
# whose hours begin at 0, 15 and 30 minutes past the UTC hour, take the one
# whose next hour is furthest off (at least 30 minutes). Exported before the prefix starts, so
# the service manager and the agent it starts keep it.
pick_zone() {
  local zone offset_s best="" best_left=0 now_s left
  now_s=$(date -u +%s)
  for zone in UTC0:0 QST-5:30:1800 QST-5:45:2700; do
    offset_s=${zone##*:}
    left=$((3600 - (now_s + offset_s) % 3600))
    if ((left > best_left)); then
      best_left=$left
      best=${zone%:*}
    fi
  done
  export TZ=$best
}
pick_zone

if ! require_programs "$agent_exe" "$reader_exe" "$remote_exe" "$double_dll" "$profile_exe" ||
  ! service_prefix_up; then
  finish
  exit
fi

dir=$WINEPREFIX/drive_c/quorvel
script_file=$dir/netapi32_double.txt
call_log=$dir/netapi32_double.log
mkdir -p "$dir"
cp "$agent_exe" "$reader_exe" "$double_dll" "$profile_exe" "$dir/"

acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2> /dev/null |
  tr -d '\r' | sed -nE 's/.*ACP +REG_SZ +([0-9]+).*/\1/p')
acp=${acp:-1252}

# write_script STATUS SENT RECEIVED [MORE]: what the double serves from now
# on. The sessions and open files stay: two users active within 2 seconds,
# one with no name, one idle too long; three files and a pipe. MORE adds that
# many active sessions.
write_script() {
  local t=$'\t' i
  cat > "$work/script.new" << EOF
# Rewritten by agent_netapi_test.sh between samples.
status${t}$1
sent${t}$2
received${t}$3
session${t}0${t}Jürgen${t}WS-JUERGEN
session${t}2${t}Zoë${t}WS-ZOE
session${t}0${t}${t}WS-ANON
session${t}60${t}Idle Ida${t}WS-IDA
file${t}Jürgen${t}C:\\Daten\\Bericht März.docx
file${t}Zoë${t}\\PIPE\\srvsvc
file${t}Zoë${t}D:\\Ablage\\Straße\\Übersicht.xlsx
file${t}backup${t}C:\\data\\pipe\\not-a-pipe.txt
EOF
  for ((i = 0; i < ${4:-0}; i++)); do echo "session${t}0${t}u$i${t}"; done >> "$work/script.new"
  mv -f "$work/script.new" "$script_file"  # a rename: the DLL never sees half a file
}

# until_true SECONDS COMMAND...: retries the command every 0.2 s for that long.
until_true() {
  local deadline=$((SECONDS + $1))
  until "${@:2}"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# check_eventually NAME SECONDS DESCRIBE CONDITION...: the condition comes
# true within that time; else DESCRIBE's output, taken then, is the reason.
check_eventually() {
  if until_true "$2" "${@:4}"; then ok "$1"; else not_ok "$1" "$($3)"; fi
}

# A console's output as UTF-8 lines, without CRs and empty lines.
console_text() {
  { tr -d '\r' < "$1"; } 2> /dev/null | iconv -f "CP$acp" -t UTF-8 2>&1 | grep -v '^$' || true
}
has_console_line() { console_text "$1" | grep -qxF -- "$2"; }
first_console_end() { echo "got: $(one_line "$(console_text "$work/remote1.out" | tail -3)")"; }

# sampled SENT RECEIVED: the agent has read these counters.
sampled() {
  grep -qxF "NetStatisticsGet sent $1 received $2 -> 0 +buffer" "$call_log" 2> /dev/null
}

# step NAME SENT RECEIVED CONSOLE_LINE [MORE]: serves the counters (and MORE
# sessions), waits for the sample that reads them and for the line it brings
# to the first console.
step() {
  write_script 0 "$2" "$3" "${5:-0}"
  if ! until_true "$sample_s" sampled "$2" "$3"; then
    not_ok "$1: sampled" "no call read them: $(one_line "$(tail -3 "$call_log")")"
    return
  fi
  check_eventually "$1: console shows '$4'" 5 first_console_end \
    has_console_line "$work/remote1.out" "$4"
}

period_line() {  # LABEL CURRENT: a period line whose other four columns are 0
  printf '%s%12s%13s%13s%13s%13s' "$1" "$2" 0M 0M 0M 0M
}
report_lines() {  # CURRENT: the full report, every period's current column CURRENT
  printf '%s\n' ' Jürgen C:\Daten\Bericht März.docx' ' Zoë D:\Ablage\Straße\Übersicht.xlsx' \
    ' backup C:\data\pipe\not-a-pipe.txt' \
    'Disk traffic over network                          Quorvel 1.0.1' \
    'DISK->NET--(current)---------(-1)---------(-2)---------(-3)---------(-4)'
  period_line "month : " "$1"
  echo
  period_line "week  : " "$1"
  echo
  period_line "day   : " "$1"
  echo
  period_line "hour  : " "$1"
  echo
}

# same_lines GOT WANTED: sets why to the first difference.
same_lines() {
  local difference
  difference=$(diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | grep '^[<>]' | head -4) || true
  [[ -z $difference ]] && return
  why="first differences (< got, > wanted): $(one_line "$difference")"
  return 1
}

profile_value() {  # FILE SECTION KEY: sets out to the value, rc as run
  run wine "$win_dir\\profile_value.exe" "$win_dir\\$1" "$2" "$3"
  out=$(tr -d '\r' <<< "$out")
}
hour_key=$(date +'%Y-%m-%d %H')
day_key=$(date +'%Y-%m-%d')
hour=$((10#$(date +%H)))
read_as() { [[ $rc -eq 0 && $out == "$1" ]]; }
check_hour_file() {  # NAME WANTED: the running hour's record in work.log
  profile_value work.log RidiZorivoz_hour "$hour_key"
  check "$1" "exit code $rc: $(one_line "$out")" read_as "$2"
}
check_day_file() {  # NAME SENT RECEIVED: today's record in RidiZorivoz.log
  local wanted="" h
  for ((h = 0; h < hour; h++)); do wanted+="0 0 "; done
  wanted+="$2 $3  __"
  profile_value RidiZorivoz.log RidiZorivoz_day "$day_key"
  check "$1" "exit code $rc: $(one_line "$out"), wanted '$wanted'" read_as "$wanted"
}

echo "# time zone $TZ, hour key '$hour_key', ANSI code page $acp"

# 1. The Server service is down at first: every read fails with 2114. The
# registry, not the environment, reaches a program that services.exe starts.
write_script 2114 0 0
run wine reg add 'HKCU\Software\Wine\AppDefaults\QuorvelAgent.exe\DllOverrides' \
  /v netapi32 /d native /f
check "netapi32 override set" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
run wine sc create "$service" binpath= "$win_dir\\QuorvelAgent.exe"
check "sc create" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start"

loaded() { grep -qiF "loaded into $win_dir\\QuorvelAgent.exe" "$call_log" 2> /dev/null; }
if until_true 10 loaded; then
  ok "the agent loaded the double"
else
  not_ok "the agent loaded the double" "call log: $(one_line "$(head -3 "$call_log" 2>&1)")"
  stop_service "net stop"
  finish
  exit
fi

wine "$remote_exe" . > "$work/remote1.out" 2>&1 < /dev/null &
remote_pid=$!
error_line='Error: NetStatisticsGet=2114 ..The Server service is not started'
check_eventually "console shows '$error_line'" "$sample_s" first_console_end \
  has_console_line "$work/remote1.out" "$error_line"

# 2. The first good read: the full report that was due waits for it; the 10-
# second line is left out. 4,294,000,000 is just below 2^32: the next step
# crosses into the high half.
step "first read" 4294000000 10000 "$(period_line "hour  : " 0M)"
check_hour_file "work.log starts the hour at zero" "0 0"

# 3. Traffic: the difference, and the users active within the widening idle
# limit (nameless and long-idle sessions left out).
step "1,234,567 sent" 4295234567 11000 "10sec :   1,234,567 Jürgen Zoë"
step "987,654,321 sent" 5282888888 11000 "10sec : 987,654,321 Jürgen Zoë"
check_hour_file "work.log holds the hour's totals" "988888888 1000"

# 4. The server restarted: its counters fall. The hour keeps its totals, the
# line shows no traffic, and counting goes on from the new base.
step "counter fall" 50000 500 "10sec :           0"
check_hour_file "work.log keeps the hour's totals over the fall" "988888888 1000"
step "after the fall" 2050000 1500 "10sec :   2,000,000 Jürgen Zoë"
check_hour_file "work.log counts on from the new base" "990888888 2000"
check_day_file "RidiZorivoz.log holds the hour's slot" 990888888 2000

# 5. More sessions than the agent's 100,000-byte enumeration takes: the call
# says more data is waiting, and the agent leaves the list out.
step "3000 sessions" 2051000 1500 "10sec :       1,000" 3000
console_text "$work/remote1.out" > "$work/remote1.txt"
more_data() { grep -qE '^NetSessionEnum from 0 read [0-9]+ of 3004 \+buffer -> 234$' "$call_log"; }
check "the session enumeration stopped at 100,000 bytes" \
  "$(one_line "$(grep '^NetSessionEnum' "$call_log" | tail -1)")" more_data

# The first console's whole output, in order: the failures, then one line per
# sample, the report on the first good one.
wanted=$(
  report_lines 0M
  printf '%s\n' "10sec :   1,234,567 Jürgen Zoë" "10sec : 987,654,321 Jürgen Zoë" \
    "10sec :           0" "10sec :   2,000,000 Jürgen Zoë" "10sec :       1,000"
)
got=$(grep -vxF -- "$error_line" "$work/remote1.txt" || true)
errors_first() { [[ $(head -1 "$work/remote1.txt") == "$error_line" ]]; }
check "first console begins with the failures" "$(one_line "$(head -2 "$work/remote1.txt")")" \
  errors_first
check "first console shows the report, then each sample's line" "" same_lines "$got" "$wanted"
check "the pipe entry is left out" "it is there" \
  test -z "$(grep -F 'srvsvc' "$work/remote1.txt" || true)"

# 6. A fresh console gets the report at once: the period totals carried over.
{ kill -9 "$remote_pid" && wait "$remote_pid"; } 2> /dev/null || true
remote_pid=""
# The agent may not have seen the first console go yet: retry while busy.
attach_second() {
  [[ -n $remote2_pid ]] && kill -0 "$remote2_pid" 2> /dev/null && return
  wine "$remote_exe" . > "$work/remote2.out" 2>&1 < /dev/null &
  remote2_pid=$!
  sleep 2
  kill -0 "$remote2_pid" 2> /dev/null
}
second_console() { echo "got: $(one_line "$(cat "$work/remote2.out" 2>&1)")"; }
check_eventually "second console attaches" "$sample_s" second_console attach_second
report_done() { has_console_line "$work/remote2.out" "$(period_line "hour  : " 990M)"; }
until_true "$sample_s" report_done || true
wanted=$(
  echo "10sec :           0"
  report_lines 990M
)
check "second console gets the report with the carried totals" "" \
  same_lines "$(console_text "$work/remote2.out" | head -10)" "$wanted"
{ kill -9 "$remote2_pid" && wait "$remote2_pid"; } 2> /dev/null || true
remote2_pid=""

# 7. The log through the request port.
run wine "$win_dir\\QuorvelPortReader.exe" --once
texts=$(entry_texts <<< "$out")
logged() { grep -qxF -- "$1" <<< "$texts"; }
check "log has 'NetStatisticsGet error = 2114'" "exit code $rc: $(one_line "$texts")" \
  logged "NetStatisticsGet error = 2114"
check "log has 'server counters went back'" "exit code $rc: $(one_line "$texts")" \
  logged "server counters went back"

# 8. Stop; every buffer handed out came back, and no call was refused.
stop_service "net stop"
handed=$(grep -c ' +buffer' "$call_log" || true)
freed=$(grep -cxF 'NetApiBufferFree -buffer' "$call_log" || true)
check "every buffer was freed" "$handed handed out, $freed freed" [ "$handed" -eq "$freed" ]
enumerated() {
  grep -q "^NetSessionEnum .* +buffer" "$call_log" && grep -q "^NetFileEnum .* +buffer" "$call_log"
}
check "sessions and open files were enumerated" "$(one_line "$(tail -5 "$call_log")")" enumerated
refusals=$(grep -E 'unsupported|refused|script error' "$call_log" || true)
check "no call was refused" "$(one_line "$refusals")" [ -z "$refusals" ]
run wine sc delete "$service"
check "sc delete" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]

finish
