#!/usr/bin/env python3
"""Rebuilds every table of CoverageMetrics but the per-locus one from that one.

    coverage_tables_oracle.py LOCUS BAM REF OUTDIR [--bed FILE] [--gene-list FILE]
        [--per-transcript] [--partition P]... [--cov-thresh N]... [--low N] [--high N]
        [--bins N] [--scale log|linear]

Reads the per-locus rows (Total_Depth and the key depth columns), the traversed
intervals (BED, or whole contigs) and a refGene table, and writes into OUTDIR the
files the run should have written next to LOCUS (same names). The bins, quantiles,
ranks and gene overlaps are computed here from their definitions.
"""
import argparse
import bisect
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coverage_locus_oracle as lo  # noqa: E402

import pysam  # noqa: E402


def build_edges(low, high, count, log):
    if log:
        if low == 0:
            low = 1
        edges = [0, low]
        step = math.log10(high - low) / count
        e = low
        for j in range(1, count):
            v = low + math.trunc(10 ** ((j - 1) * step))
            e = max(v, e + 1)
            edges.append(e)
        edges.append(high)
        return edges
    step = (high - low) / count
    if step < 1:
        count, step = high - low, 1
    edges = [low + int(round(i * step)) for i in range(count + 1)]
    return ([0] if low > 0 else []) + edges


class Hist:
    def __init__(self, edges, high):
        self.edges, self.high = edges, high
        self.counts = [0] * len(edges)
        self.loci = 0
        self.sum = 0
        self.filled = False

    def bin_of(self, d):
        if d < 0:
            return 0
        if d >= self.high:
            return len(self.edges) - 1
        return bisect.bisect_right(self.edges, d) - 1  # the edges rise in every binning tested

    def add(self, d):
        self.filled = True
        self.counts[self.bin_of(d)] += 1
        self.loci += 1
        self.sum += d

    def merge(self, o):
        if o.filled:
            self.filled = True
        for i, c in enumerate(o.counts):
            self.counts[i] += c
        self.loci += o.loci
        self.sum += o.sum

    def reach(self, target):
        run = 0
        for j, c in enumerate(self.counts):
            run += c
            if run >= target:
                return j
        return len(self.counts) - 1

    def quantile(self, q):
        if not self.filled:
            return "1"
        t = self.loci * q
        index = self.reach(t) + 1 if t > 0 else 1
        return str(self.edges[index]) if index < len(self.counts) else ">%d" % self.high

    def percent(self, t):
        if self.loci == 0:
            return 1e-12
        b = self.bin_of(t)
        return 100.0 * sum(self.counts[b:]) / self.loci + 1e-12

    def median_lower(self):
        t = self.loci * 0.5
        return self.edges[self.reach(t) if t > 0 else 0]

    def tails(self):
        return [sum(self.counts[i:]) for i in range(len(self.counts))]


class Stats:
    """Positions, depth sum and one histogram per key, per partition."""

    def __init__(self, layouts, edges, high):
        self.loci = 0
        self.sum = 0
        self.keys = {m: [Hist(edges, high) for _ in names] for m, names, _ in layouts}

    def merge(self, o):
        self.loci += o.loci
        self.sum += o.sum
        for m in self.keys:
            for h, oh in zip(self.keys[m], o.keys[m]):
                h.merge(oh)


