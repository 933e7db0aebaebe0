#!/usr/bin/env bash
# The systemd unit's sandbox: its exposure rating, and the agent still reading
# a real smbd's counters and sessions inside it. Where systemd is PID 1 the
# agent runs under systemd-run with the unit's own [Service] lines; elsewhere
# it runs with what of them can be set up by hand: the capability bounding set,
# no new privileges, the umask, and the file system read-only but for the
# agent's directory and Samba's lock directory.
# Usage: tests/install/unit_sandbox_test.sh UNIT AGENT REMOTE
# shellcheck disable=SC2034 # why is read by check
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/lib/checks.sh
source "$top/tests/lib/checks.sh"
# shellcheck source=script/lib/samba.sh
source "$top/script/lib/samba.sh"
# shellcheck source=tests/lib/agent_run.sh
source "$top/tests/lib/agent_run.sh"

unit=${1:?usage: unit_sandbox_test.sh UNIT AGENT REMOTE}
agent_program=${2:?usage: unit_sandbox_test.sh UNIT AGENT REMOTE}
remote_program=${3:?usage: unit_sandbox_test.sh UNIT AGENT REMOTE}
require_programs "$unit" "$agent_program" "$remote_program" || { finish; exit 1; }
max_exposure=3.0

# Not counted as passed.
skip() { echo "skip - $1: $2"; }

# The value of a [Service] line of the unit; nothing when it has none.
service_value() { sed -n "/^\[Service\]/,/^\[/{s/^$1=//p}" "$unit" | tail -1; }

# --- the rating, offline --------------------------------------------------------
exposure() {
  local out
  out=$(systemd-analyze security --offline=yes "$unit" 2>&1)
  EXPOSURE=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9]+\.[0-9]+).*/\1/p' <<< "$out")
  [[ -n $EXPOSURE ]] || { why="no rating: $(tail -3 <<< "$out")"; return 1; }
  why="exposure $EXPOSURE"
  awk -v e="$EXPOSURE" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'
}
check "systemd-analyze security rates the unit $max_exposure or lower" "" exposure
echo "# exposure: $EXPOSURE"

# verify wants the program that ExecStart names and the units the unit comes
# after; a root of our own holds them, with the system's units.
verify_unit() {
  local root out
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-verify.XXXXXX")
  mkdir -p "$root/lib/systemd" "$root$(dirname "$(service_value ExecStart)")"
  cp -a /usr/lib/systemd/system "$root/lib/systemd/"
  cp "$unit" "$root/lib/systemd/system/"
  cp "$agent_program" "$root$(service_value ExecStart)"
  out=$(systemd-analyze verify --root="$root" "$root/lib/systemd/system/$(basename "$unit")" 2>&1)
  local rc=$?
  rm -rf -- "$root"
  why=$out
  ((rc == 0)) && [[ -z $out ]]
}
check "systemd-analyze verify finds nothing wrong" "" verify_unit

# --- the agent at work inside the sandbox ----------------------------------------
if (($(id -u) != 0)); then
  skip "agent in the sandbox against a private smbd" "needs root"
  finish
  exit
fi

