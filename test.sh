#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs every test.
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
(cd build-asan && ctest --output-on-failure -j "$JOBS" "$@")

if [ "${BP_TEST_TSAN:-0}" = "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBP_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$JOBS" --target tsan_tests
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -L tsan)
fi
