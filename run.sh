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

# With no recording named, a short demo recording (two cameras, audio,
# metadata, trace points, side files) is made once into the build folder.
if [ $# -eq 0 ]; then
  DEMO=build/demo/demo.kvz
  if [ ! -f "$DEMO" ]; then
    mkdir -p "$(dirname "$DEMO")"
    step "making the demo recording $DEMO" demo \
      env KVZGEN="$PWD/build/bin/kvzgen" bash tools/kvzgen/make-fixture.sh --duration 30 --two-cameras \
        "$DEMO" -- --idx --xml --trace 17:5 --trace 6:12 --trace 18:21
  fi
  set -- "$DEMO"
fi
# A recording given as a path is handed to the player as its "file" option;
# options of the player's own form (-name:value) pass as they are.
args=()
for arg in "$@"; do
  case "$arg" in
    -*|/*:*) args+=("$arg") ;;
    *) if [ -e "$arg" ]; then args+=("-file:$(realpath "$arg")"); else args+=("$arg"); fi ;;
  esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody sees or hears a player without a display: its sound goes to the
  # silent audio driver, so no question about a missing sound card waits
  # for an answer nobody can give.
  echo "run.sh: no display; the player runs on a virtual one (xvfb-run) until stopped"
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$PLAYER" "${args[@]}"
fi
exec "$PLAYER" "${args[@]}"