# Not below /tmp, which the unit makes private; /run is root's.
work=$(mktemp -d /run/quorvel-sandbox.XXXXXX)
chmod 0755 "$work"  # the share below it must be reachable by Samba's guest
session_pid=""
clean_up() {
  [[ -n $session_pid ]] && stop_process "$session_pid" TERM 2
  reader_stop
  agent_run_stop
  samba_private_down "$work/samba"
  rm -rf -- "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
smb_port=$(free_port)
console_port=$(free_port)
samba_private_up "$work/samba" 127.0.0.1 "$smb_port" || { not_ok "private smbd" "did not start"; finish; exit 1; }
head -c 2000000 /dev/urandom > "$work/samba/share/sample.bin"
chmod 0644 "$work/samba/share/sample.bin"
mkdir -p "$work/agent"
cp "$agent_program" "$(dirname "$agent_program")/QuorvelHttp.so" "$work/agent/"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n' > "$work/agent/agent.conf"
environment=(QUORVEL_SETTINGS="$work/agent/agent.conf" QUORVEL_SMB_CONF="$SAMBA_CONF"
  QUORVEL_CONSOLE_PORT="$console_port" QUORVEL_REQUEST_SOCKET="$work/agent/request.sock")

if [[ $(ps -o comm= -p 1) == systemd ]] && systemctl is-system-running > /dev/null 2>&1; then
  # The unit's own lines, with the agent's directory where the unit has
  # /opt/quorvel and the private smbd's lock directory for Samba's.
  properties=()
  while IFS= read -r line; do
    [[ $line =~ ^(ExecStart|Restart)= ]] && continue
    line=${line//\/opt\/quorvel/$work/agent}
    properties+=("--property=${line//\/run\/samba/$work/samba/lock}")
  done < <(sed -n '/^\[Service\]/,/^\[/{/^[A-Z][A-Za-z]*=/p}' "$unit")
  scope="quorvel-sandbox-$$"
  systemd_run_agent() {
    systemd-run --unit="$scope" --quiet "${properties[@]}" \
      "${environment[@]/#/--setenv=}" "$work/agent/QuorvelAgent"
  }
  check "agent started by systemd-run with the unit's properties" "" systemd_run_agent
  trap 'systemctl stop "$scope" 2>/dev/null; systemctl reset-failed "$scope" 2>/dev/null; clean_up' EXIT
  running() { systemctl is-active --quiet "$scope" || { why="$(systemctl status "$scope" 2>&1 | tail -5)"; return 1; }; }
  check "agent running in the sandbox" "" running
  stop_agent() {
    systemctl stop "$scope"
    AGENT_EXIT="unit result $(systemctl show -p Result --value "$scope")"
    [[ $AGENT_EXIT == "unit result success" ]] && AGENT_EXIT=0
  }
else
  skip "agent under systemd-run with the unit's properties" "systemd is not PID 1 here"
  # What setpriv and a mount namespace can give of the unit's sandbox.
  bounding=-all
  for cap in $(service_value CapabilityBoundingSet); do bounding+=",+${cap#CAP_}"; done
  setpriv_options=(--bounding-set="${bounding,,}" --inh-caps=-all)
  [[ $(service_value NoNewPrivileges) == yes ]] && setpriv_options+=(--no-new-privs)
  # ProtectSystem=strict with ReadWritePaths: here all of the work directory is
  # read-only but the agent's own and the private smbd's lock directory, which
  # stands for Samba's (/run/samba in the unit).
  writable=("$work/agent")
  [[ " $(service_value ReadWritePaths) " == *" -/run/samba "* ]] && writable+=("$work/samba/lock")
  sandbox="umask $(service_value UMask) && mount --bind '$work' '$work' &&
    mount -o remount,bind,ro '$work'"
  for dir in "${writable[@]}"; do
    sandbox+=" && mount --bind '$dir' '$dir' && mount -o remount,bind,rw '$dir'"
  done
  agent_run_start "$work/notify" "" "${environment[@]}" -- unshare --mount --propagation private \
    bash -c "$sandbox && exec setpriv ${setpriv_options[*]} -- '$work/agent/QuorvelAgent'"
  check "agent reports ready in the sandbox" "" agent_run_ready
  no_capabilities() {
    local have
    have=$(awk '/^CapEff:/ { print $2 }' "/proc/$AGENT_PID/status" 2>/dev/null)
    why="agent's effective capabilities: ${have:-none found}"
    # AGENT_PID is unshare's until it becomes the agent; give it a moment.
    [[ $have == 0000000000000000 ]]
  }
  sleep 0.5
  check "agent has no capability" "" no_capabilities
  stop_agent() { agent_run_stop; }
fi

reader_start "$work/report" "" env QUORVEL_CONSOLE_PORT="$console_port" "$remote_program" 127.0.0.1
check "report on attach" "" wait_for_text "$work/report" 15 'DISK->NET--(current)'

# A session kept open that fetches the sample now and then, so that the
# 10-second lines show both the bytes and its user.
mkfifo "$work/client-input"
smbclient //127.0.0.1/demo -p "$smb_port" -N -s "$SAMBA_CONF" < "$work/client-input" \
  > "$work/client.out" 2>&1 &
session_pid=$!
exec {client}> "$work/client-input"
echo 'get sample.bin /dev/null' >&"$client"
check "counters read: the 10-second lines show the 2,000,000 bytes" "" \
  ten_second_sum_reaches "$work/report" 2000000 25
# Only sessions active in the second before a sample are named: the client keeps
# fetching, so that one sample finds it busy however slow the machine is.
session_named() {
  local _
  for _ in $(seq 60); do
    echo 'get sample.bin /dev/null' >&"$client"
    grep -q '^10sec : .* nobody' "$work/report" && return 0
    sleep 0.5
  done
  return 1
}
check "sessions read: a 10-second line names the guest" "" session_named
exec {client}>&-

reader_stop
stop_agent
check "agent stops with exit code 0" "code $AGENT_EXIT" [ "$AGENT_EXIT" = 0 ]
failures=$(grep -c 'NetStatisticsGet' "$work/agent/QuorvelAgent.1.log" 2>/dev/null)
check "no read failure in the activity log" "$failures failures logged" [ "${failures:-0}" = 0 ]
finish
