#!/usr/bin/env python3
"""Splits RNA alignments at their N operations without any overhang clipping, one
record per exon piece, as SAM text lines (no header):

    rna_split_oracle.py in.bam MAPQ_FROM MAPQ_TO > pieces.sam

A piece keeps the read's name, flag, mapping quality (MAPQ_FROM replaced by MAPQ_TO on
placed reads), mate fields and tags. A later piece starts with a hard clip of the
reference distance from the read's start plus the read's leading soft clip; an earlier
piece ends with one of the distance from its end to the read's end plus the trailing
soft clip. D or N operations next to a hard clip join it (a leading one moves the
piece's start). PG tags are not written.
"""
import sys

import pysam

REF = set("MDN=X")
QRY = set("MISX=")


def ops(read):
    return [("MIDNSHP=XB"[o], n) for o, n in read.cigartuples]


def soft(cig):
    lead = 0
    i = 0
    while i < len(cig) and cig[i][0] in "SH":
        if cig[i][0] == "S":
            lead += cig[i][1]
        i += 1
    trail = 0
    j = len(cig) - 1
    while j >= i and cig[j][0] in "SH":
        if cig[j][0] == "S":
            trail += cig[j][1]
        j -= 1
    return lead, trail


def fold(cig):
    """D/N next to a leading or trailing H join it; the length added at the front."""
    added = 0
    if cig and cig[0][0] == "H":
        h = cig[0][1]
        while len(cig) > 1 and cig[1][0] in "DN":
            h += cig[1][1]
            added += cig[1][1]
            del cig[1]
        cig[0] = ("H", h)
    if len(cig) >= 2 and cig[-1][0] == "H":
        h = cig[-1][1]
        while len(cig) >= 2 and cig[-2][0] in "DN":
            h += cig[-2][1]
            del cig[-2]
        cig[-1] = ("H", h)
    return added


def tags(read):
    out = []
    for t in read.tostring().split("\t")[11:]:
        if not t.startswith("PG:"):
            out.append(t)
    return out


def line(read, pos, cig, seq, qual, mapq):
    f = read.tostring().split("\t")
    f[3] = str(pos + 1)
    f[4] = str(mapq)
    f[5] = "".join("%d%s" % (n, o) for o, n in cig) if cig else "*"
    f[9] = seq if seq else "*"
    f[10] = qual if qual else "*"
    return "\t".join(f[:11] + tags(read))


def main():
    path, mfrom, mto = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with pysam.AlignmentFile(path) as bam:
        for read in bam.fetch(until_eof=True):
            placed = read.reference_id >= 0
            mapq = mto if placed and read.mapping_quality == mfrom else read.mapping_quality
            if not placed:
                mapq = read.mapping_quality
            cig = ops(read) if read.cigartuples else []
            seq = read.query_sequence or ""
            qual = pysam.qualities_to_qualitystring(read.query_qualities) if read.query_qualities else ""
            if not any(o == "N" for o, _ in cig):
                print(line(read, read.reference_start, cig, seq, qual, mapq))
                continue
            lead, trail = soft(cig)
            start = read.reference_start
            end = start + sum(n for o, n in cig if o in REF)
            cuts = [i for i, (o, _) in enumerate(cig) if o == "N"]
            bounds = []
            first = 0
            for i in cuts + [len(cig)]:
                bounds.append((first, i))
                first = i + 1
            for first, last in bounds:
                pstart = start + sum(n for o, n in cig[:first] if o in REF)
                pend = start + sum(n for o, n in cig[:last] if o in REF)
                qoff = sum(n for o, n in cig[:first] if o in QRY)
                qlen = sum(n for o, n in cig[first:last] if o in QRY)
                piece = list(cig[first:last])
                if first > 0 and lead + pstart - start > 0:
                    piece.insert(0, ("H", lead + pstart - start))
                if last < len(cig) - 1 and trail + end - pend > 0:
                    piece.append(("H", trail + end - pend))
                shift = fold(piece)
                print(line(read, pstart + shift, piece, seq[qoff:qoff + qlen], qual[qoff:qoff + qlen], mapq))


if __name__ == "__main__":
    main()
