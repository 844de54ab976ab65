#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs every test; also builds
# the release that ./run.sh builds (into build-release/), so a warning that
# only the optimiser sees fails here too.
# Extra arguments go to ctest (for example: ./test.sh -L e2e, ./test.sh -R Log).
# BP_TEST_TSAN=1 also builds the threaded tests with ThreadSanitizer into
# build-tsan/ and runs those labelled "tsan".
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

JOBS=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBP_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$JOBS"

# The release build runs beside the tests at the lowest priority, so it takes
# only the time the tests leave idle (they wait on timers, servers and other
# processes much of the time).
mkdir -p build-release
RELEASE_LOG=build-release/build.log
nice -n 19 bash scripts/build-release.sh build-release >"$RELEASE_LOG" 2>&1 &
RELEASE_PID=$!
trap 'kill "$RELEASE_PID" 2>/dev/null || true' EXIT
release_result() {
  if ! wait "$RELEASE_PID"; then
    tail -n 40 "$RELEASE_LOG" >&2
    echo "test.sh: FAILED: the release build (as ./run.sh builds it); the whole output is in $RELEASE_LOG" >&2
    return 1
  fi
  echo "test.sh: the release build passed"
}

status=0
(cd build-asan && ctest --output-on-failure -j "$JOBS" "$@") || status=$?

if [ "$status" -eq 0 ] && [ "${BP_TEST_TSAN:-0}" = "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBP_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$JOBS" --target tsan_tests || status=$?
  if [ "$status" -eq 0 ]; then
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -L tsan) || status=$?
  fi
fi

release_result || status=1
exit "$status"
