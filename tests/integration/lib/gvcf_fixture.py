#!/usr/bin/env python3
"""Hand-written gVCF fixtures for the joint-genotyping tests.

    gvcf_fixture.py OUTDIR NAME.body...
    gvcf_fixture.py --random OUTDIR SAMPLES SEED [R1,R2]


Each body file holds a "#SAMPLES S1 [S2 ...]" line, then records as whitespace-separated
"POS REF ALT INFO FORMAT VALUE..." (INFO "." for none). A line "#PLAIN" makes the file an
ordinary VCF (no gVCF header lines). Writes OUTDIR/NAME.g.vcf (plain text, for bgzip and
tabix by the caller) and OUTDIR/ref.fa: contig c1 of 3000 seeded random bases with
every record's REF written in at its position, so the fixtures agree with the reference.

--random writes OUTDIR/ref.fa (contigs r1 of 300 kb and r2 of 200 kb) and the gVCFs
OUTDIR/S<k>.g.vcf of SAMPLES samples: reference blocks between variant records, with
SNPs, deletions and insertions at sites shared by several samples or private to one,
and now and then a multi-allelic record; the same seed gives the same files. A fifth
argument R1,R2 sets the two contig lengths instead (tiny gVCFs for runs over many
samples).

--dense OUTDIR SAMPLES SEED writes OUTDIR/ref.fa (contig c1 of 6000 bases) and
OUTDIR/D<k>.g.vcf: overlapping deletions, "*" records, SNPs and insertions packed
between short reference blocks, for shard-edge tests.
"""
import os
import random
import sys

LENGTH = 3000
HEADER_GVCF = [
    '##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">',
    '##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">',
    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)",
    "##GVCFBlock20-2147483647=minGQ=20(inclusive),maxGQ=2147483647(exclusive)",
]
HEADER_COMMON = [
    '##FILTER=<ID=LowQual,Description="Low quality">',
    '##INFO=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">',
    '##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
    '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">',
    '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">',
    '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled likelihoods">',
    '##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP in the block">',
    '##FORMAT=<ID=SAC,Number=.,Type=Integer,Description="Strand allele counts">',
]


