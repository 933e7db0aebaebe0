# shellcheck shell=bash
# Check lines for the test scripts: "ok - NAME" / "not ok - NAME: reason",
# then "N passed, M failed" from finish, which fails when anything failed.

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

# require_programs FILE...: reports and fails when one was not built.
require_programs() {
  local file
  for file in "$@"; do
    [[ -f $file ]] || { not_ok "programs built" "missing $file"; return 1; }
  done
}
