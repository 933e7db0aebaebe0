#!/usr/bin/env bash
# Self-test of script/check-layering: a clean tree passes, each kind of
# offending line fails with file:line, and each break of the layering fails
# with the place or the circle named.
# Usage: check_layering_test.sh path/to/check-layering
set -euo pipefail

checker=${1:?usage: $0 path/to/check-layering}
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Writes one fresh tree: clean files everywhere, plus $2 as line 3 of $1.
make_tree() {
  rm -rf -- "$tmp/root"
  mkdir -p "$tmp/root"/{agent/service,common,remote,platform/win32}
  printf '#include <string>\n#include <cstdio>\n#include "common/window.h"\nint MY_WIN32_NAME = 1;\n' \
    > "$tmp/root/common/clean.cpp"
  printf '#include <cstdint>\n' > "$tmp/root/remote/clean.h"
  printf '#ifdef _WIN32\n#include <windows.h>\n#endif\n' > "$tmp/root/platform/win32/ok.cpp"
  if [[ $# -eq 2 ]]; then
    mkdir -p "$(dirname "$tmp/root/$1")"
    printf '// x\n#pragma once\n%s\n' "$2" > "$tmp/root/$1"
  fi
}

# Adds a file to the tree: its lines as arguments.
put() {
  local path=$1
  shift
  mkdir -p "$(dirname "$tmp/root/$path")"
  printf '%s\n' "$@" > "$tmp/root/$path"
}

# The tree fails the check with `expected` in the report.
expect_layering_failure() {
  local what=$1 expected=$2 rc=0 out
  out=$("$checker" "$tmp/root" 2>&1) || rc=$?
  [[ $rc -eq 1 ]] || fail "$what: exit code $rc, expected 1"
  [[ "$out" == *"$expected"* ]] || fail "$what: no '$expected' in: $out"
}

make_tree
out=$("$checker" "$tmp/root" 2>&1) || fail "clean tree rejected: $out"

offenders=(
  '#ifdef _WIN32'
  '#if defined(_WIN32) && 1'
  '#  ifndef _WIN64'
  '#include <windows.h>'
  '#include <Windows.h>'
  '#include "windows.h"'
  '#include <unistd.h>'
  '# include <sys/stat.h>'
  '#include <winsock2.h>'
  '#include <io.h>'
  '#include <fcntl.h>'
  '#include <pthread.h>'
  '#include <dlfcn.h>'
  '#include <signal.h>'
  '#include <netinet/in.h>'
  '#include <arpa/inet.h>'
  '#include <poll.h>'
)
for folder in agent/service common remote; do
  for line in "${offenders[@]}"; do
    make_tree "$folder/bad.h" "$line"
    rc=0
    out=$("$checker" "$tmp/root" 2>&1) || rc=$?
    [[ $rc -eq 1 ]] || fail "'$line' in $folder: exit code $rc, expected 1"
    [[ "$out" == *"$folder/bad.h:3:"* ]] || fail "'$line' in $folder: no file:line in: $out"
  done
done

# Layering a tree may have: downward includes, relative ones, service within itself.
make_tree
put agent/log/activity_log.h '#pragma once' '#include "log_buffer.h"' '#include "common/clean.h"' \
  '#include "agent/settings/folder.h"'
put agent/settings/folder.h '#pragma once' '#include "common/clean.h"'
put agent/log/log_buffer.h '#pragma once'
put agent/log/activity_log.cpp '#include "activity_log.h"'
put agent/port/server.h '#pragma once' '#include "agent/log/activity_log.h"'
put agent/console/console.h '#pragma once' '#include "agent/log/activity_log.h"'
put agent/traffic/sampler.h '#pragma once' '#include "agent/console/console.h"'
put agent/service/agent.h '#pragma once' '#include "agent/traffic/sampler.h"' \
  '#include "agent/port/server.h"'
put agent/service/main.cpp '#include "agent.h"' '#include "agent/service/agent.h"'
put tools/reader/main.cpp '#include "agent/port/server.h"'
out=$("$checker" "$tmp/root" 2>&1) || fail "layered tree rejected: $out"

# Circles, through headers and through a unit's source.
make_tree
put common/entry.h '#pragma once' '#include "remote/writer.h"'
put remote/writer.h '#pragma once' '#include "common/entry.h"'
expect_layering_failure "header circle" "include circle: common/entry -> remote/writer -> common/entry"
make_tree
put common/a.h '#pragma once'
put common/a.cpp '#include "a.h"' '#include "remote/b.h"'
put remote/b.h '#pragma once'
put remote/b.cpp '#include "b.h"' '#include "common/c.h"'
put common/c.h '#pragma once'
put common/c.cpp '#include "common/a.h"'
expect_layering_failure "circle through sources" \
  "include circle: common/a -> remote/b -> common/c -> common/a"

# Log and port below traffic, console and service.
for low in log port; do
  for high in traffic console service; do
    make_tree
    put "agent/$high/upper.h" '#pragma once'
    put "agent/$low/bad.cpp" '// x' '#include <string>' "#include \"agent/$high/upper.h\""
    expect_layering_failure "$low including $high" "agent/$low/bad.cpp:3:"
  done
done

# Settings below the other agent folders.
for high in log console metrics port service traffic; do
  make_tree
  put "agent/$high/upper.h" '#pragma once'
  put agent/settings/bad.cpp '// x' '#include <string>' "#include \"agent/$high/upper.h\""
  expect_layering_failure "settings including $high" "agent/settings/bad.cpp:3:"
done

# Nothing outside agent/service includes it.
for place in agent/traffic/bad.h agent/console/bad.cpp common/bad.h remote/bad.cpp tools/x/bad.cpp; do
  make_tree
  put agent/service/agent.h '#pragma once'
  put "$place" '// x' '#pragma once' '#include "agent/service/agent.h"'
  expect_layering_failure "$place including agent/service" "$place:3:"
done

# text/ below everything: its own headers only, and no OS.
make_tree
put text/include/text/utf.h '#pragma once' '#include <string>' '#include "text/ascii.h"'
put text/include/text/ascii.h '#pragma once'
out=$("$checker" "$tmp/root" 2>&1) || fail "text/ including itself rejected: $out"
for line in '#include "common/clean.h"' '#include "platform/code_page.h"' '#include <unistd.h>'; do
  make_tree text/include/text/bad.h "$line"
  expect_layering_failure "text/ with '$line'" "text/include/text/bad.h:3:"
done

rc=0
"$checker" "$tmp/does-not-exist" >/dev/null 2>&1 || rc=$?
[[ $rc -eq 2 ]] || fail "missing root: exit code $rc, expected 2"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
