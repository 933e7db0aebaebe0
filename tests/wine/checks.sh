# shellcheck shell=bash
# Check lines and the Wine prefix helpers for the Wine test scripts.

# shellcheck source=tests/lib/checks.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib/checks.sh"
# shellcheck source=script/lib/wine.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/script/lib/wine.sh"

# One line, for a reason: output of a command without CRs and line breaks.
one_line() { tr -d '\r' <<< "$1" | tr '\n' ' ' | sed -E 's/ +/ /g; s/ $//' | cut -c1-200; }

# A fresh prefix; reports a failure.
checked_prefix_up() {
  wine_prefix_up && return
  not_ok "wine prefix" "could not set up a prefix"
  return 1
}

# A fresh prefix whose wineserver stays up, as services need; reports a failure.
service_prefix_up() {
  wine_prefix_up && wine_server_keep && return
  not_ok "wine prefix" "could not set up a prefix with a persistent wineserver"
  return 1
}
