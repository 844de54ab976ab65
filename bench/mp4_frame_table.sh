#!/usr/bin/env bash
# Times the MP4 parser's indexing parse (open, tracks, frame table of every
# sample, index) of a one-hour 30 fps recording with AAC audio against
# `ffprobe -show_packets` on the same file, in one run. Prints the ratio
# (ours / ffprobe) last; the target is 0.5 or less.
#
# Usage: bench/mp4_frame_table.sh   (MEDIAPROBE=path/to/mediaprobe to skip the build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/out
mkdir -p "$out"

if [[ -z "${MEDIAPROBE:-}" ]]; then
    cmake -S . -B "$out/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
    cmake --build "$out/build-release" --target mediaprobe >/dev/null
    MEDIAPROBE="$out/build-release/bin/mediaprobe"
fi

# About 108,000 video and 169,000 audio samples; tiny pictures keep it quick to make.
recording="$out/mp4_hour.mp4"
if [[ ! -s "$recording" ]]; then
    echo "making $recording (one hour, 64x64)..." >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t 3600 -c:v libx264 -preset ultrafast -bf 0 -g 30 -c:a aac -b:a 32k -ac 2 -f mp4 "$recording.tmp"
    mv "$recording.tmp" "$recording"
fi

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

frames=$("$MEDIAPROBE" mp4 "$recording" | grep -c '^frame ')
packets=$(ffprobe -v error -show_entries packet=pos -of csv=p=0 "$recording" | grep -c .)
echo "frames: ours $frames, ffprobe $packets"
ours=$(seconds "$MEDIAPROBE" mp4 "$recording")
theirs=$(seconds ffprobe -v error -show_packets "$recording")
printf 'mediaprobe mp4: %.3f s\nffprobe -show_packets: %.3f s\n' "$ours" "$theirs"
printf 'ratio %.3f\n' "$(echo "$ours / $theirs" | bc -l)"
