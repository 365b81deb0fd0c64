#!/bin/sh
# Builds the system and runs the proxy demo on this machine: a generated
# channel (moving pictures with cuts, timecode, two tones) encoded live into
# MPEG-4 part 2 and AAC-LC streams; then the whole road of channel 1: the
# media-engine stand-in, the channel host through its client vlx-channel, and
# the media-framework stand-in recording a proxy clip through the plug-in.
# It ends with one verdict line (also when a signal stops it) and exit code 0
# only when every check passed.
set -eu
usage() {
  echo "usage: ./demo.sh   (installs what is missing, builds, runs the proxy demo)"
  echo "Environment: VLX_MACHINE_DIR [out/machine], VLX_DEMO_OUT [out/demo], VLX_DEMO_SECONDS [10],"
  echo "VLX_LIVE_SECONDS [10], VLX_LIVE_SPEED [1], VLX_DEMO_PRESET [default]."
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  ?*) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")"
ROOT=$PWD
export VLX_MACHINE_DIR="${VLX_MACHINE_DIR:-$ROOT/out/machine}"
OUT="${VLX_DEMO_OUT:-$ROOT/out/demo}"

# One demo at a time per machine folder and per output folder: a second one
# would share the channel, the ring and the files. The lock is a folder with
# the owner's process id, so a lock left by a killed run is taken over.
LOCKS=""
release_locks() {
  for l in $LOCKS; do rm -rf "$l"; done
}
take_lock() {
  mkdir -p "$1"
  lock="$1/.demo.lock"
  if ! mkdir "$lock" 2>/dev/null; then
    owner=$(cat "$lock/pid" 2>/dev/null || echo "")
    if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then
      echo "demo.sh: another demo (process $owner) is running in $1; wait for it or set $2 to another folder" >&2
      release_locks
      exit 1
    fi
    rm -rf "$lock"
    mkdir "$lock"
  fi
  echo $$ >"$lock/pid"
  LOCKS="$LOCKS $lock"
}
take_lock "$VLX_MACHINE_DIR" VLX_MACHINE_DIR
take_lock "$OUT" VLX_DEMO_OUT
trap release_locks EXIT
# A signal to this script alone (kill, a supervisor) ends the step that runs as
# well: the shell would otherwise wait for it to finish before its trap runs.
# Ctrl-C reaches the whole group anyway.
STEP=""
on_signal() {
  if [ -n "$STEP" ]; then
    kill -TERM "$STEP" 2>/dev/null || true
    wait "$STEP" 2>/dev/null || true
  fi
  echo "Demo stopped: $2 before every check ran (what was written so far: $OUT; logs: $VLX_MACHINE_DIR/logs)."
  exit "$1"
}
trap 'on_signal 130 "Ctrl-C (SIGINT)"' INT
trap 'on_signal 143 SIGTERM' TERM
# Runs a step in the background and waits for it, so that a signal's trap runs at once.
step() {
  "$@" &
  STEP=$!
  step_rc=0
  wait "$STEP" || step_rc=$?
  STEP=""
  return "$step_rc"
}

# VLX_DEMO_PRESET=asan runs the sanitizer build (test.sh does, briefly).
PRESET="${VLX_DEMO_PRESET:-default}"
BUILD="build/$PRESET"
# VLX_DEMO_BUILT=1: the build is done and must not be touched (the test of the
# README's commands runs the demo beside other tests of the same build).
if [ -z "${VLX_DEMO_BUILT:-}" ]; then
tools/setup.sh
mkdir -p "$BUILD"
BUILD_LOG="$ROOT/$BUILD/demo-build.log"
JOBS="$(nproc 2>/dev/null || echo 2)"
echo "Building $BUILD with $JOBS jobs (a first build takes 10 to 20 minutes and about 1 GB; the log: $BUILD_LOG)"
# The build's own progress, one line each tenth of the way; the whole output goes to the log.
{
  cmake --preset "$PRESET" && cmake --build --preset "$PRESET" -j "$JOBS"
  echo "demo-build-exit $?"
} 2>&1 | tee "$BUILD_LOG" | awk '
  /^\[[0-9]+\/[0-9]+\]/ {
    split(substr($1, 2, length($1) - 2), n, "/")
    step = int(10 * n[1] / n[2])
    if (step > shown) { shown = step; printf "  build: %d%% (%d of %d steps)\n", 10 * step, n[1], n[2]; fflush() }
  }'
