#!/bin/sh
# The systemd backend's round trip against a real systemd user manager:
#   tools/sc/systemd-check.sh [build folder] [--private]
# In a temporary machine folder, vlx-sc (VLX_SERVICE_MANAGER=systemd) creates
# "Marquent Orbenna" (vlx-service) and "Quendrix" (vlx-service --fail-start),
# starts the first and waits for RUNNING (its PID the unit's MainPID),
# stops it, starts the second (STOPPED with 1066 and exit code 1) and deletes
# both; their unit files are gone. Prints "systemd-check: ok".
#
# It uses the user manager that answers on the user's bus. With --private,
# when none answers, it starts one of its own for the check (root only: in a
# private mount namespace where /run/systemd/system exists, with a private
# runtime folder, session bus and unit folder), as CI does in its container.
# Exit code 0 when the check passed, 1 when it failed, 77 when no manager
# could be had (skipped).
set -u
usage() { echo "usage: tools/sc/systemd-check.sh [build folder] [--private]"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
case "${2:-}" in
  ""|--private|--inside) ;;
  *) usage >&2; exit 2 ;;
esac
B=${1:-build/default}
B=$(cd "$B" && pwd) || exit 1
MODE=${2:-}
SC="$B/tools/sc/vlx-sc"
SERVICE="$B/hosts/services/vlx-service"

# The bus the backend speaks to: the system manager's as root, else the user's.
SCOPE=--user
if [ "$(id -u)" = 0 ] && [ "$MODE" != "--inside" ]; then SCOPE=--system; fi

answers() {
  busctl $SCOPE call org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.DBus.Properties Get ss \
    org.freedesktop.systemd1.Manager Version >/dev/null 2>&1
}

fail() {
  echo "systemd-check: FAILED: $*" >&2
  exit 1
}

# Polls `vlx-sc query` until its output holds $2.
wait_query() {
  i=0
  while [ $i -lt 100 ]; do
    out=$("$SC" query "$1" 2>&1)
    case "$out" in *"$2"*) return 0 ;; esac
    sleep 0.1
    i=$((i + 1))
  done
  fail "$1 never showed '$2': $out"
}

check() {
  MACHINE=$(mktemp -d /tmp/vlx-systemd-check-XXXXXX)
  export VLX_MACHINE_DIR="$MACHINE/machine" VLX_SERVICE_MANAGER=systemd
  trap 'rm -rf "$MACHINE"' EXIT
  "$SC" create "Marquent Orbenna" "\"$SERVICE\" --start-ms 300" --display "Marquent Orbenna Service" ||
    fail "create"
  "$SC" create Quendrix "\"$SERVICE\" --fail-start" || fail "create Quendrix"
  "$SC" start "Marquent Orbenna" --wait || fail "start"
  out=$("$SC" query "Marquent Orbenna") || fail "query"
  case "$out" in *"STATE: 4 RUNNING"*) ;; *) fail "not running: $out" ;; esac
  pid=$(echo "$out" | sed -n 's/^PID: //p')
  unit=$(ls "$UNITS" | grep 'Marquent.*Orbenna\.service$') || fail "no unit file in $UNITS"
  main=$(systemctl $SCOPE show -p MainPID --value "$unit")
  [ "$pid" = "$main" ] && [ "$pid" != 0 ] || fail "PID $pid is not the unit's MainPID $main"
  "$SC" stop "Marquent Orbenna" --wait || fail "stop"
  wait_query "Marquent Orbenna" "WIN32_EXIT_CODE: 0"
  "$SC" start Quendrix >/dev/null 2>&1
  wait_query Quendrix "STATE: 1 STOPPED"
  out=$("$SC" query Quendrix)
  case "$out" in *"WIN32_EXIT_CODE: 1066"*"SERVICE_EXIT_CODE: 1"*) ;; *) fail "Quendrix: $out" ;; esac
  "$SC" delete "Marquent Orbenna" && "$SC" delete Quendrix || fail "delete"
  ls "$UNITS" | grep -q "$(echo "$unit" | cut -d- -f2)" && fail "unit files left in $UNITS"
  systemctl $SCOPE reset-failed >/dev/null 2>&1
  echo "systemd-check: ok"
}

if [ "$MODE" = "--inside" ]; then
  # In the private mount namespace: a user manager of our own.
  mount -t tmpfs tmpfs /run/systemd 2>/dev/null || mount -t tmpfs tmpfs /run || exit 77
  mkdir -p /run/systemd/system
  RUNTIME=$(mktemp -d /tmp/vlx-systemd-run-XXXXXX)
  chmod 700 "$RUNTIME"
  export XDG_RUNTIME_DIR="$RUNTIME" XDG_CONFIG_HOME="$RUNTIME/config"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUNTIME/bus"
  # As root the backend speaks to the system bus: here that is this one.
  export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
  export VLX_SYSTEMD_UNIT_DIR="$XDG_CONFIG_HOME/systemd/user"
  mkdir -p "$VLX_SYSTEMD_UNIT_DIR"
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile 2>/dev/null &
  DBUS=$!
  SYSTEMD=$(command -v systemd || echo /lib/systemd/systemd)
  "$SYSTEMD" --user >"$RUNTIME/systemd.log" 2>&1 &
  MANAGER=$!
  i=0
  until answers; do
    i=$((i + 1))
    if [ $i -ge 100 ] || ! kill -0 $MANAGER 2>/dev/null; then
      kill $MANAGER $DBUS 2>/dev/null
      echo "systemd-check: no user manager could be started here" >&2
      exit 77
    fi
    sleep 0.1
  done
  # A manager that cannot run a unit here (no cgroups to hand...) is no manager to check against.
  if ! systemd-run --user --wait --quiet /bin/true 2>/dev/null; then
    kill $MANAGER $DBUS 2>/dev/null
    echo "systemd-check: the user manager started here cannot run a service" >&2
    exit 77
  fi
  UNITS="$VLX_SYSTEMD_UNIT_DIR"
  (check)
  rc=$?
  kill $MANAGER 2>/dev/null
  wait $MANAGER 2>/dev/null
  kill $DBUS 2>/dev/null
  rm -rf "$RUNTIME"
  exit $rc
fi

if answers; then
  UNITS=${VLX_SYSTEMD_UNIT_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user}
  if [ "$(id -u)" = 0 ] && [ -z "${VLX_SYSTEMD_UNIT_DIR:-}" ]; then UNITS=/etc/systemd/system; fi
  check
  exit $?
fi
if [ "$MODE" = "--private" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && ! answers; then
  exec unshare -m sh "$0" "$B" --inside
fi
echo "systemd-check: no systemd user manager answers (skipped)" >&2
exit 77
