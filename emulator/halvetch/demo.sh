#!/bin/sh
# Shows the manager program: installs the six services (vlx-service stand-ins)
# and the operator application stand-in in a temporary machine folder, then
# runs Halvetch on this display. With --screenshots DIR it runs on an Xvfb of
# its own instead, waits for " Ready", stops the services with the toggle,
# closes the manager and saves halvetch-ready.png and halvetch-stopped.png.
#   emulator/halvetch/demo.sh [--screenshots DIR]
set -eu
usage() { echo "usage: emulator/halvetch/demo.sh [--screenshots DIR]"; }
SHOTS=""
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --screenshots) [ $# -eq 2 ] || { usage >&2; exit 2; }; SHOTS=$2 ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VLX_BUILD:-$ROOT/build/default}
export VLX_BUILD="$BUILD"
MACHINE=$(mktemp -d /tmp/halvetch-demo.XXXXXX)
export VLX_MACHINE_DIR="$MACHINE"
cleanup() {
  "$BUILD/tools/sc/vlx-sc" shutdown >/dev/null 2>&1 || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
"$ROOT/emulator/halvetch/install-services.sh" "$MACHINE"
echo "Machine folder: $MACHINE"

if [ -z "$SHOTS" ]; then
  # The manager launches the operator application from its own folder.
  cd "$MACHINE"
  "$BUILD/emulator/halvetch/Halvetch"
  exit $?
fi

mkdir -p "$SHOTS"
SHOTS=$(cd "$SHOTS" && pwd)
exec 3>"$MACHINE/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$MACHINE/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$MACHINE/display")"
cd "$MACHINE"
"$BUILD/emulator/halvetch/Halvetch" &
MANAGER=$!
UI="$BUILD/tools/ui/vlx-ui"
# Polls the manager's window tree until control <id> reads <text>.
wait_text() {
  for _ in $(seq 300); do
    "$UI" tree "$MANAGER" 2>/dev/null | grep -q "id=$1 .*text=\"$2\"" && return 0
    sleep 0.1
  done
  echo "demo: control $1 never read \"$2\"" >&2
  return 1
}
# The centre of control <id> on the screen.
centre() {
  "$UI" tree "$MANAGER" | sed -n "s/.* id=$1 rect=\([-0-9]*\),\([-0-9]*\),\([-0-9]*\),\([-0-9]*\) .*/\1 \2 \3 \4/p" |
    head -1 | { read -r l t r b; echo "$(((l + r) / 2)) $(((t + b) / 2))"; }
}
wait_text 1006 " Ready"
"$UI" snap "$MANAGER" "$SHOTS/halvetch-ready.png"
# shellcheck disable=SC2046
xdotool mousemove $(centre 1005) click 1
wait_text 1006 " Stopped"
"$UI" snap "$MANAGER" "$SHOTS/halvetch-stopped.png"
xdotool search --sync --name "Serrat Manager" >/dev/null
xdotool key Escape
wait "$MANAGER"
echo "Pictures: $SHOTS/halvetch-ready.png $SHOTS/halvetch-stopped.png"
