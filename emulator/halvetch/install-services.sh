#!/bin/sh
# Installs the six services the manager starts, as vlx-service stand-ins, and
# the operator application stand-in where the manager launches it, in a
# machine folder:
#   install-services.sh <machine folder> [--without NAME]...
# The built programs are taken from $VLX_BUILD (default: build/default beside
# this source tree).
set -eu
# printf, not echo: dash's echo reads the backslashes of C:\profile as escapes.
usage() {
  printf '%s\n' "usage: install-services.sh <machine folder> [--without NAME]..." \
    "Installs Quendrix, Olvanet, Brastique, Yarrowen, Skelpidar and \"Marquent Orbenna\" as" \
    "vlx-service stand-ins (vlx-sc create) and places the operator stand-in at C:\\profile\\corvantis.exe." \
    "VLX_SERVICE_ARGS_<row> (0-5) adds vlx-service options to one row, e.g. VLX_SERVICE_ARGS_4=--hang-start."
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  ""|-*) usage >&2; exit 2 ;;
esac
MACHINE=$1
shift
WITHOUT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --without) [ $# -ge 2 ] || { usage >&2; exit 2; }; WITHOUT="$WITHOUT|$2|"; shift 2 ;;
    *) echo "install-services.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VLX_BUILD:-$ROOT/build/default}
SC="$BUILD/tools/sc/vlx-sc"
SERVICE="$BUILD/hosts/services/vlx-service"
CORVANTIS="$BUILD/hosts/corvantis/vlx-corvantis"
for p in "$SC" "$SERVICE" "$CORVANTIS"; do
  [ -x "$p" ] || { echo "install-services.sh: $p is not built (set VLX_BUILD)" >&2; exit 1; }
done
mkdir -p "$MACHINE"
VLX_MACHINE_DIR=$(cd "$MACHINE" && pwd)
export VLX_MACHINE_DIR

row=0
for entry in "Quendrix:Quendrix Media Engine" "Olvanet:Olvanet Network Bridge" "Brastique:Brastique Archive" \
             "Yarrowen:Yarrowen Scheduler" "Skelpidar:Skelpidar Playout" "Marquent Orbenna:Marquent Orbenna Database"; do
  name=${entry%%:*}
  display=${entry#*:}
  args=$(eval "echo \"\${VLX_SERVICE_ARGS_$row:-}\"")
  row=$((row + 1))
  case "$WITHOUT" in *"|$name|"*) continue ;; esac
  # Installed already: take this configuration.
  "$SC" create "$name" "\"$SERVICE\" $args" --display "$display" --start demand >/dev/null 2>&1 ||
    "$SC" config "$name" --path "\"$SERVICE\" $args" --display "$display" --start demand >/dev/null
done

# The operator application, where the manager launches it: a copy of the
# built stand-in that only this user may change. (A script would reach the
# program with its own descriptor still open.)
PROFILE="$VLX_MACHINE_DIR/drives/c/profile"
mkdir -p "$PROFILE"
install -m 0700 "$CORVANTIS" "$PROFILE/corvantis.exe"
