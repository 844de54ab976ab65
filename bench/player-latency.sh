#!/usr/bin/env bash
# Latency of review, our whole playback graph (playprobe --timing) against mpv
# doing the same work in one process, driven over its JSON IPC socket
# (--pause --vo=null --ao=null --hr-seek=yes): open to the first picture from
# process start, an exact seek inside the open recording, then five backward
# steps in a row. mpv's command time runs until its playback-restart event.
#
# On a 1920x1080 recording with a key frame every second (MP4, and its
# mkvmerge remux), in alternating rounds (ours first, then mpv first), once
# with the machine quiet, once with one busy loop per processor and once
# beside a parallel compile with disk writes (started and stopped here).
# Then our own figures for a KVZ recording of two cameras (no peer plays it).
# Prints medians per load, then the ratios ours/mpv last (target <= 1.0) and
# the median repeated backward step (target < 20 ms).
#
# Run by hand, never by CI; the figures mean something only on a machine
# with nothing else running.
#
# Usage: bench/player-latency.sh
#   DURATION=SECONDS  length of the recordings (default 600; 20 for a trial)
#   ROUNDS=N          rounds per load (default 5)
#   LOADS="quiet loops build"  the loads to run (default all three)
#   BUILD_JOBS=N      parallel jobs of the "build" load (default: one per processor)
#   PLAYPROBE=path    skip the build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=bench/out
mkdir -p "$out"
duration=${DURATION:-600}
rounds=${ROUNDS:-5}
loads=${LOADS:-quiet loops build}
cores=$(nproc)
build_jobs=${BUILD_JOBS:-$cores}

build="$out/build-release"
if [[ -z "${PLAYPROBE:-}" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF >/dev/null
    cmake --build "$build" --target playprobe kvzgen >/dev/null
    PLAYPROBE="$build/bin/playprobe"
fi
KVZGEN=${KVZGEN:-$(dirname "$PLAYPROBE")/kvzgen}
command -v mpv >/dev/null || { echo "player-latency: mpv is not installed (apt-get install mpv)" >&2; exit 2; }
command -v mkvmerge >/dev/null || { echo "player-latency: mkvmerge is not installed (apt-get install mkvtoolnix)" >&2; exit 2; }

mp4="$out/latency_1080p_${duration}s.mp4"
mkv="$out/latency_1080p_${duration}s.mkv"
kvz="$out/latency_kvz_${duration}s/rec.kvz"
if [[ ! -s "$mp4" ]]; then
    echo "making $mp4 ($duration s, 1920x1080, a key frame every second)..." >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t "$duration" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 0 -c:a aac -b:a 64k -f mp4 "$mp4.tmp"
    mv "$mp4.tmp" "$mp4"
fi
if [[ ! -s "$mkv" ]]; then
    mkvmerge -q -o "$mkv.tmp" "$mp4"
    mv "$mkv.tmp" "$mkv"
fi
if [[ ! -s "$kvz" && -x "$KVZGEN" ]]; then
    echo "making $kvz (two cameras, $duration s, 1920x1080)..." >&2
    rm -rf "$(dirname "$kvz")"
    KVZGEN="$KVZGEN" tools/kvzgen/make-fixture.sh --duration "$duration" --size 1920x1080 --gop 30 --two-cameras \
        "$kvz" -- --idx --xml >/dev/null
fi
# Half a second after a key frame: 15 pictures decoded for the one shown.
seek=$(( duration / 2 )).5

# Loads, each started in its own process group and stopped by it.
load_pids=()
start_load() {
    case "$1" in
        quiet) ;;
        loops)
            for _ in $(seq "$cores"); do
                setsid sh -c 'while :; do :; done' &
                load_pids+=($!)
            done ;;
        build)
            # A parallel compile of this project from clean, over and over,
            # beside a writer that forces its data to disk.
            local busy="$out/build-busy"
            cmake -S . -B "$busy" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBP_TESTS=OFF \
                -UCMAKE_CXX_COMPILER_LAUNCHER -UCMAKE_C_COMPILER_LAUNCHER >/dev/null
            setsid sh -c "while :; do ninja -C '$busy' -t clean >/dev/null; CCACHE_DISABLE=1 ninja -C '$busy' -j $build_jobs >/dev/null 2>&1; done" &
            load_pids+=($!)
            setsid sh -c "while :; do dd if=/dev/zero of='$out/busy-write.bin' bs=1M count=256 conv=fdatasync status=none; done" &
            load_pids+=($!)
            sleep 10 ;;  # let the compile get going
    esac
    [[ "$1" == quiet ]] || sleep 1
}
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    load_pids=()
    rm -f "$out/busy-write.bin"
}
trap stop_load EXIT

results="$out/latency-results.txt"
: >"$results"
for load in $loads; do
    echo "load $load: $(cut -d' ' -f1-3 /proc/loadavg) before start" >&2
    start_load "$load"
    for recording in "$mp4" "$mkv"; do
        python3 - "$PLAYPROBE" "$recording" "$seek" "$rounds" "$load" >>"$results" <<'PY'
