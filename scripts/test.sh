#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and end-to-end
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  corpus="tests/fuzz/corpus/$(basename "$target")"
  mkdir -p build/fuzz/findings
  "$target" -runs=200000 -max_len=4096 -artifact_prefix=build/fuzz/findings/ \
    ${corpus:+$( [ -d "$corpus" ] && echo "$corpus")}
done
echo "all tests passed"
