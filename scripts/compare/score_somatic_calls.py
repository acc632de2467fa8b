#!/usr/bin/env python3
"""Scores a somatic VCF against the planted truth of make_somatic_dataset.py.

Both files go through `bcftools norm -m -both -f ref.fa`; equal-length substitutions
are split into their differing bases, so an MNV called as adjacent SNVs still matches.
A planted event is found when every one of its pieces is called, or when the calls
within 12 bases of it spell the same sequence (an MNV called as a deletion plus an
insertion); a called piece that belongs to no planted event is a false call (calls at
the donor's germline sites, given by --germline, are left out: a tumor-only run
reports them by design). Prints the found counts by class and
tumor fraction and the false calls; exits 1 when recall at fraction >= --min-taf is
below --min-recall, there are more than --max-false false calls or any false call
reaches a TLOD of --false-tlod (two reads sharing a sequencing error reach about 3).
"""
import argparse
import collections
import subprocess
import sys

import pysam


def pieces(pos, ref, alt):
    if len(ref) == len(alt) and len(ref) > 1:
        return [(pos + i, r, a) for i, (r, a) in enumerate(zip(ref, alt)) if r != a]
    return [(pos, ref, alt)]


def spell(fasta, chrom, lo, hi, events):
    """The bases of [lo, hi) (0-based) with the events (1-based pos, ref, alt) applied;
    None when they overlap each other or stick out of the window."""
    seq, at = [], lo
    for pos, ref, alt in sorted(events):
        if pos - 1 < at:
            return None
        seq.append(fasta.fetch(chrom, at, pos - 1))
        seq.append(alt)
        at = pos - 1 + len(ref)
    if at > hi:
        return None
    seq.append(fasta.fetch(chrom, at, hi))
    return "".join(seq)


def normed(path, ref, fields):
    fmt = "%CHROM\t%POS\t%REF\t%ALT" + "".join("\t%INFO/" + f for f in fields) + "\n"
    norm = subprocess.run(["bcftools", "norm", "-m", "-both", "-f", ref, path], check=True,
                          capture_output=True).stdout
    out = subprocess.run(["bcftools", "query", "-f", fmt, "-"], input=norm, check=True,
                         capture_output=True).stdout.decode()
    return [line.split("\t") for line in out.splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("calls")
    ap.add_argument("ref")
    ap.add_argument("truth")
    ap.add_argument("--min-taf", type=float, default=0.2)
    ap.add_argument("--min-recall", type=float, default=0.9)
    ap.add_argument("--max-false", type=int, default=0)
    ap.add_argument("--false-tlod", type=float, default=5.0)
    ap.add_argument("--germline", help="germline truth VCF whose sites are not false calls")
    a = ap.parse_args()

    fasta = pysam.FastaFile(a.ref)
    called = {}
    raw = collections.defaultdict(list)
    for chrom, pos, ref, alt, tlod in normed(a.calls, a.ref, ["TLOD"]):
        raw[chrom].append((int(pos), ref, alt))
        for p in pieces(int(pos), ref, alt):
            called[(chrom,) + p] = tlod

    def same_sequence(chrom, pos, ref, alt):
        lo, hi = pos - 1 - 12, pos - 1 + len(ref) + 12
        near = [e for e in raw[chrom] if e[0] - 1 >= lo and e[0] - 1 + len(e[1]) <= hi]
        if not near or spell(fasta, chrom, lo, hi, near) != spell(fasta, chrom, lo, hi, [(pos, ref, alt)]):
            return []
        return [(chrom,) + p for e in near for p in pieces(*e)]
    planted = set()
    found = collections.Counter()
    total = collections.Counter()
    hit = total_hi = 0
    misses = []
    rows = collections.defaultdict(list)
    events = {}
    for chrom, pos, ref, alt, cls, taf in normed(a.truth, a.ref, ["CLASS", "TAF"]):
        rows[(chrom, cls, taf, pos)].extend((chrom,) + p for p in pieces(int(pos), ref, alt))
        events[(chrom, cls, taf, pos)] = (int(pos), ref, alt)
    if a.germline:
        for chrom, pos, ref, alt in normed(a.germline, a.ref, []):
            planted.update((chrom,) + p for p in pieces(int(pos), ref, alt))
    for (chrom, cls, taf, pos), ps in sorted(rows.items()):
        planted.update(ps)
        ok = all(p in called for p in ps)
        if not ok:
            same = same_sequence(chrom, *events[(chrom, cls, taf, pos)])
            planted.update(same)
            ok = bool(same)
        total[(cls, taf)] += 1
        found[(cls, taf)] += ok
        if float(taf) >= a.min_taf - 1e-9:
            total_hi += 1
            hit += ok
            if not ok:
                misses.append("%s:%s %s TAF=%s" % (chrom, pos, cls, taf))
    false = sorted(p for p in called if p not in planted)
    tafs = sorted({t for _, t in total})
    print("class " + " ".join(tafs))
    for cls in sorted({c for c, _ in total}):
        print(cls + " " + " ".join("%d/%d" % (found[(cls, t)], total[(cls, t)]) for t in tafs))
    print("found %d/%d planted events" % (sum(found.values()), sum(total.values())))
    print("recall at TAF >= %.2f: %d/%d" % (a.min_taf, hit, total_hi))
    for m in misses:
        print("missed " + m)
    print("false calls: %d" % len(false))
    for f in false:
        print("false %s:%d %s>%s TLOD=%s" % (f[0], f[1], f[2], f[3], called[f]))
    if total_hi == 0 or hit < a.min_recall * total_hi or len(false) > a.max_false or \
            any(float(called[f]) >= a.false_tlod for f in false):
        sys.exit(1)


if __name__ == "__main__":
    main()
