#!/usr/bin/env python3
"""Seeded SAM records that exercise every path of CRAM record encoding.

Writes DIR/ref.fa (chr1 30 kb, chr2 5 kb, chr3 2 kb without reads), DIR/ref_lc.fa (the
same in lower case) and DIR/reads.sam (coordinate order): pairs whose mates lie close
or far (so that with small slices some pairs share a slice and some do not), every
aux type (A, c, C, s, S, i, I, f, Z, H and B of each sub-type), the tags with blocks
of their own (OQ, BQ, BD, BI, FZ, CQ, BC ...), H tags named like those, RG tags among the others, insertions of one and more bases, deletions,
reference skips, soft and hard clips, padding, IUPAC and N bases, reads without
bases or qualities, secondary and supplementary records, placed unmapped mates,
unplaced unmapped pairs and names with three records.

Usage: cram_write_fixture.py DIR [--seed N] [--pairs N]
"""
import argparse
import os
import random

p = argparse.ArgumentParser()
p.add_argument("dir")
p.add_argument("--seed", type=int, default=53)
p.add_argument("--pairs", type=int, default=400)
a = p.parse_args()
rng = random.Random(a.seed)
os.makedirs(a.dir, exist_ok=True)

contigs = [("chr1", 30000), ("chr2", 5000), ("chr3", 2000)]
ref = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in contigs}
for name, lower in (("ref.fa", False), ("ref_lc.fa", True)):
    with open(os.path.join(a.dir, name), "w") as f:
        for c, _ in contigs:
            s = ref[c].lower() if lower else ref[c]
            f.write(">%s\n" % c)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")

QUALS = "".join(chr(33 + q) for q in range(2, 42))


def quals(n):
    return "".join(rng.choice(QUALS) for _ in range(n))


def mutate(seq):
    out = list(seq)
    for i in range(len(out)):
        r = rng.random()
        if r < 0.02:
            out[i] = rng.choice([b for b in "ACGT" if b != out[i]])
        elif r < 0.025:
            out[i] = "N"
        elif r < 0.028:
            out[i] = rng.choice("RYKMSWBDHV")
    return "".join(out)


def aux_fields():
    tags = []
    pick = rng.random
    if pick() < 0.5: tags.append("XA:A:%s" % rng.choice("xyz"))
    if pick() < 0.5: tags.append("Xc:i:%d" % rng.randint(-128, 127))
    if pick() < 0.5: tags.append("XC:i:%d" % rng.randint(128, 255))
    if pick() < 0.4: tags.append("Xs:i:%d" % rng.randint(-32768, -129))
    if pick() < 0.4: tags.append("XS:i:%d" % rng.randint(256, 65535))
    if pick() < 0.4: tags.append("Xi:i:%d" % rng.randint(-2 ** 31, -32769))
    if pick() < 0.4: tags.append("XI:i:%d" % rng.randint(2 ** 31, 2 ** 32 - 1))
    if pick() < 0.4: tags.append("Xf:f:%g" % rng.uniform(-1000, 1000))
    if pick() < 0.6: tags.append("XZ:Z:%s" % "".join(rng.choice("abc def") for _ in range(rng.randint(0, 12))))
    if pick() < 0.3: tags.append("XH:H:%s" % "".join(rng.choice("0123456789ABCDEF") for _ in range(2 * rng.randint(1, 6))))
    if pick() < 0.3: tags.append("CQ:H:%s" % "".join(rng.choice("0123456789ABCDEF") for _ in range(4)))
    for sub, lo, hi in (("c", -128, 127), ("C", 0, 255), ("s", -32768, 32767), ("S", 0, 65535),
                        ("i", -2 ** 31, 2 ** 31 - 1), ("I", 0, 2 ** 32 - 1)):
        if pick() < 0.2:
            tags.append("B%s:B:%s,%s" % (sub, sub, ",".join(str(rng.randint(lo, hi)) for _ in range(rng.randint(1, 5)))))
    if pick() < 0.2: tags.append("Bf:B:f,%s" % ",".join("%g" % rng.uniform(-5, 5) for _ in range(3)))
    if pick() < 0.2: tags.append("Be:B:c")
    if pick() < 0.3: tags.append("FZ:B:S,%s" % ",".join(str(rng.randint(0, 900)) for _ in range(8)))
    if pick() < 0.2: tags.append("ZM:B:s,%s" % ",".join(str(rng.randint(-90, 900)) for _ in range(4)))
    for t in ("BQ", "BD", "BI", "QT", "BC", "RT", "E2"):
        if pick() < 0.1: tags.append("%s:Z:%s" % (t, quals(rng.randint(1, 8))))
    tags.insert(rng.randint(0, len(tags)), "RG:Z:%s" % rng.choice(["rg1", "rg2"]))
    return tags


