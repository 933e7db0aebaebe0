#!/usr/bin/env bash
# The agent's HTTP endpoint under Wine: the Windows build, run as a service
# with the netapi32 double serving its counters, answers curl on a loopback
# port set in the registry with the double's figures as metrics and JSON; the
# endpoint goes with the service, and a web
# configuration, which the Windows build cannot honour, keeps it closed.
# Prints one "ok - NAME" / "not ok - NAME: reason" line per check, then
# "N passed, M failed"; exits 0 only when nothing failed.
# Usage: agent_metrics_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

agent_exe=$build_dir/agent/QuorvelAgent.exe
history_exe=$build_dir/tools/QuorvelHistory.exe
double_dll=$build_dir/tests/wine/netapi32.dll
service=QuorvelAgent
win_dir='C:\quorvel'
key='HKLM\SOFTWARE\Halvarden\Quorvel\agent'
limit_s=60

# shellcheck source=tests/wine/service.sh
source "$here/service.sh"
service_test_work metrics-test

if ! require_programs "$agent_exe" "$history_exe" "$double_dll" || ! service_prefix_up; then
  finish
  exit
fi

dir=$WINEPREFIX/drive_c/quorvel
log_file=$dir/QuorvelAgent.1.log
mkdir -p "$dir"
cp "$agent_exe" "$history_exe" "$double_dll" "$dir/"
# Days long past, which the agent does not write, for QuorvelHistory.
printf '[RidiZorivoz_day]\r\n2024-06-01=1000 10 2000 20  __\r\n2025-06-01=5000000 0  __\r\n' \
  > "$dir/RidiZorivoz.log"
printf 'status\t0\nsent\t1000\nreceived\t2000\n' > "$dir/netapi32_double.txt"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port

# status_of PATH [CURL ARGUMENTS]: the HTTP status, 000 when nothing answered.
status_of() {
  curl -s --max-time 10 -o /dev/null -w '%{http_code}' "${@:2}" "$url$1" || true
}
answers() { [[ $(status_of /) == 200 ]]; }
# within SECONDS COMMAND...: retries the command every 0.2 s for that long.
within() {
  local deadline=$((SECONDS + $1))
  until "${@:2}"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
logged() { grep -qF -- "$1" "$log_file" 2> /dev/null; }

# The registry, not the environment, reaches a program that services.exe starts.
run wine reg add 'HKCU\Software\Wine\AppDefaults\QuorvelAgent.exe\DllOverrides' \
  /v netapi32 /d native /f
check "netapi32 override set" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
run wine reg add "$key" /v metrics_listen /t REG_SZ /d "127.0.0.1:$port" /reg:32 /f
check "metrics_listen set" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
run wine sc create "$service" binpath= "$win_dir\\QuorvelAgent.exe"
check "sc create" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start"

if within 30 answers; then
  ok "the landing page answers"
  page=$(curl -s --max-time 10 "$url/" || true)
  check "the landing page links the pages" "got: $(one_line "$page")" \
    grep -qF '<a href="/metrics">' <<< "$page"
  metrics() { curl -s --max-time 10 "$url/metrics" || true; }
  # metric_is NAME VALUE: the page's sample line for NAME has that value.
  metric_is() { grep -qxF -- "$1 $2" <<< "$(metrics)"; }
  check "/metrics: the double's counters as the agent's totals" "got: $(one_line "$(metrics)")" \
    within 30 metric_is quorvel_sent_bytes_total 1000
  check "/metrics: up" "" metric_is quorvel_up 1
  check "/metrics: received" "" metric_is quorvel_received_bytes_total 2000
  printf 'status\t0\nsent\t5000\nreceived\t2600\n' > "$dir/netapi32_double.new"
  mv -f "$dir/netapi32_double.new" "$dir/netapi32_double.txt"
  check "/metrics: the next sample's totals and hour" "got: $(one_line "$(metrics)")" \
    within 30 metric_is quorvel_sent_bytes_total 5000
  check "/metrics: the hour's sent bytes" "" metric_is quorvel_hour_sent_bytes 4000
  report=$(curl -s --max-time 10 "$url/api/report" || true)
  hour=$(python3 -c 'import json, sys; h = json.load(sys.stdin)["periods"]["hour"]
print(h["sent"][0], h["received"][0])' <<< "$report" 2>&1 || true)
  check "/api/report: the hour's sent and received" "got: $hour from $(one_line "$report")" \
    [ "$hour" = "4000 600" ]
  # history ARGS...: what QuorvelHistory.exe prints, CRs dropped, and its exit code.
  history() {
    timeout 60 wine 'C:\quorvel\QuorvelHistory.exe' --days --from 2024-06-01 --to 2025-12-31 \
      "$@" 2>&1 | tr -d '\r'
    echo "exit ${PIPESTATUS[0]}"
  }
  from_files=$(history)
  from_pages=$(history --url "$url")
  check "QuorvelHistory --url prints what the files give" \
    "files: $(one_line "$from_files") pages: $(one_line "$from_pages")" \
    [ "$from_pages" = "$from_files" -a "${from_files%exit 0}" != "$from_files" ]
  check "QuorvelHistory --url: the days over two requests" "got: $(one_line "$from_pages")" \
    grep -q '^2025-06-01 ' <<< "$from_pages"
  page=$(curl -s --max-time 10 "$url/" || true)
  check "/: the traffic page's hour" "got: $(one_line "$page")" \
    grep -qF '<th scope="row">This hour</th><td>4.00 kB</td><td>600 B</td>' <<< "$page"
  check "/: the computer's name in the heading" "got: $(one_line "$page")" \
    grep -qE '<h1>Quorvel Agent on [^<]+</h1>' <<< "$page"
  headers=$(curl -s --max-time 10 -o /dev/null -D - "$url/" || true)
  check "/: its Content-Security-Policy" "got: $(one_line "$headers")" \
    grep -qF "Content-Security-Policy: default-src 'none'; script-src 'sha256-" <<< "$headers"
  code=$(status_of /nothing)
  check "unknown path: 404" "got $code" [ "$code" = 404 ]
  code=$(status_of / -X POST)
  check "POST: 405" "got $code" [ "$code" = 405 ]
  code=$(status_of / -H "X-Filler: $(head -c 10000 /dev/zero | tr '\0' a)")
  check "huge header: 431" "got $code" [ "$code" = 431 ]
else
  not_ok "the landing page answers" "log: $(one_line "$(tail -5 "$log_file" 2>&1)")"
fi
check "listening logged" "log: $(one_line "$(tail -5 "$log_file" 2>&1)")" \
  logged "metrics endpoint on 127.0.0.1:$port"
stop_service "net stop"
code=$(status_of /)
check "the endpoint goes with the service" "got $code" [ "$code" = 000 ]

run wine reg add "$key" /v metrics_web_config /t REG_SZ /d 'C:\quorvel\web.yml' /reg:32 /f
check "metrics_web_config set" "exit code $rc: $(one_line "$out")" [ "$rc" -eq 0 ]
start_service "net start with a web configuration"
refusal="metrics endpoint not started: a web configuration (TLS, users) is not supported on Windows"
check "a web configuration is refused and logged" "log: $(one_line "$(tail -3 "$log_file" 2>&1)")" \
  within 30 logged "$refusal"
code=$(status_of /)
check "nothing listens then" "got $code" [ "$code" = 000 ]
stop_service "net stop"

finish
