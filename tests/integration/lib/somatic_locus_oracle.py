#!/usr/bin/env python3
"""An independent model of the somatic caller's active-locus test: per-position tumor
and normal evidence counted from pysam reads and the tumor log-odds, normal, germline
and panel gates, printed as the caller prints them under dbgloc flag 64.

    somatic_locus_oracle.py REF TUMOR.BAM NORMAL.BAM|- CONTIG START END
        [--germline VCF.GZ] [--pon VCF.GZ] [--first 900] [--step 1000] [--min-lod 2.0]
        [--max-germline-af 0.01]

START-END is 1-based inclusive (the dbgloc region). Scan windows are those of one
shard from 0 stepped by STEP with the scan 100 bases behind: [0, FIRST), then
[FIRST + k STEP, FIRST + (k + 1) STEP).
"""
import argparse
import math

import pysam

M, INS, DEL, SOFT, OTHER = 1, 2, 4, 16, 0x80000000
KIND = {0: M, 7: M, 8: M, 1: INS, 2: DEL, 4: SOFT, 5: 0, 3: OTHER, 6: OTHER}


def lfact(n):
    return math.lgamma(n + 1) / math.log(10)


def usable(r):
    if r.is_unmapped or r.is_secondary or r.is_qcfail or r.is_duplicate:
        return False
    if r.mapping_quality == 255:  # the "no mapping quality" extended flag of the drop mask
        return False
    return r.mapping_quality >= 20 and r.query_length >= 30


def counting_range(r, s, e):
    lo, hi = max(r.reference_start, s), min(r.reference_end, e)
    isize, flag = r.template_length, r.flag
    if isize != 0 and isize <= 100 and (flag & 1) and not (flag & 4) and not (flag & 8) and \
            bool(flag & 0x10) != bool(flag & 0x20):
        if flag & 0x10:
            if r.next_reference_start + 1 < r.reference_end:
                lo = max(lo, r.next_reference_start)
        elif r.next_reference_start + isize >= r.reference_start:
            hi = min(hi, r.reference_start + abs(isize))
    return lo, hi


def blocks(r, lo, hi):
    """(kind, ref start, ref end, read start, read end, prev kind, next kind) in [lo, hi)."""
    cig = r.cigartuples
    kinds = [KIND[op] for op, _ in cig]
    rpos, qpos = r.reference_start, 0
    prev = 0
    for i, (op, n) in enumerate(cig):
        if rpos > hi:
            return
        k = kinds[i]
        cons_ref = op in (0, 2, 3, 7, 8)
        cons_q = op in (0, 1, 4, 7, 8)
        rs, qs = rpos, qpos
        re, qe = rpos + (n if cons_ref else 0), qpos + (n if cons_q else 0)
        rpos, qpos = re, qe
        p, prev = prev, k
        if k == 0 or k not in (M, INS, DEL):
            continue
        if re < lo or (re == lo and rs < re):
            continue
        if rs < lo:
            d = lo - rs
            rs = lo
            if cons_q:
                qs += d
            p = k
        nxt = kinds[i + 1] if i + 1 < len(cig) else 0
        last = False
        if re > hi:
            d = re - hi
            re = hi
            if cons_q:
                qe -= d
            nxt = k
            last = True
        if rs < re or qs < qe:
            yield k, rs, re, qs, qe, p, nxt
        if last:
            return


