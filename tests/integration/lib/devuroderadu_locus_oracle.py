#!/usr/bin/env python3
"""An independent model of DEvuroderadu's three-pass active-locus test from pysam reads:
tumor counts, the tumor log-odds at a fixed base error of 1e-3 over the candidates, the
normal log-odds over the loci that pass, and the normal gate, printed as the caller
prints them under dbgloc flag 64 and compared with the caller's lines.

    devuroderadu_locus_oracle.py REF TUMOR.BAM NORMAL.BAM CONTIG START END OURS.TXT
        [--first 900] [--step 1000]

START-END is 1-based inclusive (the dbgloc region). The scan windows are those of one
shard (see somatic_locus_oracle.py). Numbers are compared within 2e-6: the caller sums
one term through an interpolated log-sum.
"""
import argparse
import math
import os
import re
import sys

import pysam

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from somatic_locus_oracle import DEL, INS, M, SOFT, blocks, counting_range  # noqa: E402

E = 0.001
MIN_BQ, MIN_MQ, MIN_TLOD, MIN_NLOD, MAX_NALT = 10, 20, 4.0, 1.0, 4


def scanned(r):
    if r.is_unmapped or r.is_secondary or r.is_qcfail or r.is_duplicate or r.mapping_quality == 255:
        return False
    return r.query_length >= 30


def walk(r, ref, s, e):
    """(position, kind, ...) with kind 0 reference base, 1 alternate, 2 deletion; only
    usable bases (quality above 10) and deletions."""
    lo, hi = counting_range(r, s, e)
    if lo >= hi:
        return
    seq, qual = r.query_sequence, r.query_qualities
    for k, bs, be, qs, qe, prev, nxt in blocks(r, lo, hi):
        if bs >= e:
            break
        if k == DEL:
            for p in range(bs, be):
                yield p, 2, 30
        elif k == M:
            for p in range(bs, be):
                ro = qs + (p - bs)
                edge = (p == bs and prev in (INS, DEL, SOFT) and prev != k) or \
                    (p == be - 1 and nxt in (INS, DEL, SOFT) and nxt != k)
                yield p, 1 if edge or seq[ro] != ref[p] else 0, qual[ro]


def model(ref, tumor, normal, s, e):
    n = e - s
    L = [dict(ref=0, alt=0, f=0.0, tn=0.0, ta=0.0, nr=0.0, nh=0.0, nrc=0, nac=0, marks=0) for _ in range(n)]
    flags = [0] * n
    for r in tumor:
        if r.mapping_quality < MIN_MQ:
            continue
        for p, k, q in walk(r, ref, s, e):
            if k == 2 or q > MIN_BQ:
                L[p - s]["alt" if k else "ref"] += 1
    for i in range(n):
        x = L[i]
        if ref[s + i] not in "ACGT":
            flags[i] = 1
        elif x["ref"] + x["alt"] == 0:
            flags[i] = 8
        else:
            x["f"] = x["alt"] / (x["ref"] + x["alt"])
            if x["f"] < 0.00001:
                flags[i] = 2
    for r in tumor:
        if r.mapping_quality < MIN_MQ:
            continue
        for p, k, q in walk(r, ref, s, e):
            x = L[p - s]
            if flags[p - s] or (k != 2 and q <= MIN_BQ):
                continue
            f = x["f"]
            if k == 0:
                x["ta"] += math.log10((1 - f) * (1 - E) + f * E / 3)
                x["tn"] += math.log10(1 - E)
            else:
                x["ta"] += math.log10((1 - f) * (1 - E) / 3 + f * (1 - E))
                x["tn"] += -3.0 - math.log10(3)
    for i in range(n):
        if not flags[i] and not (L[i]["ta"] - L[i]["tn"] > MIN_TLOD):
            flags[i] = 4
    for r in normal:
        for p, k, q in walk(r, ref, s, e):
            x = L[p - s]
            if flags[p - s]:
                continue
            x["marks"] = 1
            if k != 2 and q <= MIN_BQ:
                continue
            if k == 0:
                x["nrc"] += 1
                x["nh"] += math.log10(0.5 * (1 - E) + 0.5 * E / 3)
                x["nr"] += math.log10(1 - E)
            else:
                x["nac"] += 1
                x["nh"] += math.log10(2 * (1 - E) / 3)
                x["nr"] += -3.0 - math.log10(3)
    for i in range(n):
        x = L[i]
        if not flags[i] and (x["nr"] - x["nh"] <= MIN_NLOD or x["nac"] >= MAX_NALT) and x["marks"]:
            flags[i] = 16
    return L, flags


def main():
    ap = argparse.ArgumentParser()
    for name in ("ref", "tumor", "normal", "contig"):
        ap.add_argument(name)
    ap.add_argument("start", type=int)
    ap.add_argument("end", type=int)
    ap.add_argument("ours")
    ap.add_argument("--first", type=int, default=900)
    ap.add_argument("--step", type=int, default=1000)
    a = ap.parse_args()
    ref = pysam.FastaFile(a.ref).fetch(a.contig).upper()
    tb, nb = pysam.AlignmentFile(a.tumor), pysam.AlignmentFile(a.normal)
    lo0, hi0 = a.start - 1, a.end
    bounds = [0, a.first]
    while bounds[-1] < len(ref):
        bounds.append(min(bounds[-1] + a.step, len(ref)))
    lines = []
    for s, e in zip(bounds, bounds[1:]):
        if e <= lo0 or s >= hi0:
            continue
        tr = [r for r in tb.fetch(a.contig, s, e) if scanned(r)]
        nr = [r for r in nb.fetch(a.contig, s, e) if scanned(r)]
        if not tr and not nr:
            continue
        L, flags = model(ref, tr, nr, s, e)
        for w in range(max(s, lo0), min(e, hi0)):
            x, f = L[w - s], flags[w - s]
            if f & (1 | 2 | 8):
                continue
            loc = "%s:%d" % (a.contig, w + 1)
            lines.append("At locus %s tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f"
                         % (loc, x["ref"], x["alt"], x["f"], x["ta"], x["tn"], x["ta"] - x["tn"]))
            if f & 4:
                continue
            lines.append("At locus %s normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f"
                         % (loc, x["nrc"], x["nac"], x["nr"], x["nh"], x["nr"] - x["nh"]))
            if f & 16:
                continue
            lines.append("Locus %s is active %s." % (loc, "after check normal" if x["marks"] else "without normal"))
    ours = [l.rstrip("\n") for l in open(a.ours)]
    num = re.compile(r"-?\d+\.\d+|-?\d+")
    bad = 0
    if len(ours) != len(lines):
        print("line counts: ours %d, model %d" % (len(ours), len(lines)))
        bad = 1
    for o, m in zip(ours, lines):
        same = num.sub("#", o) == num.sub("#", m) and \
            all(abs(float(x) - float(y)) <= 2e-6 for x, y in zip(num.findall(o), num.findall(m)))
        if not same:
            print("ours:  " + o + "\nmodel: " + m)
            bad += 1
            if bad > 5:
                break
    print("%d locus lines compared, %d differ" % (len(lines), bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
