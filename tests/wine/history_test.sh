#!/usr/bin/env bash
# QuorvelHistory.exe under Wine reads the data files through the profile calls:
# the tables, the alert's codes, a missing file, and the files left as they
# were. Prints one "ok - NAME" / "not ok - NAME: reason" line per check, then
# "N passed, M failed"; exits 0 only when nothing failed.
# Usage: history_test.sh BUILD_DIR   (e.g. build/win32)
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/wine/checks.sh
source "$here/checks.sh"

history_exe=$build_dir/tools/QuorvelHistory.exe
trap wine_prefix_down EXIT
if ! require_programs "$history_exe" || ! checked_prefix_up; then
  finish
  exit
fi

# Today's record, for the alert; the day must not change while the test runs.
export TZ=UTC0
if (($(date -u +%s) % 86400 > 86400 - 120)); then
  echo "# less than 2 minutes to midnight UTC: waiting for the new day"
  sleep $((86400 - $(date -u +%s) % 86400 + 5))
fi
today=$(date -u +%F)

dir=$WINEPREFIX/drive_c/quorvel
mkdir -p "$dir"
cp "$history_exe" "$dir/"
printf '[RidiZorivoz_day]\r\n2025-12-31=4000000000 500000000  __\r\n2026-01-01=123456789 0  __\r\n2026-03-29=10000 1 10000 1 0 0 10000 1  __\r\n%s=600000 400000  __\r\n' \
  "$today" > "$dir/RidiZorivoz.log"
printf '[RidiZorivoz_hour]\r\n%s 00=600000 400000\r\n' "$today" > "$dir/work.log"
sums_before=$(md5sum "$dir/RidiZorivoz.log" "$dir/work.log")

# history ARGS...: sets out (CRs dropped), err and rc.
history() {
  rc=0
  out=$(timeout 60 wine 'C:\quorvel\QuorvelHistory.exe' "$@" 2> "$WINEPREFIX/err") || rc=$?
  out=$(tr -d '\r' <<< "$out")
  err=$(tr -d '\r' < "$WINEPREFIX/err")
}

expected_months='month          sent    received       total
2025-12     4.00 GB      500 MB     4.50 GB  ##############################
2026-01      123 MB         0 B      123 MB  #
2026-03     30.0 kB         3 B     30.0 kB  #
total       4.12 GB      500 MB     4.62 GB'
history --months --from 2025-12-01 --to 2026-03-31
check "months from the program's own folder" "rc $rc: $(one_line "$out $err")" \
  test "$rc" = 0 -a "$out" = "$expected_months"
history --months --from 2025-12-01 --to 2026-03-31 --dir 'C:\quorvel'
check "months from --dir" "rc $rc: $(one_line "$out $err")" \
  test "$rc" = 0 -a "$out" = "$expected_months"

history --hours
check "the last day's hours" "rc $rc: $(one_line "$out $err")" \
  test "$rc" = 0 -a "$out" = "hour                 sent    received       total
$today 00      600 kB      400 kB     1.00 MB  ##############################
total              600 kB      400 kB     1.00 MB"

for case in "0 2MB" "1 --warn 1MB --crit 2MB" "2 999999" "3 2XB"; do
  read -r -a words <<< "$case"
  history --alert day "${words[@]:1}"
  check "alert ${words[*]:1} exits ${words[0]}" "rc $rc: $(one_line "$out")" test "$rc" = "${words[0]}"
done

history --days --dir 'C:\nowhere'
check "a missing file is named" "rc $rc: $(one_line "$err")" \
  test "$rc" = 1 -a "$err" = 'QuorvelHistory: C:\nowhere\RidiZorivoz.log: no such file'

mkdir -p "$WINEPREFIX/drive_c/folder/RidiZorivoz.log"
history --days --dir 'C:\folder'
check "a directory in place of a file is named" "rc $rc: $(one_line "$err")" \
  test "$rc" = 1 -a "$err" = 'QuorvelHistory: C:\folder\RidiZorivoz.log: cannot be read (a directory)'

# A port taken and let go again: nothing listens there.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
history --alert day 1GB --url "http://127.0.0.1:$port"
check "an endpoint that cannot be reached is UNKNOWN" "rc $rc: $(one_line "$out")" \
  test "$rc" = 3 -a "${out#"QUORVEL UNKNOWN - http://127.0.0.1:$port/api/days?from=$today&to=$today: cannot connect"}" != "$out"

check "the data files are left as they were" "" \
  test "$(md5sum "$dir/RidiZorivoz.log" "$dir/work.log")" = "$sums_before"

finish
