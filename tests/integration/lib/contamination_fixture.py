#!/usr/bin/env python3
"""Seeded inputs for the ContaminationAssessment tests: a random reference, population
sites with CEU={REF=f,ALT=f} frequencies, two donors A and B whose genotypes at those
sites differ (A: half of the sites 1/1 by choice; B: drawn from the population
frequencies, as a foreign person would be), and the diploid FASTA of each donor for
art_illumina.

    contamination_fixture.py OUTDIR [--seed N]

OUTDIR gets ref.fa, A.dip.fa, B.dip.fa (two haplotype copies of every contig, named
CONTIG_h1 / CONTIG_h2), pop.vcf (the population VCF, with records the algorithm must
ignore: a two-base REF, two ALTs, an indel ALT, a record of another population only)
and gt.vcf (A's genotypes: 1/1, 0/1, 1|1 and 1/1 at sites whose ALT is the population's
major allele).
"""
import argparse
import os
import random

CONTIGS = [("chr1", 150000), ("chr2", 90000)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=74)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    ref = {}
    for name, n in CONTIGS:
        ref[name] = [rng.choice("ACGT") for _ in range(n)]
    pop_lines, gt_lines = [], []
    hapA = {c: [list(ref[c]), list(ref[c])] for c in ref}
    hapB = {c: [list(ref[c]), list(ref[c])] for c in ref}
    for name, n in CONTIGS:
        pos = 400
        while pos < n - 400:
            r = ref[name][pos]
            alt = rng.choice([b for b in "ACGT" if b != r])
            kind = rng.random()
            # 8% of the sites have the ALT as the population's major allele.
            f_alt = rng.uniform(0.55, 0.8) if kind < 0.08 else rng.uniform(0.15, 0.5)
            f_ref = 1 - f_alt
            info = "AF=%.4f;CEU={%s=%.4f,%s=%.4f};YRI={%s=0.5000,%s=0.5000}" % (f_alt, r, f_ref, alt, f_alt, r, alt)
            pop_lines.append((name, pos, r, alt, info))
            # A: 1/1 at about half of the sites.
            u = rng.random()
            if u < 0.5:
                ga = (1, 1)
            elif u < 0.75:
                ga = (0, 1)
            else:
                ga = (0, 0)
            # B: Hardy-Weinberg from the population frequency.
            gb = (int(rng.random() < f_alt), int(rng.random() < f_alt))
            for h in range(2):
                if ga[h]:
                    hapA[name][h][pos] = alt
                if gb[h]:
                    hapB[name][h][pos] = alt
            if ga != (0, 0):
                if ga == (1, 1):
                    gt = "1|1" if rng.random() < 0.05 else "1/1"
                else:
                    gt = "0/1"
                gt_lines.append((name, pos, r, alt, gt))
            pos += rng.randint(90, 150)
        # Records the algorithm ignores (kept away from the sites above).
        for k, (refs, alts) in enumerate([("AC", "A"), (None, "A,C"), (None, "AT")]):
            p = 150 + 60 * k
            r = ref[name][p] if refs is None else "".join(ref[name][p:p + 2])
            pop_lines.append((name, p, r, alts, "CEU={%s=0.7000,%s=0.3000}" % (r[0], alts[0])))
            gt_lines.append((name, p, r, alts, "1/1"))
        p = n - 300
        pop_lines.append((name, p, ref[name][p], "G" if ref[name][p] != "G" else "T", "YRI={A=0.5,G=0.5}"))
    with open(os.path.join(a.out, "ref.fa"), "w") as f:
        for name, _ in CONTIGS:
            s = "".join(ref[name])
            f.write(">%s\n" % name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
    for donor, hap in (("A", hapA), ("B", hapB)):
        with open(os.path.join(a.out, donor + ".dip.fa"), "w") as f:
            for name, _ in CONTIGS:
                for h in range(2):
                    s = "".join(hap[name][h])
                    f.write(">%s_h%d\n" % (name, h + 1))
                    for i in range(0, len(s), 60):
                        f.write(s[i:i + 60] + "\n")
    contig_lines = "".join("##contig=<ID=%s,length=%d>\n" % c for c in CONTIGS)
    with open(os.path.join(a.out, "pop.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n" + contig_lines)
        f.write('##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, p, r, alt, info in sorted(pop_lines, key=lambda x: ([c for c, _ in CONTIGS].index(x[0]), x[1])):
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t%s\n" % (name, p + 1, r, alt, info))
    with open(os.path.join(a.out, "gt.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n" + contig_lines)
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tOTHER\n")
        for name, p, r, alt, gt in sorted(gt_lines, key=lambda x: ([c for c, _ in CONTIGS].index(x[0]), x[1])):
            f.write("%s\t%d\t.\t%s\t%s\t50\tPASS\t.\tDP:GT\t30:%s\t0/0\n" % (name, p + 1, r, alt, gt))


if __name__ == "__main__":
    main()
