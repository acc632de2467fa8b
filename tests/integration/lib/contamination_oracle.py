#!/usr/bin/env python3
"""Independent model of ContaminationAssessment: from a
BAM (pysam), the population and genotype VCFs and the options, the base report and the
table, printed exactly as the driver prints them.

    contamination_oracle.py REF.fa IN.bam POP.vcf GT.vcf TYPE OUT_TABLE OUT_REPORT
        [--min_base_qual 20] [--min_map_qual 20] [--trim_frac 0.01] [--trim_thresh 0.95]
        [--precision 0.1] [--min_basecount 500] [--min_depth 0] [--population CEU]

Reads: flags 0x704 left out; a base counts with BQ and MQ at least the limits; the
short-fragment clip (insert size in [.., 100] but not 0, paired, both
mapped, opposite strands). p = 1 - betainc(major + 1, minor + 1, 0.5) (scipy).
"""
import argparse
import gzip
import math
import re

import numpy as np
import pysam
from scipy.special import betainc


def open_text(path):
    return gzip.open(path, "rt") if path.endswith(".gz") else open(path)


def parse_pop(info, pop):
    m = re.search(re.escape(pop) + r".\{", info)
    if not m:
        return None
    body = info[m.end():]
    close = body.find("}")
    if close < 0:
        return None
    inner = body[:close]
    comma = inner.find(",")
    if comma < 0:
        return None
    eq = inner[:comma].find("=")
    if eq < 0:
        return None
    first, second = inner[0], inner[comma + 1] if comma + 1 < len(inner) else "}"
    num = re.match(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", inner[eq + 1:comma])
    f = float(num.group(0)) if num else 0.0
    if f > 0.5:
        return (first, second, 1 - f)
    return (second, first, f)


def sites_of(pop_vcf, gt_vcf, population):
    pop = {}
    for line in open_text(pop_vcf):
        if line.startswith("#"):
            continue
        c = line.rstrip("\n").split("\t")
        if len(c[3]) != 1 or len(c[4]) != 1:
            continue
        r = parse_pop(c[7], population)
        if r:
            pop[(c[0], int(c[1]) - 1)] = r
    sites = {}
    for line in open_text(gt_vcf):
        if line.startswith("#"):
            continue
        c = line.rstrip("\n").split("\t")
        key = (c[0], int(c[1]) - 1)
        if len(c[3]) != 1 or len(c[4]) != 1 or key not in pop or len(c) < 10:
            continue
        fmt = c[8].split(":")
        if "GT" not in fmt:
            continue
        vals = c[9].split(":")
        i = fmt.index("GT")
        if i < len(vals) and vals[i] == "1/1":
            sites[key] = pop[key] + (c[4],)
    return sites


def categories(bam, kind):
    rgs = [rg["ID"] for rg in bam.header.to_dict().get("RG", [])]
    sm = {rg["ID"]: rg.get("SM") for rg in bam.header.to_dict().get("RG", [])}
    if kind == "META":
        return ["META"], lambda read: 0
    if kind == "READGROUP":
        idx = {r: k for k, r in enumerate(rgs)}
        return rgs, lambda read: idx[read.get_tag("RG")]
    samples = []
    for r in rgs:
        if sm[r] not in samples:
            samples.append(sm[r])
    idx = {s: k for k, s in enumerate(samples)}
    return samples, lambda read: idx[sm[read.get_tag("RG")]]


def walk_window(read):
    """[start, end) of the reference the read may contribute, after the fragment clip."""
    ws, we = read.reference_start, read.reference_end
    isize = read.template_length
    if (isize != 0 and isize <= 100 and read.is_paired and not read.is_unmapped and not read.mate_is_unmapped
            and read.is_reverse != read.mate_is_reverse):
        if read.is_reverse:
            if read.reference_end > read.next_reference_start + 1:
                ws = max(ws, read.next_reference_start)
        elif read.reference_start <= read.next_reference_start + isize:
            we = min(we, read.reference_start + abs(isize))
    return ws, we


def main():
    ap = argparse.ArgumentParser()
    for a in ("ref", "bam", "pop", "gt", "type", "table", "report"):
        ap.add_argument(a)
    ap.add_argument("--min_base_qual", type=int, default=20)
    ap.add_argument("--min_map_qual", type=int, default=20)
    ap.add_argument("--trim_frac", type=float, default=0.01)
    ap.add_argument("--trim_thresh", type=float, default=0.95)
    ap.add_argument("--precision", type=float, default=0.1)
    ap.add_argument("--min_basecount", type=int, default=500)
    ap.add_argument("--min_depth", type=int, default=0)
    ap.add_argument("--population", default="CEU")
    a = ap.parse_args()

    fa = pysam.FastaFile(a.ref)
    bam = pysam.AlignmentFile(a.bam)
    names, cat_of = categories(bam, a.type)
    sites = sites_of(a.pop, a.gt, a.population)
    contig_order = {c: k for k, c in enumerate(bam.references)}
    n = int(math.ceil(100 / a.precision)) + 1
    c = 1 - np.arange(n) / n
    records = [[] for _ in names]
    report = []
    for (contig, pos) in sorted(sites, key=lambda k: (contig_order[k[0]], k[1])):
        major, minor, maf, gtalt = sites[(contig, pos)]
        # (category, base, quality) of every listed base.
        pile = []
        for read in bam.fetch(contig, pos, pos + 1):
            if read.flag & 0x704:
                continue
            ws, we = walk_window(read)
            if not (ws <= pos < we):
                continue
            for q, r in read.get_aligned_pairs(matches_only=True):
                if r == pos:
                    pile.append((cat_of(read), read.query_sequence[q], read.query_qualities[q],
                                 read.mapping_quality))
                    break
        if not pile:
            continue
        for k in range(len(names)):
            sel = [(b, bq) for (cat, b, bq, mq) in pile
                   if cat == k and b in "ACGT" and bq >= a.min_base_qual and mq >= a.min_map_qual]
            if len(sel) < a.min_depth:
                continue
            if minor != gtalt:
                continue
            cnt = {x: sum(1 for b, _ in sel if b == x) for x in "ACGT"}
            nmaj, nmin = cnt.get(major, 0), cnt.get(minor, 0)
            report.append("%s\t%s\t%d\t\t%s\t%s\t%s\t%s%s\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n" % (
                names[k], contig, pos + 1, fa.fetch(contig, pos, pos + 1).upper(), major, minor, minor, minor, maf,
                nmaj, nmin, cnt["A"], cnt["C"], cnt["G"], cnt["T"]))
            ll = np.zeros(n)
            V = maf
            for b, bq in sel:
                e = 10.0 ** (-bq / 10.0)
                if b == minor:
                    ll += np.log(c * (V * (1 - e) + (1 - V) * e / 3) + (1 - c) * (1 - e))
                elif b == major:
                    ll += np.log(c * ((1 - V) * (1 - e) + V * e / 3) + (1 - c) * e / 3)
            p = 1 - betainc(nmaj + 1, nmin + 1, 0.5)
            records[k].append((p, nmin, nmaj, ll))
    with open(a.report, "w") as f:
        f.write("lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
                "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n")
        f.writelines(report)
    rows = []
    for k, name in enumerate(names):
        recs = records[k]
        if not recs or sum(r[1] + r[2] for r in recs) < a.min_basecount:
            continue
        recs = sorted(recs, key=lambda r: -r[0])  # stable
        m = int(math.floor(len(recs) * a.trim_frac))
        t = 0
        if m >= 1:
            while t < m and t < len(recs) and recs[t][0] >= a.trim_thresh:
                t += 1
        S = np.zeros(n)
        for r in recs[t:]:
            S += r[3]
        mi = int(np.argmax(S))
        P = np.exp(S - S[mi])
        P /= P.sum()
        lo = hi = mi
        w = P[mi]
        if w >= 0.95:
            lo, hi = (mi - 1, mi) if mi > 0 else (0, 1)
        else:
            while w < 0.95:
                if lo == 0:
                    hi += 1
                    w += P[hi]
                elif hi == n - 1:
                    lo -= 1
                    w += P[lo]
                elif P[lo] < P[hi]:
                    hi += 1
                    w += P[hi]
                else:
                    lo -= 1
                    w += P[lo]
        D = 100.0 / n
        rows.append("%s\t%s\tn/a\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n" % (
            name, a.population, (n - mi) * D, (hi - lo) * D, (n - hi) * D, (n - lo) * D, len(recs) - t))
    with open(a.table, "w") as f:
        f.write("name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
                "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n")
        f.writelines(rows)


if __name__ == "__main__":
    main()
