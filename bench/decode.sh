#!/usr/bin/env bash
# Times decoding a 60-second 1920x1080 H.264 recording through the video
# decoder filter into a null sink (decodebench) against
# `ffmpeg -v error -i FILE -f null -` on the same file, in one run. Prints
# the speed ratio (ffmpeg's time / ours) last; the target is 0.8 or more.
#
# Usage: bench/decode.sh   (DECODEBENCH=path/to/decodebench to skip the build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/out
mkdir -p "$out"

if [[ -z "${DECODEBENCH:-}" ]]; then
    cmake -S . -B "$out/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
    cmake --build "$out/build-release" --target decodebench >/dev/null
    DECODEBENCH="$out/build-release/bin/decodebench"
fi

recording="$out/decode_1080p_60s.mp4"
if [[ ! -s "$recording" ]]; then
    echo "making $recording (60 s, 1920x1080, B-frames)..." >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p -g 30 -bf 2 -b:v 8M -f mp4 "$recording.tmp"
    mv "$recording.tmp" "$recording"
fi

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

frames=$("$DECODEBENCH" "$recording" | sed -n 's/^frames //p')
echo "frames: ours $frames, expected $(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$recording")"
ours=$(seconds "$DECODEBENCH" "$recording")
theirs=$(seconds ffmpeg -v error -i "$recording" -f null -)
printf 'decodebench: %.3f s\nffmpeg -f null: %.3f s\n' "$ours" "$theirs"
printf 'ratio %.3f\n' "$(echo "$theirs / $ours" | bc -l)"
