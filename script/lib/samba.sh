# shellcheck shell=bash
# A private Samba server in a directory of its own, counting bytes, with a
# guest share "demo". Source this file, then:
#   samba_private_up DIR ADDRESS PORT [NETNS]   # sets SAMBA_CONF
#   samba_private_down DIR
# DIR must be reachable by the guest account (mode 0755 on the way to it).

samba_private_up() {
  local dir=$1 address=$2 port=$3 netns=${4:-} run=()
  [[ -n $netns ]] && run=(ip netns exec "$netns")
  mkdir -p "$dir"/{private,lock,state,cache,pid,ncalrpc} "$dir/share"
  SAMBA_CONF=$dir/smb.conf
  cat > "$SAMBA_CONF" <<CONF
[global]
  server role = standalone server
  interfaces = $address
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  log file = $dir/log.%m
  smbd profiling level = count
  map to guest = Bad User
  load printers = no
[demo]
  path = $dir/share
  guest ok = yes
  read only = no
CONF
  chmod 0755 "$dir"
  chmod 0777 "$dir/share"
  "${run[@]}" smbd -D -s "$SAMBA_CONF" || return 1
  local _
  for _ in $(seq 50); do
    smbcontrol -s "$SAMBA_CONF" smbd ping >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "samba: the private smbd did not answer" >&2
  return 1
}

# Safe after a partial samba_private_up, and more than once.
samba_private_down() {
  local pid_file=$1/pid/smbd.pid pid _
  [[ -f $pid_file ]] || return 0
  pid=$(< "$pid_file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  # smbd's children end with it; a straggler is stopped hard.
  pkill -KILL -f "smbd -D -s $1/smb.conf" 2>/dev/null || true
  rm -f "$pid_file"
}
