#!/usr/bin/env python3
"""Seeded gVCFs with raw annotations, and an independent check of the INFO values a
joint call over them carries.

    joint_info_oracle.py gen DIR       writes DIR/ref.fa and DIR/S01.g.vcf ... S12.g.vcf
    joint_info_oracle.py check DIR OUT  compares OUT (a joint VCF) with the inputs

Twelve diploid samples on one 4000-base contig; at each of 70 SNP sites some samples
carry a variant record (INFO DP, RAW_MQ, the three rank sums; FORMAT AD, DP, GQ, PL,
SB) and the others sit in reference blocks (MIN_DP below DP). From the inputs alone the
check recomputes, per output site:
  DP              the inputs' INFO DP, or the sum of sample depths (MIN_DP for blocks)
  MQ              sqrt(sum RAW_MQ / (DP - MIN_DP of the samples called hom-ref))
  *RankSum        the median of the inputs' values (the upper middle one for an even
                  count), three decimals
  FS, SOR         two-sided Fisher (scipy) on the summed SB of samples with more than
                  two reads (scaled to 200 x 2 above 400 reads), symmetric odds ratio
                  on the summed SB of samples with any
  QD              QUAL over the summed AD of the variant samples with more than one
                  non-REF read
  ExcessHet       exact mid-p test of excess heterozygosity over the called genotypes
  InbreedingCoeff 1 - sum P(het) / (2 n p q) over the genotype posteriors of the PLs
and fails listing every difference.
"""
import math
import os
import random
import sys
from fractions import Fraction

N_SAMPLES = 12
LENGTH = 4000
SITES = 70
RANKS = ("BaseQRankSum", "MQRankSum", "ReadPosRankSum")


