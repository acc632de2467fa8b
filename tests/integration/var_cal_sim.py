#!/usr/bin/env python3
"""Seeded call set for VarCal: true and false SNP sites from two annotation clusters, with
truth labels, and the training resources made from them.

Writes into the current directory: ref.fa, calls.vcf (QD, FS, MQ, CONST; missing values,
flags without values, FILTERs, multi-allelic, MNP, indel, '*', '<NON_REF>', ALT '.'),
truth.vcf (training and truth, prior 15), hapmap.vcf (training, prior 12), dbsnp.vcf
(known, prior 2), bad.vcf (bad), labels.tsv (contig, pos, ref, alt, 1 = true site).
Usage: var_cal_sim.py [seed] [true sites] [false sites] [contig length]
"""
import random
import sys

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 56
n_true = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
n_false = int(sys.argv[3]) if len(sys.argv) > 3 else 900
length = int(sys.argv[4]) if len(sys.argv) > 4 else 300000
rnd = random.Random(seed)
contigs = [("c1", length), ("c2", length // 2), ("c3", 5000)]  # c3: no records

seq = {}
with open("ref.fa", "w") as f:
    for name, n in contigs:
        s = "".join(rnd.choice("ACGT") for _ in range(n))
        seq[name] = s
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write(s[i:i + 60] + "\n")

total = n_true + n_false
span = sum(n for _, n in contigs[:2])
# Distinct positions, at least 8 bases apart, on c1 and c2 in proportion to their length.
positions = set()
while len(positions) < total + total // 5:
    positions.add(rnd.randrange(20, span - 20) // 8 * 8)
positions = sorted(positions)
rnd.shuffle(positions)
kinds = ["true"] * n_true + ["false"] * n_false + ["extra"] * (len(positions) - total)
sites = []
for p, kind in zip(positions, kinds):
    c, pos = ("c1", p) if p < contigs[0][1] - 20 else ("c2", p - contigs[0][1] + 20)
    if pos >= dict(contigs)[c] - 20:
        continue
    sites.append((c, pos, kind))
sites.sort(key=lambda s: (s[0], s[1]))


def other(b):
    return rnd.choice([x for x in "ACGT" if x != b])


def fmt(v):
    return ("%.3f" % v) if isinstance(v, float) else str(v)


def annotations(true):
    if true:
        qd = rnd.gauss(14, 2.0) if rnd.random() < 0.5 else rnd.gauss(26, 2.0)
        fs = 0.0 if rnd.random() < 0.3 else rnd.expovariate(0.5)
        mq = 60.0 if rnd.random() < 0.6 else rnd.gauss(58, 1.2)
    else:
        qd = abs(rnd.gauss(4, 1.5))
        fs = abs(rnd.gauss(10, 3))
        mq = rnd.gauss(54, 2)
    return {"QD": qd, "FS": fs, "MQ": mq}


def info_text(ann):
    items = []
    for k in ("QD", "FS", "MQ"):
        r = rnd.random()
        if r < 0.015:
            continue  # absent
        elif r < 0.02:
            items.append(k + "=")  # empty value: missing
        elif r < 0.025:
            items.append(k)  # flag: missing
        else:
            items.append("%s=%s" % (k, fmt(ann[k])))
    items.append("CONST=1")
    items.append("DP=%d" % rnd.randint(10, 60))
    rnd.shuffle(items)
    return ";".join(items)


calls, labels = [], []
truth, hapmap, dbsnp, bad = [], [], [], []
for c, pos, kind in sites:
    r = seq[c][pos - 1]
    alt = other(r)
    ref = r
    filt = rnd.choices(["PASS", ".", "pass", "LowQual", "PASS;LowQual"], [85, 5, 3, 4, 3])[0]
    qual = "%.2f" % rnd.uniform(30, 900) if rnd.random() < 0.97 else "."
    if kind == "extra":
        sub = rnd.choice(["multi", "snp_ins", "indel", "mnp", "star", "nonref", "dot"])
        true = rnd.random() < 0.7
        if sub == "multi":
            alt = alt + "," + rnd.choice([x for x in "ACGT" if x not in (r, alt)])
        elif sub == "snp_ins":
            alt = alt + "," + r + "T"
        elif sub == "indel":
            ref = seq[c][pos - 1:pos + rnd.randint(1, 4)]
        elif sub == "mnp":
            ref = seq[c][pos - 1:pos + 1]
            alt = other(ref[0]) + other(ref[1])
        elif sub == "star":
            alt = alt + ",*"
        elif sub == "nonref":
            alt = alt + ",<NON_REF>"
        else:
            alt = "."
    else:
        true = kind == "true"
    ann = annotations(true)
    calls.append((c, pos, ref, alt, qual, filt, info_text(ann)))
    labels.append((c, pos, ref, alt, 1 if true else 0))
    rec = (c, pos, ref, alt.split(",")[0] if alt != "." else ".")
    if true and rnd.random() < 0.88:
        truth.append(rec + ("PASS",))
    if true and rnd.random() < 0.3:
        hapmap.append(rec + ("PASS",))
    if rnd.random() < (0.5 if true else 0.2):
        dbsnp.append(rec + ("PASS",))
    if not true and rnd.random() < 0.1:
        bad.append(rec + ("PASS",))
    if not true and rnd.random() < 0.05:
        # Records of the truth set that must not mark: another class, ALT ".", a FILTER.
        choice = rnd.choice(["del", "dot", "filtered"])
        if choice == "del":
            truth.append((c, pos, seq[c][pos - 1:pos + 2], seq[c][pos - 1], "PASS"))
        elif choice == "dot":
            truth.append((c, pos, r, ".", "PASS"))
            bad.append((c, pos, r, ".", "PASS"))  # ALT "." still marks bad
        else:
            truth.append((c, pos, r, other(r), "LowQual"))
    if true and rnd.random() < 0.02:
        # An MNP resource record marks an SNP at its start.
        hapmap.append((c, pos, seq[c][pos - 1:pos + 1], other(r) + "A", "."))


def header(extra):
    lines = ["##fileformat=VCFv4.2"]
    lines += ["##contig=<ID=%s,length=%d>" % x for x in contigs]
    lines += extra
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    return "\n".join(lines) + "\n"


info_lines = ['##INFO=<ID=%s,Number=1,Type=Float,Description="%s">' % (k, k) for k in ("QD", "FS", "MQ", "CONST")]
info_lines.append('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">')
info_lines.append('##FILTER=<ID=LowQual,Description="Low quality">')
with open("calls.vcf", "w") as f:
    f.write(header(info_lines))
    for c, pos, ref, alt, qual, filt, info in calls:
        f.write("%s\t%d\t.\t%s\t%s\t%s\t%s\t%s\n" % (c, pos, ref, alt, qual, filt, info))
for name, recs in (("truth", truth), ("hapmap", hapmap), ("dbsnp", dbsnp), ("bad", bad)):
    with open(name + ".vcf", "w") as f:
        f.write(header(['##FILTER=<ID=LowQual,Description="Low quality">']))
        for c, pos, ref, alt, filt in sorted(recs, key=lambda r: (r[0], r[1])):
            f.write("%s\t%d\t.\t%s\t%s\t.\t%s\t.\n" % (c, pos, ref, alt, filt))
with open("labels.tsv", "w") as f:
    for row in labels:
        f.write("%s\t%d\t%s\t%s\t%d\n" % row)
