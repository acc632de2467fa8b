#!/usr/bin/env python3
"""A seeded two-contig data set whose every contig carries reads and sites.

    two_contig_fixture.py OUTDIR [SEED]

Writes OUTDIR/ref.fa (c1 and c2, 12000 bases each, 60 bases per line), OUTDIR/reads.sam
(coordinate-sorted 100 bp pairs at about 30x from a donor with heterozygous SNVs every
~400 bases, aligned where they were drawn), OUTDIR/sites.vcf (the SNVs, as a known-sites
file) and OUTDIR/c1_*.{sam,vcf}: the same restricted to c1, whose indexes stand for an
index made from an earlier, shorter version of the full files.
"""
import os
import random
import sys

out = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 11)
os.makedirs(out, exist_ok=True)
LEN, READ, INSERT = 12000, 100, 300
contigs = {}
for name in ("c1", "c2"):
    contigs[name] = "".join(rng.choice("ACGT") for _ in range(LEN))
with open(os.path.join(out, "ref.fa"), "w") as fa:
    for name, seq in contigs.items():
        fa.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            fa.write(seq[i:i + 60] + "\n")

sites = []  # (contig, 0-based pos, ref, alt)
haps = {}
for name, seq in contigs.items():
    alt = list(seq)
    pos = 200
    while pos < LEN - 200:
        a = rng.choice("ACGT".replace(seq[pos], ""))
        alt[pos] = a
        sites.append((name, pos, seq[pos], a))
        pos += rng.randint(300, 500)
    haps[name] = (seq, "".join(alt))

COMP = str.maketrans("ACGT", "TGCA")
records = []
n = 0
for ti, (name, (h0, h1)) in enumerate(haps.items()):
    for _ in range(LEN * 30 // (2 * READ)):
        start = rng.randint(0, LEN - INSERT)
        hap = h0 if rng.random() < 0.5 else h1
        frag = hap[start:start + INSERT]
        n += 1
        qname = "p%06d" % n
        p1, p2 = start, start + INSERT - READ
        s1, s2 = frag[:READ], frag[-READ:]
        q = "I" * READ
        records.append((ti, p1, "%s\t99\t%s\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s\tRG:Z:g1" % (
            qname, name, p1 + 1, READ, p2 + 1, INSERT, s1, q)))
        records.append((ti, p2, "%s\t147\t%s\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s\tRG:Z:g1" % (
            qname, name, p2 + 1, READ, p1 + 1, -INSERT, s2, q)))
records.sort(key=lambda r: (r[0], r[1]))
head = "@HD\tVN:1.6\tSO:coordinate\n" + "".join("@SQ\tSN:%s\tLN:%d\n" % (c, LEN) for c in contigs) + \
    "@RG\tID:g1\tSM:S1\tPL:ILLUMINA\tLB:l1\n"
with open(os.path.join(out, "reads.sam"), "w") as f, open(os.path.join(out, "c1_reads.sam"), "w") as g:
    f.write(head)
    g.write(head)
    for ti, _, text in records:
        f.write(text + "\n")
        if ti == 0:
            g.write(text + "\n")

vhead = "##fileformat=VCFv4.2\n" + "".join("##contig=<ID=%s,length=%d>\n" % (c, LEN) for c in contigs) + \
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
with open(os.path.join(out, "sites.vcf"), "w") as f, open(os.path.join(out, "c1_sites.vcf"), "w") as g:
    f.write(vhead)
    g.write(vhead)
    for k, (c, p, r, a) in enumerate(sites):
        line = "%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (c, p + 1, k + 1, r, a)
        f.write(line)
        if c == "c1":
            g.write(line)