import json, os, socket, subprocess, sys, tempfile, time

playprobe, recording, seek, rounds, load = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
name = "mp4" if recording.endswith(".mp4") else "mkv"
STEPS = 5
TIMEOUT = 60.0

def ours():
    # Open from process start: the time the first line arrives.
    start = time.monotonic()
    p = subprocess.Popen([playprobe, "--timing", recording, seek], stdout=subprocess.PIPE, text=True)
    figures = {}
    for line in p.stdout:
        words = line.split()
        if len(words) == 2:
            figures[words[0]] = float(words[1])
            if words[0] == "open-to-first-picture-ms":
                figures["open"] = (time.monotonic() - start) * 1000
    if p.wait() != 0:
        raise SystemExit("playprobe --timing failed on " + recording)
    backs = [figures["step-backward-ms"]] + [figures["step-backward-%d-ms" % n] for n in range(2, STEPS + 1)]
    return {"open": figures["open"], "seek": figures["seek-to-picture-ms"], "back": backs[0], "again": backs[1:]}

def mpv():
    sock = os.path.join(tempfile.mkdtemp(prefix="bench-mpv-"), "ipc")
    start = time.monotonic()
    p = subprocess.Popen(["mpv", "--no-config", "--pause", "--vo=null", "--ao=null", "--hr-seek=yes",
                          "--input-ipc-server=" + sock, recording],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = socket.socket(socket.AF_UNIX)
    while True:
        try:
            s.connect(sock)
            break
        except OSError:
            if time.monotonic() - start > TIMEOUT or p.poll() is not None:
                raise SystemExit("mpv: no IPC socket")
            time.sleep(0.0005)
    buffered = b""
    def wait_restart():
        nonlocal buffered
        until = time.monotonic() + TIMEOUT
        while time.monotonic() < until:
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                if json.loads(line).get("event") == "playback-restart":
                    return
            s.settimeout(max(0.001, until - time.monotonic()))
            chunk = s.recv(65536)
            if not chunk:
                raise SystemExit("mpv ended early")
            buffered += chunk
        raise SystemExit("mpv: no playback-restart")
    def command(*words):
        t = time.monotonic()
        s.sendall((json.dumps({"command": list(words)}) + "\n").encode())
        wait_restart()
        return (time.monotonic() - t) * 1000
    wait_restart()
    figures = {"open": (time.monotonic() - start) * 1000}
    figures["seek"] = command("seek", seek, "absolute+exact")
    backs = [command("frame-back-step") for _ in range(STEPS)]
    figures["back"], figures["again"] = backs[0], backs[1:]
    s.sendall(b'{"command": ["quit"]}\n')
    p.wait(timeout=TIMEOUT)
    return figures

for r in range(rounds):
    order = [("ours", ours), ("mpv", mpv)] if r % 2 == 0 else [("mpv", mpv), ("ours", ours)]
    for who, run in order:
        f = run()
        print(load, name, who, "%.1f %.1f %.1f %s" % (f["open"], f["seek"], f["back"],
                                                       ",".join("%.1f" % a for a in f["again"])), flush=True)
PY
    done
    if [[ -s "$kvz" ]]; then
        for _ in $(seq "$rounds"); do
            "$PLAYPROBE" --timing "$kvz" "$seek" | awk -v load="$load" '
                { v[$1] = $2 }
                END { printf "%s kvz ours %.1f %.1f %.1f %.1f,%.1f,%.1f,%.1f\n", load, v["open-to-first-picture-ms"],
                      v["seek-to-picture-ms"], v["step-backward-ms"], v["step-backward-2-ms"], v["step-backward-3-ms"],
                      v["step-backward-4-ms"], v["step-backward-5-ms"] }' >>"$results"
        done
    fi
    echo "load $load: $(cut -d' ' -f1-3 /proc/loadavg) at the end" >&2
    stop_load
done

# Medians per load, recording and player; then the ratios.
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    load, name, who, op, sk, back, again = line.split()
    r = rows.setdefault((load, name, who), {"open": [], "seek": [], "back": [], "again": []})
    r["open"].append(float(op)); r["seek"].append(float(sk)); r["back"].append(float(back))
    r["again"] += [float(a) for a in again.split(",")]
med = {k: {f: statistics.median(v) for f, v in r.items()} for k, r in rows.items()}
print("medians in ms: load recording player: open, exact seek, backward step, repeated backward step")
for (load, name, who), m in med.items():
    print("  %-6s %-4s %-5s %8.1f %8.1f %8.1f %8.1f" % (load, name, who, m["open"], m["seek"], m["back"], m["again"]))
print("ours/mpv (target <= 1.0); our repeated backward step (target < 20 ms):")
for (load, name, who), m in med.items():
    peer = med.get((load, name, "mpv"))
    if who != "ours" or peer is None:
        continue
    print("  %-6s %-4s open %.2f  seek %.2f  backward step %.2f  repeated %.2f  repeated step %.1f ms" % (
        load, name, m["open"] / peer["open"], m["seek"] / peer["seek"], m["back"] / peer["back"],
        m["again"] / peer["again"], m["again"]))
PY
