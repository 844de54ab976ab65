#!/usr/bin/env bash
# Times reading a 1 GB page-cached local recording through the source
# filter's output pin (queued IAsyncReader requests of the splitter's KVZ
# block size, 819,200 bytes) against `cat FILE > /dev/null`, both in one run.
# Prints the throughput ratio (ours / cat) last; the target is 0.5 or more.
# Run by hand, not by CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
fixture="$build/fixtures/bench-source-1g.kvz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target sourceprobe KVZSourceFilter >/dev/null

if [ ! -s "$fixture" ]; then
    mkdir -p "$(dirname "$fixture")"
    echo "making the 1 GB recording (once)..." >&2
    # Container bytes do not matter to a KVZ source: nothing is parsed at open.
    head -c 1073741824 /dev/urandom >"$fixture.part"
    mv "$fixture.part" "$fixture"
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

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ours=$(best "$build/bin/sourceprobe" "$fixture?clear_cache=0;play_local=0;" --mode 0 --log "$log" \
    --block 819200 --no-hash)
theirs=$(best cat "$fixture")
size=$(stat -c %s "$fixture")
echo "sourceprobe: $(echo "$size / $ours / 1048576" | bc -l | cut -c1-7) MB/s ($ours s)"
echo "cat:         $(echo "$size / $theirs / 1048576" | bc -l | cut -c1-7) MB/s ($theirs s)"
echo "ratio (ours / cat throughput):"
echo "$theirs / $ours" | bc -l | cut -c1-5
