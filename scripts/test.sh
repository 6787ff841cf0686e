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
# A short run of each fuzz target from its seeds; new inputs stay in build/.
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  # Absolute paths: the target moves into a throwaway home of its own.
  work="$PWD/build/fuzz/corpus/$name"
  mkdir -p "$work" "$PWD/build/fuzz/findings"
  cp -n tests/fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  "$target" -runs=100000 -max_len=4096 -artifact_prefix="$PWD/build/fuzz/findings/" "$work"
done
echo "all tests passed"
