#!/bin/sh
# Builds the project (release and sanitizer builds) and runs every test.
set -eu
cd "$(dirname "$0")"
tools/setup.sh
JOBS=$(nproc 2>/dev/null || echo 2)
for preset in default asan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  echo "== test: $preset"
  ctest --preset "$preset" -j "$JOBS"
done
echo "All tests passed."