def cigar_and_seq(chrom, pos, length):
    """A CIGAR of one of several shapes; returns (cigar, read bases, reference span)."""
    shape = rng.randrange(10)
    r = ref[chrom]
    def refseq(p, n):
        return r[p:p + n]
    if shape == 0:
        return "%dM" % length, mutate(refseq(pos, length)), length
    if shape == 1:
        k = rng.randint(10, length - 10)
        n = rng.randint(1, 4)
        s = refseq(pos, k) + "".join(rng.choice("ACGT") for _ in range(n)) + refseq(pos + k, length - k - n)
        return "%dM%dI%dM" % (k, n, length - k - n), mutate(s), length - n
    if shape == 2:
        k = rng.randint(10, length - 10)
        d = rng.randint(1, 6)
        s = refseq(pos, k) + refseq(pos + k + d, length - k)
        return "%dM%dD%dM" % (k, d, length - k), mutate(s), length + d
    if shape == 3:
        c = rng.randint(1, 20)
        s = "".join(rng.choice("ACGT") for _ in range(c)) + refseq(pos, length - c)
        return "%dS%dM" % (c, length - c), mutate(s), length - c
    if shape == 4:
        h = rng.randint(1, 10)
        return "%dH%dM" % (h, length), mutate(refseq(pos, length)), length
    if shape == 5:
        k = rng.randint(10, length - 10)
        n = rng.randint(50, 400)
        s = refseq(pos, k) + refseq(pos + k + n, length - k)
        return "%dM%dN%dM" % (k, n, length - k), mutate(s), length + n
    if shape == 6:
        k = rng.randint(10, length - 10)
        s = refseq(pos, k) + "A" + refseq(pos + k, length - k - 1)
        return "%dM1P1I%dM" % (k, length - k - 1), mutate(s), length - 1
    if shape == 7:
        c = rng.randint(1, 8)
        s = refseq(pos, length - c) + "".join(rng.choice("ACGT") for _ in range(c))
        return "%d=%dX%dS" % (length - c - 1, 1, c), mutate(s), length - c
    return "%dM" % length, mutate(refseq(pos, length)), length


