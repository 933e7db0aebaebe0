# shellcheck shell=bash
# Check lines for the Wine test scripts: "ok - NAME" / "not ok - NAME: reason",
# then "N passed, M failed" from finish, which fails when anything failed.
# Also brings the Wine prefix helpers.

# shellcheck source=script/lib/wine.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/script/lib/wine.sh"

passed=0
failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $1: $2"; failed=$((failed + 1)); }
# check NAME REASON CONDITION...: runs the condition and reports it; an empty
# REASON stands for the why that the condition left.
why=""
check() { if "${@:3}"; then ok "$1"; else not_ok "$1" "${2:-$why}"; fi; }

finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# require_programs EXE...: reports and fails when one was not built.
require_programs() {
  local exe
  for exe in "$@"; do
    [[ -f $exe ]] || { not_ok "programs built" "missing $exe"; return 1; }
  done
}

# A fresh prefix whose wineserver stays up, as services need; reports a failure.
service_prefix_up() {
  wine_prefix_up && wine_server_keep && return
  not_ok "wine prefix" "could not set up a prefix with a persistent wineserver"
  return 1
}
