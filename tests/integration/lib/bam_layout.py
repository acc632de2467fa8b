#!/usr/bin/env python3
"""Byte layout helpers for comparing BAM outputs whose headers differ.

  header-end BAM           byte offset of the first block after the header blocks
  bai-shifted A.bai ha B.bai hb
                           exit 0 when the two BAI files are equal once every virtual
                           offset of A is moved by (hb - ha) << 16 (pseudo-bin counts
                           and the unplaced count compared as they are)
"""
import struct
import sys
import zlib


def header_end(path):
    data = open(path, 'rb').read()
    pos, buf = 0, b''
    while pos < len(data):
        if data[pos:pos + 4] != b'\x1f\x8b\x08\x04':
            sys.exit('%s: not a BGZF block at byte %d' % (path, pos))
        bsize = struct.unpack_from('<H', data, pos + 16)[0] + 1
        buf += zlib.decompress(data[pos + 18:pos + bsize - 8], -15)
        pos += bsize
        if len(buf) < 12:
            continue
        p = 8 + struct.unpack_from('<i', buf, 4)[0]
        if len(buf) < p + 4:
            continue
        n = struct.unpack_from('<i', buf, p)[0]
        p += 4
        complete = True
        for _ in range(n):
            if len(buf) < p + 4:
                complete = False
                break
            p += 4 + struct.unpack_from('<i', buf, p)[0] + 4
        if complete and len(buf) >= p:
            if len(buf) != p:
                sys.exit('%s: records share a block with the header' % path)
            return pos
    sys.exit('%s: header does not end' % path)


def read_bai(path):
    data = open(path, 'rb').read()
    if data[:4] != b'BAI\x01':
        sys.exit('%s: not a BAI file' % path)
    p = 4
    n = struct.unpack_from('<i', data, p)[0]
    p += 4
    contigs = []
    for _ in range(n):
        nbin = struct.unpack_from('<i', data, p)[0]
        p += 4
        bins = {}
        for _ in range(nbin):
            b, nchunk = struct.unpack_from('<Ii', data, p)
            p += 8
            bins[b] = [struct.unpack_from('<QQ', data, p + 16 * i) for i in range(nchunk)]
            p += 16 * nchunk
        nintv = struct.unpack_from('<i', data, p)[0]
        p += 4
        linear = list(struct.unpack_from('<%dQ' % nintv, data, p))
        p += 8 * nintv
        contigs.append((bins, linear))
    no_coor = struct.unpack_from('<Q', data, p)[0] if p + 8 <= len(data) else 0
    return contigs, no_coor


def shifted(bai, shift):
    contigs, no_coor = bai
    out = []
    for bins, linear in contigs:
        nb = {}
        for b, chunks in bins.items():
            if b == 37450:
                nb[b] = [(chunks[0][0] + shift, chunks[0][1] + shift)] + chunks[1:]
            else:
                nb[b] = [(u + shift, v + shift) for u, v in chunks]
        out.append((nb, [x + shift if x else x for x in linear]))
    return out, no_coor


def main():
    if sys.argv[1] == 'header-end':
        print(header_end(sys.argv[2]))
    elif sys.argv[1] == 'bai-shifted':
        a, ha, b, hb = sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
        if shifted(read_bai(a), (hb - ha) << 16) != read_bai(b):
            sys.exit('%s and %s differ beyond the header shift' % (a, b))
    else:
        sys.exit('unknown command ' + sys.argv[1])


if __name__ == '__main__':
    main()
