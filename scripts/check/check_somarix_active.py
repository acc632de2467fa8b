#!/usr/bin/env python3
"""Independent pysam model of the composite caller's active-locus detection.

    check_somarix_active.py REF TUMOR_BAM NORMAL_BAM TRACE CONTIG START END [MIN_AF]

TRACE holds the "At locus" / "Locus ... is active" lines the detector printed for
every locus of CONTIG:START-END (1-based, inclusive; the run's interval). The model
recounts each locus from the reads with pysam (three passes: tumor counts at mapping
quality >= 20, the fixed quality-30 likelihoods over the candidates, the normal side
over the loci passing the tumor LOD) and prints the lines it expects; every line must
match in kind and text, and every number to 1e-6. Exit 0 when all do.

The defaults of the caller are modelled: min_base_qual 15, active_min_map_qual 20,
min_tumor_allele_frac 0.03 (single precision), min_init_tumor_lod 4.0,
min_normalLOD_active 1.0, max_normalAlt_active 4, max_fisher_pv_active 0, read mask
0x40704 (unmapped, secondary, QC fail, duplicate, mapping quality 255). MIN_AF is the
run's --min_tumor_allele_frac when it is not the default (0 traces every covered locus).
"""
import math
import re
import struct
import sys

import pysam

MBQ = 15
MIN_MQ = 20
E = 0.001
MIN_AF = struct.unpack("f", struct.pack("f", 0.03))[0]
MIN_TLOD = 4.0
MIN_NLOD = 1.0
MAX_NALT = 4
EDGE_OPS = {1, 2, 4}  # I, D, S
ALIGNED = {0, 7, 8}   # M, =, X


def log_add(a, b):
    # The caller's log-sum comes from a table in steps of 1e-4 of the difference.
    hi, lo = max(a, b), min(a, b)
    d = hi - lo
    if d >= 8:
        return hi
    i = int(d * 10000 + 0.5)
    return hi + math.log10(1 + 10 ** (-i / 10000.0))


L_REF = math.log10(1 - E)
L_ALT = math.log10(E / 3)
L_HET_ALT = math.log10(2 * (1 - E) / 3)
L_HET_REF = log_add(math.log10((1 - E) / 2), math.log10(E / 6))


def usable(r):
    return not (r.flag & 0x704) and not r.is_unmapped and r.mapping_quality != 255


def read_window(r, lo, hi):
    """The read's counted window inside [lo, hi): adapter overhang of short fragments cut."""
    lo, hi = max(lo, r.reference_start), min(hi, r.reference_end)
    paired = (r.flag & 1) and not (r.flag & 4) and not (r.flag & 8)
    one_rev = bool(r.flag & 0x10) != bool(r.flag & 0x20)
    isize = r.template_length
    if isize != 0 and isize <= 100 and paired and one_rev:
        if not (r.flag & 0x10):
            if r.reference_start <= r.next_reference_start + isize:
                hi = min(hi, r.reference_start + abs(isize))
        elif r.reference_end > r.next_reference_start + 1:
            lo = max(lo, max(r.next_reference_start, 0))
    return lo, hi


def observations(r, lo, hi):
    """(locus, base or None for a deletion, quality, edge) of the read inside [lo, hi)."""
    lo, hi = read_window(r, lo, hi)
    if lo >= hi:
        return
    cig = r.cigartuples or []
    pos, off = r.reference_start, 0
    seq, qual = r.query_sequence, r.query_qualities
    for k, (op, n) in enumerate(cig):
        if op in ALIGNED:
            # A block cut by the window takes its own kind on the cut side, and its edge
            # base lies outside the window anyway.
            left = k > 0 and cig[k - 1][0] in EDGE_OPS
            right = k + 1 < len(cig) and cig[k + 1][0] in EDGE_OPS
            for j in range(n):
                p = pos + j
                if lo <= p < hi:
                    edge = (j == 0 and left) or (j == n - 1 and right)
                    yield p, seq[off + j], qual[off + j] if qual is not None else 0, edge
            pos += n
            off += n
        elif op == 2:
            for j in range(n):
                if lo <= pos + j < hi:
                    yield pos + j, None, 30, False
            pos += n
        elif op == 3:
            pos += n
        elif op in (1, 4):
            off += n


