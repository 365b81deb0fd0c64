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
# Whatever ran in this machine folder ends with the demo, however it ends: the
# manager, the operator stand-in it launched, vlx-scm and its services, the
# Xvfb; then the emulator's status memory and the folder go.
machine_processes() {
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qx "VLX_MACHINE_DIR=$MACHINE" && echo "$pid"
  done
}
cleanup() {
  set +e
  trap - EXIT INT TERM
  [ -n "${MANAGER:-}" ] && kill "$MANAGER" 2>/dev/null && wait "$MANAGER" 2>/dev/null
  "$BUILD/tools/sc/vlx-sc" shutdown >/dev/null 2>&1 || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  left=$(machine_processes)
  # shellcheck disable=SC2086
  [ -n "$left" ] && kill $left 2>/dev/null && sleep 0.5
  shm=$("$BUILD/tools/tms/vlx-tms" names 2>/dev/null | sed -n 's|^status memory  *\(/dev/shm/[^.]*\.\).*|\1|p')
  [ -n "$shm" ] && rm -f "$shm"*
  rm -rf "$MACHINE"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$ROOT/emulator/halvetch/install-services.sh" "$MACHINE"
echo "Machine folder: $MACHINE"

if [ -z "$SHOTS" ]; then
  # The manager launches the operator application from its own folder.
  cd "$MACHINE"
  # In the background, so that a signal reaches the trap at once.
  "$BUILD/emulator/halvetch/Halvetch" &
  MANAGER=$!
  rc=0
  wait "$MANAGER" || rc=$?
  MANAGER=""
  exit "$rc"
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
MANAGER=""
echo "Pictures: $SHOTS/halvetch-ready.png $SHOTS/halvetch-stopped.png"
