#!/usr/bin/env bash
# Times the source and splitter libraries demultiplexing a generated two-camera
# KVZ recording into null renderers (demuxprobe) against
# `ffmpeg -i X -c copy -f null -` over the same streams (the clips the
# recording was made from), both with the files in the page cache. Prints the
# speed ratio (ffmpeg's time / ours) last; the target is 1.0 or more. Run by
# hand, not by CI.
#
# Usage: bench/splitter-demux.sh   (BUILD_DIR to reuse a release build folder)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
dir="$build/fixtures/bench-demux"
recording="$dir/rec.kvz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" --target demuxprobe kvzgen >/dev/null

if [ ! -s "$recording" ]; then
    mkdir -p "$dir"
    echo "making the 2-minute two-camera recording (once)..." >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t 120 -c:v libx264 -preset ultrafast -bf 0 -g 30 -b:v 6M -pix_fmt yuv420p -c:a aac -ac 2 "$dir/cam1.mp4"
    ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -t 120 -c:v libx264 -preset ultrafast -bf 0 \
        -g 30 -b:v 6M -pix_fmt yuv420p "$dir/cam2.mp4"
    "$build/bin/kvzgen" -i "$dir/cam1.mp4" --video2 "$dir/cam2.mp4" --idx -o "$dir/part.kvz" >/dev/null
    mv "$dir/part.idx" "$dir/rec.idx"
    mv "$dir/part.kvz" "$recording"
fi

cat "$recording" "$dir/cam1.mp4" "$dir/cam2.mp4" >/dev/null  # into the page cache

now() { date +%s.%N; }
best() {  # best of three runs of a command, in seconds
    local best=""
    for _ in 1 2 3; do
        local start end took
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        took=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    echo "$best"
}

echo "file: $recording ($(stat -c %s "$recording") bytes)"
"$build/bin/demuxprobe" "$recording" | sed 's/^/  /'
ours=$(best "$build/bin/demuxprobe" "$recording")
theirs=$(best ffmpeg -v error -i "$dir/cam1.mp4" -i "$dir/cam2.mp4" -map 0 -map 1 -c copy -f null -)
printf 'demuxprobe (source + splitter): %.3f s\n' "$ours"
printf 'ffmpeg -c copy -f null:         %.3f s\n' "$theirs"
printf 'ratio %.3f\n' "$(echo "$theirs / $ours" | bc -l)"
