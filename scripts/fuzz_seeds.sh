#!/usr/bin/env bash
# Fills a corpus folder with the seed inputs of one fuzz target: its own, committed in
# tests/fuzz/seeds/TARGET (without the fuzz_), and for the file readers the shared test data's
# files. Usage: fuzz_seeds.sh TARGET CORPUS [TESTDATA]; TESTDATA is the shared test data folder
# (default ../shared/testdata beside the checkout). Without it the target starts from its own
# seeds alone.
set -eu
name=$1
out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
testdata=${3:-$top/../shared/testdata}
hexdir="$testdata/hexfiles"
seeds="$top/tests/fuzz/seeds/${name#fuzz_}"
# Every target has seeds of its own: a new one without them would start from nothing.
if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
  echo "$name: no seeds in tests/fuzz/seeds/${name#fuzz_}/; commit a few inputs that reach its main paths" >&2
  exit 1
fi
cp "$seeds"/* "$out"/
if [ -d "$hexdir" ]; then
  case "$name" in
    fuzz_load_intel_hex)  find "$hexdir" -name '*.hex' -size -64k -exec cp {} "$out"/ \; 2>/dev/null || true ;;
    fuzz_load_motorola_s) find "$hexdir" \( -name '*.s19' -o -name '*.s28' -o -name '*.s37' \) -size -64k -exec cp {} "$out"/ \; 2>/dev/null || true ;;
    fuzz_load_binary)     cp "$hexdir/synthetic/rand512.bin" "$out"/ 2>/dev/null || true ;;
    fuzz_records_in_memory) find "$hexdir" \( -name '*.hex' -o -name '*.s19' -o -name '*.s28' -o -name '*.s37' \) -size -64k -exec cp {} "$out"/ \; 2>/dev/null || true ;;
  esac
elif [[ $name == fuzz_load_* || $name == fuzz_records_* ]]; then
  echo "$name: test data folder $hexdir is missing; starting from its own seeds alone" >&2
fi