def count(reads, ref, s, e):
    n = e - s
    c = [[0, 0, 0] for _ in range(n)]
    for r in reads:
        lo, hi = counting_range(r, s, e)
        if lo >= hi:
            continue
        seq, qual = r.query_sequence, r.query_qualities
        for k, bs, be, qs, qe, prev, nxt in blocks(r, lo, hi):
            if bs > e:
                break
            t = bs - s
            if k == DEL:
                L = be - bs
                if t > 0 and prev == M:
                    c[t - 1][1] += 1
                    c[t - 1][2] += 10 * L + 20
                for p in range(max(bs, s), min(be, e)):
                    c[p - s][0] += 1
                    c[p - s][1] += 1
                    c[p - s][2] += 10 * L + 20
            elif k == INS:
                if t > 0 and prev == M:
                    c[t - 1][1] += 1
                    c[t - 1][2] += 10 * (qe - qs) + 20
            else:
                for j in range(max(bs, s), min(be, e)):
                    ro = qs + (j - bs)
                    q, b, rb = qual[ro], seq[ro], ref[j]
                    x = c[j - s]
                    x[0] += 1
                    if j == be - 1:
                        if nxt in (INS, DEL):
                            continue
                        if nxt == SOFT and q > 6 and qual[ro + 1] > 6:
                            x[1] += 1
                            x[2] += 30
                            continue
                    if j == bs and prev == SOFT:
                        if q > 6 and qual[ro - 1] > 6:
                            x[1] += 1
                            x[2] += 30
                        elif q > 6 and b != rb:
                            x[1] += 1
                            x[2] += q
                        continue
                    if b != rb and q > 6:
                        x[1] += 1
                        x[2] += q
    return c


def info_af(rec):
    for item in str(rec).split("\t")[7].split(";"):
        if item.startswith("AF="):
            try:
                return float(item[3:].split(",")[0])
            except ValueError:
                return 0.0
    return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("tumor")
    ap.add_argument("normal")
    ap.add_argument("contig")
    ap.add_argument("start", type=int)
    ap.add_argument("end", type=int)
    ap.add_argument("--germline")
    ap.add_argument("--pon", action="append", default=[])
    ap.add_argument("--first", type=int, default=900)
    ap.add_argument("--step", type=int, default=1000)
    ap.add_argument("--min-lod", type=float, default=2.0)
    ap.add_argument("--max-germline-af", type=float, default=0.01)
    a = ap.parse_args()
    ref = pysam.FastaFile(a.ref).fetch(a.contig).upper()
    tb = pysam.AlignmentFile(a.tumor)
    nb = pysam.AlignmentFile(a.normal) if a.normal != "-" else None
    germ = pysam.VariantFile(a.germline) if a.germline else None
    pons = [pysam.VariantFile(p) for p in a.pon]
    lo0, hi0 = a.start - 1, a.end
    bounds = [0, a.first]
    while bounds[-1] < len(ref):
        bounds.append(min(bounds[-1] + a.step, len(ref)))
    for s, e in zip(bounds, bounds[1:]):
        if e <= lo0 or s >= hi0:
            continue
        tr = [r for r in tb.fetch(a.contig, s, e) if usable(r)]
        nr = [r for r in nb.fetch(a.contig, s, e) if usable(r)] if nb else []
        if not tr and not nr:
            continue
        tc, nc = count(tr, ref, s, e), count(nr, ref, s, e)
        for w in range(max(s, lo0), min(e, hi0)):
            locus = w + 1
            n, alt, qs = tc[w - s]
            if n == 0:
                continue
            lod = qs / 10 + lfact(alt) + lfact(n - alt) - lfact(n + 1)
            print("At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f"
                  % (locus, alt, n - alt, qs, lod))
            if lod < a.min_lod:
                print("Locus %d is not active due to tumorLod(%.6f) < %.6f" % (locus, lod, a.min_lod))
                continue
            if nb:
                nd, na, nq = nc[w - s]
                print("At locus %d normalAltCount=%d normalQualSum=%d" % (locus, na, nq))
                if na > 0.3 * nd and nq > 100:
                    print("Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d"
                          % (locus, na, 0.3 * nd, nq, 100))
                    continue
            elif germ:
                hit = None
                for rec in germ.fetch(a.contig, w, w + 1):
                    if rec.start <= w < rec.start + len(rec.ref):
                        af = info_af(rec)
                        if af > a.max_germline_af:
                            hit = af
                            break
                if hit is not None:
                    print("Locus %d is not active due to germline af %.6f > %.6f " % (locus, hit, a.max_germline_af))
                    continue
            if any(any(True for _ in p.fetch(a.contig, w, w + 1)) for p in pons):
                print("Locus %d is not active due to pon" % locus)
                continue
            print("Locus %d is active" % locus)


if __name__ == "__main__":
    main()
