#!/usr/bin/env python3
"""zero_length_cigar.py add IN.bam OUT.bam SEED: copies a BAM with zero-length CIGAR
elements put into every mapped read (M I D N P = X between its elements, M I D S H at
its ends; MC left as it was).
zero_length_cigar.py norm: SAM records from stdin (header dropped) with zero-length
elements taken out of CIGAR and MC:Z, neighbours of one kind joined, tags sorted."""
import random
import re
import sys


def norm(c):
    if c == "*":
        return c
    out = []
    for n, op in re.findall(r"(\d+)([MIDNSHP=X])", c):
        if int(n) == 0:
            continue
        if out and out[-1][1] == op:
            out[-1][0] += int(n)
        else:
            out.append([int(n), op])
    return "".join("%d%s" % (n, op) for n, op in out) or "*"


def add(src, dst, seed):
    import pysam
    rng = random.Random(seed)
    inner, ends = [0, 1, 2, 3, 6, 7, 8], [0, 1, 2, 4, 5]
    with pysam.AlignmentFile(src) as fin, pysam.AlignmentFile(dst, "wb", template=fin) as fout:
        for r in fin:
            c = r.cigartuples
            if c:
                out = [(rng.choice(ends), 0)] if rng.random() < 0.3 else []
                for k, e in enumerate(c):
                    out.append(e)
                    if k + 1 < len(c) and rng.random() < 0.5:
                        out.append((rng.choice(inner), 0))
                if rng.random() < 0.3:
                    out.append((rng.choice(ends), 0))
                q = r.query_qualities
                r.cigartuples = out
                r.query_qualities = q
            fout.write(r)


if sys.argv[1] == "add":
    add(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    for line in sys.stdin:
        if line.startswith("@"):
            continue
        f = line.rstrip("\n").split("\t")
        f[5] = norm(f[5])
        # Tags as a set: a writer may store them in another order.
        f[11:] = sorted("MC:Z:" + norm(t[5:]) if t.startswith("MC:Z:") else t for t in f[11:])
        print("\t".join(f))
