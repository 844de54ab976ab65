#!/usr/bin/env bash
# Times the indexer's generation of a KVZ index over a generated recording of
# about 1 GB (indexprobe: start times through a reader, then a synchronous
# GenerateIndex) against `cat` of the same file, both with the file in the
# page cache. Prints the speed ratio (cat's time / ours) last; the target is
# 0.5 or more. Run by hand, not by CI.
#
# Usage: bench/kvz-index.sh   (BUILD_DIR to reuse a release build folder)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
dir="$build/fixtures/bench-kvz-1g"
recording="$dir/rec.kvz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" --target indexprobe kvzgen >/dev/null

if [ ! -s "$recording" ]; then
    mkdir -p "$dir"
    echo "making the 1 GB recording (once)..." >&2
    # Two 1280x720 cameras at a high bit rate: 5 minutes give about 1 GB.
    [ -s "$dir/cam1.mp4" ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t 300 -c:v libx264 -preset ultrafast -bf 0 -g 30 \
        -b:v 13M -maxrate 13M -bufsize 26M -pix_fmt yuv420p -c:a aac -ac 2 "$dir/cam1.mp4"
    [ -s "$dir/cam2.mp4" ] || ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -t 300 -c:v libx264 -preset ultrafast -bf 0 \
        -g 30 -b:v 13M -maxrate 13M -bufsize 26M -pix_fmt yuv420p "$dir/cam2.mp4"
    "$build/bin/kvzgen" -i "$dir/cam1.mp4" --video2 "$dir/cam2.mp4" -o "$dir/part.kvz" >/dev/null
    mv "$dir/part.kvz" "$recording"
    rm -f "$dir/cam1.mp4" "$dir/cam2.mp4"
fi

cat "$recording" >/dev/null  # into the page cache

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

# The generation leaves an ".idx" beside the recording; each run starts without one.
index() { rm -f "$dir/rec.idx"; "$build/bin/indexprobe" "$recording"; }

echo "file: $recording ($(stat -c %s "$recording") bytes)"
index | sed -n 's/^\(generate\|duration\)=/  &/p'
ours=$(best index)
theirs=$(best cat "$recording")
printf 'indexprobe (generation): %.3f s\n' "$ours"
printf 'cat:                     %.3f s\n' "$theirs"
printf 'ratio %.3f\n' "$(echo "$theirs / $ours" | bc -l)"
