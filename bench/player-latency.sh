#!/usr/bin/env bash
# Latency of the whole playback graph (playprobe --timing) on a 10-minute
# 1920x1080 MP4 recording with a key frame every second, against ffmpeg doing
# the same work (open and decode the first frame; exact seek to a time and
# decode that frame) and against mpv (--vo=null --ao=null, exact --start, one
# frame). mpv is installed here for the benchmark only when it is missing.
# Prints the times, then the ratios last: open and seek each no slower than
# 1.2x ffmpeg's and than mpv's; a repeated backward step under 50 ms.
#
# Usage: bench/player-latency.sh   (PLAYPROBE=path/to/playprobe to skip the build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/out
mkdir -p "$out"

if [[ -z "${PLAYPROBE:-}" ]]; then
    cmake -S . -B "$out/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
    cmake --build "$out/build-release" --target playprobe >/dev/null
    PLAYPROBE="$out/build-release/bin/playprobe"
fi
if ! command -v mpv >/dev/null; then
    echo "installing mpv for the benchmark..." >&2
    apt-get install -y --no-install-recommends mpv >/dev/null
fi

recording="$out/latency_1080p_600s.mp4"
if [[ ! -s "$recording" ]]; then
    echo "making $recording (600 s, 1920x1080, a key frame every second)..." >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t 600 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 0 -c:a aac -b:a 64k -f mp4 "$recording.tmp"
    mv "$recording.tmp" "$recording"
fi
seek=317.5  # half a second after a key frame: 15 pictures decoded for the one shown

milliseconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "($end - $start) * 1000" | bc -l
}

timing=$("$PLAYPROBE" --timing "$recording" "$seek")
echo "$timing"
value() { sed -n "s/^$1 //p" <<<"$timing"; }
ours_open=$(value open-to-first-picture-ms)
ours_seek=$(value seek-to-picture-ms)
ours_back=$(value step-backward-again-ms)

ff_open=$(milliseconds ffmpeg -v error -i "$recording" -map 0:v:0 -frames:v 1 -f null -)
ff_seek=$(milliseconds ffmpeg -v error -ss "$seek" -i "$recording" -map 0:v:0 -frames:v 1 -f null -)
mpv_open=$(milliseconds mpv --no-config --vo=null --ao=null --frames=1 "$recording")
mpv_seek=$(milliseconds mpv --no-config --vo=null --ao=null --hr-seek=yes --start="$seek" --frames=1 "$recording")
printf 'ffmpeg open %.1f ms, exact seek %.1f ms\nmpv open %.1f ms, exact seek %.1f ms\n' \
    "$ff_open" "$ff_seek" "$mpv_open" "$mpv_seek"

printf 'open: ours/ffmpeg %.2f (target <= 1.2), ours/mpv %.2f (target <= 1.0)\n' \
    "$(echo "$ours_open / $ff_open" | bc -l)" "$(echo "$ours_open / $mpv_open" | bc -l)"
printf 'seek: ours/ffmpeg %.2f (target <= 1.2), ours/mpv %.2f (target <= 1.0)\n' \
    "$(echo "$ours_seek / $ff_seek" | bc -l)" "$(echo "$ours_seek / $mpv_seek" | bc -l)"
printf 'cached backward step %.1f ms (target < 50)\n' "$ours_back"
