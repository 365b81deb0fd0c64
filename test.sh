#!/bin/sh
# Builds the project (release and sanitizer builds) and runs every test, a
# short demo in the sanitizer build, and each fuzz target for a few seconds.
set -eu
usage() { echo "usage: ./test.sh   (installs what is missing, builds release and sanitizer builds, runs all tests)"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  ?*) usage >&2; exit 2 ;;
esac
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
echo "== demo: asan (2 s)"
DEMO_MACHINE=$(mktemp -d /tmp/vlxdemo-XXXXXX)
DEMO_OUT=$(mktemp -d /tmp/vlxdemo-out-XXXXXX)
VLX_DEMO_PRESET=asan VLX_DEMO_SECONDS=2 VLX_LIVE_SECONDS=4 VLX_LIVE_SPEED=2 VLX_MACHINE_DIR="$DEMO_MACHINE" VLX_DEMO_OUT="$DEMO_OUT" ./demo.sh
rm -rf "$DEMO_MACHINE" "$DEMO_OUT"
echo "== fuzz"
fuzz/run.sh
echo "All tests passed."
