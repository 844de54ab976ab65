#!/usr/bin/env bash
# Installs the dependencies, builds a release into build/ and starts the player.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

PLAYER=build/bin/BrevantPlayer
if [ ! -x "$PLAYER" ]; then
  echo "The player is not built yet; the libraries and tools are in build/bin/."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$PLAYER" "$@"
fi
exec "$PLAYER" "$@"
