#!/bin/sh
# Runs a command beside a load: a busy loop on every core (or N) and a disk
# writer (1 GiB written and flushed with fsync, again and again), so a fault
# that only a busy machine shows can be reproduced. The load ends with the
# command, however the script ends (and by itself within seconds should the
# script be killed outright). The command's exit status is the script's.
set -eu
usage() {
  echo "usage: tools/under-load.sh [--cores N] [--] [COMMAND [ARG...]]"
  echo "  COMMAND defaults to ./test.sh; e.g. tools/under-load.sh --cores 4 -- ctest --preset default -j 4"
}
cores=$(nproc 2>/dev/null || echo 2)
while [ $# -gt 0 ]; do
  case "$1" in
    --cores)
      [ $# -ge 2 ] && [ "$2" -ge 1 ] 2>/dev/null || { usage >&2; exit 2; }
      cores=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- "$(cd "$(dirname "$0")/.." && pwd)/test.sh"

me=$$
scratch=$(mktemp -d "${TMPDIR:-/tmp}/under-load-XXXXXX")
load=""
command_pid=""
stop() {
  trap - EXIT INT TERM HUP
  [ -z "$command_pid" ] || kill "$command_pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  [ -z "$load" ] || kill $load 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap 'status=$?; stop; exit $status' EXIT
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'stop; exit 129' HUP

# Each loop looks about once a second whether the script still runs.
i=0
while [ $i -lt "$cores" ]; do
  sh -c 'while kill -0 "$1" 2>/dev/null; do n=0; while [ $n -lt 100000 ]; do n=$((n + 1)); done; done' \
    busy "$me" &
  load="$load $!"
  i=$((i + 1))
done
sh -c 'trap "kill \$writer 2>/dev/null; exit 0" TERM
       while kill -0 "$1" 2>/dev/null; do
         dd if=/dev/zero of="$2/fill" bs=1M count=1024 conv=fsync status=none &
         writer=$!
         wait $writer || sleep 1
       done
       rm -rf "$2"' disk "$me" "$scratch" &
load="$load $!"
echo "under-load: $cores busy loops and a disk writer beside: $*" >&2

# The command runs in the background, so a signal to the script stops it and
# the load at once; it keeps the script's standard input.
"$@" <&0 &
command_pid=$!
set +e
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