if ! tail -n 1 "$BUILD_LOG" | grep -q "^demo-build-exit 0$"; then
  echo "demo.sh: the build failed; its last lines:" >&2
  grep -v "^demo-build-exit" "$BUILD_LOG" | tail -n 30 | sed 's|^|  |' >&2
  echo "demo.sh: the whole build log: $BUILD_LOG" >&2
  exit 1
fi
echo "  build: done"
fi
mkdir -p "$OUT"

FAILED=""
fail() { FAILED="$FAILED${FAILED:+, }$1"; }

# Register the filters in this machine's registry, as an operator would.
while read -r lib; do
  [ -n "$lib" ] && "$BUILD/tools/regsvr/vlx-regsvr" /s "$lib"
done < "$BUILD/demo-filters.list"

step "$BUILD/tools/demo/vlx-demo" "$OUT" "${VLX_DEMO_SECONDS:-10}" || fail "the live encoding graphs (vlx-demo)"

# The whole road of channel 1: the media-engine stand-in feeds the channel host
# (the lip-sync test signal: a white frame and a beep every two seconds), which
# encodes into the RTP sink's streams and publishes the recorded frames; the
# framework stand-in records them as a proxy clip through the plug-in.
CLIP="$OUT/clips/Clip001"
rm -rf "$CLIP"
echo
# A clip the framework reports dirty (or any failure of the road) still shows
# what it holds; vlx-live says why it failed.
step "$BUILD/tools/live/vlx-live" "${VLX_LIVE_SECONDS:-10}" --clip "$CLIP" --speed "${VLX_LIVE_SPEED:-1}" ||
  fail "the whole road (vlx-live)"

# What a standard player sees; a video stream without a picture size fails.
probe() {
  ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height,sample_rate,channels \
    -count_frames -show_entries stream=nb_read_frames "$@" -of compact=p=0 2>&1
}
echo
echo "What a standard player sees:"
for f in "$OUT"/live_c1s0.m4v "$OUT"/live_c1s0.aac "$VLX_MACHINE_DIR"/streams/C1_S0.m4v \
    "$VLX_MACHINE_DIR"/streams/C1_S0.aac "$CLIP/proxy.mp4"; do
  seen=$(probe -show_entries format=duration "$f" || true)
  echo "$seen" | sed "s|^|  $(basename "$f"): |"
  case "$seen" in
    *codec_type=video*) echo "$seen" | grep -q "codec_type=video.*|width=[1-9]" || fail "$(basename "$f") has no picture size" ;;
    *codec_type=audio*) ;;
    *) fail "$(basename "$f") is not readable" ;;
  esac
done
echo
echo "The proxy clip ($CLIP):"
ls -l "$CLIP" 2>&1 | tail -n +2 | sed 's|^|  |'
echo
echo "Lip sync in the proxy file (each flash against its beep):"
SYNC=$(python3 tools/lipsync/lipsync_check.py "$CLIP/proxy.mp4" 2>&1) || fail "lip sync"
echo "$SYNC" | sed 's|^|  |'
echo
echo "Outputs: $OUT   Logs and registry: $VLX_MACHINE_DIR"
if [ -n "$FAILED" ]; then
  echo "Demo FAILED: $FAILED (see above and the logs in $VLX_MACHINE_DIR/logs)."
  exit 1
fi
echo "Demo passed: live streams, proxy clip and lip sync all checked."
