#!/usr/bin/env python3
"""Independent check of the pileup caller's genotype likelihoods.

From the SAM text and the reference it rebuilds, per sample and position, the sum of
log10 genotype likelihoods over A, C, G, T: each usable base (effective quality
min(BQ, MAPQ) >= the threshold, ACGT only) adds log10(sum_j n_j(g) h_j) - log10(2),
with h_j the chance of the read base under true base j after a fragment error of 1e-4;
the overlapping bases of two mates add one joint term in which the fragment error is
counted once (a mate base below the threshold carries no information there). Reads
are cut where a short insert makes them run into adapter.

Then, for every record of the VCF (gzip or plain) with a PL for a sample, the PL must
be -10 x (L - max L) over the record's alleles, up to the rounding step; in discovery
mode the ALTs must be the non-reference bases of the samples' best genotypes.

usage: pileup_oracle.py REF.fa READS.sam OUT.vcf[.gz] [--min-bq 17]
"""
import argparse
import gzip
import math
import re
import sys

ACGT = "ACGT"
GENOTYPES = [(j, k) for k in range(4) for j in range(k + 1)]  # AA AC CC AG CG GG AT CT GT TT


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


def p_read(i, k, q):
    e = 10 ** (-q / 10)
    return 1 - e if i == k else e / 3


def frag(j, k):
    return 1 - 1e-4 if j == k else 1e-4 / 3


def single_row(q, i):
    h = [sum(frag(j, k) * p_read(i, k, q) for k in range(4)) for j in range(4)]
    return [math.log10((h[a] + h[b])) - math.log10(2) for a, b in GENOTYPES]


def pair_row(q1, b1, q2, b2):
    def p(b, k, q):
        return p_read(b, k, q) if q > 0 else 1.0
    h = [sum(frag(j, k) * p(b1, k, q1) * p(b2, k, q2) for k in range(4)) for j in range(4)]
    return [math.log10((h[a] + h[b])) - math.log10(2) for a, b in GENOTYPES]


def aligned(read):
    """(ref pos -> read offset) of M bases, and the deleted positions."""
    bases, dels = {}, set()
    ref, off = read["pos"], 0
    for n, op in re.findall(r"(\d+)([MIDNSHP=X])", read["cigar"]):
        n = int(n)
        if op in "M=X":
            for i in range(n):
                bases[ref + i] = off + i
            ref += n
            off += n
        elif op in "IS":
            off += n
        elif op in "DN":
            if op == "D":
                dels.update(range(ref, ref + n))
            ref += n
    read["end"] = ref
    return bases, dels


