#!/usr/bin/env bash
# The README's Prometheus examples work as written: its scrape configuration
# passes `promtool check config`, its alert rules `promtool check rules`, and
# each Grafana query parses as PromQL (checked as a recording rule).
# Usage: readme_prometheus_test.sh README.md
set -euo pipefail

readme=${1:?usage: $0 README.md}
if ! command -v promtool > /dev/null; then
  echo "skip: promtool is not installed (Debian package prometheus)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# The section's yaml blocks in order, and its Grafana table's queries.
awk -v dir="$work" '
  /^### Monitoring with Prometheus/ { on = 1; next }
  on && /^### / { on = 0 }
  on && /^```yaml/ { block++; inside = 1; next }
  on && inside && /^```/ { inside = 0; next }
  on && inside { print > (dir "/block" block ".yml") }
  on && /^\| (hour|day|week|month|throughput) \|/ {
    n = split($0, parts, "`")
    for (i = 2; i <= n; i += 2) print parts[i] > (dir "/queries")
  }' "$readme"

failed=0
check() {  # NAME COMMAND...
  local out
  if out=$("${@:2}" 2>&1); then
    echo "ok - $1"
  else
    echo "not ok - $1: $out"
    failed=1
  fi
}
check "the scrape configuration" promtool check config "$work/block1.yml"
check "the alert rules" promtool check rules "$work/block2.yml"
{
  echo "groups:"
  echo "  - name: grafana"
  echo "    rules:"
  i=0
  while IFS= read -r query; do
    i=$((i + 1))
    printf '      - record: query:%d\n        expr: %s\n' "$i" "'${query//\'/\'\'}'"
  done < "$work/queries"
} > "$work/queries.yml"
[[ -s "$work/queries" ]] || { echo "not ok - the Grafana queries: none found"; failed=1; }
check "the Grafana queries ($(wc -l < "$work/queries"))" promtool check rules "$work/queries.yml"
exit "$failed"
