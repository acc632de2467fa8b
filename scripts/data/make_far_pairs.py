#!/usr/bin/env python3
"""Writes a seeded, coordinate-unsorted SAM of read pairs for the duplicate-marking
passes: ordinary inserts, inserts reaching well past 600 (and pairs exactly 599 and
600 apart), mates on other contigs, unmapped mates, soft and hard clips (some reaching
past the contig start), duplicated pairs, secondary and supplementary copies, and
mapping qualities 0 and 255. Every read carries RG:Z:rg1; the header has @HD, @SQ and
@RG with ID, SM and LB.

Options for duplicate-marking comparisons (all off by default, so the default output
stays the same): --illumina-names gives names A00:1:FC:LANE:TILE:X:Y; --libraries N
spreads pairs over N read groups, each its own LB; --pcr-copies F adds, for a fraction
F of pairs, extra copies with new names, bases and qualities whose soft clips may
differ while their unclipped 5' ends stay; --no-hard-clips leaves H out of CIGARs.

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
    ap.add_argument("--illumina-names", action="store_true")
    ap.add_argument("--libraries", type=int, default=1)
    ap.add_argument("--pcr-copies", type=float, default=0.0)
    ap.add_argument("--no-hard-clips", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    lengths = [int(x) for x in a.lengths.split(",")]
    names = ["chr%d" % (i + 1) for i in range(len(lengths))]
    out = sys.stdout
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for n, l in zip(names, lengths):
        out.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
    groups = ["rg%d" % (i + 1) for i in range(max(1, a.libraries))]
    for i, g in enumerate(groups):
        out.write("@RG\tID:%s\tSM:sample1\tLB:lib%d\tPL:ILLUMINA\n" % (g, i + 1))
    xrng = rng if (a.illumina_names or a.libraries > 1 or a.pcr_copies > 0 or a.no_hard_clips) else None
    source = [None]
    taken = set()

    def read_name(p, c):
        """Illumina-style names; a later copy of a pair sometimes sits next to the first
        one on the flowcell (an optical copy)."""
        if not a.illumina_names:
            return "p%06d_%d" % (p, c)
        while True:
            if c > 0 and source[0] is not None and xrng.random() < 0.3:
                lane, tile, x, y = source[0]
                x, y = max(0, x + xrng.randint(-60, 60)), max(0, y + xrng.randint(-60, 60))
            else:
                lane, tile, x, y = 1 + xrng.randrange(2), 1101 + xrng.randrange(7), xrng.randrange(32000), \
                    xrng.randrange(32000)
            name = "A00:1:FC:%d:%d:%d:%d" % (lane, tile, x, y)
            if name not in taken:
                break
        taken.add(name)
        if c == 0:
            source[0] = (lane, tile, x, y)
        return name

    def quals(n):
        return "".join(chr(33 + rng.choice((2, 8, 14, 15, 16, 25, 30, 37, 40))) for _ in range(n))

    def bases(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    def cigar():
        lead = rng.randint(1, 20) if rng.random() < 0.2 else 0
        trail = rng.randint(1, 20) if rng.random() < 0.2 else 0
        hard = rng.randint(1, 10) if rng.random() < 0.05 else 0
        if a.no_hard_clips:
            hard = 0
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

    group = ["rg1"]

    def emit(name, flag, tid, pos, mq, cig, mtid, mpos, tlen, seq, qual):
        rname = names[tid] if tid >= 0 else "*"
        rnext = "*" if mtid < 0 else ("=" if mtid == tid else names[mtid])
        out.write("%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\tRG:Z:%s\n" %
                  (name, flag, rname, pos + 1, mq, cig, rnext, mpos + 1, tlen, seq, qual, group[0]))

    def reclip(cig, pos, rev):
        """The same alignment with another soft clip at the 5' end, the unclipped 5'
        position kept: bases move between the clip and the first aligned element."""
        import re
        ops = re.findall(r"(\d+)([MIDNSHP=X])", cig)
        ops = [[int(n), o] for n, o in ops]
        if rev:
            ops.reverse()
        i = 0
        while ops[i][1] == "H":
            i += 1
        lead = ops[i][0] if ops[i][1] == "S" else 0
        j = i + 1 if lead else i
        if ops[j][1] != "M" or ops[j][0] < 15:
            return cig, pos
        new = rng.randint(0, min(12, lead + ops[j][0] - 10))
        if new == lead or (not rev and pos + new - lead < 0):
            return cig, pos  # (a forward copy may not start before the contig)
        ops[j][0] += lead - new
        if lead:
            ops[i][0] = new
            if new == 0:
                del ops[i]
        else:
            ops.insert(i, [new, "S"])
        if rev:
            ops.reverse()
        else:
            pos += new - lead
        return "".join("%d%s" % (n, o) for n, o in ops), pos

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
        pcr = 0
        if xrng is not None:
            group[0] = groups[xrng.randrange(len(groups))]
            if a.pcr_copies > 0 and xrng.random() < a.pcr_copies:
                pcr = xrng.randint(1, 2)
        base1, base2 = pos1, pos2
        base_cig1, base_cig2 = cig1, cig2
        for c in range(copies + pcr):
            name = read_name(p, c)
            if c >= copies:  # a PCR copy: new name, bases and qualities, maybe other 5' clips
                cig1, pos1 = reclip(base_cig1, base1, rev1)
                if base2 is not None:
                    cig2, pos2 = reclip(base_cig2, base2, rev2)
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
