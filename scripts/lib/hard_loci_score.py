#!/usr/bin/env python3
"""Recall, precision and F1 per planted class of call sets on a hard-loci data set.

    hard_loci_score.py --ref ref.fa --sites sites.tsv --truth truth.vcf.gz
                       --set NAME=VCF[@MINQUAL] ... [--sample NAME] [--tsv OUT]

Every VCF is expected split and left-aligned (bcftools norm -m -any -f ref.fa). A set
keeps records whose FILTER is PASS or "." and QUAL reaches MINQUAL (a missing QUAL
counts as reaching it), whose ALT is a sequence and whose genotype in the sample (the
first one by default) carries it. Equal-length REF and ALT of more than one base (an
MNP, as freebayes writes one) are taken base by base, in truth and calls alike, so an
MNP meets the SNPs another caller writes there. A call is true when the truth has the
same CHROM, POS, REF and ALT.

Each planted site (sites.tsv: contig, 1-based start, end, class) owns the truth records
of its class and the calls within 25 bases of its span; calls near no site count as
"outside". Recall = truth records called / truth records; precision = true calls / calls.

Reference insertions: a false insertion of 10 or more bases whose inserted bases occur
in the reference within 400 bases of it claims sequence that is the reference (the
skipped side of a deletion, say). Their number is given per set: it must be 0.
"""
import argparse
import bisect
import gzip
import sys


def opener(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def read_fasta(path):
    seqs, name, parts = {}, None, []
    for line in open(path):
        if line.startswith(">"):
            if name:
                seqs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.strip())
    if name:
        seqs[name] = "".join(parts)
    return seqs


def atoms(chrom, pos, ref, alt):
    if len(ref) == len(alt) and len(ref) > 1:
        return [(chrom, pos + i, r, a) for i, (r, a) in enumerate(zip(ref, alt)) if r != a]
    return [(chrom, pos, ref, alt)]


def read_calls(path, minqual, sample, truth=False):
    out = set()
    col = 9
    for line in opener(path):
        if line.startswith("##"):
            continue
        f = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            if sample and sample in f:
                col = f.index(sample)
            continue
        chrom, pos, ref, alt = f[0], int(f[1]), f[3].upper(), f[4].upper()
        if not truth:
            if f[6] not in ("PASS", "."):
                continue
            if minqual is not None and f[5] != "." and float(f[5]) < minqual:
                continue
            if len(f) > col:
                gt = f[col].split(":")[0].replace("|", "/").split("/")
                if not any(g not in ("0", ".") for g in gt):
                    continue
        if not alt or alt[0] in "<*." or any(c not in "ACGTN" for c in alt):
            continue
        out.update(atoms(chrom, pos, ref, alt))
    return out


class Sites:
    def __init__(self, path, flank=25):
        self.by_contig = {}
        for line in open(path):
            c, s, e, cls = line.split()
            self.by_contig.setdefault(c, []).append((int(s) - flank, int(e) + flank, cls))
        for v in self.by_contig.values():
            v.sort()
        self.starts = {c: [x[0] for x in v] for c, v in self.by_contig.items()}

    def cls(self, chrom, pos):
        v = self.by_contig.get(chrom)
        if not v:
            return "outside"
        i = bisect.bisect_right(self.starts[chrom], pos) - 1
        for j in (i, i - 1):
            if 0 <= j < len(v) and v[j][0] <= pos <= v[j][1]:
                return v[j][2]
        return "outside"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ref", required=True)
    ap.add_argument("--sites", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--set", action="append", default=[])
    ap.add_argument("--sample")
    ap.add_argument("--tsv")
    a = ap.parse_args()
    genome = read_fasta(a.ref)
    sites = Sites(a.sites)
    truth = read_calls(a.truth, None, None, truth=True)
    tclass = {t: sites.cls(t[0], t[1]) for t in truth}
    site_classes = {x[2] for v in sites.by_contig.values() for x in v}
    classes = sorted((set(tclass.values()) | site_classes) - {"outside"}) + ["outside", "all"]
    results, refins = {}, {}
    names = []
    for spec in a.set:
        name, _, rest = spec.partition("=")
        path, _, q = rest.partition("@")
        names.append(name)
        calls = read_calls(path, float(q) if q else None, a.sample)
        per = {c: [0, 0, 0, 0] for c in classes}  # truth, found, calls, true calls
        for t, c in tclass.items():
            for k in (c, "all"):
                per[k][0] += 1
                per[k][1] += t in calls
        n_refins = 0
        for x in calls:
            c = sites.cls(x[0], x[1])
            for k in (c, "all"):
                per[k][2] += 1
                per[k][3] += x in truth
            chrom, pos, ref, alt = x
            if x not in truth and len(alt) - len(ref) >= 10 and alt.startswith(ref):
                ins = alt[len(ref):]
                seq = genome.get(chrom, "")
                lo, hi = max(0, pos - 400), min(len(seq), pos + 400 + len(ins))
                if ins in seq[lo:hi]:
                    n_refins += 1
        results[name], refins[name] = per, n_refins
    tsv = []
    head = "%-12s %6s" % ("class", "truth") + "".join("  %-22s" % n for n in names)
    print(head)
    print("%-12s %6s" % ("", "") + "".join("  %-22s" % "recall  prec    F1" for _ in names))
    for c in classes:
        row = "%-12s %6d" % (c, results[names[0]][c][0] if names else 0)
        for n in names:
            t, f, k, tc = results[n][c]
            r = f / t if t else float("nan")
            p = tc / k if k else float("nan")
            f1 = 2 * r * p / (r + p) if t and k and r + p > 0 else float("nan")
            row += "  %-6.3f  %-6.3f  %-6.3f" % (r, p, f1)
            tsv += ["%s.%s.recall\t%.4f" % (c, n, r), "%s.%s.precision\t%.4f" % (c, n, p),
                    "%s.%s.f1\t%.4f" % (c, n, f1), "%s.%s.calls\t%d" % (c, n, k)]
        print(row)
    print("reference insertions (false insertions of >= 10 bases found in the nearby reference): " +
          ", ".join("%s %d" % (n, refins[n]) for n in names))
    tsv += ["refins.%s\t%d" % (n, refins[n]) for n in names]
    if a.tsv:
        with open(a.tsv, "w") as f:
            f.write("\n".join(tsv) + "\n")


if __name__ == "__main__":
    sys.exit(main())
