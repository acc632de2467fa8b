#!/usr/bin/env python3
"""Site and genotype concordance of germline call sets, per class (SNP, indel).

    germline_concordance.py --set NAME=VCF[@MINQUAL] ... [--truth VCF]
                            [--subject NAME] [--agree A,B] [--agree-qual 50]
                            [--sample NAME] [--tsv OUT] [--floor KEY=VALUE ...]

The VCFs are expected already split and left-aligned (bcftools norm -m -both -f ref.fa).
A set keeps records whose FILTER is PASS or "." and whose QUAL reaches its MINQUAL (no
minimum when not given; a missing QUAL counts as reaching it), and whose genotype in the
chosen sample (the first one by default) carries an ALT allele. Records with equal-length
REF and ALT of more than one base (MNPs, as freebayes writes them) are taken base by base,
so that an MNP meets the SNPs another caller writes there. The truth set is named
"truth" and keeps every record.

For every pair of sets and each class the table gives the sites of each, the shared
sites (same CHROM, POS, REF, ALT), site concordance (shared over the union), the share
of each side found in the other, and genotype concordance over the shared sites
(unphased, allele order ignored).

--agree A,B: the sites where A and B both call the same ALT-carrying genotype with QUAL
>= --agree-qual; the line tells the share of those that --subject calls with that
genotype.

--tsv OUT writes every number as KEY<TAB>VALUE, KEY being CLASS.X~Y.METRIC (metrics
sites_x, sites_y, shared, site_conc, x_in_y, y_in_x, gt_conc) or CLASS.agree.METRIC
(sites, carried, share). --floor KEY=VALUE fails (exit 1) when that number is below
VALUE, or missing; every floor that fails is named on standard error.
"""
import argparse
import gzip
import sys

CLASSES = ("snp", "indel")