def model(ref_path, tbam, nbam, contig, start, end, min_af=MIN_AF):
    fa = pysam.FastaFile(ref_path)
    ref = fa.fetch(contig).upper()
    t_reads = [r for r in pysam.AlignmentFile(tbam).fetch(contig, start, end) if usable(r)]
    n_reads = [r for r in pysam.AlignmentFile(nbam).fetch(contig, start, end) if usable(r)]
    loci = {}

    def stat(p):
        return loci.setdefault(p, dict(tr=0, ta=0, f=0.0, tll_r=0.0, tll_a=0.0, nr=0, na=0, nll_r=0.0,
                                       nll_h=0.0, cov=False))

    tum = [r for r in t_reads if r.mapping_quality >= MIN_MQ]
    for r in tum:
        for p, b, q, edge in observations(r, start, end):
            s = stat(p)
            if b is None:
                s["ta"] += MBQ < 30
            elif q > MBQ:
                if edge or b != ref[p]:
                    s["ta"] += 1
                else:
                    s["tr"] += 1
    status = {}
    for p in range(start, end):
        s = stat(p)
        if ref[p] not in "ACGT":
            status[p] = 1
        elif s["tr"] + s["ta"] == 0:
            status[p] = 8
        else:
            s["f"] = s["ta"] / (s["tr"] + s["ta"])
            status[p] = 2 if s["f"] < min_af else 0
    for r in tum:
        for p, b, q, edge in observations(r, start, end):
            if status[p] != 0:
                continue
            s = loci[p]
            f = s["f"]
            if b is None:
                if MBQ >= 30:
                    continue
                alt = True
            elif q <= MBQ:
                continue
            else:
                alt = edge or b != ref[p]
            if alt:
                s["tll_a"] += math.log10((1 - f) * (1 - E) / 3 + f * (1 - E))
                s["tll_r"] += L_ALT
            else:
                s["tll_a"] += math.log10((1 - f) * (1 - E) + f * E / 3)
                s["tll_r"] += L_REF
    for p in range(start, end):
        if status[p] == 0:
            s = loci[p]
            if s["tll_a"] - s["tll_r"] <= MIN_TLOD:
                status[p] = 4
    for r in n_reads:
        for p, b, q, edge in observations(r, start, end):
            if status[p] != 0:
                continue
            s = loci[p]
            s["cov"] = True
            if b is None:
                if MBQ >= 30:
                    continue
                alt = True
            elif q <= MBQ:
                continue
            else:
                alt = edge or b != ref[p]
            if alt:
                s["na"] += 1
                s["nll_r"] += L_ALT
                s["nll_h"] += L_HET_ALT
            else:
                s["nr"] += 1
                s["nll_r"] += L_REF
                s["nll_h"] += L_HET_REF
    out = []
    for p in range(start, end):
        s = loci[p]
        st = status[p]
        if st & 0x0B:
            continue
        if st == 0 and (s["nll_r"] - s["nll_h"] <= MIN_NLOD or s["na"] >= MAX_NALT) and s["cov"]:
            st = 0x10
        tlod = s["tll_a"] - s["tll_r"] if st != 2 else 0.0
        out.append("At locus %s:%d tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f" %
                   (contig, p + 1, s["tr"], s["ta"], s["f"], s["tll_a"], s["tll_r"], tlod))
        if st & 4:
            continue
        out.append("At locus %s:%d normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f" %
                   (contig, p + 1, s["nr"], s["na"], s["nll_r"], s["nll_h"], s["nll_r"] - s["nll_h"]))
        if st & 0x10:
            continue
        out.append("Locus %s:%d is active %s normal." % (contig, p + 1, "after check" if s["cov"] else "without"))
    return out


NUM = re.compile(r"-?\d+(?:\.\d+)?")


def same(a, b):
    if NUM.sub("#", a) != NUM.sub("#", b):
        return False
    return all(abs(float(x) - float(y)) <= 1e-6 for x, y in zip(NUM.findall(a), NUM.findall(b)))


def main():
    if len(sys.argv) not in (8, 9):
        sys.exit(__doc__)
    ref, tbam, nbam, trace, contig = sys.argv[1:6]
    start, end = int(sys.argv[6]) - 1, int(sys.argv[7])
    min_af = struct.unpack("f", struct.pack("f", float(sys.argv[8])))[0] if len(sys.argv) == 9 else MIN_AF
    want = model(ref, tbam, nbam, contig, start, end, min_af)
    # Neighbouring shards detect the loci near their edge twice, with the same lines.
    got, seen = [], set()
    for line in open(trace):
        line = line.rstrip("\n")
        m = re.search(r"%s:(\d+)" % re.escape(contig), line)
        if not m or not (start < int(m.group(1)) <= end) or line in seen:
            continue
        seen.add(line)
        got.append(line)
    bad = 0
    if len(got) != len(want):
        print("line counts differ: detector %d, model %d" % (len(got), len(want)))
        bad += 1
    for g, w in zip(got, want):
        if not same(g, w):
            print("detector: %s\nmodel:    %s" % (g, w))
            bad += 1
            if bad > 10:
                break
    print("%d lines compared, %d differences" % (min(len(got), len(want)), bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
