#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer: the fuzz preset, build/fuzz) and runs each for a
# bounded time from a copy of its seed corpus in fuzz/corpus/<target>/.
# Fails on the first crash or sanitizer report; the input that caused it is
# kept in build/fuzz/crashes/.
#   fuzz/run.sh [seconds per target]     (default: VLX_FUZZ_SECONDS or 5)
set -eu
usage() { echo "usage: fuzz/run.sh [seconds per target]   (default: VLX_FUZZ_SECONDS or 5)"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
EACH="${1:-${VLX_FUZZ_SECONDS:-5}}"
case "$EACH" in
  ''|*[!0-9]*) echo "fuzz/run.sh: the seconds must be a whole number, not '$EACH'" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
cd "$(dirname "$0")/.."
# The font libraries keep their caches until exit on purpose (as in the sanitizer tests).
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
JOBS=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS" >/dev/null
BUILD="$PWD/build/fuzz/fuzz"
CRASHES="$PWD/build/fuzz/crashes"
WORK=$(mktemp -d /tmp/vlxfuzz-run-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$CRASHES"
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$WORK/$target"
  cp "$seeds"* "$WORK/$target/"
  echo "== fuzz: $target (${EACH} s)"
  if ! "$BUILD/$target" -max_total_time="$EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$CRASHES/$target-" "$WORK/$target" >"$WORK/$target.log" 2>&1; then
    tail -n 60 "$WORK/$target.log"
    echo "fuzz: $target failed; the input is in $CRASHES"
    exit 1
  fi
  grep -E "^(#[0-9]+ +DONE|Done [0-9]+ runs)" "$WORK/$target.log" | tail -n 1 || true
done
echo "Fuzz targets ran clean."
