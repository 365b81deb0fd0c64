#!/bin/sh
# Builds the system and runs the proxy demo on this machine: a generated
# channel (moving pictures with cuts, timecode, two tones) encoded live into
# MPEG-4 part 2 and AAC-LC streams.
set -eu
cd "$(dirname "$0")"
tools/setup.sh
# VLX_DEMO_PRESET=asan runs the sanitizer build (test.sh does, briefly).
PRESET="${VLX_DEMO_PRESET:-default}"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
BUILD="build/$PRESET"
export VLX_MACHINE_DIR="${VLX_MACHINE_DIR:-$PWD/out/machine}"
OUT="${VLX_DEMO_OUT:-$PWD/out/demo}"
mkdir -p "$OUT"

# Register the filters in this machine's registry, as an operator would.
while read -r lib; do
  [ -n "$lib" ] && "$BUILD/tools/regsvr/vlx-regsvr" /s "$lib"
done < "$BUILD/demo-filters.list"

"$BUILD/tools/demo/vlx-demo" "$OUT" "${VLX_DEMO_SECONDS:-10}"

echo
echo "What a standard player sees:"
for f in "$OUT"/live_c1s0.m4v "$OUT"/live_c1s0.aac; do
  ffprobe -v error -show_entries stream=codec_name,profile,width,height,sample_rate,channels \
    -count_frames -show_entries stream=nb_read_frames -of compact=p=0 "$f" | sed "s|^|  $(basename "$f"): |"
done
echo
echo "Outputs: $OUT   Logs and registry: $VLX_MACHINE_DIR"
