#!/usr/bin/env bash
# The console pipe under Wine: the agent's console operations (console_driver.exe)
# against real QuorvelRemote.exe readers: attach, busy, the agent gone.
# Usage: console_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

driver_exe=$build_dir/tests/console_driver.exe
remote_exe=$build_dir/remote/QuorvelRemote.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-console.XXXXXX")
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  wine_prefix_down
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! wine_prefix_up; then
  not_ok "wine prefix" "could not set up a prefix"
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
probe_finds() {
  say probe
  sleep 0.3
  has_line "$work/driver.out" "probe 1"
}
check "first reader found by a probe" "no probe succeeded" until_true 30 probe_finds
say "write hello from the agent"
check "first reader gets the text" "$(tr -d '\r' < "$work/first.out" | head -c 200)" \
  until_true 20 has_text "$work/first.out" "hello from the agent"

second=$(timeout 60 wine "$remote_exe" . 2>&1 | tr -d '\r') || true
check "second reader is refused as busy" "$second" \
  test "$second" = 'error: Host not ready : \\.\pipe\ridiZorivoz_read_console 231'

say quit
exec 3>&-
stopped() { has_text "$work/first.out" "The host agent stopped." && has_line "$work/first.out" "Ctrl-C to exit."; }
check "reader tells that the agent stopped" "$(tr -d '\r' < "$work/first.out" | tail -c 200)" \
  until_true 30 stopped
check "reader waits for Ctrl-C" "it ended by itself" kill -0 "$first"

absent=$(timeout 60 wine "$remote_exe" . 2>&1 | tr -d '\r') || true
check "no agent gives code 2" "$absent" \
  test "$absent" = 'error: Host not ready : \\.\pipe\ridiZorivoz_read_console 2'

finish
