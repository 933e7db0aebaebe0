#!/usr/bin/env bash
# Self-test of script/check-platform-free: a clean tree passes, each kind of
# offending line fails with file:line.
# Usage: check_platform_free_test.sh path/to/check-platform-free
set -euo pipefail

checker=${1:?usage: $0 path/to/check-platform-free}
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
    printf '// x\n#pragma once\n%s\n' "$2" > "$tmp/root/$1"
  fi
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

rc=0
"$checker" "$tmp/does-not-exist" >/dev/null 2>&1 || rc=$?
[[ $rc -eq 2 ]] || fail "missing root: exit code $rc, expected 2"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