def window(r):
    ws, we = r["pos"], r["end"]
    isize, flag = r["isize"], r["flag"]
    if isize != 0 and isize <= 100 and flag & 1 and not flag & 0xC and bool(flag & 0x10) != bool(flag & 0x20):
        if flag & 0x10:
            if r["mpos"] + 1 < r["end"]:
                ws = max(ws, r["mpos"])
        elif r["mpos"] + isize >= r["pos"]:
            we = min(we, r["pos"] + abs(isize))
    return ws, we


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("sam")
    ap.add_argument("vcf")
    ap.add_argument("--min-bq", type=int, default=17)
    a = ap.parse_args()
    ref = read_fasta(a.ref)
    groups, reads = {}, []
    for line in open(a.sam):
        if line.startswith("@RG"):
            f = dict(x.split(":", 1) for x in line.rstrip("\n").split("\t")[1:])
            groups[f["ID"]] = f["SM"]
            continue
        if line.startswith("@"):
            continue
        c = line.rstrip("\n").split("\t")
        flag = int(c[1])
        if flag & 0x704 or int(c[4]) == 255:
            continue
        rg = [x[5:] for x in c[11:] if x.startswith("RG:Z:")][0]
        r = dict(name=c[0], flag=flag, chrom=c[2], pos=int(c[3]) - 1, mapq=int(c[4]), cigar=c[5],
                 mpos=int(c[7]) - 1, isize=int(c[8]), seq=c[9], qual=[ord(x) - 33 for x in c[10]],
                 sample=groups[rg])
        r["bases"], r["dels"] = aligned(r)
        reads.append(r)

    # sums[(sample, chrom, pos)] = 10 values
    sums = {}

    def add(key, row):
        s = sums.setdefault(key, [0.0] * 10)
        for g in range(10):
            s[g] += row[g]

    def base_at(r, x):
        o = r["bases"][x]
        return ACGT.find(r["seq"][o]), min(r["qual"][o], r["mapq"])

    by_name = {}
    for r in reads:
        by_name.setdefault((r["chrom"], r["name"]), []).append(r)
    for (chrom, _), rs in by_name.items():
        rs.sort(key=lambda r: r["pos"])
        seq = ref[chrom]
        pair = len(rs) == 2 and rs[1]["pos"] < rs[0]["end"]
        spans = {}
        for r in rs:
            ws, we = window(r)
            spans[id(r)] = {x for x in r["bases"] if ws <= x < we and seq[x] != "N"}
        both = spans[id(rs[0])] & spans[id(rs[1])] if pair else set()
        for r in rs:
            for x in spans[id(r)] - both:
                b, q = base_at(r, x)
                if b >= 0 and q >= a.min_bq:
                    add((r["sample"], chrom, x), single_row(q, b))
        for x in both:
            (b1, q1), (b2, q2) = base_at(rs[0], x), base_at(rs[1], x)
            if b1 >= 0 and b2 >= 0:
                add((rs[0]["sample"], chrom, x),
                    pair_row(q1 if q1 >= a.min_bq else 0, b1, q2 if q2 >= a.min_bq else 0, b2))
            elif b1 >= 0 and q1 >= a.min_bq:
                add((rs[0]["sample"], chrom, x), single_row(q1, b1))
            elif b2 >= 0 and q2 >= a.min_bq:
                add((rs[0]["sample"], chrom, x), single_row(q2, b2))

    opener = gzip.open if a.vcf.endswith(".gz") else open
    samples, checked, bad = [], 0, 0
    for line in opener(a.vcf, "rt"):
        if line.startswith("##"):
            continue
        c = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            samples = c[9:]
            continue
        chrom, pos, rbase, alts = c[0], int(c[1]) - 1, c[3], [x for x in c[4].split(",") if x != "."]
        keys = c[8].split(":")
        codes = [ACGT.index(rbase)] + [ACGT.index(x) for x in alts]
        want_alts = []
        for s, text in zip(samples, c[9:]):
            w = sums.get((s, chrom, pos))
            if w is None or all(v == 0 for v in w):
                continue
            q = ACGT.index(rbase)
            best = q * (q + 1) // 2 + q
            for g in range(10):
                if w[g] > w[best]:
                    best = g
            for b in GENOTYPES[best]:
                if b != q and ACGT[b] not in want_alts:
                    want_alts.append(ACGT[b])
            vals = dict(zip(keys, text.split(":")))
            if "PL" not in vals or vals["PL"] == ".":
                continue
            pl = [int(x) for x in vals["PL"].split(",")]
            like = []
            for k in range(len(codes)):
                for j in range(k + 1):
                    x, y = sorted((codes[j], codes[k]))
                    like.append(w[y * (y + 1) // 2 + x])
            top = max(like)
            want = [-10 * (v - top) for v in like]
            checked += 1
            if len(want) != len(pl) or any(abs(p - v) > 0.5 + 1e-6 for p, v in zip(pl, want)):
                bad += 1
                print("PL %s:%d %s: ours %s, model %s" % (chrom, pos + 1, s, pl, ["%.2f" % v for v in want]))
        # The model may drop an ALT it does not call, never add one.
        if not set(alts) <= set(want_alts):
            bad += 1
            print("ALT %s:%d: ours %s, model %s" % (chrom, pos + 1, alts, want_alts))
    print("checked %d PL vectors, %d differences" % (checked, bad))
    sys.exit(1 if bad or checked == 0 else 0)


if __name__ == "__main__":
    main()
