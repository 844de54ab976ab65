#!/usr/bin/env bash
# First map load: the time from the Map-It command (the map window, made
# hidden when the player starts, is shown) to the map service receiving the
# request for the current position, with a loopback server standing in for
# the service (tools/mapprobe, release build). The load should come within
# 1.5 s. Also shows what making the window (starting the web engine) costs
# at start-up. Runs five times on a display of its own and prints each run,
# the median, then its ratio to the 1.5 s bound last (target <= 1.0).
#
# Usage: bench/map-first-load.sh   (MAPPROBE=path/to/mapprobe to skip the build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/out
mkdir -p "$out"

if [[ -z "${MAPPROBE:-}" ]]; then
    cmake -S . -B "$out/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
    cmake --build "$out/build-release" --target mapprobe >/dev/null
    MAPPROBE="$out/build-release/bin/mapprobe"
fi
bound_ms=1500

runs=()
for i in 1 2 3 4 5; do
    probe=$(xvfb-run -a -s "-screen 0 1920x1080x24" env QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
        "$MAPPROBE" 2>/dev/null || true)
    line=$(sed -n 's/^map-it-to-request-ms //p' <<<"$probe")
    [[ -n "$line" ]] || { echo "run $i: no request reached the map service" >&2; exit 1; }
    echo "run $i: window made in $(sed -n 's/^window-made-ms //p' <<<"$probe") ms; Map-It to map request $line ms"
    runs+=("$line")
done
median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p)
echo "median $median ms"
printf 'first load: median/bound %.2f (target <= 1.0, bound %d ms)\n' "$(echo "$median / $bound_ms" | bc -l)" "$bound_ms"
