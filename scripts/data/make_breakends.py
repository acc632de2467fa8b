#!/usr/bin/env python3
"""Seeded single-breakend VCFs for SVSolver: planted junctions (deletions,
translocations, inversions; 0-10 inserted bases, 0-5 bases of microhomology), each
written from both sides as a caller writes a single breakend (anchor, the clipped bases,
the dot; BNDHAP = the aligned part and its CIGAR; AD), plus decoys that must stay
unpaired: tandem-repeat haplotypes, a pair that rejoins the reference, pairs with AD
10,2 (support 1), a breakend without BNDHAP, ordinary SNVs, and one with AD 10,3 that
pairs. Writes OUT/ref.fa, OUT/bnd.vcf and OUT/truth.tsv (record POS, partner contig,
partner POS, partner side, for every breakend that must pair).
Usage: make_breakends.py OUT [--seed N] [--junctions N]"""
import argparse, os, random

ap = argparse.ArgumentParser()
ap.add_argument("out")
ap.add_argument("--seed", type=int, default=7)
ap.add_argument("--junctions", type=int, default=60)
args = ap.parse_args()
rng = random.Random(args.seed)
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
names = ["chr1", "chr2"]
length = max(60000, args.junctions * 800)
ref = {n: "".join(rng.choice("ACGT") for _ in range(length)) for n in names}
K, M = 40, 30  # aligned bases of each side, clipped bases kept per side
recs, truth, used = [], [], set()

def free(c, p):
    return all((c, q) not in used for q in range(p - 150, p + 150))

def take(c, p):
    used.add((c, p))

def pick(c):
    while True:
        p = rng.randint(300, length - 300)
        if free(c, p):
            take(c, p)
            return p

def rec(c, pos, refb, alt, info, ad):
    recs.append((c, pos, "%s\t%d\t.\t%s\t%s\t60\tPASS\t%s\tGT:AD\t0/1:%s" % (c, pos, refb, alt, info, ad)))

def side1(c, x, clipped):
    """Anchor x (1-based) joined on its right: aligned part ends at x."""
    item = ref[c][x - K:x]
    return ref[c][x - 1] + clipped + ".", item

def side0(c, y, clipped):
    """Anchor y (1-based) joined on its left: aligned part starts at y."""
    item = ref[c][y - 1:y - 1 + K]
    return "." + clipped + ref[c][y - 1], item

def plant(kind, ins, hom):
    a = rng.choice(names)
    b = a if kind != "translocation" else [n for n in names if n != a][0]
    x = pick(a)
    y = pick(b) if kind != "deletion" else x + rng.randint(200, 2000)
    if kind == "deletion":
        if y > length - 300 or not free(a, y):
            return
        take(a, y)
    if hom:  # microhomology: the bases from y on repeat the last bases up to x
        ref[b] = ref[b][:y - 1] + ref[a][x - hom:x] + ref[b][y - 1 + hom:]
    left = ref[a][x - K - M:x]                       # ends at the anchor x
    if kind == "inversion":                          # joined to the reverse strand ending at y
        right = rc(ref[b][y - K - M:y])
    else:
        right = ref[b][y - 1:y - 1 + K + M]          # starts at the anchor y
    alt1, item1 = side1(a, x, (ins + right[hom:])[:M])
    if kind == "inversion":
        alt2, item2 = side1(b, y, rc(left[-M:] + ins)[:M])
        side_b = 1
    else:
        alt2, item2 = side0(b, y, (left[:len(left) - hom] + ins)[-M:])
        side_b = 0
    rec(a, x, ref[a][x - 1], alt1, "SVTYPE=BND;BNDHAP=%s|%dM" % (item1, len(item1)), "10,%d" % rng.randint(3, 12))
    rec(b, y, ref[b][y - 1], alt2, "SVTYPE=BND;BNDHAP=%s|%dM" % (item2, len(item2)), "10,%d" % rng.randint(3, 12))
    truth.append((a, x, b, y, side_b))
    truth.append((b, y, a, x, 1))

kinds = ["deletion", "translocation", "inversion"]
for j in range(args.junctions):
    kind = kinds[j % 3]
    ins = "".join(rng.choice("ACGT") for _ in range(rng.randint(0, 10)))
    hom = 0 if kind == "inversion" or ins else rng.randint(0, 5)
    plant(kind, ins, hom)

# Decoys.
c = "chr1"
x = pick(c)
unit = "".join(rng.choice("ACGT") for _ in range(2))
rec(c, x, ref[c][x - 1], ref[c][x - 1] + ".", "SVTYPE=BND;BNDHAP=%s|%dM" % (unit * 10 + ref[c][x:x + 20], 40), "10,9")
x = pick(c)
unit = "".join(rng.choice("ACGT") for _ in range(6))
rec(c, x, ref[c][x - 1], "." + ref[c][x - 1], "SVTYPE=BND;BNDHAP=%s|%dM" % (unit * 4 + ref[c][x:x + 20], 44), "10,9")
# A pair that only rejoins the reference: x | x+1 with the true neighbouring bases.
x = pick(c)
take(c, x + 1)
alt1, item1 = side1(c, x, ref[c][x:x + M])
alt2, item2 = side0(c, x + 1, ref[c][x - M:x])
rec(c, x, ref[c][x - 1], alt1, "SVTYPE=BND;BNDHAP=%s|%dM" % (item1, K), "10,8")
rec(c, x + 1, ref[c][x], alt2, "SVTYPE=BND;BNDHAP=%s|%dM" % (item2, K), "10,8")
# Too little support (AD 10,2 gives 1), no BNDHAP, and ordinary records.
for support in ("10,2",):
    x, y = pick("chr2"), pick("chr2")
    alt1, item1 = side1("chr2", x, ref["chr2"][y - 1:y - 1 + M])
    alt2, item2 = side0("chr2", y, ref["chr2"][x - M:x])
    rec("chr2", x, ref["chr2"][x - 1], alt1, "SVTYPE=BND;BNDHAP=%s|%dM" % (item1, K), support)
    rec("chr2", y, ref["chr2"][y - 1], alt2, "SVTYPE=BND;BNDHAP=%s|%dM" % (item2, K), support)
x = pick("chr2")
rec("chr2", x, ref["chr2"][x - 1], ref["chr2"][x - 1] + "ACGT.", "SVTYPE=BND", "10,9")
for _ in range(10):
    c = rng.choice(names)
    x = pick(c)
    b = ref[c][x - 1]
    rec(c, x, b, {"A": "G", "C": "T", "G": "A", "T": "C"}[b], "DP=20", "10,10")

os.makedirs(args.out, exist_ok=True)
with open(os.path.join(args.out, "ref.fa"), "w") as f:
    for n in names:
        f.write(">%s\n" % n)
        for i in range(0, length, 60):
            f.write(ref[n][i:i + 60] + "\n")
with open(os.path.join(args.out, "bnd.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for n in names:
        f.write("##contig=<ID=%s,length=%d>\n" % (n, length))
    f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n')
    f.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Aligned part of the breakend haplotype">\n')
    f.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
    for c, p, line in sorted(recs, key=lambda r: (names.index(r[0]), r[1])):
        f.write(line + "\n")
with open(os.path.join(args.out, "truth.tsv"), "w") as f:
    for t in truth:
        f.write("%s\t%d\t%s\t%d\t%d\n" % t)
print("%d planted junctions, %d records" % (len(truth) // 2, len(recs)))
