# shellcheck shell=bash
# Wine helpers: a fresh, throw-away 32-bit prefix per run.
# Source this file, then:
#   trap wine_prefix_down EXIT   # set before wine_prefix_up
#   wine_prefix_up               # exports WINEPREFIX and friends
#   wine_server_keep             # optional: persistent wineserver (services)
#   wine program.exe ...
#   wine_prefix_down             # stops the wineserver, removes the prefix
# The functions check every step themselves, so they also work where
# `set -e` is ignored (inside `if`, `||`, ...).

WINE_PREFIX_DIR=""

wine_prefix_up() {
  WINE_PREFIX_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX") || return 1
  export WINEPREFIX="$WINE_PREFIX_DIR"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  local out
  out=$(wine wineboot -i 2>&1) || { echo "wine: wineboot failed: $out" >&2; return 1; }
  wineserver -w || return 1   # wait for the boot server to exit
}

# Starts a wineserver that stays up until wine_prefix_down, for programs that
# must outlive the process that started them (services).
wine_server_keep() {
  [[ -n "$WINE_PREFIX_DIR" ]] || { echo "wine: no prefix" >&2; return 1; }
  wineserver -w || return 1   # `wineserver -p` fails while another server runs
  wineserver -p || return 1
}

# Safe to call more than once, and after a partial wine_prefix_up.
wine_prefix_down() {
  [[ -n "$WINE_PREFIX_DIR" ]] || return 0
  WINEPREFIX="$WINE_PREFIX_DIR" wineserver -k 2>/dev/null || true
  WINEPREFIX="$WINE_PREFIX_DIR" wineserver -w 2>/dev/null || true
  rm -rf -- "$WINE_PREFIX_DIR"
  WINE_PREFIX_DIR=""
  unset WINEPREFIX
}
