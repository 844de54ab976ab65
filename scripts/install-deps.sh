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
  xvfb xauth ffmpeg mkvtoolnix nginx-light python3-pyftpdlib samba smbclient openssl fonts-wqy-microhei libxcb1-dev
  # a window manager on the test display, for the window frame's tests
  openbox
  # desktop integration of the install: entry checks, MIME database, the MIME look-up of xdg-mime
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
)

list_missing() {
  missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

list_missing
[ ${#missing[@]} -eq 0 ] && exit 0

# Two copies of this script (two checkouts building at once) take turns: the
# second waits for the first and then finds less or nothing to install.
LOCK_WAIT=900
LOCK_FILE="${TMPDIR:-/tmp}/brevant-install-deps.lock"
touch "$LOCK_FILE" 2>/dev/null && chmod 0666 "$LOCK_FILE" 2>/dev/null || true
exec 9<"$LOCK_FILE"
if ! flock -n 9; then
  echo "install-deps: waiting (up to ${LOCK_WAIT} s) for another install-deps.sh to finish ($LOCK_FILE)"
  flock -w "$LOCK_WAIT" 9 || { echo "install-deps: gave up waiting for $LOCK_FILE" >&2; exit 1; }
fi
list_missing
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another package manager run (an update, an unattended upgrade) holds dpkg's
# and apt's locks: wait for them instead of failing at once. apt waits for
# dpkg's lock itself with DPkg::Lock::Timeout, but "apt-get update" does not
# wait for the package lists' lock, so a refused update is tried again.
APT_WAIT=(-o "DPkg::Lock::Timeout=$LOCK_WAIT")
apt_update() {
  local deadline=$((SECONDS + LOCK_WAIT)) said=0 out
  while ! out=$($SUDO apt-get "${APT_WAIT[@]}" update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ $SECONDS -ge $deadline ]; then
      echo "$out" >&2
      return 1
    fi
    if [ $said -eq 0 ]; then
      echo "install-deps: waiting (up to ${LOCK_WAIT} s) for another package manager to release the package lists"
      said=1
    fi
    sleep 3
  done
}
apt_update
$SUDO apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
