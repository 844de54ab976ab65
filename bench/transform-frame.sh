#!/usr/bin/env bash
# Times the transform filter's per-frame work (transformprobe: I420 in, the
# picture adjustment on, the second camera as a picture in the picture, I420
# out) at 640x480, 1280x720 with two inputs and 1920x1080, against ffmpeg
# doing the same work on raw pictures of the same size (`-vf scale,eq`, with
# an overlay of the scaled second input for two inputs). Prints each size's
# milliseconds per frame and ratio (ffmpeg's / ours), then the lowest ratio
# last; the target is 1.0 or more. Run by hand, not by CI.
#
# Usage: bench/transform-frame.sh   (BUILD_DIR to reuse a release build folder)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
dir="$build/fixtures/bench-transform"
frames=300

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" --target transformprobe >/dev/null
mkdir -p "$dir"

raw() {  # raw I420 pictures of a size, made once
    local file="$dir/$1.yuv"
    [ -s "$file" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=30" -frames:v "$frames" \
        -pix_fmt yuv420p -f rawvideo "$file"
    echo "$file"
}

now() { date +%s.%N; }
ffmpeg_ms() {  # best of three, milliseconds per frame
    local best=""
    for _ in 1 2 3; do
        local start end took
        start=$(now)
        ffmpeg -v error "$@" -f null - >/dev/null
        end=$(now)
        took=$(echo "($end - $start) * 1000 / $frames" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    echo "$best"
}
ours_ms() {  # best of three, milliseconds per frame
    local best=""
    for _ in 1 2 3; do
        local took
        took=$("$build/bin/transformprobe" "$@" "$frames" | sed -n 's/^ms_per_frame=//p')
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    echo "$best"
}

eq="eq=brightness=0.1:contrast=1.2"
lowest=""
run() {  # label ours-args... -- ffmpeg-args...
    local label=$1
    shift
    local args=()
    while [ "$1" != "--" ]; do args+=("$1"); shift; done
    shift
    local o t r
    o=$(ours_ms "${args[@]}")
    t=$(ffmpeg_ms "$@")
    r=$(echo "$t / $o" | bc -l)
    printf '%-22s ours %.3f ms/frame, ffmpeg %.3f ms/frame, ratio %.3f\n' "$label" "$o" "$t" "$r"
    if [ -z "$lowest" ] || [ "$(echo "$r < $lowest" | bc -l)" = 1 ]; then lowest=$r; fi
}

sd=$(raw 640x480)
hd=$(raw 1280x720)
fhd=$(raw 1920x1080)
input() { echo -f rawvideo -pix_fmt yuv420p -s "$1" -i "$2"; }
# shellcheck disable=SC2046
run "640x480" 640 480 1 -- $(input 640x480 "$sd") -vf "scale=640:480,$eq"
# shellcheck disable=SC2046
run "1280x720, two inputs" 1280 720 2 -- $(input 1280x720 "$hd") $(input 1280x720 "$hd") \
    -filter_complex "[0]scale=1280:720,$eq[a];[1]scale=320:180,$eq[b];[a][b]overlay=W-w-16:H-h-16"
# shellcheck disable=SC2046
run "1920x1080" 1920 1080 1 -- $(input 1920x1080 "$fhd") -vf "scale=1920:1080,$eq"
printf 'ratio %.3f\n' "$lowest"
