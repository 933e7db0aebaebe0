#!/usr/bin/env bash
# The agent's bytes per user and client as a real service under Wine: the
# iphlpapi double serves the SMB connections and their byte counts, the
# netapi32 double the counters and the sessions, from script files this test
# rewrites between samples; the day's record of users.log is read back
# through GetPrivateProfileStringA after each step. Prints one "ok - NAME" /
# "not ok - NAME: reason" line per check, then "N passed, M failed"; exits 0
# only when nothing failed.
# Usage: agent_users_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

agent_exe=$build_dir/agent/QuorvelAgent.exe
netapi32_dll=$build_dir/tests/wine/netapi32.dll
iphlpapi_dll=$build_dir/tests/wine/iphlpapi.dll
profile_exe=$build_dir/tests/wine/profile_value.exe
service=QuorvelAgent
win_dir='C:\quorvel'
limit_s=60   # bound for every single Wine command
sample_s=30  # bound for waiting on one sample (they come every 10 s)

# shellcheck source=tests/wine/service.sh
source "$here/service.sh"
service_test_work users-test
trap service_test_cleanup EXIT

# The day must not change while the test runs.
export TZ=UTC0
if (($(date -u +%s) % 86400 > 86400 - 300)); then
  echo "# less than 5 minutes to midnight UTC: waiting for the new day"
  sleep $((86400 - $(date -u +%s) % 86400 + 5))
fi

if ! require_programs "$agent_exe" "$netapi32_dll" "$iphlpapi_dll" "$profile_exe" ||
  ! service_prefix_up; then
  finish
  exit
fi

dir=$WINEPREFIX/drive_c/quorvel
mkdir -p "$dir"
cp "$agent_exe" "$netapi32_dll" "$iphlpapi_dll" "$profile_exe" "$dir/"

# serve CONNECTIONS SESSIONS: what the doubles give from now on. Renamed into
# place: never half a file.
serve() {
  local t=$'\t'
  printf '%s\n' "$1" > "$work/connections.new"
  printf 'status%s0\nsent%s0\nreceived%s0\n%s\n' "$t" "$t" "$t" "$2" > "$work/sessions.new"
  mv -f "$work/connections.new" "$dir/iphlpapi_double.txt"
  mv -f "$work/sessions.new" "$dir/netapi32_double.txt"
}
t=$'\t'
juergen="session${t}0${t}Jürgen${t}\\\\10.0.0.5${t}600"
zoe="session${t}0${t}Zoë${t}\\\\10.0.0.6${t}300"

# until_true SECONDS COMMAND...: retries the command every 0.5 s for that long.
until_true() {
  local deadline=$((SECONDS + $1))
  until "${@:2}"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

profile_value() {  # FILE SECTION KEY: sets out to the value, rc as run
  run wine "$win_dir\\profile_value.exe" "$win_dir\\$1" "$2" "$3"
  out=$(tr -d '\r' <<< "$out")
}
day_key=$(date +'%Y-%m-%d')
record_is() {
  profile_value users.log days "$day_key"
  [[ $rc -eq 0 && $out == "$1" ]]
}
# step NAME RECORD: the day's record comes to be RECORD within a few samples.
step() {
  local deadline=$((SECONDS + sample_s))
  until record_is "$2"; do
    if ((SECONDS >= deadline)); then
      not_ok "$1" "users.log has '$(one_line "$out")', wanted '$2'"
      return
    fi
    sleep 1
  done
  ok "$1"
}

# 1. Two clients with a session each, at their first sight: nothing counted.
serve "tcp4 10.0.0.1 445 10.0.0.5 50001 1000 100
tcp4 10.0.0.1 445 10.0.0.6 50002 2000 200" "$juergen
$zoe"
for dll in netapi32 iphlpapi; do
  run wine reg add 'HKCU\Software\Wine\AppDefaults\QuorvelAgent.exe\DllOverrides' \
    /v "$dll" /d native /f
  check "$dll override set" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
done
run wine sc create "$service" binpath= "$win_dir\\QuorvelAgent.exe"
check "sc create" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start"
switched_on() { grep -c '10.0.0.[56]' "$dir/iphlpapi_double.log" 2> /dev/null | grep -qx 2; }
if until_true "$sample_s" switched_on; then
  ok "the agent switched both connections' statistics on"
else
  not_ok "the agent switched both connections' statistics on" \
    "log: $(one_line "$(cat "$dir/iphlpapi_double.log" 2>&1)")"
fi

# 2. Bytes move on both; each user and each client gets its own.
serve "tcp4 10.0.0.1 445 10.0.0.5 50001 5001000 300100
tcp4 10.0.0.1 445 10.0.0.6 50002 1002000 40200" "$juergen
$zoe"
step "each user's and client's bytes are the day's" \
  "J%C3%BCrgen,5000000,300000 Zo%C3%AB,1000000,40000|10.0.0.5,5000000,300000 10.0.0.6,1000000,40000"

# 3. Zoë's session ends between samples, her connection with it; an
# unattributed connection from a third client moves bytes, and Jürgen more.
serve "tcp4 10.0.0.1 445 10.0.0.5 50001 5002000 300100
tcp4 10.0.0.1 445 10.0.0.7 50003 500 500" "$juergen"
step "a new connection with no session is its client's and no user's" \
  "J%C3%BCrgen,5001000,300000 Zo%C3%AB,1000000,40000|10.0.0.5,5001000,300000 10.0.0.6,1000000,40000"
serve "tcp4 10.0.0.1 445 10.0.0.5 50001 5002000 300100
tcp4 10.0.0.1 445 10.0.0.7 50003 3500 1500" "$juergen"
step "its bytes after it was first seen go to (unattributed)" \
  "J%C3%BCrgen,5001000,300000 Zo%C3%AB,1000000,40000 (unattributed),3000,1000|10.0.0.5,5001000,300000 10.0.0.6,1000000,40000 10.0.0.7,3000,1000"

# 4. An idle sample writes nothing: the record and the file stay as they are.
before=$(stat -c '%Y %s' "$dir/users.log")
reads() { grep -c '^NetStatisticsGet' "$dir/netapi32_double.log" 2> /dev/null || true; }
reads_then=$(reads)
two_more() { (($(reads) >= reads_then + 2)); }
until_true "$sample_s" two_more || true
check "an idle sample leaves users.log alone" "it changed" \
  [ "$(stat -c '%Y %s' "$dir/users.log")" == "$before" ]

stop_service "net stop"
refusals=$(grep -hE 'unsupported|refused|script error' "$dir"/*.log 2> /dev/null || true)
check "no call was refused" "$(one_line "$refusals")" [ -z "$refusals" ]
run wine sc delete "$service"
check "sc delete" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]

finish
