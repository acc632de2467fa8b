#!/usr/bin/env python3
"""Writes a seeded, coordinate-unsorted SAM of read pairs for the duplicate-marking
passes: ordinary inserts, inserts reaching well past 600 (and pairs exactly 599 and
600 apart), mates on other contigs, unmapped mates, soft and hard clips (some reaching
past the contig start), duplicated pairs, secondary and supplementary copies, and
mapping qualities 0 and 255. Every read carries RG:Z:rg1; the header has @HD, @SQ and
@RG with ID, SM and LB.

    make_far_pairs.py [--pairs 20000] [--seed 5] [--lengths 200000,120000,60000] > reads.sam

Sort and index with samtools before use.
"""
import argparse
import random
import sys

READLEN = 100


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--lengths", default="200000,120000,60000")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    lengths = [int(x) for x in a.lengths.split(",")]
    names = ["chr%d" % (i + 1) for i in range(len(lengths))]
    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for n, l in zip(names, lengths):
        out.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
    out.write("@RG\tID:rg1\tSM:sample1\tLB:lib1\tPL:ILLUMINA\n")

    def quals(n):
        return "".join(chr(33 + rng.choice((2, 8, 14, 15, 16, 25, 30, 37, 40))) for _ in range(n))

    def bases(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    def cigar():
        lead = rng.randint(1, 20) if rng.random() < 0.2 else 0
        trail = rng.randint(1, 20) if rng.random() < 0.2 else 0
        hard = rng.randint(1, 10) if rng.random() < 0.05 else 0
        m = READLEN - lead - trail
        ops = []
        if hard:
            ops.append("%dH" % hard)
        if lead:
            ops.append("%dS" % lead)
        if rng.random() < 0.05:
            k = rng.randint(10, m - 10)
            ops.append("%dM%dD%dM" % (k, rng.randint(1, 5), m - k))
        else:
            ops.append("%dM" % m)
        if trail:
            ops.append("%dS" % trail)
        return "".join(ops)

    def mapq():
        r = rng.random()
        return 0 if r < 0.05 else (255 if r < 0.08 else rng.randint(1, 60))

    def emit(name, flag, tid, pos, mq, cig, mtid, mpos, tlen, seq, qual):
        rname = names[tid] if tid >= 0 else "*"
        rnext = "*" if mtid < 0 else ("=" if mtid == tid else names[mtid])
        out.write("%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\tRG:Z:rg1\n" %
                  (name, flag, rname, pos + 1, mq, cig, rnext, mpos + 1, tlen, seq, qual))

    for p in range(a.pairs):
        t = rng.randrange(len(lengths))
        L = lengths[t]
        kind = rng.random()
        pos1 = rng.randrange(0, L - 6000) if rng.random() > 0.01 else rng.randrange(0, 30)
        t2 = t
        if kind < 0.55:
            pos2 = pos1 + max(0, int(rng.gauss(250, 40)))
        elif kind < 0.75:
            pos2 = pos1 + rng.randint(400, 5000)
        elif kind < 0.80:
            pos2 = pos1 + rng.choice((599, 600))
        elif kind < 0.88:
            t2 = rng.randrange(len(lengths))
            while t2 == t and len(lengths) > 1:
                t2 = rng.randrange(len(lengths))
            pos2 = rng.randrange(0, lengths[t2] - 200)
        else:
            pos2 = None  # read 2 unmapped
        rev1 = rng.random() < 0.5
        rev2 = not rev1 if rng.random() < 0.9 else rev1
        copies = 1 + (rng.choice((1, 1, 2, 3)) if rng.random() < 0.25 else 0)
        cig1, cig2 = cigar(), cigar()
        mq1, mq2 = mapq(), mapq()
        for c in range(copies):
            name = "p%06d_%d" % (p, c)
            s1, s2 = bases(READLEN), bases(READLEN)
            q1, q2 = quals(READLEN), quals(READLEN)
            if pos2 is None:
                f1 = 0x1 | 0x8 | 0x40 | (0x10 if rev1 else 0)
                f2 = 0x1 | 0x4 | 0x80 | (0x20 if rev1 else 0)
                emit(name, f1, t, pos1, mq1, cig1, t, pos1, 0, s1, q1)
                emit(name, f2, t, pos1, 0, "*", t, pos1, 0, s2, q2)
                continue
            proper = 0x2 if (t2 == t and pos2 - pos1 < 600) else 0
            f1 = 0x1 | proper | 0x40 | (0x10 if rev1 else 0) | (0x20 if rev2 else 0)
            f2 = 0x1 | proper | 0x80 | (0x10 if rev2 else 0) | (0x20 if rev1 else 0)
            tl = (pos2 - pos1 + READLEN) if t2 == t else 0
            emit(name, f1, t, pos1, mq1, cig1, t2, pos2, tl, s1, q1)
            emit(name, f2, t2, pos2, mq2, cig2, t, pos1, -tl, s2, q2)
            if rng.random() < 0.03:  # a secondary or supplementary copy of read 1
                extra = 0x100 if rng.random() < 0.5 else 0x800
                emit(name, f1 | extra, t, rng.randrange(0, L - 200), mq1, cig1, t2, pos2, 0, s1, q1)
    # A few unpaired reads.
    for i in range(a.pairs // 100):
        t = rng.randrange(len(lengths))
        emit("u%05d" % i, rng.choice((0, 0x10)), t, rng.randrange(0, lengths[t] - 200), 60, cigar(), -1, -1, 0,
             bases(READLEN), quals(READLEN))


if __name__ == "__main__":
    main()
