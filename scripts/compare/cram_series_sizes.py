#!/usr/bin/env python3
"""cram_series_sizes.py [--codecs] x.cram [y.cram ...]: where the bytes of a CRAM go.

Walks every container of a CRAM 2.1 or 3.0 file and adds up, per data series or tag,
the bytes its external blocks take on disk (block headers and CRC32 included), their
uncompressed bytes and the compression methods used; the core, compression-header and
slice-header blocks and the container headers are rows of their own. Blocks are named
through each container's compression header (the content ids a series' codec reads),
so files of different writers, which number their blocks differently, compare row by
row. With --codecs, also how many containers coded each series with which codec.
"""
import collections
import struct
import sys

METHODS = {0: "raw", 1: "gzip", 2: "bzip2", 3: "lzma", 4: "rans", 5: "rans4x16", 6: "arith", 7: "fqz", 8: "tok3"}
CODECS = {0: "NULL", 1: "EXTERNAL", 2: "GOLOMB", 3: "HUFFMAN", 4: "BYTE_ARRAY_LEN", 5: "BYTE_ARRAY_STOP",
          6: "BETA", 7: "SUBEXP", 8: "GOLOMB_RICE", 9: "GAMMA"}
FILE_HEADER, COMPRESSION_HEADER, MAPPED_SLICE, EXTERNAL, CORE = 0, 1, 2, 4, 5


class Reader:
    def __init__(self, data, pos=0):
        self.b, self.p = data, pos

    def byte(self):
        self.p += 1
        return self.b[self.p - 1]

    def take(self, n):
        self.p += n
        if self.p > len(self.b):
            raise ValueError("ends inside a structure at byte %d" % (self.p - n))
        return self.b[self.p - n:self.p]

    def itf8(self):
        c = self.byte()
        if c < 0x80:
            return c
        if c < 0xC0:
            return ((c & 0x3F) << 8) | self.byte()
        if c < 0xE0:
            return ((c & 0x1F) << 16) | int.from_bytes(self.take(2), "big")
        if c < 0xF0:
            return ((c & 0x0F) << 24) | int.from_bytes(self.take(3), "big")
        v = ((c & 0x0F) << 28) | (int.from_bytes(self.take(3), "big") << 4) | (self.byte() & 0x0F)
        return v - (1 << 32) if v >= 1 << 31 else v

    def ltf8(self):
        c = self.byte()
        n = 0
        while n < 8 and c & (0x80 >> n):
            n += 1
        v = 0 if n == 8 else c & (0xFF >> (n + 1))
        return (v << (8 * n)) | int.from_bytes(self.take(n), "big")


def encoding(r):
    """One serialised codec: (name, content ids it reads)."""
    codec, size = r.itf8(), r.itf8()
    end = r.p + size
    ids, name = [], CODECS.get(codec, str(codec))
    if codec == 1:
        ids.append(r.itf8())
    elif codec == 5:
        r.byte()
        ids.append(r.itf8())
    elif codec == 4:
        n1, i1 = encoding(r)
        n2, i2 = encoding(r)
        ids, name = i1 + i2, "%s(%s,%s)" % (name, n1, n2)
    r.p = end
    return name, ids


def compression_header(data):
    """{series or tag: (codec name, content ids)} of one compression header."""
    r = Reader(data)
    entries = []
    size = r.itf8()
    r.p += size  # preservation map
    size = r.itf8()
    end = r.p + size
    for _ in range(r.itf8()):
        key = r.take(2).decode("latin-1")
        entries.append((key, encoding(r)))
    r.p = end
    r.itf8()
    for _ in range(r.itf8()):
        k = r.itf8()
        key = "%c%c:%c" % ((k >> 16) & 255, (k >> 8) & 255, k & 255)
        entries.append((key, encoding(r)))
    return dict(entries)


def walk(path):
    data = open(path, "rb").read()
    if data[:4] != b"CRAM" or data[4] not in (2, 3):
        raise ValueError("not a CRAM 2.x or 3.x file")
    v3 = data[4] == 3
    r = Reader(data, 26)
    disk, raw = collections.Counter(), collections.Counter()
    methods = collections.defaultdict(collections.Counter)
    codecs = collections.defaultdict(collections.Counter)
    totals = collections.Counter()
    first = True
    while r.p < len(data):
        start = r.p
        length = struct.unpack("<i", r.take(4))[0]
        if length < 0:
            raise ValueError("container at byte %d has a negative length" % start)
        r.itf8(), r.itf8(), r.itf8()
        records = r.itf8()
        r.ltf8() if v3 else r.itf8()
        r.ltf8()
        r.itf8()
        for _ in range(r.itf8()):
            r.itf8()
        if v3:
            r.take(4)
        body_end = r.p + length
        if first or (records == 0 and length <= 15):
            totals["header container" if first else "EOF container"] += body_end - start
            first = False
            r.p = body_end
            continue
        totals["containers"] += 1
        totals["records"] += records
        disk["(container headers)"] += r.p - start
        names = {}
        while r.p < body_end:
            bstart = r.p
            method, ctype, cid = r.byte(), r.byte(), r.itf8()
            csize, rsize = r.itf8(), r.itf8()
            payload = r.take(csize)
            if v3:
                r.take(4)
            if ctype == COMPRESSION_HEADER:
                names = collections.defaultdict(list)
                for key, (name, ids) in compression_header(payload).items():
                    codecs[key][name] += 1
                    for i in ids:
                        names[i].append(key)
                row = "(compression headers)"
            elif ctype == MAPPED_SLICE:
                totals["slices"] += 1
                row = "(slice headers)"
            elif ctype == CORE:
                row = "(core)"
            else:
                row = "%s [%d]" % ("/".join(sorted(set(names.get(cid, ["?"])))), cid)
            disk[row] += r.p - bstart
            raw[row] += rsize
            methods[row][METHODS.get(method, str(method))] += 1
        r.p = body_end
    return len(data), totals, disk, raw, methods, codecs


def main(argv):
    show_codecs = "--codecs" in argv
    paths = [a for a in argv if a != "--codecs"]
    if not paths:
        sys.stderr.write(__doc__)
        return 2
    for path in paths:
        try:
            size, totals, disk, raw, methods, codecs = walk(path)
        except (OSError, ValueError, IndexError, struct.error) as e:
            sys.stderr.write("cram_series_sizes.py: %s: %s\n" % (path, e))
            return 1
        print("%s: %d bytes (header container %d, EOF container %d), %d containers, %d slices, %d records" %
              (path, size, totals["header container"], totals["EOF container"], totals["containers"],
               totals["slices"], totals["records"]))
        if 26 + totals["header container"] + totals["EOF container"] + sum(disk.values()) != size:
            sys.stderr.write("cram_series_sizes.py: %s: the rows do not add up to the file size\n" % path)
            return 1
        print("  %-36s %12s %7s %12s  %s" % ("series [content id]", "bytes", "share", "raw bytes", "methods (blocks)"))
        for row, n in sorted(disk.items(), key=lambda x: -x[1]):
            m = " ".join("%s:%d" % kv for kv in sorted(methods[row].items()))
            print("  %-36s %12d %6.2f%% %12d  %s" % (row[:36], n, 100.0 * n / size, raw[row], m))
        if show_codecs:
            for key in sorted(codecs):
                print("  codec %-6s %s" % (key, " ".join("%s:%d" % kv for kv in sorted(codecs[key].items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
