#!/usr/bin/env python3
"""Rewrites an AVI file with the compact layout body cameras write.

    camera_avi.py IN.avi OUT.avi

The muxer that made IN reserves kilobytes of padding inside and after the
header list; cameras write none, so their "movi" list starts within the
first few kilobytes and a short head of the file holds every header. The
header list is kept without its JUNK chunks, the INFO list and the padding
are dropped, and "movi" and "idx1" follow unchanged (the index offsets are
relative to the "movi" list, so they stay valid).
"""
import struct
import sys


def chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        code = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if pos + 8 + size > end:
            sys.exit("camera_avi.py: chunk runs past its parent")
        yield code, data[pos:pos + 8 + size + (size & 1)]
        pos += 8 + size + (size & 1)


def strip_junk(list_chunk):
    """A LIST chunk with its JUNK children removed, nested lists included."""
    kind = list_chunk[8:12]
    body = b""
    for code, chunk in chunks(list_chunk, 12, len(list_chunk)):
        if code == b"JUNK":
            continue
        body += strip_junk(chunk) if code == b"LIST" else chunk
    return b"LIST" + struct.pack("<I", 4 + len(body)) + kind + body


def main():
    data = open(sys.argv[1], "rb").read()
    if data[0:4] != b"RIFF" or data[8:12] != b"AVI ":
        sys.exit("camera_avi.py: not an AVI file")
    riff_end = 8 + struct.unpack("<I", data[4:8])[0]
    body = b""
    for code, chunk in chunks(data, 12, min(riff_end, len(data))):
        kind = chunk[8:12]
        if code == b"LIST" and kind == b"hdrl":
            body += strip_junk(chunk)
        elif (code == b"LIST" and kind == b"movi") or code == b"idx1":
            body += chunk
    with open(sys.argv[2], "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"AVI " + body)


if __name__ == "__main__":
    main()
