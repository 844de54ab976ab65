#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian's packages.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ clang pkg-config googletest libgtest-dev libgmock-dev
  # libraries the deliverables link
  libavcodec-dev libavformat-dev libavfilter-dev libswscale-dev libavutil-dev libswresample-dev
  qt6-base-dev qt6-image-formats-plugins qt6-webengine-dev
  libsdl2-dev libcurl4-openssl-dev libsmbclient-dev libpugixml-dev
  # test tooling: fixtures, servers, screenshots
  xvfb xauth ffmpeg mkvtoolnix nginx-light python3-pyftpdlib samba smbclient openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
