#!/usr/bin/env python3
"""Seeded single-end reads from planted haplotypes, for the feature assembler tests.

Writes into DIR: ref.fa, reads.sam (coordinate order, one read group per sample),
regions.txt (one c:a-b per line, 1-based) and planted.txt (region, then each planted
haplotype's window sequence, tab-separated). Each region carries two haplotypes: one
with 2-3 SNVs and a 1-4 base deletion, the other with one SNV of its own or the
reference. Reads are 100 bases from either haplotype, with varied base and mapping
qualities and occasional soft-clipped ends.

Usage: feature_reads.py DIR [--seed N] [--regions N] [--depth N]
"""
import argparse
import os
import random

p = argparse.ArgumentParser()
p.add_argument("dir")
p.add_argument("--seed", type=int, default=26)
p.add_argument("--regions", type=int, default=30)
p.add_argument("--depth", type=int, default=30)
a = p.parse_args()
rng = random.Random(a.seed)
os.makedirs(a.dir, exist_ok=True)

L = 300      # region length
STEP = 500   # region spacing
contigs = [("chr1", 200 + STEP * ((a.regions + 1) // 2) + 400), ("chr2", 200 + STEP * (a.regions // 2) + 400)]
ref = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in contigs}
with open(os.path.join(a.dir, "ref.fa"), "w") as f:
    for c, _ in contigs:
        f.write(">%s\n" % c)
        s = ref[c]
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")


def other(b):
    return rng.choice([x for x in "ACGT" if x != b])


def haplotype(c, beg, snvs, deletion):
    """(bases, refpos per base) of ref[c] with SNVs and one deletion (pos, len)."""
    s, pos = [], []
    i = 0
    seq = ref[c]
    while i < len(seq):
        if deletion and i == deletion[0]:
            i += deletion[1]
            continue
        s.append(snvs.get(i, seq[i]))
        pos.append(i)
        i += 1
    return "".join(s), pos


reads = []
regions, planted = [], []
k = 0
for r in range(a.regions):
    c = contigs[r % 2][0]
    beg = 200 + STEP * (r // 2)
    end = beg + L
    regions.append("%s:%d-%d" % (c, beg + 1, end))
    centre = beg + 100 + rng.randrange(100)
    s1 = {}
    for off in rng.sample(range(-40, 40), 3 if rng.random() < 0.5 else 2):
        s1[centre + off] = other(ref[c][centre + off])
    dpos = centre + 45 + rng.randrange(10)
    dele = (dpos, 1 + rng.randrange(4))
    s2 = {}
    if rng.random() < 0.6:
        q = centre + rng.choice([-55, -50, 50, 60])
        if q not in s1 and not (dpos <= q < dpos + dele[1]):
            s2[q] = other(ref[c][q])
    h1 = haplotype(c, beg, s1, dele)
    h2 = haplotype(c, beg, s2, None)
    win = []
    for h in (h1, h2):
        win.append("".join(b for b, p_ in zip(h[0], h[1]) if beg <= p_ < end))
    planted.append((regions[-1], win))
    n = a.depth * L // 100 * 2
    for j in range(n):
        hap = h1 if j % 2 == 0 else h2
        # start (as a reference position) between beg - 90 and end - 10
        start_ref = beg - 90 + rng.randrange(L + 80)
        idx = next(i for i, p_ in enumerate(hap[1]) if p_ >= start_ref)
        bases = hap[0][idx:idx + 100]
        refs = hap[1][idx:idx + 100]
        if len(bases) < 100:
            continue
        cig = []

        def push(op, m):
            if cig and cig[-1][0] == op:
                cig[-1][1] += m
            else:
                cig.append([op, m])
        lead = 5 if rng.random() < 0.1 else 0
        trail = 5 if rng.random() < 0.1 else 0
        if lead:
            push("S", lead)
        for i in range(lead, 100 - trail):
            if i > lead and refs[i] != refs[i - 1] + 1:
                push("D", refs[i] - refs[i - 1] - 1)
            push("M", 1)
        if trail:
            push("S", trail)
        if cig[0][0] == "D" or any(op == "D" for op, _ in cig[:2] if cig[0][0] == "S"):
            continue
        quals = "".join(chr(33 + (rng.randrange(2, 15) if rng.random() < 0.08 else rng.randrange(16, 41)))
                        for _ in range(100))
        if rng.random() < 0.07:
            quals = quals[:50] + chr(33 + 15) + chr(33 + 16) + quals[52:]
        mapq = 60 if rng.random() < 0.9 else rng.choice([0, 19, 20, 35])
        flag = 16 if rng.random() < 0.5 else 0
        k += 1
        reads.append((c, refs[lead] + 0, "f%05d" % k, flag, mapq, "".join("%d%s" % (m, op) for op, m in cig),
                      bases, quals, "s%d" % (j % 2 + 1)))

order = {c: i for i, (c, _) in enumerate(contigs)}
reads.sort(key=lambda x: (order[x[0]], x[1], x[2]))
with open(os.path.join(a.dir, "reads.sam"), "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for c, n in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (c, n))
    f.write("@RG\tID:s1\tSM:sample1\n@RG\tID:s2\tSM:sample2\n")
    for c, pos, name, flag, mapq, cig, bases, quals, rg in reads:
        f.write("%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tRG:Z:%s\n" % (name, flag, c, pos + 1, mapq, cig, bases,
                                                                       quals, rg))
with open(os.path.join(a.dir, "regions.txt"), "w") as f:
    f.write("\n".join(regions) + "\n")
with open(os.path.join(a.dir, "planted.txt"), "w") as f:
    for reg, win in planted:
        f.write(reg + "\t" + "\t".join(win) + "\n")
