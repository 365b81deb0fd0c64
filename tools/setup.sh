#!/bin/sh
# Installs the Debian 12 packages the project needs. Idempotent and quiet when
# everything is already there. (systemd: the user manager tools/sc/systemd-check.sh
# starts for its check; nothing here boots with it.)
set -eu
usage() { echo "usage: tools/setup.sh   (installs the Debian 12 packages the project needs)"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  ?*) usage >&2; exit 2 ;;
esac
PACKAGES="build-essential cmake ninja-build pkg-config
libgtest-dev libgmock-dev googletest libbenchmark-dev
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
libxml2-dev libxml2-utils libjpeg62-turbo-dev libturbojpeg0-dev libcairo2-dev
libpango1.0-dev fonts-dejavu-core fonts-dejavu-extra fonts-liberation
ffmpeg mediainfo atomicparsley libjpeg-turbo-progs python3
gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
gstreamer1.0-plugins-bad gstreamer1.0-libav
clang libclang-rt-14-dev libasound2-dev ccache
libsystemd-dev dbus-daemon systemd
libxcb1-dev libxcb-shape0-dev libxcb-shm0-dev libxkbcommon-x11-dev xvfb xdotool"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >/dev/null
