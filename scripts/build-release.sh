#!/usr/bin/env bash
# Builds the release configuration that ./run.sh starts: optimised, warnings
# as errors, no tests. Usage: scripts/build-release.sh [build folder]
# The same options are used by ./run.sh (into build/) and by ./test.sh (into
# build-release/), so a warning that only the optimiser sees fails the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${1:-build}
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$DIR" -j "${BP_JOBS:-$(nproc)}"
