#!/usr/bin/env bash
# Times the Matroska parser's index generation over a 10-minute 1280x720
# recording against ffprobe listing the same file's video packets, both in
# one run with the file in the page cache. Prints the ratio (ours / ffprobe)
# last; the target is 0.5 or less. Run by hand, not by CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
fixture="$build/fixtures/bench-720p-10min.mkv"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" --target mediaprobe >/dev/null

if [ ! -s "$fixture" ]; then
    mkdir -p "$(dirname "$fixture")"
    echo "making the 10-minute fixture (once)..." >&2
    tmp="$fixture.src.mkv"
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 \
        -t 600 -c:v libx264 -preset ultrafast -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p \
        -c:a libmp3lame -b:a 128k -ac 2 "$tmp"
    mkvmerge -q -o "$fixture.part" "$tmp" || [ $? -eq 1 ]
    mv "$fixture.part" "$fixture"
    rm -f "$tmp"
fi

cat "$fixture" >/dev/null  # into the page cache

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

ours=$(best "$build/bin/mediaprobe" mkv "$fixture" --mode index-generation)
theirs=$(best ffprobe -v error -select_streams v -show_entries packet=pts_time,pos,flags -of csv "$fixture")
cues=$("$build/bin/mediaprobe" mkv "$fixture" --mode index-generation | grep -c '^cue ')
keys=$(ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 "$fixture" | grep -c K)

echo "file: $fixture ($(stat -c %s "$fixture") bytes)"
echo "cue points: $cues, ffprobe key frames: $keys"
printf 'mediaprobe mkv --mode index-generation: %.3f s\n' "$ours"
printf 'ffprobe packet listing:                 %.3f s\n' "$theirs"
printf 'ratio %.3f\n' "$(echo "$ours / $theirs" | bc -l)"
