#!/bin/sh
# Builds the system and runs the proxy demo on this machine: a generated
# channel (moving pictures with cuts, timecode, two tones) encoded live into
# MPEG-4 part 2 and AAC-LC streams; then the whole road of channel 1: the
# media-engine stand-in, the channel host through its client vlx-channel, and
# the media-framework stand-in recording a proxy clip through the plug-in.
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

# The whole road of channel 1: the media-engine stand-in feeds the channel host
# (the lip-sync test signal: a white frame and a beep every two seconds), which
# encodes into the RTP sink's streams and publishes the recorded frames; the
# framework stand-in records them as a proxy clip through the plug-in.
CLIP="$OUT/clips/Clip001"
rm -rf "$CLIP"
echo
# A clip the framework reports dirty (or any failure of the road) still shows
# what it holds, and the demo then ends with the road's failure.
ROAD=0
"$BUILD/tools/live/vlx-live" "${VLX_LIVE_SECONDS:-20}" --clip "$CLIP" --speed "${VLX_LIVE_SPEED:-1}" || ROAD=$?

echo
echo "What a standard player sees:"
for f in "$OUT"/live_c1s0.m4v "$OUT"/live_c1s0.aac "$VLX_MACHINE_DIR"/streams/C1_S0.m4v "$VLX_MACHINE_DIR"/streams/C1_S0.aac; do
  ffprobe -v error -show_entries stream=codec_name,profile,width,height,sample_rate,channels \
    -count_frames -show_entries stream=nb_read_frames -of compact=p=0 "$f" | sed "s|^|  $(basename "$f"): |"
done
ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height,sample_rate,channels,start_time \
  -count_frames -show_entries stream=nb_read_frames -show_entries format=duration -of compact=p=0 "$CLIP/proxy.mp4" |
  sed "s|^|  proxy.mp4: |"
echo
echo "The proxy clip ($CLIP):"
ls -l "$CLIP" | tail -n +2 | sed 's|^|  |'
echo
echo "Lip sync in the proxy file (each flash against its beep):"
python3 tools/lipsync/lipsync_check.py "$CLIP/proxy.mp4" | sed 's|^|  |' || true
echo
echo "Outputs: $OUT   Logs and registry: $VLX_MACHINE_DIR"
if [ "$ROAD" -ne 0 ]; then
  echo "The whole road failed (exit code $ROAD): see above and the logs." >&2
  exit "$ROAD"
fi
