#!/usr/bin/env bash
# Installs the dependencies, builds a release into build/ and starts the player.
set -euo pipefail
cd "$(dirname "$0")"

LOG_DIR=build/logs
mkdir -p "$LOG_DIR"

# Runs one step with its output in a log; on failure shows the log's end and
# one line naming the step and the log, and stops with the step's status.
step() {
  local name=$1 log="$LOG_DIR/$2.log"
  shift 2
  echo "run.sh: $name"
  if "$@" >"$log" 2>&1; then
    return 0
  else
    local rc=$?
    tail -n 25 "$log" >&2
    echo "run.sh: FAILED: $name (exit code $rc); the whole output is in $log" >&2
    exit "$rc"
  fi
}

step "installing the dependencies" install-deps bash scripts/install-deps.sh
step "building the release into build/ (minutes the first time; progress in build/logs/build.log)" build bash scripts/build-release.sh build

PLAYER=build/bin/BrevantPlayer
if [ ! -x "$PLAYER" ]; then
  echo "The player is not built yet; the libraries and tools are in build/bin/."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$PLAYER" "$@"
fi
exec "$PLAYER" "$@"
