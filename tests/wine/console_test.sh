#!/usr/bin/env bash
# The console pipe under Wine: the agent's console operations (console_driver.exe)
# against real QuorvelRemote.exe readers: attach, busy, readers that come and go
# while another program tries to take the pipe's name, the name held by another
# program or by a second agent, the agent gone.
# Usage: console_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

driver_exe=$build_dir/tests/console_driver.exe
remote_exe=$build_dir/remote/QuorvelRemote.exe
squatter_exe=$build_dir/tests/wine/pipe_squatter.exe
pipe='\\.\pipe\ridiZorivoz_read_console'
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-console.XXXXXX")
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  exec 3>&- 4>&- 2>/dev/null || true
  wine_prefix_down
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! checked_prefix_up; then
  finish
  exit
fi

# until SECONDS COMMAND...: retries the command every 0.2 s for that long.
until_true() {
  local deadline=$((SECONDS + $1))
  until "${@:2}"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
has_line() { tr -d '\r' < "$1" | grep -qxF -- "$2"; }
has_text() { tr -d '\r' < "$1" | grep -qF -- "$2"; }
count_lines() { tr -d '\r' < "$1" | grep -cxF -- "$2" || true; }

# The driver reads commands from a FIFO; each answer is one line of its output.
mkfifo "$work/commands"
wine "$driver_exe" < "$work/commands" > "$work/driver.out" 2>&1 &
pids+=($!)
exec 3> "$work/commands"
say() { echo "$1" >&3; }

say create
check "endpoint created" "no answer from the driver" until_true 30 has_line "$work/driver.out" created

wine "$remote_exe" . > "$work/first.out" 2>&1 &
first=$!
pids+=("$first")
found=0
probe_finds() {
  say probe
  sleep 0.3
  (($(count_lines "$work/driver.out" "probe 1") > found)) || return 1
  found=$((found + 1))
}
check "first reader found by a probe" "no probe succeeded" until_true 30 probe_finds
say "write hello from the agent"
check "first reader gets the text" "$(tr -d '\r' < "$work/first.out" | head -c 200)" \
  until_true 20 has_text "$work/first.out" "hello from the agent"

second=$(timeout 60 wine "$remote_exe" . 2>&1 | tr -d '\r') || true
check "second reader is refused as busy" "$second" \
  test "$second" = 'error: Host not ready : \\.\pipe\ridiZorivoz_read_console 231'

held=$(wine "$squatter_exe" hold "$pipe" < /dev/null 2>&1 | tr -d '\r') || true
check "another program cannot add an instance of the name" "$held" test "${held%% *}" = refused

# A second agent on the same machine: its console is refused, and logged.
second_agent=$(printf 'create\nlog\nquit\n' | timeout 60 wine "$driver_exe" 2>&1 | tr -d '\r') || true
check "a second agent's console is refused and logged" "$second_agent" \
  grep -qF "CreateNamedPipe error" <<< "$second_agent"

# Readers leave one after another while another program tries all along to
# take the name; each next reader still reaches the agent.
wine "$squatter_exe" spin "$pipe" 30000 > "$work/spin.out" 2>&1 &
pids+=($!)
# A write may still reach the pipe of a reader just killed until the
# wineserver has closed its handles; the next write then notices.
noticed_gone() {
  say "write nobody"
  sleep 0.3
  (($(count_lines "$work/driver.out" "write 1") > gone))
}
last=$first
for round in 1 2 3 4 5; do
  kill -9 "$last"
  gone=$(count_lines "$work/driver.out" "write 1")
  check "reader leaving before round $round is noticed" "no write failed" until_true 20 noticed_gone
  wine "$remote_exe" . > "$work/round$round.out" 2>&1 &
  last=$!
  pids+=("$last")
  if ! until_true 30 probe_finds; then
    not_ok "reader $round after readers left is found" "no probe succeeded"
    break
  fi
  say "write round $round from the agent"
  check "reader $round after readers left gets the agent's text" \
    "$(tr -d '\r' < "$work/round$round.out" | head -c 200)" \
    until_true 20 has_text "$work/round$round.out" "round $round from the agent"
done
check "the other program never took the name" "$(tr -d '\r' < "$work/spin.out")" \
  until_true 60 has_text "$work/spin.out" refused

say quit
exec 3>&-
last_out=$work/round5.out
stopped() { has_text "$last_out" "The host agent stopped." && has_line "$last_out" "Ctrl-C to exit."; }
check "reader tells that the agent stopped" "$(tr -d '\r' < "$last_out" | tail -c 200)" \
  until_true 30 stopped
check "reader waits for Ctrl-C" "it ended by itself" kill -0 "$last"

absent=$(timeout 60 wine "$remote_exe" . 2>&1 | tr -d '\r') || true
check "no agent gives code 2" "$absent" \
  test "$absent" = 'error: Host not ready : \\.\pipe\ridiZorivoz_read_console 2'

# The name held by another program when the agent starts: refused and logged,
# and taken once it is free.
mkfifo "$work/held" "$work/late"
wine "$squatter_exe" hold "$pipe" < "$work/held" > "$work/hold.out" 2>&1 &
pids+=($!)
exec 4> "$work/held"
check "another program holds the name" "$(tr -d '\r' < "$work/hold.out")" \
  until_true 30 has_line "$work/hold.out" held
wine "$driver_exe" < "$work/late" > "$work/late.out" 2>&1 4>&- &
pids+=($!)
exec 3> "$work/late"
say create
say log
check "a name held elsewhere is refused and logged" "$(tr -d '\r' < "$work/late.out")" \
  until_true 30 has_text "$work/late.out" "CreateNamedPipe error"
exec 4>&-
check "the other program lets the name go" "it still runs" until_true 30 has_text "$work/hold.out" released
say create
wine "$remote_exe" . > "$work/late_reader.out" 2>&1 3>&- &
pids+=($!)
late_found() {
  say probe
  sleep 0.3
  has_line "$work/late.out" "probe 1"
}
check "the freed name is taken and a reader found" "$(tr -d '\r' < "$work/late.out")" \
  until_true 30 late_found
say "write after the other program"
check "the reader gets the agent's text" "$(tr -d '\r' < "$work/late_reader.out")" \
  until_true 20 has_text "$work/late_reader.out" "after the other program"
say quit
exec 3>&-

finish