def opener(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def parse_gt(text):
    gt = text.split(":", 1)[0].replace("|", "/")
    parts = gt.split("/")
    if any(p in (".", "") for p in parts):
        return None
    try:
        return tuple(sorted(int(p) for p in parts))
    except ValueError:
        return None


def load(path, min_qual, sample, keep_all):
    """{(class, chrom, pos, ref, alt): (gt tuple, qual)}"""
    calls = {}
    col = None
    with opener(path) as f:
        for line in f:
            if line.startswith("##"):
                continue
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                names = fields[9:]
                if not names:
                    sys.exit("germline_concordance: %s has no sample column" % path)
                if sample is None:
                    col = 9
                elif sample in names:
                    col = 9 + names.index(sample)
                else:
                    sys.exit("germline_concordance: %s has no sample %s (samples: %s)"
                             % (path, sample, ",".join(names)))
                continue
            if col is None:
                sys.exit("germline_concordance: %s: a record before the #CHROM line" % path)
            if len(fields) <= col:
                sys.exit("germline_concordance: %s: a record with %d columns" % (path, len(fields)))
            chrom, pos, _id, ref, alt, qual, filt = fields[:7]
            if alt in (".", "*") or alt.startswith("<"):
                continue
            if "," in alt:
                sys.exit("germline_concordance: %s: %s:%s is not split (bcftools norm -m -both)"
                         % (path, chrom, pos))
            q = float("inf") if qual == "." else float(qual)
            if not keep_all:
                if filt not in ("PASS", ".") or q < min_qual:
                    continue
            gt = parse_gt(fields[col])
            if gt is None or max(gt) == 0:
                continue
            gt = tuple(1 if a > 0 else 0 for a in gt)  # split records: the other ALT is 0
            pos = int(pos)
            if len(ref) == len(alt) and len(ref) > 1:
                for i, (r, a) in enumerate(zip(ref, alt)):
                    if r != a:
                        calls[("snp", chrom, pos + i, r, a)] = (gt, q)
            elif len(ref) == 1 and len(alt) == 1:
                calls[("snp", chrom, pos, ref, alt)] = (gt, q)
            else:
                calls[("indel", chrom, pos, ref, alt)] = (gt, q)
    return calls


def pct(a, b):
    return 100.0 * a / b if b else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VCF[@MINQUAL]")
    ap.add_argument("--truth")
    ap.add_argument("--subject")
    ap.add_argument("--agree")
    ap.add_argument("--agree-qual", type=float, default=50.0)
    ap.add_argument("--sample")
    ap.add_argument("--truth-sample")
    ap.add_argument("--tsv")
    ap.add_argument("--floor", action="append", default=[], metavar="KEY=VALUE")
    a = ap.parse_args()

    sets = {}
    order = []
    for item in a.set:
        if "=" not in item:
            sys.exit("germline_concordance: --set %s: want NAME=VCF[@MINQUAL]" % item)
        name, path = item.split("=", 1)
        min_qual = float("-inf")
        if "@" in path:
            path, mq = path.rsplit("@", 1)
            min_qual = float(mq)
        sets[name] = load(path, min_qual, a.sample, False)
        order.append(name)
    if a.truth:
        sets["truth"] = load(a.truth, float("-inf"), a.truth_sample, True)
        order.append("truth")

    values = {}
    pairs = [(x, y) for i, x in enumerate(order) for y in order[i + 1:]]
    # truth last in each pair so that x_in_y reads as precision and y_in_x as recall
    out = sys.stdout
    for cls in CLASSES:
        out.write("%s\n" % cls.upper())
        out.write("  %-22s %8s %8s %8s %9s %8s %8s %8s\n" % (
            "pair", "sites_x", "sites_y", "shared", "site_conc", "x_in_y", "y_in_x", "gt_conc"))
        for x, y in pairs:
            sx = {k: v for k, v in sets[x].items() if k[0] == cls}
            sy = {k: v for k, v in sets[y].items() if k[0] == cls}
            shared = sx.keys() & sy.keys()
            same = sum(1 for k in shared if sx[k][0] == sy[k][0])
            row = {
                "sites_x": len(sx), "sites_y": len(sy), "shared": len(shared),
                "site_conc": pct(len(shared), len(sx.keys() | sy.keys())),
                "x_in_y": pct(len(shared), len(sx)), "y_in_x": pct(len(shared), len(sy)),
                "gt_conc": pct(same, len(shared)),
            }
            for m, v in row.items():
                values["%s.%s~%s.%s" % (cls, x, y, m)] = v
            out.write("  %-22s %8d %8d %8d %8.2f%% %7.2f%% %7.2f%% %7.2f%%\n" % (
                x + "~" + y, row["sites_x"], row["sites_y"], row["shared"], row["site_conc"],
                row["x_in_y"], row["y_in_x"], row["gt_conc"]))
        if a.agree:
            p, q = a.agree.split(",")
            sp, sq = sets[p], sets[q]
            agreed = [k for k, (gt, qual) in sp.items()
                      if k[0] == cls and qual >= a.agree_qual and k in sq
                      and sq[k][0] == gt and sq[k][1] >= a.agree_qual]
            line = "  %s and %s agree (QUAL >= %g) at %d sites" % (p, q, a.agree_qual, len(agreed))
            values["%s.agree.sites" % cls] = len(agreed)
            if a.subject:
                ss = sets[a.subject]
                carried = sum(1 for k in agreed if k in ss and ss[k][0] == sp[k][0])
                values["%s.agree.carried" % cls] = carried
                values["%s.agree.share" % cls] = pct(carried, len(agreed))
                line += "; %s carries %d of them (%.2f%%)" % (a.subject, carried, pct(carried, len(agreed)))
            out.write(line + "\n")
    if a.tsv:
        with open(a.tsv, "w") as t:
            for k, v in values.items():
                t.write("%s\t%s\n" % (k, v))
    bad = 0
    for item in a.floor:
        key, want = item.split("=", 1)
        got = values.get(key)
        if got is None or not got >= float(want):  # NaN fails too
            sys.stderr.write("floor %s: %s, want >= %s\n" % (key, "missing" if got is None else "%.4g" % got, want))
            bad = 1
    sys.exit(bad)


if __name__ == "__main__":
    main()
