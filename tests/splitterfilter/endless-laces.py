#!/usr/bin/env python3
# Usage: endless-laces.py IN.mkv OUT.mkv N [huge-block]
# Writes IN (a Matroska file as ffmpeg writes it: a Segment of known size with
# a SeekHead, a Void after it, Clusters, then Cues) to OUT with one more
# Cluster before the Cues: a SimpleBlock of track 1 with Xiph lacing whose
# first lace size runs on for N bytes of 0xFF. The block's size is that of its
# bytes, so the lace size runs past it; with huge-block the block declares a
# size that holds the lace size (far more than the file) and its Cluster's
# size is unknown, so that nothing but the bytes that never come ends the
# lace size. The SeekHead is written again with 4-byte positions in the room
# of its Void, so that every other offset stays.
import sys


def vint(b, p):
    first, n = b[p], 1
    while n <= 8 and not first & (0x80 >> (n - 1)):
        n += 1
    v = first & ((0x80 >> (n - 1)) - 1)
    for i in range(1, n):
        v = (v << 8) | b[p + i]
    return v, n


def element_id(b, p):
    n = 1
    while not b[p] & (0x80 >> (n - 1)):
        n += 1
    return int.from_bytes(b[p:p + n], 'big'), n


def size(v, n=8):
    return ((1 << (7 * n)) | v).to_bytes(n, 'big') if n < 8 else bytes([1]) + v.to_bytes(7, 'big')


def element(id_bytes, payload):
    n = 1
    while len(payload) >= (1 << (7 * n)) - 1:
        n += 1
    return id_bytes + size(len(payload), n) + payload


def children(b, start, end):
    out, q = [], start
    while q < end:
        i, n = element_id(b, q)
        s, sn = vint(b, q + n)
        out.append((i, q, n + sn, s))
        q += n + sn + s
    return out


data = bytearray(open(sys.argv[1], 'rb').read())
fill = int(sys.argv[3])
i, n = element_id(data, 0)
s, sn = vint(data, n)
segment = n + sn + s
i, n = element_id(data, segment)
assert i == 0x18538067
size_at = segment + n
segment_size, sn = vint(data, size_at)
assert sn == 8
body = size_at + sn
top = children(data, body, len(data))
cues = next(c for c in top if c[0] == 0x1C53BB6B)
seek_head = next(c for c in top if c[0] == 0x114D9B74)
void = next(c for c in top if c[0] == 0xEC)
assert void[1] == seek_head[1] + seek_head[2] + seek_head[3]

huge = len(sys.argv) > 4 and sys.argv[4] == 'huge-block'
block = bytes([0x81, 0, 0, 0x82, 0x01]) + b'\xff' * fill + b'\x00' * 17
block_size = 256 * (fill + 1) if huge else len(block)
cluster_body = bytes([0xE7, 0x81, 0x00]) + bytes([0xA3]) + size(block_size) + block
cluster_size = b'\x01' + b'\xff' * 7 if huge else size(len(cluster_body))
cluster = bytes([0x1F, 0x43, 0xB6, 0x75]) + cluster_size + cluster_body

seeks = b''
for seek in children(data, seek_head[1] + seek_head[2], seek_head[1] + seek_head[2] + seek_head[3]):
    if seek[0] != 0x4DBB:
        continue  # its CRC would no longer match
    fields = {f[0]: bytes(data[f[1] + f[2]:f[1] + f[2] + f[3]])
              for f in children(data, seek[1] + seek[2], seek[1] + seek[2] + seek[3])}
    position = int.from_bytes(fields[0x53AC], 'big')
    if body + position >= cues[1]:
        position += len(cluster)
    seeks += element(b'\x4D\xBB', element(b'\x53\xAB', fields[0x53AB]) +
                     element(b'\x53\xAC', position.to_bytes(4, 'big')))
new_head = element(b'\x11\x4D\x9B\x74', seeks)
room = seek_head[2] + seek_head[3] + void[2] + void[3]
left = room - len(new_head) - 9
assert left >= 0
data[seek_head[1]:seek_head[1] + room] = new_head + bytes([0xEC]) + size(left) + bytes(left)
data[size_at:size_at + 8] = size(segment_size + len(cluster))
data[cues[1]:cues[1]] = cluster
open(sys.argv[2], 'wb').write(data)
