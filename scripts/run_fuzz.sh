#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set time, each on a fresh copy of its seed
# corpus, as many at once as there are processors (each target is one process); fails when any
# of them found something.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
jobs=${3:-$(nproc 2>/dev/null || echo 1)}
top=$(cd "$(dirname "$0")/.." && pwd)
# The shared test data folder the build was configured with.
testdata=$(sed -n 's/^BPROM_TESTDATA_DIR:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target; its report once it is done, so that the reports of targets run at once never mix.
fuzz_one() {
  local target=$1 name corpus
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  "$top/scripts/fuzz_seeds.sh" "$name" "$corpus" "$testdata"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1); then
    {
      echo "== $name: ${seconds}s"
      tail -n 60 "$work/$name.log"
      mkdir -p "$top/fuzz-findings"
      cp "$work/$name"-* "$top/fuzz-findings/" 2>/dev/null || true
      echo "FUZZ FINDING in $name (inputs kept in fuzz-findings/; once it is fixed, commit the input" \
           "to tests/fuzz/seeds/${name#fuzz_}/ as regress-WHAT, so that every later run tries it first)"
    } >&2
    return 1
  fi
  echo "== $name: ${seconds}s"
  grep -E 'stat::number_of_executed_units|Done' "$work/$name.log" | tail -n 2
}

status=0
running=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
