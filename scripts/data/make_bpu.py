#!/usr/bin/env python3
"""Breakpoint coverage files of one sample from `samtools depth -a` output on standard
input: one "<prefix>_<contig>.bpu" per contig, the depth of positions 1, 2, ... as
little-endian unsigned 32-bit integers, no header. Positions must come in order per
contig (as samtools prints them); a gap is filled with depth 0.

    samtools depth -a BAM | make_bpu.py PREFIX
"""
import struct
import sys


def main():
    prefix = sys.argv[1]
    out = None
    contig = None
    next_pos = 1
    for line in sys.stdin:
        name, pos, depth = line.split("\t")[:3]
        pos = int(pos)
        if name != contig:
            if out:
                out.close()
            if "/" in name or name in (".", ".."):
                sys.exit("make_bpu: contig name %r cannot name a file" % name)
            out = open("%s_%s.bpu" % (prefix, name), "wb")
            contig, next_pos = name, 1
        if pos < next_pos:
            sys.exit("make_bpu: %s:%d out of order" % (name, pos))
        if pos > next_pos:
            out.write(b"\0\0\0\0" * (pos - next_pos))
        out.write(struct.pack("<I", int(depth)))
        next_pos = pos + 1
    if out:
        out.close()


if __name__ == "__main__":
    main()
