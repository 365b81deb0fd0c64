#!/bin/sh
# Builds the system and runs the proxy demo on this machine: a channel fed
# with moving pictures and tones, encoded live and recorded as a proxy clip.
set -eu
cd "$(dirname "$0")"
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
export VLX_MACHINE_DIR="${VLX_MACHINE_DIR:-$PWD/out/machine}"
OUT="${VLX_DEMO_OUT:-$PWD/out/demo}"
mkdir -p "$OUT"
if [ -x build/default/tools/demo/vlx-demo ]; then
  exec build/default/tools/demo/vlx-demo "$OUT"
fi
echo "Built. The proxy road is not complete yet; see the README for what runs today."
