#!/usr/bin/env bash
# The Debian package as an admin meets it, in a fresh root of its own (never
# this machine's /usr): install, start the agent as its unit would against a
# real smbd, read the report from another host (network namespace), stop,
# upgrade with the data files kept and read again, remove and purge with the
# data files kept. The older version is this package relabelled, so the
# upgrade runs dpkg's real upgrade path.
# Usage: tests/install/debian_package_test.sh PACKAGE.deb
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/lib/checks.sh
source "$top/tests/lib/checks.sh"
# shellcheck source=script/lib/samba.sh
source "$top/script/lib/samba.sh"
# shellcheck source=script/lib/netns.sh
source "$top/script/lib/netns.sh"
# shellcheck source=tests/lib/agent_run.sh
source "$top/tests/lib/agent_run.sh"

package=${1:?usage: debian_package_test.sh PACKAGE.deb}
require_programs "$package" || { finish; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
root=$work/root
chmod 0755 "$work"  # the share below it must be reachable by Samba's guest
clean_up() {
  reader_stop
  agent_run_stop
  samba_private_down "$work/samba"
  netns_pair_down
  rm -rf -- "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh dpkg database. Its root has none of the libraries the package
# depends on; the host's serve, hence --force-depends. Maintainer scripts run
# outside the root with DPKG_ROOT set, as dpkg does for such roots.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
admin_dpkg() {
  dpkg --root="$root" --force-script-chrootless --force-depends "$@" > "$work/dpkg.out" 2>&1 &&
    return
  why=$(tail -3 "$work/dpkg.out")
  return 1
}
package_status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' quorvel 2>/dev/null; }

# Data and log files with their checksums, one a line.
data_sums() { (cd "$root/opt/quorvel" && sha256sum RidiZorivoz.log work.log QuorvelAgent.1.log 2>&1); }

# --- an older version, installed first --------------------------------------
version=$(dpkg-deb -f "$package" Version)
dpkg-deb -R "$package" "$work/older" &&
  sed -i 's/^Version: .*/Version: 0.9.0/' "$work/older/DEBIAN/control" &&
  dpkg-deb -b "$work/older" "$work/quorvel_0.9.0.deb" > /dev/null
check "install" "" admin_dpkg -i "$work/quorvel_0.9.0.deb"
has_version() {
  why="status: $(package_status)"
  [[ "$(package_status)" == "install ok installed $1" ]]
}
check "dpkg has it installed" "" has_version 0.9.0

installed_files=(/opt/quorvel/QuorvelAgent /opt/quorvel/QuorvelHttp.so /usr/bin/QuorvelRemote
  /usr/bin/QuorvelPortReader /usr/bin/QuorvelHistory /lib/systemd/system/QuorvelAgent.service
  /etc/quorvel/agent.conf /usr/share/man/man8/QuorvelAgent.8.gz /usr/share/man/man1/QuorvelRemote.1.gz
  /usr/share/man/man1/QuorvelPortReader.1.gz /usr/share/man/man1/QuorvelHistory.1.gz)
all_present() {
  local file
  for file in "${installed_files[@]}"; do
    [[ -e $root$file ]] || { why="missing $file"; return 1; }
  done
}
check "programs, unit, settings and man pages in place" "" all_present
check "man page renders" "man -l found no Samba section" bash -c \
  "man -l '$root/usr/share/man/man8/QuorvelAgent.8.gz' 2>&1 | grep -q '^SAMBA$'"
unit=$root/lib/systemd/system/QuorvelAgent.service
unit_lines() { grep -qx 'After=smbd.service' "$unit" && grep -qx 'Type=notify' "$unit"; }
check "unit starts after smbd and notifies" "$(tr '\n' ' ' < "$unit")" unit_lines
check "nothing enabled or started" "" \
  bash -c "! ls '$root'/etc/systemd/system/*/QuorvelAgent.service 2>/dev/null | grep -q ."

# --- the agent at work -------------------------------------------------------
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
netns_pair_up "qvi$$" || { not_ok "network namespaces" "ip netns failed"; finish; exit 1; }
samba_private_up "$work/samba" "$SERVER_ADDRESS" 445 "$SERVER_NS" ||
  { not_ok "private smbd" "did not start"; finish; exit 1; }
head -c 3000000 /dev/urandom > "$work/samba/share/sample.bin"
chmod 0644 "$work/samba/share/sample.bin"

start_agent() {  # as the unit: its ExecStart, in the server's namespace
  agent_run_start "$work/notify-$1" "$SERVER_NS" \
    QUORVEL_SETTINGS="$root/etc/quorvel/agent.conf" QUORVEL_SMB_CONF="$SAMBA_CONF" \
    QUORVEL_REQUEST_SOCKET="$work/request.sock" QUORVEL_METRICS_LISTEN="$SERVER_ADDRESS" \
    -- "$root$exec_start"
}
metrics_served() {  # the installed HTTP module, loaded by the installed agent
  local status
  status=$(ip netns exec "$CLIENT_NS" curl -s --max-time 10 -o /dev/null -w '%{http_code}' \
    "http://$SERVER_ADDRESS:7142/metrics")
  why="status $status; log: $(grep -h 'metrics endpoint' "$root/opt/quorvel/QuorvelAgent.1.log")"
  [[ $status == 200 ]]
}
get_sample() {
  ip netns exec "$CLIENT_NS" smbclient "//$SERVER_ADDRESS/demo" -N -s "$SAMBA_CONF" \
    -c 'get sample.bin /dev/null' > "$work/smbclient.out" 2>&1 && return
  why=$(tail -3 "$work/smbclient.out")
  return 1
}

start_agent first
check "agent reports ready" "" agent_run_ready
reader_start "$work/report-first" "$CLIENT_NS" "$root/usr/bin/QuorvelRemote" "$SERVER_ADDRESS"
check "full report on attach from the other host" "" wait_for_text "$work/report-first" 15 'DISK->NET--(current)'
check "smbclient get of 3,000,000 bytes" "" get_sample
check "10-second lines show the bytes" "" ten_second_sum_reaches "$work/report-first" 3000000 25
check "metrics endpoint served from the installed module" "" metrics_served
agent_run_stop
check "agent stops on SIGTERM with exit code 0" "code $AGENT_EXIT" [ "$AGENT_EXIT" = 0 ]
check "stopping announced" "notes: $(agent_run_notes)" grep -q STOPPING=1 "$AGENT_NOTES"
check "reader sees the agent stop" "" wait_for_text "$work/report-first" 5 'The host agent stopped.'
reader_stop
day_sent() { awk -F= '/^[0-9][0-9][0-9][0-9]-/ { n = split($2, v, " "); for (i = 1; i < n; i += 2) s += v[i] } END { print s + 0 }' \
  "$root/opt/quorvel/RidiZorivoz.log" 2>/dev/null; }
day_file_holds() {
  why="day file holds $(day_sent) bytes sent: $(tail -c 400 "$root/opt/quorvel/RidiZorivoz.log")"
  (($(day_sent) >= $1))
}
check "day file holds the bytes" "" day_file_holds 3000000
check "log ends with the stop" "" wait_for_line "$root/opt/quorvel/QuorvelAgent.1.log" 1 \
  'service stop\s*$' 

# --- upgrade -----------------------------------------------------------------
sed -i 's/^log_size_limit=.*/log_size_limit=200000/' "$root/etc/quorvel/agent.conf"
before=$(data_sums)
edited=$(sha256sum < "$root/etc/quorvel/agent.conf")
check "upgrade" "" admin_dpkg -i "$package"
check "dpkg has the new version" "" has_version "$version"
data_kept() {
  why="before: $before; after: $(data_sums)"
  [[ "$(data_sums)" == "$before" ]]
}
check "data and log files untouched by the upgrade" "" data_kept
check "admin's settings kept" "agent.conf changed" [ "$(sha256sum < "$root/etc/quorvel/agent.conf")" = "$edited" ]
start_agent second
check "upgraded agent reports ready" "" agent_run_ready
reader_start "$work/report-second" "$CLIENT_NS" "$root/usr/bin/QuorvelRemote" "$SERVER_ADDRESS"
check "upgraded agent reports the stored day" "" wait_for_line "$work/report-second" 15 '^day   : +[1-9][0-9,]*[KM]? '
reader_stop
agent_run_stop
check "upgraded agent stops with exit code 0" "code $AGENT_EXIT" [ "$AGENT_EXIT" = 0 ]

# --- remove and purge ----------------------------------------------------------
before=$(data_sums)
check "remove" "" admin_dpkg -r quorvel
none_left() {
  local file
  for file in "${installed_files[@]}"; do
    [[ $file == /etc/* || ! -e $root$file ]] || { why="still there: $file"; return 1; }
  done
}
check "programs, unit and man pages gone" "" none_left
check "data and log files kept on remove" "" data_kept
check "settings kept on remove" "agent.conf gone" [ -f "$root/etc/quorvel/agent.conf" ]
check "purge" "" admin_dpkg -P quorvel
check "settings gone on purge" "agent.conf still there" [ ! -e "$root/etc/quorvel/agent.conf" ]
check "purge says where the data stays" "$(tail -3 "$work/dpkg.out")" grep -q 'kept in /opt/quorvel' "$work/dpkg.out"
check "data and log files kept on purge" "" data_kept

finish