def gen(d):
    rng = random.Random(33)
    seq = [rng.choice("ACGT") for _ in range(LENGTH)]
    with open(os.path.join(d, "ref.fa"), "w") as f:
        f.write(">c1\n")
        for i in range(0, LENGTH, 60):
            f.write("".join(seq[i:i + 60]) + "\n")
    sites = []
    for k in range(SITES):
        pos = 100 + 50 * k  # 0-based
        freq = rng.choice([0.1, 0.3, 0.5, 0.8])
        alt = rng.choice([b for b in "ACGT" if b != seq[pos]])
        sites.append((pos, alt, freq))
    head = ["##fileformat=VCFv4.2", "##contig=<ID=c1,length=%d>" % LENGTH,
            '##ALT=<ID=NON_REF,Description="Any other allele">',
            '##INFO=<ID=END,Number=1,Type=Integer,Description="End">',
            "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)",
            "##GVCFBlock20-2147483647=minGQ=20(inclusive),maxGQ=2147483647(exclusive)",
            '##FILTER=<ID=LowQual,Description="Low quality">',
            '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
            '##INFO=<ID=RAW_MQ,Number=1,Type=Float,Description="Raw MQ">',
            '##INFO=<ID=ExcessHet,Number=1,Type=Float,Description="Excess het">',
            '##INFO=<ID=InbreedingCoeff,Number=1,Type=Float,Description="Inbreeding">']
    head += ['##INFO=<ID=%s,Number=1,Type=Float,Description="%s">' % (r, r) for r in RANKS]
    head += ['##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % x for x in (
        ("GT", "1", "String", "Genotype"), ("AD", "R", "Integer", "Allele depths"), ("DP", "1", "Integer", "Depth"),
        ("GQ", "1", "Integer", "GQ"), ("PL", "G", "Integer", "PL"), ("MIN_DP", "1", "Integer", "Min DP"),
        ("SB", "4", "Integer", "Strand bias"))]
    for s in range(N_SAMPLES):
        name = "S%02d" % (s + 1)
        lines = head + ["\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", name])]
        cursor = 0

        def block(a, b):
            while a < b:
                e = min(b, a + rng.randrange(5, 60))
                dp = rng.randrange(8, 40)
                gq = rng.choice([20, 40, 60, 99])
                lines.append("c1\t%d\t.\t%s\t<NON_REF>\t.\t.\tEND=%d\tGT:DP:GQ:MIN_DP:PL\t0/0:%d:%d:%d:0,%d,%d"
                             % (a + 1, seq[a], e, dp, gq, dp - rng.randrange(1, 5), gq, 2 * gq + 10))
                a = e

        for pos, alt, freq in sites:
            copies = (rng.random() < freq) + (rng.random() < freq)
            if copies == 0 and rng.random() < 0.8:
                continue
            block(cursor, pos)
            dp = rng.randrange(10, 70) if rng.random() < 0.9 else rng.randrange(150, 260)
            altd = 0 if copies == 0 else (dp if copies == 2 else rng.randrange(dp // 4, 3 * dp // 4 + 1))
            if copies == 0:
                altd = rng.randrange(0, 2)
            refd = dp - altd
            gt = ["0/0", "0/1", "1/1"][copies]
            s1 = rng.randrange(30, 200)
            pls = {0: [0, s1, s1 + 30, 60, s1 + 60, s1 + 90], 1: [s1, 0, s1 + 20, s1 + 10, s1 + 30, s1 + 60],
                   2: [s1 + 40, s1, 0, s1 + 50, s1 + 20, s1 + 90]}[copies]
            rf = rng.randrange(0, refd + 1)
            af = rng.randrange(0, altd + 1)
            sb = [rf, refd - rf, af, altd - af]
            raw = sum(rng.choice([60, 60, 60, 50, 29]) ** 2 for _ in range(dp))
            info = ["DP=%d" % dp, "RAW_MQ=%.2f" % raw]
            for r in RANKS:
                if rng.random() < 0.85:
                    info.append("%s=%.3f" % (r, rng.uniform(-3, 3)))
            if rng.random() < 0.3:
                info.append("ExcessHet=3.0103")
            lines.append("c1\t%d\t.\t%s\t%s,<NON_REF>\t%d.00\t.\t%s\tGT:AD:DP:GQ:PL:SB\t%s:%d,%d,0:%d:%d:%s:%s"
                         % (pos + 1, seq[pos], alt, max(1, s1 // 3), ";".join(info), gt, refd, altd, dp,
                            min(99, s1), ",".join(map(str, pls)), ",".join(map(str, sb))))
            cursor = pos + 1
        block(cursor, LENGTH)
        with open(os.path.join(d, name + ".g.vcf"), "w") as f:
            f.write("\n".join(lines) + "\n")


def read_gvcf(path):
    recs = []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        info = {}
        for item in f[7].split(";"):
            if "=" in item:
                k, v = item.split("=", 1)
                info[k] = v
        start = int(f[1]) - 1
        end = int(info["END"]) if "END" in info else start + len(f[3])
        recs.append((start, end, f, info, dict(zip(f[8].split(":"), f[9].split(":")))))
    return recs


def median(vals):
    v = sorted(vals)
    return v[len(v) // 2]


def fisher_p(t):
    from scipy.stats import fisher_exact
    n = sum(t)
    if n > 400:
        t = [int(x * (200.0 / n)) for x in t]
    return fisher_exact([[t[0], t[1]], [t[2], t[3]]], alternative="two-sided")[1]


def sor(t):
    a, c, d, b = (x + 1.0 for x in t)
    r = (a * b) / (c * d)
    return math.log((r + 1 / r) * (min(a, c) / max(a, c)) / (min(b, d) / max(b, d)))


def excess_het(hom_ref, het, hom_alt):
    rare_hom, common_hom = min(hom_ref, hom_alt), max(hom_ref, hom_alt)
    rare, n = 2 * rare_hom + het, rare_hom + het + common_hom
    if rare < 2:
        return 0.5
    # Probability of h heterozygotes given n diploids and `rare` copies of the rarer
    # allele, unnormalised: n! / (hom1! h! hom2!) 2^h.
    weights = {}
    for h in range(rare % 2, rare + 1, 2):
        r = (rare - h) // 2
        c = n - h - r
        if c < 0:
            continue
        weights[h] = Fraction(math.factorial(n) * 2 ** h, math.factorial(r) * math.factorial(h) * math.factorial(c))
    total = sum(weights.values())
    tail = weights.get(het, 0) / 2 + sum(w for h, w in weights.items() if h > het)
    return float(tail / total)


def check(d, out):
    inputs = [read_gvcf(os.path.join(d, "S%02d.g.vcf" % (s + 1))) for s in range(N_SAMPLES)]
    bad, checked = [], {}
    samples = None
    for line in open(out):
        if line.startswith("#CHROM"):
            samples = line.rstrip("\n").split("\t")[9:]
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        p = int(f[1]) - 1
        if "," in f[4] or len(f[3]) != 1:
            continue  # the generated sites are biallelic SNPs
        info = {}
        for item in f[7].split(";"):
            k, _, v = item.partition("=")
            info[k] = v
        keys = f[8].split(":")
        gts = [dict(zip(keys, c.split(":"))) for c in f[9:]]
        recs = []
        for s in range(N_SAMPLES):
            hit = [r for r in inputs[s] if r[0] == p] or [r for r in inputs[s] if r[0] <= p < r[1]]
            recs.append(hit[0] if hit else None)
        want = {}
        dp = 0
        for r in recs:
            if r is None:
                continue
            if "DP" in r[3]:
                dp += int(r[3]["DP"])
            else:
                fm = r[4]
                dp += int(fm.get("MIN_DP", fm.get("DP", "0")))
        want["DP"] = str(dp)
        raw = sum(float(r[3]["RAW_MQ"]) for r in recs if r and r[0] == p and "RAW_MQ" in r[3])
        count = dp
        for s, r in enumerate(recs):
            if r and "MIN_DP" in r[4] and gts[s].get("GT") in ("0/0",):
                count -= int(r[4]["MIN_DP"])
        want["MQ"] = "%.2f" % (math.sqrt(raw / count) if count > 0 else 0.0)
        for k in RANKS:
            vals = [float(r[3][k]) for r in recs if r and r[0] == p and k in r[3]]
            if vals:
                want[k] = "%.3f" % median(vals)
        t3, tall = [0] * 4, [0] * 4
        for r in recs:
            if r and r[0] == p and "SB" in r[4]:
                t = [int(x) for x in r[4]["SB"].split(",")]
                if sum(t) > 0:
                    tall = [a + b for a, b in zip(tall, t)]
                if sum(t) > 2:
                    t3 = [a + b for a, b in zip(t3, t)]
        if any(r and r[0] == p and "SB" in r[4] for r in recs):
            fs = -10 * math.log10(fisher_p(t3))
            want["FS"] = "%.3f" % (fs if fs > 0 else 0.0)
            want["SOR"] = "%.3f" % sor(tall)
        qd_depth = 0
        for g in gts:
            if g.get("GT") in ("0/1", "1/1") and "AD" in g:
                ad = [int(x) for x in g["AD"].split(",")]
                if sum(ad) > ad[0] + 1:
                    qd_depth += sum(ad)
        if qd_depth > 0:
            want["QD"] = "%.2f" % (float(f[5]) / qd_depth)
        counts = [0, 0, 0]
        for g in gts:
            if g.get("GT") in ("0/0", "0/1", "1/1"):
                counts[("0/0", "0/1", "1/1").index(g["GT"])] += 1
        pv = excess_het(*counts)
        want["ExcessHet"] = "%.4f" % (2147483647.0 if pv == 0 else -10 * math.log10(pv))
        post = []
        for g in gts:
            if "PL" in g:
                l = [10 ** (-int(x) / 10.0) for x in g["PL"].split(",")]
                post.append([x / sum(l) for x in l])
        if len(post) >= 10:
            hr, he, ha = (sum(x[i] for x in post) for i in range(3))
            pp = (hr + 0.5 * he) / (hr + he + ha)
            want["InbreedingCoeff"] = "%.4f" % (1 - he / (2.0 * len(post) * pp * (1 - pp)))
        for k, v in want.items():
            got = info.get(k)
            tol = {"QD": 0.011, "InbreedingCoeff": 0.0002, "FS": 0.002, "MQ": 0.006}.get(k, 0)
            if got is None or (got != v and (tol == 0 or abs(float(got) - float(v)) > tol)):
                bad.append("%s %d %s: got %s, want %s" % (f[0], p + 1, k, got, v))
            checked[k] = checked.get(k, 0) + 1
    for k in ["DP", "MQ", "FS", "SOR", "QD", "ExcessHet", "InbreedingCoeff"] + list(RANKS):
        if checked.get(k, 0) < 20:
            bad.append("only %d sites with %s" % (checked.get(k, 0), k))
    print("checked:", " ".join("%s=%d" % kv for kv in sorted(checked.items())))
    if bad:
        print("\n".join(bad[:40]))
        print("%d differences" % len(bad))
        sys.exit(1)


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        gen(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
