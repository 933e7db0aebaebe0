#!/usr/bin/env bash
# The Windows backend's bytes per user and client under Wine, sample by
# sample: peer_traffic.exe takes them once for every line it reads, with the
# iphlpapi double serving the SMB connections and their byte counts, and the
# netapi32 double the sessions, from script files this test rewrites between
# takes. Prints one "ok - NAME" / "not ok - NAME: reason" line per check, then
# "N passed, M failed"; exits 0 only when nothing failed.
# Usage: peer_traffic_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

program_exe=$build_dir/tests/wine/peer_traffic.exe
iphlpapi_dll=$build_dir/tests/wine/iphlpapi.dll
netapi32_dll=$build_dir/tests/wine/netapi32.dll
limit_s=60  # bound for one take

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-peer-test.XXXXXX")
peer_pid=""
cleanup() {
  if [[ -n $peer_pid ]]; then kill -9 "$peer_pid" 2> /dev/null || true; fi
  wine_prefix_down
  rm -rf -- "$work"
}
trap cleanup EXIT

if ! require_programs "$program_exe" "$iphlpapi_dll" "$netapi32_dll" || ! checked_prefix_up; then
  finish
  exit
fi
cp "$program_exe" "$iphlpapi_dll" "$netapi32_dll" "$work/"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;iphlpapi,netapi32=n"

# serve CONNECTIONS SESSIONS: what the doubles give from now on, each a
# multi-line text in its script's form. Renamed into place: never half a file.
serve() {
  printf '%s\n' "$1" > "$work/connections.new"
  printf '%s\n' "$2" > "$work/sessions.new"
  mv -f "$work/connections.new" "$work/iphlpapi_double.txt"
  mv -f "$work/sessions.new" "$work/netapi32_double.txt"
}
serve "" ""

coproc PEER { exec wine "$work/peer_traffic.exe" 2> "$work/peer_traffic.err"; }
# Kept: bash unsets PEER_PID and PEER when the program ends.
# shellcheck disable=SC2153
peer_pid=$PEER_PID peer_in=${PEER[1]}

# take: one take's lines, without CRs, in got; fails when the program is silent.
got=""
take() {
  local line
  got=""
  echo >&"${PEER[1]}"
  while IFS= read -r -t "$limit_s" line <&"${PEER[0]}"; do
    line=${line%$'\r'}
    [[ $line == . ]] && return 0
    got+=$line$'\n'
  done
  return 1
}

# step NAME CONNECTIONS SESSIONS WANTED: serves them, takes once and checks
# the rows (tab-separated lines, sorted; empty for none).
step() {
  serve "$2" "$3"
  if ! take; then
    not_ok "$1" "no answer: $(one_line "$(cat "$work/peer_traffic.err")")"
    return
  fi
  local wanted=$4
  [[ -n $wanted ]] && wanted+=$'\n'
  check "$1" "got '$(one_line "${got//$'\t'/ }")', wanted '$(one_line "${wanted//$'\t'/ }")'" \
    [ "$got" == "$wanted" ]
}

t=$'\t'
server4="tcp4 10.0.0.100 445"
server6="tcp6 fd00::100 445"
listening="tcp4 0.0.0.0 445 0.0.0.0 0 0 0 2"
web="tcp4 10.0.0.100 80 10.0.0.9 1234"
alice="session${t}0${t}alice${t}\\\\10.0.0.1${t}600"
bob="session${t}0${t}bob${t}10.0.0.2${t}600"
frank="session${t}0${t}frank${t}fd00::5${t}60"
grace="session${t}0${t}grace${t}10.0.0.6${t}60"

# 1. Where things stand: nothing counted yet. The listening socket and a
# connection on another port are no SMB connections.
step "the first take counts nothing" \
  "$listening
$web 100 10
$server4 10.0.0.1 50000 1000 100
$server4 10.0.0.2 40000 2000 200" \
  "$alice
$bob" ""

# 2. Bytes moved on both; connections seen for the first time start there.
step "two users from two clients" \
  "$listening
$web 900 90
$server4 10.0.0.1 50000 1500 150
$server4 10.0.0.2 40000 2600 260
$server4 10.0.0.3 30000 700 70
$server6 fd00::5 50001 5000 500
$server6 ::ffff:10.0.0.6 50002 6000 600" \
  "$alice
$bob
$frank
$grace" \
  "alice${t}10.0.0.1${t}500${t}50
bob${t}10.0.0.2${t}600${t}60"

# 3. Alice's session ended, her connection lives: she keeps her bytes. Bob's
# connection is gone with the bytes it moved since the last take. No session
# ever came from 10.0.0.3. IPv6 clients, one of them IPv4-mapped.
step "a session gone, a connection gone, one without a session, IPv6" \
  "$server4 10.0.0.1 50000 1600 150
$server4 10.0.0.3 30000 1000 100
$server6 fd00::5 50001 5100 510
$server6 ::ffff:10.0.0.6 50002 6200 620" \
  "$frank
$grace" \
  "${t}10.0.0.3${t}300${t}30
alice${t}10.0.0.1${t}100${t}0
frank${t}fd00::5${t}100${t}10
grace${t}10.0.0.6${t}200${t}20"

# 4. The same ends, a new connection: its counts went back. Nothing negative,
# and it counts afresh from there.
step "counts that went back count nothing" \
  "$server4 10.0.0.1 50000 1600 150
$server4 10.0.0.3 30000 50 5" "" ""
# 5. Two sessions from 10.0.0.3: the one connected longest takes its bytes.
step "the longest connected session of a client takes its bytes" \
  "$server4 10.0.0.1 50000 1600 150
$server4 10.0.0.3 30000 80 9" \
  "session${t}0${t}dave${t}10.0.0.3${t}100
session${t}0${t}erin${t}10.0.0.3${t}20" \
  "dave${t}10.0.0.3${t}30${t}4"

# 6. Switching a new connection's statistics on is refused (no administrator):
# the figures cannot be told; once allowed, counting goes on.
step "refused statistics cannot be told" \
  "enable 5
$server4 10.0.0.1 50000 1700 150
$server4 10.0.0.7 1000 10 1" "" "cannot be told"
step "allowed again, counting goes on" \
  "$server4 10.0.0.1 50000 1800 150
$server4 10.0.0.7 1000 20 2" "" "alice${t}10.0.0.1${t}200${t}0"

exec {peer_in}>&-
ended() { ! kill -0 "$peer_pid" 2> /dev/null; }
for _ in $(seq 1 100); do ended && break; sleep 0.1; done
check "the program ends at the end of its input" "still running" ended

log=$work/iphlpapi_double.log
switched() { grep -c "^SetPerTcp6\?ConnectionEStats $1 -> 0$" "$log" || true; }
check "statistics switched on once for a connection" "$(switched 10.0.0.1:50000) times" \
  [ "$(switched 10.0.0.1:50000)" -eq 1 ]
check "and again for a new connection between the same ends" "$(switched 10.0.0.3:30000) times" \
  [ "$(switched 10.0.0.3:30000)" -eq 2 ]
check "IPv6 connections switched on" "$(switched '\[fd00::5\]:50001') times" \
  [ "$(switched '\[fd00::5\]:50001')" -eq 1 ]
others=$(grep -E '10\.0\.0\.9|0\.0\.0\.0' "$log" || true)
check "no other connection switched on" "$(one_line "$others")" [ -z "$others" ]
refusals=$(cat "$log" "$work/netapi32_double.log" | grep -E 'unsupported|refused|script error' || true)
check "no call was refused" "$(one_line "$refusals")" [ -z "$refusals" ]

finish