records = []
n = 0
for chrom, clen in contigs[:2]:
    for _ in range(a.pairs if chrom == "chr1" else a.pairs // 4):
        n += 1
        name = "p%05d" % n
        length = rng.choice([50, 76, 100])
        p1 = rng.randint(0, clen - 1000)
        far = rng.random() < 0.3
        p2 = min(clen - 600, p1 + (rng.randint(2000, 9000) if far else rng.randint(0, 400)))
        c1, s1, span1 = cigar_and_seq(chrom, p1, length)
        c2, s2, span2 = cigar_and_seq(chrom, p2, length)
        rev = rng.random() < 0.5
        f1 = 1 | 2 | 64 | (16 if rev else 32)
        f2 = 1 | 2 | 128 | (32 if rev else 16)
        left, right = min(p1, p2), max(p1 + span1, p2 + span2)
        tlen = right - left
        t1 = tlen if p1 <= p2 else -tlen
        if p1 == p2:
            t1 = tlen
        t2 = -t1
        mate_unmapped = rng.random() < 0.05
        q1 = quals(len(s1)) if rng.random() > 0.05 else "*"
        if mate_unmapped:
            # The second read is unmapped and placed at its mate.
            f1 = 1 | 64 | 8 | (16 if rev else 0)
            f2 = 1 | 128 | 4 | (32 if rev else 0)
            records.append((chrom, p1, "%s\t%d\t%s\t%d\t60\t%s\t=\t%d\t0\t%s\t%s" % (name, f1, chrom, p1 + 1, c1, p1 + 1, s1, q1), aux_fields()))
            seq2 = "".join(rng.choice("ACGT") for _ in range(length))
            records.append((chrom, p1, "%s\t%d\t%s\t%d\t0\t*\t=\t%d\t0\t%s\t%s" % (name, f2, chrom, p1 + 1, p1 + 1, seq2, quals(length)), aux_fields()))
            continue
        records.append((chrom, p1, "%s\t%d\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s" % (name, f1, chrom, p1 + 1, rng.randint(0, 60), c1, p2 + 1, t1, s1, q1), aux_fields()))
        records.append((chrom, p2, "%s\t%d\t%s\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s" % (name, f2, chrom, p2 + 1, rng.randint(0, 60), c2, p1 + 1, t2, s2, quals(len(s2))), aux_fields()))
        if rng.random() < 0.05:
            # A secondary alignment without bases or qualities.
            ps = rng.randint(0, clen - 200)
            records.append((chrom, ps, "%s\t%d\t%s\t%d\t0\t%dM\t=\t%d\t0\t*\t*" % (name, f1 | 256, chrom, ps + 1, length, p2 + 1), ["RG:Z:rg1"]))
        if rng.random() < 0.04:
            ps = rng.randint(0, clen - 200)
            k = length // 2
            records.append((chrom, ps, "%s\t%d\t%s\t%d\t30\t%dH%dM\t=\t%d\t0\t%s\t%s" % (name, f1 | 2048, chrom, ps + 1, length - k, k, p2 + 1, s1[:k], quals(k)), ["SA:Z:%s,%d,+,%dM,60,0;" % (chrom, p1 + 1, length), "RG:Z:rg2"]))
        if rng.random() < 0.02:
            # A pair member whose mate is on the other contig.
            other = "chr2" if chrom == "chr1" else "chr1"
            records.append((chrom, p1, "%sx\t%d\t%s\t%d\t60\t%dM\t%s\t%d\t0\t%s\t%s" % (name, 1 | 64 | 32, chrom, p1 + 1, length, other, 101, mutate(ref[chrom][p1:p1 + length]), quals(length)), ["RG:Z:rg1"]))

# Three records of one name at one place (a first segment written twice): the third
# must keep its mate fields whatever the pair before it became.
for i in range(3):
    pos, length = 20000 + 500 * i, 50
    s = mutate(ref["chr1"][pos:pos + length])
    for flag, t in ((65, length), (129, -length), (65, length)):
        records.append(("chr1", pos, "t%d\t%d\tchr1\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s" % (i, flag, pos + 1, length, pos + 1, t, s, quals(length)), ["RG:Z:rg1"]))

records.sort(key=lambda r: (0 if r[0] == "chr1" else 1, r[1]))
unplaced = []
for i in range(30):
    name = "u%04d" % i
    s1 = "".join(rng.choice("ACGTN") for _ in range(76))
    s2 = "".join(rng.choice("ACGT") for _ in range(76))
    unplaced.append("%s\t77\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1" % (name, s1, quals(76)))
    unplaced.append("%s\t141\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg2\tXZ:Z:u" % (name, s2, quals(76)))
with open(os.path.join(a.dir, "reads.sam"), "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for c, length in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (c, length))
    f.write("@RG\tID:rg1\tSM:s1\tPL:ILLUMINA\n@RG\tID:rg2\tSM:s2\tPL:ILLUMINA\n")
    for _, _, line, tags in records:
        f.write(line + ("\t" + "\t".join(tags) if tags else "") + "\n")
    for line in unplaced:
        f.write(line + "\n")
