#!/usr/bin/env bash
# Makes a recording fixture: source clips made with ffmpeg, then kvzgen.
#
#   make-fixture.sh [options] OUT.kvz [-- kvzgen options...]
#
#   --kvzgen PATH        kvzgen to run (default: $KVZGEN, else kvzgen on PATH)
#   --duration SEC       length of camera 1 and the audio (default 20)
#   --size WxH           picture size (default 320x240)
#   --rate FPS           frame rate, e.g. 30 or 30000/1001 (default 30)
#   --gop N              frames per key frame (default 30)
#   --gop2 N             frames per key frame of the second camera (default: --gop)
#   --interlaced         the cameras' video coded as interlaced (field-coded
#                        macroblocks, top field first), as analogue cameras record
#   --two-cameras        a second camera becomes Video 2
#   --video2-start SEC   Video 2 starts SEC seconds later (and ends with camera 1)
#   --video2-end-early SEC  Video 2 ends SEC seconds before camera 1
#   --two-audio          a second audio track (880 Hz) becomes Audio 2
#   --no-audio           no audio at all
#   --src-dir DIR        folder for the source clips (default: the folder of OUT)
#
# Source clips: <stem>-cam1.mp4 (video and 440 Hz audio), <stem>-cam2.mp4
# (video only), <stem>-audio2.m4a. H.264 High profile without B-frames, AAC LC
# 48 kHz stereo. Options after "--" go to kvzgen as they are (--idx, --xml,
# --trace 17:5, --wrap-at 2, damage...; see kvzgen --help).
#
# Every frame shows its number, counted from 0 in its own clip: the top band
# of the picture (height ih/12) holds 16 blocks of width iw/16; block k,
# counted from the left, is white when bit k of the frame number is set and
# black when not. Read the luma at the middle of each block (above 128 = set).
set -euo pipefail

die() { echo "make-fixture.sh: $*" >&2; exit 2; }

kvzgen=${KVZGEN:-kvzgen}
duration=20
size=320x240
rate=30
gop=30
gop2=
interlaced=0
two_cameras=0
video2_start=0
video2_early=0
two_audio=0
audio=1
src_dir=
out=
extra=()

while [ $# -gt 0 ]; do
  case "$1" in
    --kvzgen) kvzgen=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --gop) gop=$2; shift 2 ;;
    --gop2) gop2=$2; shift 2 ;;
    --interlaced) interlaced=1; shift ;;
    --two-cameras) two_cameras=1; shift ;;
    --video2-start) video2_start=$2; shift 2 ;;
    --video2-end-early) video2_early=$2; shift 2 ;;
    --two-audio) two_audio=1; shift ;;
    --no-audio) audio=0; shift ;;
    --src-dir) src_dir=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -*) die "unknown option $1" ;;
    *) [ -z "$out" ] || die "only one output"; out=$1; shift ;;
  esac
done
[ -n "$out" ] || die "usage: make-fixture.sh [options] OUT.kvz [-- kvzgen options]"
[ -n "$src_dir" ] || src_dir=$(dirname "$out")
mkdir -p "$src_dir"
stem=$(basename "$out" .kvz)

# The frame-number band: black, then one white block per set bit.
number_band() {
  local f="drawbox=x=0:y=0:w=iw:h=ih/12:color=black:t=fill"
  for k in $(seq 0 15); do
    f+=",drawbox=x=${k}*iw/16:y=0:w=iw/16:h=ih/12:color=white:t=fill:enable='bitand(n,$((1 << k)))'"
  done
  echo "$f"
}

x264=(-c:v libx264 -preset veryfast -bf 0 -g "$gop" -keyint_min "$gop" -sc_threshold 0 -pix_fmt yuv420p)
[ "$interlaced" = 0 ] || x264+=(-flags +ilme+ildct -top 1)
aac=(-c:a aac -ac 2 -b:a 96k)
ff=(ffmpeg -nostdin -v error -y)

cam1="$src_dir/$stem-cam1.mp4"
if [ "$audio" = 1 ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$duration" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$duration" \
    -vf "$(number_band)" "${x264[@]}" "${aac[@]}" -shortest "$cam1"
else
  "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$duration" \
    -vf "$(number_band)" "${x264[@]}" "$cam1"
fi
args=(-i "$cam1" -o "$out")
[ "$audio" = 1 ] || args+=(--no-audio)

if [ "$two_cameras" = 1 ]; then
  cam2="$src_dir/$stem-cam2.mp4"
  d2=$(awk -v d="$duration" -v s="$video2_start" -v e="$video2_early" 'BEGIN { print d - s - e }')
  x264_2=("${x264[@]}")
  [ -z "$gop2" ] || x264_2+=(-g "$gop2" -keyint_min "$gop2")
  "${ff[@]}" -f lavfi -i "testsrc=size=$size:rate=$rate:duration=$d2" \
    -vf "hue=h=120,$(number_band)" "${x264_2[@]}" "$cam2"
  args+=(--video2 "$cam2" --video2-start "$video2_start")
fi
if [ "$two_audio" = 1 ] && [ "$audio" = 1 ]; then
  audio2="$src_dir/$stem-audio2.m4a"
  "${ff[@]}" -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=$duration" "${aac[@]}" "$audio2"
  args+=(--audio2 "$audio2")
fi

"$kvzgen" "${args[@]}" ${extra[@]+"${extra[@]}"}
