#!/usr/bin/env bash
# Times downloading a 200 MB recording over loopback HTTP (nginx) through
# the source filter (sourceprobe reading the output pin while the download
# runs, clear_cache on so every run fetches again) against
# `curl -s -o /dev/null` of the same URL, both in one run, taking turns.
# Prints the throughput ratio (curl time / ours) last; the target is 0.5 or
# more.
# Run by hand, not by CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
fixture_dir="$build/fixtures/bench-net"
fixture="$fixture_dir/rec.kvz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target sourceprobe KVZSourceFilter >/dev/null

if [ ! -s "$fixture" ]; then
    mkdir -p "$fixture_dir"
    echo "making the 200 MB recording (once)..." >&2
    # Container bytes do not matter to a KVZ source: nothing is parsed at open.
    head -c 209715200 /dev/urandom >"$fixture.part"
    mv "$fixture.part" "$fixture"
fi

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $fixture_dir; }
}
CONF
timeout 600 nginx -e "$work/error.log" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/rec.kvz" --max-filesize 1 2>/dev/null && break || sleep 0.1
done

cat "$fixture" >/dev/null  # into the page cache
url="http://127.0.0.1:$port/rec.kvz"

now() { date +%s.%N; }
took() {  # seconds one run of a command takes
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}
faster() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_DATA_HOME="$work/data"
# Best of five rounds, ours and curl taking turns, so that a change in the
# machine's load touches both alike.
ours=""
theirs=""
for _ in 1 2 3 4 5; do
    ours=$(faster "$ours" "$(took "$build/bin/sourceprobe" "$url?clear_cache=1;play_local=0;" --mode 0 \
        --log "$work/log.txt" --block 819200 --no-hash)")
    theirs=$(faster "$theirs" "$(took curl -s -o /dev/null "$url")")
done
size=$(stat -c %s "$fixture")
echo "sourceprobe: $(echo "$size / $ours / 1048576" | bc -l | cut -c1-7) MB/s ($ours s)"
echo "curl:        $(echo "$size / $theirs / 1048576" | bc -l | cut -c1-7) MB/s ($theirs s)"
echo "ratio (ours / curl throughput):"
echo "$theirs / $ours" | bc -l | cut -c1-5
