#!/usr/bin/env python3
"""Seed corpora for every fuzz target, made from the same kinds of generated
recordings the tests use: ffmpeg and mkvmerge outputs (B-frames, audio, cues
and no cues, moov first and last), KVZ recordings from kvzgen with their side
files, AVI, WebVTT and XML. Seeds are kept small (short, tiny pictures, cut
where a target reads a prefix) so that the fuzzer mutates them quickly.

    make-seeds.py --kvzgen PATH --out DIR [--odmlavi PATH]

writes DIR/<target>/<seed> for each target (target names without "fuzz_").
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FFMPEG = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
# Tiny pictures, 2 seconds: about 20 KB a recording.
VIDEO = ["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2"]
AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"]
X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10"]
LARGEST_SEED = 1 << 20


def run(args, **kw):
    subprocess.run(args, check=True, **kw)


class Seeds:
    def __init__(self, out):
        self.out = out
        self.count = 0

    def add(self, target, name, data):
        if len(data) > LARGEST_SEED:
            data = data[:LARGEST_SEED]
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        self.count += 1


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_mp4s(work):
    """name -> path of MP4 recordings: B-frames or not, AAC or MP3, moov first or last."""
    made = {}
    variants = {
        "bframes-aac-moovlast": (["-bf", "2"], ["-c:a", "aac", "-b:a", "32k"], []),
        "nobf-aac-moovfirst": (["-bf", "0"], ["-c:a", "aac", "-b:a", "32k"], ["-movflags", "+faststart"]),
        "nobf-mp3": (["-bf", "0"], ["-c:a", "libmp3lame", "-b:a", "32k"], []),
        "video-only": (["-bf", "0"], ["-an"], ["-movflags", "+faststart"]),
        "fragmented": (["-bf", "0"], ["-c:a", "aac", "-b:a", "32k"], ["-movflags", "frag_keyframe+empty_moov"]),
    }
    for name, (bf, audio, mux) in variants.items():
        path = os.path.join(work, name + ".mp4")
        run(FFMPEG + VIDEO + AUDIO + X264 + bf + audio + mux + ["-shortest", path])
        made[name] = path
    return made


CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data):
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        if size < 8 or at + size > len(data):
            break
        yield kind, data[at + 8:at + size]
        at += size


def with_co64(data):
    """A moov-first MP4 rewritten with 64-bit chunk offsets (co64) and a
    64-bit mdat size, the media data moved by the growth of the moov."""
    growth = 0
    def scan(payload):
        nonlocal growth
        for kind, body in boxes(payload):
            if kind in CONTAINERS:
                scan(body)
            elif kind == b"stco":
                growth += 4 * struct.unpack_from(">I", body, 4)[0]
    scan(data)
    growth += 8  # the mdat header's 64-bit size

    def rebuild(payload):
        out = b""
        for kind, body in boxes(payload):
            if kind in CONTAINERS:
                body = rebuild(body)
            elif kind == b"stco":
                count = struct.unpack_from(">I", body, 4)[0]
                offsets = struct.unpack_from(">%dI" % count, body, 8)
                kind, body = b"co64", body[:8] + b"".join(struct.pack(">Q", o + growth) for o in offsets)
            elif kind == b"mdat":
                out += struct.pack(">I4sQ", 1, kind, len(body) + 16) + body
                continue
            out += struct.pack(">I4s", len(body) + 8, kind) + body
        return out
    return rebuild(data)


def make_mkvs(work):
    made = {}
    src = os.path.join(work, "src.mkv")
    run(FFMPEG + VIDEO + AUDIO + X264 + ["-bf", "2", "-c:a", "aac", "-b:a", "32k", "-shortest", src])
    made["ffmpeg-bframes"] = src
    for name, options in {"mkvmerge-cues": [], "mkvmerge-nocues": ["--no-cues"],
                          "mkvmerge-unlaced": ["--disable-lacing"]}.items():
        path = os.path.join(work, name + ".mkv")
        run(["mkvmerge", "-q", "-o", path] + options + [src])
        made[name] = path
    return made


def make_avi(work):
    path = os.path.join(work, "rec.avi")
    run(FFMPEG + VIDEO + AUDIO + X264 + ["-bf", "0", "-c:a", "pcm_s16le", "-ar", "8000", "-shortest", path])
    return path


def make_kvz(work, kvzgen):
    """KVZ recordings with .idx, .xml and manifests: one camera, two cameras
    across the 32-bit clock wrap, and a damaged one."""
    made = {}
    script = os.path.join(SOURCE, "tools", "kvzgen", "make-fixture.sh")
    env = dict(os.environ, KVZGEN=kvzgen)
    plans = {
        "one": ([], ["--idx", "--xml", "--trace", "17:1"]),
        "two-wrap": (["--two-cameras", "--two-audio"], ["--idx", "--xml", "--wrap-at", "1"]),
        "damaged": ([], ["--idx", "--garbage", "1:37", "--undersize", "1.5", "--cut-last", "100"]),
    }
    for name, (fixture, gen) in plans.items():
        folder = os.path.join(work, "kvz-" + name)
        os.makedirs(folder)
        out = os.path.join(folder, "rec.kvz")
        run(["bash", script, "--duration", "2", "--size", "64x48", "--rate", "10", "--gop", "10"] + fixture +
            [out, "--"] + gen, env=env, stdout=subprocess.DEVNULL)
        made[name] = out
    return made


def annexb_units(path):
    """NAL units of the video of a recording, without start codes."""
    raw = subprocess.run(FFMPEG + ["-i", path, "-map", "0:v", "-c", "copy", "-bsf:v", "h264_mp4toannexb",
                                   "-f", "h264", "-"], check=True, stdout=subprocess.PIPE).stdout
    units = []
    for part in raw.split(b"\x00\x00\x01"):
        part = part.rstrip(b"\x00")
        if part:
            units.append(part)
    return units


def riff_chunk(data, fourcc):
    at = data.find(fourcc)
    if at < 0:
        return b""
    size = struct.unpack_from("<I", data, at + 4)[0]
    return data[at + 8:at + 8 + size]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvzgen", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--odmlavi", help="the OpenDML rewriting tool, for OpenDML seeds")
    args = parser.parse_args()
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    seeds = Seeds(args.out)

    with tempfile.TemporaryDirectory(prefix="fuzz-seeds-") as work:
        mp4s = make_mp4s(work)
        for name, path in mp4s.items():
            data = read(path)
            seeds.add("mp4_open", name + ".mp4", data)
            seeds.add("mp4_reader", name + ".mp4", data)
        wide = with_co64(read(mp4s["nobf-aac-moovfirst"]))
        seeds.add("mp4_open", "co64-largemdat.mp4", wide)
        seeds.add("mp4_reader", "co64-largemdat.mp4", wide)

        mkvs = make_mkvs(work)
        for name, path in mkvs.items():
            data = read(path)
            seeds.add("mkv_processfile", name + ".mkv", data)
            # Head: the buffer size (1 + 61 x byte) and start codes or not.
            # Buffers of a few bytes make a run crawl (every unconsumed byte
            # is fed again), so the seeds start from sizes a reader uses.
            for head in (b"\x10\x01", b"\x40\x00", b"\xff\x00"):
                seeds.add("mkv_parsedata", "%s-%02x%02x.mkv" % (name, head[0], head[1]), head + data)

        avi_path = make_avi(work)
        avi = read(avi_path)
        seeds.add("avi_headers", "ffmpeg.avi", avi)
        seeds.add("avi_file", "ffmpeg.avi", avi)
        for cut in (0, 40, 255):
            seeds.add("avi_format", "ffmpeg-%d.avi" % cut, bytes([cut]) + avi)
        seeds.add("kvz_parser", "ffmpeg.avi", b"\x04" + avi)
        # Head: the end of the inner range walked, in 4-byte steps.
        for end in (0, 64):
            seeds.add("riff_walker", "ffmpeg-%d.avi" % end, bytes([end]) + avi)
        # The same recording as a two-part OpenDML file (super and standard
        # indexes, with and without idx1), when the rewriting tool is built.
        if args.odmlavi:
            for name, options in (("odml", []), ("odml-noidx1", ["--no-idx1"])):
                out = os.path.join(work, name + ".avi")
                run([args.odmlavi] + options + [avi_path, out, "10"])
                odml = read(out)
                seeds.add("avi_headers", name + ".avi", odml)
                seeds.add("avi_file", name + ".avi", odml)
                # Head: 30 fps, the rest 0.
                seeds.add("rurov_index_builder", name + ".avi", b"\x00\x1e" + bytes(14) + odml)
                for cut in (0, 255):
                    seeds.add("avi_format", "%s-%d.avi" % (name, cut), bytes([cut]) + odml)
                seeds.add("riff_walker", name + ".avi", b"\x00" + odml)
        idx1 = riff_chunk(avi, b"idx1")[:2047]
        # Head: 30 fps, the table at offset 0 and its length, RurOv mode 2.
        head = bytes([1, 0, 1, 0]) + struct.pack("<I", 8000) + bytes(
            [0, 0, len(idx1) // 16, len(idx1) % 16, 0, 0, 1, 0])
        seeds.add("avi_idx1", "ffmpeg-idx1", head + idx1)

        kvzs = make_kvz(work, args.kvzgen)
        # A set of two files: the head's block size, the first file's end as
        # a fraction of the stream, no third file, and a seek to the second.
        one, two = read(kvzs["one"])[:96 * 1024], read(kvzs["two-wrap"])[:96 * 1024]
        joined = one + two
        cut = len(one) * 256 // len(joined) + 1
        for block in (0, 16):
            seeds.add("kvz_set_reader", "one-two-%d" % block, bytes([block, cut, 255, 0]) + joined)
        for name, path in kvzs.items():
            data = read(path)
            seeds.add("kvz_box_scan", name + ".kvz", data[:256 * 1024])
            for block in (0, 3, 255):
                seeds.add("kvz_box_reader", "%s-%d.kvz" % (name, block), bytes([block]) + data[:128 * 1024])
            for block in (0, 3, 255):
                seeds.add("kvz_parser", "%s-%d.kvz" % (name, block), bytes([block]) + data[:128 * 1024])
            idx_path = path[:-4] + ".idx"
            if os.path.exists(idx_path):
                idx = read(idx_path)
                idx = idx[:len(idx) // 4 * 4][:0xFFFF * 4]
                words = len(idx) // 4
                for flags in (0, 1, 2):
                    seeds.add("kvz_index_file", "%s-%d" % (name, flags),
                              bytes([words >> 8, words & 0xFF, flags]) + idx + data[-64 * 1024:])
            xml_path = path[:-4] + ".xml"
            if os.path.exists(xml_path):
                xml = read(xml_path)
                seeds.add("xml_dom", name + ".xml", xml)
                seeds.add("source_xml", name + ".xml", xml)

        seeds.add("source_xml", "rurov.xml",
                  b'<?xml version="1.0"?><rurov><width>848</width><height>480</height><aviIdx>1000</aviIdx>'
                  b'<aviIdxSize>5</aviIdxSize><frameRate>29.97</frameRate><audio>-1</audio>'
                  b'<officer>Ann</officer><start>20190422093026</start><stop>20190422093526</stop></rurov>')

        # Parameter sets and slices of real streams.
        units = annexb_units(mp4s["nobf-aac-moovfirst"]) + annexb_units(mp4s["bframes-aac-moovlast"])
        kinds = {}
        for unit in units:
            kinds.setdefault(unit[0] & 0x1F, []).append(unit)
        for i, sps in enumerate(kinds.get(7, [])[:2]):
            seeds.add("sps_reader", "sps-%d" % i, sps[1:])
        for i, unit in enumerate((kinds.get(5, []) + kinds.get(1, []))[:4]):
            seeds.add("sps_reader", "slice-%d" % i, unit[1:64])
        annexb = b"".join(b"\x00\x00\x00\x01" + u for u in units[:6])
        prefixed = b"".join(struct.pack(">I", len(u)) + u for u in units[:6])
        # Head: bit 2 audio, bit 3 AVC1, bits 0-1 the format block, bits 4-5 the length size.
        for pick, body in ((0x00, annexb), (0x38, prefixed), (0x09, prefixed), (0x04, b"\x01\x00\x02\x00" * 8)):
            seeds.add("playback_formats", "pick-%02x" % pick, bytes([pick]) + body[:16 * 1024])

    vtt = (b"WEBVTT\n\n00:00:01.000 --> 00:00:01.000\n\ntrace\n00:00:02.500 --> 00:00:02.500\n\n"
           b"00:01:00.000 --> 00:01:02.000 align:end\ntext\n\n")
    for head in (0, 1, 7):
        seeds.add("webvtt", "cues-%d.vtt" % head, bytes([head]) + vtt)
        seeds.add("webvtt", "crlf-%d.vtt" % head, bytes([head]) + vtt.replace(b"\n", b"\r\n"))

    # Trace points out of order, near one another, before 0 and past the
    # 32-bit clock of 90 kHz (13 hours).
    seeds.add("vtt_trace_points", "cues.vtt", vtt)
    seeds.add("vtt_trace_points", "order.vtt",
              b"WEBVTT\n\n00:00:05.000 --> 00:00:05.000\n\n00:00:01.400 --> 00:00:01.400\n\n"
              b"00:00:05.500 --> 00:00:05.500\n\n13:15:00.000 --> 13:15:00.000\n\n"
              b"99:59:59.999 --> 99:59:59.999\n\n-00:00:01.000 --> -00:00:01.000\n\n")

    seeds.add("com_registration", "registry",
              b"# classes\n{7F3A1C22-0B4D-4E5F-9A8B-1C2D3E4F5A6B}\tKVZIndexer\t/usr/lib/BrevantPlayer/KVZIndexer.so\n"
              b"{00000000-0000-0000-C000-000000000046}\tx\t/tmp/x.so\r\n")

    print("made %d seeds in %s" % (seeds.count, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
