# shellcheck shell=bash disable=SC2034 # AGENT_EXIT and why are for the sourcing script
# The real agent under a stand-in for systemd's notify protocol, and real
# readers, for the test scripts. Source this file, then:
#   agent_run_start NOTES NETNS VAR=VALUE... -- PROGRAM   # NETNS may be ""
#   agent_run_ready            # READY=1 arrived within 10 s
#   agent_run_stop             # SIGTERM as systemd sends it; sets AGENT_EXIT
#   reader_start FILE NETNS PROGRAM ARGS...   /   reader_stop
#   wait_for_text FILE SECONDS TEXT    wait_for_line FILE SECONDS REGEX
# On exit, call reader_stop and agent_run_stop.

AGENT_PID=""
AGENT_NOTES=""
AGENT_EXIT=""
NOTIFY_PID=""
READER_PID=""

# NETNS COMMAND...: becomes the command, in the namespace when one is named;
# for background jobs, so that $! is the command itself.
exec_in_netns() {
  if [[ -n $1 ]]; then exec nsenter --net="/run/netns/$1" "${@:2}"; else exec "${@:2}"; fi
}

agent_run_start() {
  local notes=$1 netns=$2 environment=()
  shift 2
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  AGENT_NOTES=$notes
  AGENT_EXIT=""
  : > "$notes"
  # The agent's datagrams, as they come.
  socat -u UNIX-RECV:"$notes.socket" STDOUT >> "$notes" 2>/dev/null &
  NOTIFY_PID=$!
  local _
  for _ in $(seq 50); do [[ -S $notes.socket ]] && break; sleep 0.1; done
  exec_in_netns "$netns" env NOTIFY_SOCKET="$notes.socket" "${environment[@]}" "$@" \
    > "$notes.out" 2>&1 < /dev/null &
  AGENT_PID=$!
}

agent_run_notes() { tr '\n' ' ' < "$AGENT_NOTES" 2>/dev/null | cut -c1-300; }

agent_run_ready() {
  local _
  for _ in $(seq 100); do
    grep -q 'READY=1' "$AGENT_NOTES" 2>/dev/null && return 0
    kill -0 "$AGENT_PID" 2>/dev/null || { why="agent ended: $(tail -c 300 "$AGENT_NOTES.out")"; return 1; }
    sleep 0.1
  done
  why="no READY=1 in 10 s: $(agent_run_notes)"
  return 1
}

# stop_process PID SIGNAL SECONDS: signal, wait, then kill; the exit code in
# STOP_CODE (not in a subshell: only this shell can wait for its children).
STOP_CODE=""
stop_process() {
  local pid=$1 _
  kill "-$2" "$pid" 2>/dev/null || true
  for _ in $(seq $(($3 * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  STOP_CODE=0
  wait "$pid" 2>/dev/null || STOP_CODE=$?
}

agent_run_stop() {
  if [[ -n $AGENT_PID ]]; then
    stop_process "$AGENT_PID" TERM 30
    AGENT_EXIT=$STOP_CODE
    AGENT_PID=""
  fi
  # The last datagrams may still be on their way to the listener.
  sleep 0.2
  if [[ -n $NOTIFY_PID ]]; then
    stop_process "$NOTIFY_PID" TERM 2
    NOTIFY_PID=""
    rm -f "$AGENT_NOTES.socket"
  fi
}

reader_start() {
  local file=$1 netns=$2
  shift 2
  : > "$file"
  exec_in_netns "$netns" "$@" > "$file" 2>&1 < /dev/null &
  READER_PID=$!
}

reader_stop() {
  [[ -n $READER_PID ]] || return 0
  stop_process "$READER_PID" TERM 2
  READER_PID=""
}

# Both set `why` to the file's end when the text does not come.
wait_for_text() { wait_for_grep -F "$@"; }
wait_for_line() { wait_for_grep -E "$@"; }
wait_for_grep() {
  local _
  for _ in $(seq $(($3 * 10))); do
    grep -q "$1" -- "$4" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  why="not in $2 after $3 s; it ends: $(tail -c 300 "$2" 2>/dev/null)"
  return 1
}

# The sum of the 10-second figures in a report file.
ten_second_sum() {
  sed -nE 's/^10sec : *(-?[0-9,]+).*/\1/p' "$1" | tr -d , | awk '{ s += $1 } END { print s + 0 }'
}

# ten_second_sum_reaches FILE BYTES SECONDS
ten_second_sum_reaches() {
  local _
  for _ in $(seq $(($3 * 10))); do
    (($(ten_second_sum "$1") >= $2)) && return 0
    sleep 0.1
  done
  why="10-second lines add up to $(ten_second_sum "$1") bytes, expected at least $2"
  return 1
}