def random_set(outdir, nsamples, seed, lengths=(300000, 200000)):
    rng = random.Random(seed)
    contigs = [("r1", lengths[0]), ("r2", lengths[1])]
    seqs = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in contigs}
    with open(os.path.join(outdir, "ref.fa"), "w") as out:
        for c, n in contigs:
            out.write(">%s\n" % c)
            for i in range(0, n, 60):
                out.write(seqs[c][i:i + 60] + "\n")
    # Sites: (contig, 0-based pos, REF, ALT list, carriers)
    sites = {c: [] for c, _ in contigs}
    for c, n in contigs:
        pos = 50
        while True:
            pos += rng.randrange(20, 400)
            if pos >= n - 100:
                break
            kind = rng.random()
            seq = seqs[c]
            if kind < 0.7:
                ref = seq[pos]
                alts = [rng.choice([b for b in "ACGT" if b != ref])]
            elif kind < 0.88:
                k = rng.randrange(1, 8)
                ref = seq[pos:pos + k + 1]
                alts = [ref[0]]
            else:
                ref = seq[pos]
                alts = [ref + "".join(rng.choice("ACGT") for _ in range(rng.randrange(1, 6)))]
            if rng.random() < 0.05 and len(ref) == 1:
                alts.append(rng.choice([b for b in "ACGT" if b != ref and b not in alts]))
            shared = rng.random() < 0.6
            carriers = set(range(nsamples)) if shared else {rng.randrange(nsamples)}
            sites[c].append((pos, ref, alts, carriers))
    for s in range(nsamples):
        name = "S%d" % (s + 1)
        lines = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % (c, n) for c, n in contigs]
        lines += HEADER_GVCF + HEADER_COMMON
        lines.append("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", name]))
        for c, n in contigs:
            seq = seqs[c]
            cursor = 0

            def block(a, b):
                while a < b:
                    e = min(b, a + rng.randrange(1, 300))
                    dp = rng.randrange(8, 40)
                    gq = rng.choice([3, 10, 25, 40, 60, 99])
                    lines.append("%s\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:%d:%d:%d:0,%d,%d"
                                 % (c, a + 1, seq[a], e, dp, gq, max(1, dp - 3), gq, gq * 2 + 10))
                    a = e

            for pos, ref, alts, carriers in sites[c]:
                if pos < cursor:
                    continue
                block(cursor, pos)
                dp = rng.randrange(10, 50)
                if s in carriers and rng.random() < 0.9:
                    gt = rng.choice(["0/1", "0/1", "1/1"])
                    strength = rng.randrange(60, 900)
                    allalts = alts + ["<NON_REF>"]
                    na = len(allalts) + 1
                    pls = []
                    called = [int(x) for x in gt.split("/")]
                    for hi in range(na):
                        for lo in range(hi + 1):
                            miss = (lo not in called) + (hi not in called) if lo != hi else 2 * (lo not in called)
                            if sorted([lo, hi]) == sorted(called):
                                pls.append(0)
                            else:
                                pls.append(strength // 2 * max(1, miss) + (50 if allalts[max(lo, hi) - 1] == "<NON_REF>" and max(lo, hi) > 0 else 0))
                    alt_ad = dp // 2 if gt == "0/1" else dp
                    ad = [dp - alt_ad, alt_ad] + [0] * (len(allalts) - 1)
                    lines.append("%s\t%d\t.\t%s\t%s\t%d.00\t.\tDP=%d\tGT:AD:DP:GQ:PL:SAC\t%s:%s:%d:%d:%s:%s"
                                 % (c, pos + 1, ref, ",".join(allalts), strength // 10, dp, gt,
                                    ",".join(map(str, ad)), dp, min(99, strength // 10), ",".join(map(str, pls)),
                                    ",".join("%d,%d" % (a // 2, a - a // 2) for a in ad)))
                    cursor = pos + 1
                else:
                    cursor = pos
            block(cursor, n)
        with open(os.path.join(outdir, name + ".g.vcf"), "w") as out:
            out.write("\n".join(lines) + "\n")



def dense_set(out, nsamp, seed):
    """Deletions close on each other's heels in every sample (most strong, some too weak
    to call), with "*" records, SNPs and insertions between short reference blocks, so
    that deletions reach over one another and over any shard edge."""
    rng = random.Random(seed)
    L = 6000
    seq = "".join(rng.choice("ACGT") for _ in range(L))
    with open(os.path.join(out, "ref.fa"), "w") as f:
        f.write(">c1\n" + "\n".join(seq[i:i + 60] for i in range(0, L, 60)) + "\n")
    head = "\n".join(["##fileformat=VCFv4.2", "##contig=<ID=c1,length=%d>" % L] + HEADER_GVCF + HEADER_COMMON)
    block = "c1\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:20:30:18:0,30,300"
    for s in range(nsamp):
        name = "D%d" % (s + 1)
        lines = [head, "\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", name])]
        pos = 0
        while pos < L - 40:
            gap = rng.randrange(0, 12)
            if gap:
                e = min(L, pos + gap)
                lines.append(block % (pos + 1, seq[pos], e))
                pos = e
            k = rng.random()
            strong = rng.choice([900, 900, 40, 12])
            if k < 0.45:
                n = rng.randrange(1, 12)
                ref, alts = seq[pos:pos + n + 1], [seq[pos]]
            elif k < 0.6:
                ref, alts = seq[pos], ["*"]
            elif k < 0.85:
                ref, alts = seq[pos], [rng.choice([b for b in "ACGT" if b != seq[pos]])]
            else:
                n = rng.randrange(1, 5)
                ref, alts = seq[pos], [seq[pos] + "".join(rng.choice("ACGT") for _ in range(n))]
            gt = rng.choice(["0/1", "1/1", "0/1"])
            het, hom = (0, strong) if gt == "0/1" else (strong // 2, 0)  # PL of 0/1 and 1/1
            pl = "%d,%d,%d,%d,%d,%d" % (strong, het, hom, strong + 50, strong + 50, strong + 90)
            lines.append("c1\t%d\t.\t%s\t%s,<NON_REF>\t.\t.\tDP=20\tGT:AD:DP:GQ:PL\t%s:10,10,0:20:50:%s"
                         % (pos + 1, ref, alts[0], gt, pl))
            pos += len(ref)
        lines.append(block % (pos + 1, seq[pos], L))
        open(os.path.join(out, name + ".g.vcf"), "w").write("\n".join(lines) + "\n")


def main():
    if sys.argv[1] == "--random":
        lengths = [int(x) for x in sys.argv[5].split(",")] if len(sys.argv) > 5 else (300000, 200000)
        random_set(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), lengths)
        return
    if sys.argv[1] == "--dense":
        dense_set(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    outdir = sys.argv[1]
    rng = random.Random(20261219)
    ref = [rng.choice("ACGT") for _ in range(LENGTH)]
    for body in sys.argv[2:]:
        name = os.path.basename(body).rsplit(".", 1)[0]
        samples, records, plain = [], [], False
        for line in open(body):
            f = line.split()
            if not f:
                continue
            if f[0] == "#SAMPLES":
                samples = f[1:]
            elif f[0] == "#PLAIN":
                plain = True
            else:
                records.append(f)
        for r in records:
            pos, allele = int(r[0]), r[1]
            for i, b in enumerate(allele):
                if b in "ACGT":
                    ref[pos - 1 + i] = b
        lines = ["##fileformat=VCFv4.2", "##contig=<ID=c1,length=%d>" % LENGTH]
        lines += ([] if plain else HEADER_GVCF) + HEADER_COMMON
        lines.append("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] + samples))
        for r in sorted(records, key=lambda r: int(r[0])):
            lines.append("\t".join(["c1", r[0], ".", r[1], r[2], ".", ".", r[3]] + r[4:]))
        with open(os.path.join(outdir, name + ".g.vcf"), "w") as out:
            out.write("\n".join(lines) + "\n")
    with open(os.path.join(outdir, "ref.fa"), "w") as out:
        out.write(">c1\n")
        seq = "".join(ref)
        for i in range(0, LENGTH, 60):
            out.write(seq[i:i + 60] + "\n")


if __name__ == "__main__":
    main()