def load_genes(path):
    """Kept (coding) transcripts per contig with their gene index, and gene names by
    first appearance."""
    genes, per = [], {}
    for line in open(path):
        if line.startswith("#"):
            continue
        c = line.rstrip("\r\n").split("\t")
        if int(c[6]) == int(c[7]) or c[13] not in ("cmpl", "incmpl") or c[14] not in ("cmpl", "incmpl"):
            continue
        if c[12] not in genes:
            genes.append(c[12])
        starts = [int(x) for x in c[9].split(",") if x]
        ends = [int(x) for x in c[10].split(",") if x]
        per.setdefault(c[2], []).append((int(c[4]), int(c[5]), list(zip(starts, ends)), genes.index(c[12])))
    return genes, per


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("locus")
    ap.add_argument("bam")
    ap.add_argument("ref")
    ap.add_argument("outdir")
    ap.add_argument("--bed")
    ap.add_argument("--gene-list")
    ap.add_argument("--per-transcript", action="store_true")
    ap.add_argument("--partition", action="append")
    ap.add_argument("--cov-thresh", type=int, action="append")
    ap.add_argument("--low", type=int, default=1)
    ap.add_argument("--high", type=int, default=500)
    ap.add_argument("--bins", type=int, default=499)
    ap.add_argument("--scale", default="log")
    a = ap.parse_args()

    masks = sorted(set(lo.partition_mask(p) for p in (a.partition or ["sample"])))
    thresholds = a.cov_thresh or [15]
    _, layouts = lo.read_group_layout(pysam.AlignmentFile(a.bam).header, masks)
    high = a.high
    edges = build_edges(a.low, a.high, a.bins, a.scale == "log")
    ref = pysam.FastaFile(a.ref)
    intervals = lo.traversal(ref, a.bed, set(ref.references))
    base = os.path.join(a.outdir, os.path.basename(a.locus))
    pname = lambda m: "_".join(lo.ATTRS[b] for b in range(5) if m & (1 << b))
    fname = lambda m, t: "%s.%s_%s" % (base, pname(m), t)

    rows = {}
    with open(a.locus) as f:
        f.readline()
        for line in f:
            c = line.rstrip("\n").split("\t")
            contig, pos = c[0].rsplit(":", 1)
            rows.setdefault(contig, []).append((int(pos) - 1, int(c[1]), [int(x) for x in c[2 + len(masks):]]))

    def fresh():
        return Stats(layouts, edges, high)

    total = fresh()
    ranks = {m: [Hist(edges, high) for _ in names] for m, names, _ in layouts}
    interval_ranks = {m: [Hist(edges, high) for _ in names] for m, names, _ in layouts}
    summaries = {m: [] for m in masks}
    genes, transcripts = load_genes(a.gene_list) if a.gene_list else ([], {})
    gene_stats = [fresh() for _ in range(len(genes) + 1)]
    any_interval = {m: False for m in masks}

    for contig, start, end in intervals:
        st = fresh()
        for p, depth, keys in rows.get(contig, []):
            if not (start <= p < end):
                continue
            st.loci += 1
            st.sum += depth
            col = 0
            for m, names, _ in layouts:
                vals = keys[col:col + len(names)]
                col += len(names)
                for h, v in zip(st.keys[m], vals):
                    h.add(v)
                for r, v in enumerate(sorted(vals, reverse=True)):
                    ranks[m][r].add(v)
        total.merge(st)
        if st.loci:
            for m, names, _ in layouts:
                meds = sorted((h.median_lower() for h in st.keys[m]), reverse=True)
                for r, v in enumerate(meds):
                    interval_ranks[m][r].add(v)
                any_interval[m] = True
                row = "%s:%d-%d\t%d\t%.2f" % (contig, start + 1, end, st.sum, st.sum / st.loci + 1e-12)
                for h in st.keys[m]:
                    mean = 0 if h.sum == 0 else h.sum / st.loci + 1e-12
                    row += "\t%d\t%.2f\t%s\t%s\t%s" % (h.sum, mean, h.quantile(0.25), h.quantile(0.5), h.quantile(0.75))
                    row += "".join("\t%.1f" % h.percent(t) for t in thresholds)
                summaries[m].append(row)
        if a.gene_list:
            found = []
            for ts, te, exons, g in transcripts.get(contig, []):
                if ts < end and start < te and any(s < end and start < e for s, e in exons):
                    if a.per_transcript or g not in found:
                        found.append(g)
            for g in found or [-1]:
                gene_stats[g + 1].merge(st)

    def key_titles(names):
        s = ""
        for n in names:
            s += "\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3" % ((n,) * 5)
            s += "".join("\t%s_%%_above_%d" % (n, t) for t in thresholds)
        return s

    edge = lambda k: edges[k] if k < len(edges) else high
    for m, names, _ in layouts:
        if total.loci:
            with open(fname(m, "summary"), "w") as f:
                f.write("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3")
                f.write("".join("\t%%_bases_above_%d" % t for t in thresholds) + "\n")
                for n, h in zip(names, total.keys[m]):
                    mean = 0 if h.sum == 0 else h.sum / total.loci + 1e-12
                    f.write("%s\t%d\t%.2f\t%s\t%s\t%s" % (n, h.sum, mean, h.quantile(0.25), h.quantile(0.5),
                                                          h.quantile(0.75)))
                    f.write("".join("\t%.1f" % h.percent(t) for t in thresholds) + "\n")
                f.write("Total\t%d\t%.2f\tN/A\tN/A\tN/A\n" % (total.sum, total.sum / total.loci + 1e-12))
            with open(fname(m, "statistics"), "w") as f:
                n = len(edges)
                f.write("Source_of_reads" + "".join("\tfrom_%d_to_%d)" % (edge(j - 1), edge(j)) for j in range(1, n)))
                f.write("\tfrom_%d_to_inf\n" % edge(n - 1))
                for nm, h in zip(names, total.keys[m]):
                    f.write("sample_%s" % nm + "".join("\t%d" % c for c in h.counts) + "\n")
            with open(fname(m, "cumulative_coverage_counts"), "w") as f:
                f.write("".join("\tgte_%d" % edge(i) for i in range(len(edges))) + "\n")
                for r, h in enumerate(ranks[m]):
                    f.write("NSamples_%d" % (r + 1) + "".join("\t%d" % c for c in h.tails()) + "\n")
            with open(fname(m, "cumulative_coverage_proportions"), "w") as f:
                f.write("".join("\tgte_%d" % edge(i) for i in range(len(edges))) + "\n")
                for nm, h in zip(names, total.keys[m]):
                    f.write(nm + "".join("\t%.2f" % (c / h.loci) for c in h.tails()) + "\n")
        if any_interval[m]:
            with open(fname(m, "interval_summary"), "w") as f:
                f.write("Target\ttotal_coverage\taverage_coverage" + key_titles(names) + "\n")
                f.write("".join(r + "\n" for r in summaries[m]))
            with open(fname(m, "interval_statistics"), "w") as f:
                f.write("".join("\tdepth>=%d" % edge(i) for i in range(len(edges))) + "\n")
                for r, h in enumerate(interval_ranks[m]):
                    f.write("At_least_%d_samples" % (r + 1) + "".join("\t%d" % c for c in h.tails()) + "\n")
        if a.gene_list:
            with open(fname(m, "gene_summary"), "w") as f:
                f.write("Gene\ttotal_coverage\taverage_coverage" + key_titles(names) + "\n")
                for name, gs in zip(["UNKNOWN"] + genes, gene_stats):
                    mean = 0 if gs.sum == 0 else gs.sum / gs.loci + 1e-12
                    f.write("%s\t%d\t%.2f" % (name, gs.sum, mean))
                    for h in gs.keys[m]:
                        km = 1e-12 if h.sum == 0 else h.sum / h.loci + 1e-12
                        f.write("\t%d\t%.2f\t%s\t%s\t%s" % (h.sum, km, h.quantile(0.25), h.quantile(0.5),
                                                            h.quantile(0.75)))
                        f.write("".join("\t%.1f" % h.percent(t) for t in thresholds))
                    f.write("\n")


if __name__ == "__main__":
    main()
