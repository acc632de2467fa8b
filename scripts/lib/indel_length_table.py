#!/usr/bin/env python3
"""Recall, precision and F1 per indel length class of several call sets beside a truth.

    indel_length_table.py --truth truth.norm.vcf.gz --set NAME=calls.norm.vcf.gz [--set ...]
                          [--min-qual Q] [--tsv out.tsv] [--classes 30-50,51-100,101-200]
                          [--by-type]

Every VCF must already be split and normalised (bcftools norm -m -any -f ref.fa); a call
matches a truth record when CHROM, POS, REF and ALT are equal (exact match), and the
genotype column counts the matches whose genotype is the truth's as well. A record is
classed by |len(ALT) - len(REF)|: SNV, then the indel classes 1, 2-5, 6-10, 11-20, 21-50
and >50 ("indel" is all of them), or the ranges of --classes (indels of other lengths
are then left out); --by-type splits each class into deletions and insertions. Calls
whose GT carries no ALT allele are left out.
Below the table, the truth indels missed by each set per type (ins/del), length class and
whether they were laid into a tandem repeat (INFO flag REPEAT of the truth).
"""
import argparse
import signal
import subprocess
import sys

CLASSES = ["1", "2-5", "6-10", "11-20", "21-50", ">50"]


RANGES = None  # [(name, lo, hi)] from --classes


def length_class(ref, alt):
    d = abs(len(alt) - len(ref))
    if d == 0:
        return "SNV" if len(ref) == 1 else None
    if RANGES is not None:
        for name, lo, hi in RANGES:
            if lo <= d <= hi:
                return name
        return None
    for name, hi in (("1", 1), ("2-5", 5), ("6-10", 10), ("11-20", 20), ("21-50", 50)):
        if d <= hi:
            return name
    return ">50"


def load(path, min_qual=None, truth=False):
    fmt = "%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/REPEAT\t[%GT]\n" if truth else "%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t.\t[%GT]\n"
    out = subprocess.run(["bcftools", "query", "-f", fmt, path], check=True, capture_output=True, text=True).stdout
    recs = {}
    for line in out.splitlines():
        chrom, pos, ref, alt, qual, rep, gt = line.split("\t")
        if alt in (".", "*") or alt.startswith("<"):
            continue
        gt = gt.replace("|", "/")
        if not truth and "1" not in gt.split("/"):
            continue
        if min_qual is not None and qual != "." and float(qual) < min_qual:
            continue
        cls = length_class(ref, alt)
        if cls is None:
            continue
        g = "/".join(sorted(gt.split("/")))
        recs[(chrom, int(pos), ref, alt)] = (cls, g, rep == "1", len(alt) > len(ref))
    return recs


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    ap = argparse.ArgumentParser()
    ap.add_argument("--truth", required=True)
    ap.add_argument("--set", action="append", required=True, metavar="NAME=VCF")
    ap.add_argument("--min-qual", type=float, default=None)
    ap.add_argument("--tsv", default=None)
    ap.add_argument("--classes", default=None, metavar="LO-HI,...")
    ap.add_argument("--by-type", action="store_true")
    a = ap.parse_args()
    global RANGES, CLASSES
    if a.classes:
        RANGES = []
        for item in a.classes.split(","):
            lo, hi = item.split("-")
            RANGES.append((item, int(lo), int(hi)))
        CLASSES = [r[0] for r in RANGES]
    truth = load(a.truth, truth=True)
    sets = []
    for s in a.set:
        name, path = s.split("=", 1)
        sets.append((name, load(path, a.min_qual)))
    rows = []
    classes = [(c, None) for c in ["SNV"] + CLASSES + ["indel"]]
    if a.by_type:
        classes = [(c, ins) for ins in (False, True) for c in CLASSES + ["indel"]]
    in_class = lambda cls, v: (v[0] == cls[0] or (cls[0] == "indel" and v[0] != "SNV")) and \
        (cls[1] is None or (v[0] != "SNV" and v[3] == cls[1]))
    label = lambda cls: cls[0] if cls[1] is None else ("ins " if cls[1] else "del ") + cls[0]
    width = 11 if a.by_type else 6
    header = "%-*s %6s" % (width, "class", "truth")
    for name, _ in sets:
        header += "  | %-10s %5s %5s %6s %6s %6s %5s" % (name, "TP", "FP", "recall", "prec", "F1", "GT")
    print(header)
    for cls in classes:
        t = [k for k, v in truth.items() if in_class(cls, v)]
        if not t and cls[0] == ">50":
            continue
        line = "%-*s %6d" % (width, label(cls), len(t))
        for name, calls in sets:
            c = [k for k, v in calls.items() if in_class(cls, v)]
            tp = [k for k in c if k in truth]
            gt = sum(1 for k in tp if calls[k][1] == truth[k][1])
            fp = len(c) - len(tp)
            r, p = ratio(len(tp), len(t)), ratio(len(tp), len(c))
            f1 = 2 * r * p / (r + p) if r + p > 0 else float("nan")
            line += "  | %-10s %5d %5d %6.4f %6.4f %6.4f %5d" % ("", len(tp), fp, r, p, f1, gt)
            rows.append((label(cls), name, len(t), len(tp), fp, r, p, f1, gt))
        print(line)
    print()
    print("truth indels missed, by type, length class and tandem repeat:")
    print("%-6s %-6s %-7s %6s" % ("type", "class", "repeat", "truth") + "".join("  %10s" % n for n, _ in sets))
    for ins in (True, False):
        for cls in CLASSES:
            for rep in (False, True):
                t = [k for k, v in truth.items() if v[0] == cls and v[3] == ins and v[2] == rep]
                if not t:
                    continue
                line = "%-6s %-6s %-7s %6d" % ("ins" if ins else "del", cls, "yes" if rep else "no", len(t))
                for _, calls in sets:
                    line += "  %10d" % sum(1 for k in t if k not in calls)
                print(line)
    if a.tsv:
        with open(a.tsv, "w") as f:
            f.write("class\tset\ttruth\tTP\tFP\trecall\tprecision\tF1\tGT\n")
            for r in rows:
                f.write("%s\t%s\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t%d\n" % r)


if __name__ == "__main__":
    sys.exit(main())
