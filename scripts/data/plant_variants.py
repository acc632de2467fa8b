#!/usr/bin/env python3
"""Seeded reference windows with planted variants, for the haplotype and assembly tests.

Each window is one contig (w0, w1, ...) of random sequence with a few short tandem
repeats laid in; one haplotype per window carries 1 to 4 planted variants, kept apart
from each other and from the window ends: SNVs, MNVs (2-3 bases, no base of which matches the reference nearby), insertions and
deletions of 1-30 bases, and STR indels (whole repeat units added or removed).

Writes OUT/ref.fa, OUT/haplotypes.tsv (contig, 0-based start of the haplotype's
window, haplotype bases) and OUT/truth.vcf (the planted variants, VCF 4.2, anchored
indels, not yet normalised). The same seed always gives the same files.

usage: plant_variants.py OUT [--seed N] [--windows N] [--min-len N] [--max-len N]
"""
import argparse
import os
import random

KINDS = ["snv", "mnv", "ins", "del", "str"]


def random_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def make_window(rng, length):
    seq = list(random_seq(rng, length))
    strs = []
    # Lay in two or three tandem repeats (unit 1-4, 6-12 copies) away from the ends.
    for _ in range(rng.randint(2, 3)):
        unit = random_seq(rng, rng.randint(1, 4))
        if len(set(unit)) == 1 and len(unit) > 1:
            unit = unit[0]
        copies = rng.randint(6, 12)
        rep = unit * copies
        at = rng.randint(40, length - 40 - len(rep))
        if any(abs(at - s) < 80 for s, _, _ in strs):
            continue
        seq[at:at + len(rep)] = list(rep)
        strs.append((at, unit, copies))
    return "".join(seq), strs


def plant(rng, ref, strs, count):
    """Variants as (pos0, ref_allele, alt_allele) in VCF style (indels anchored on the
    base before), non-overlapping, at least 45 bases apart."""
    taken = []
    out = []

    def free(a, b):
        return a >= 30 and b <= len(ref) - 30 and all(b + 45 <= x or a >= y + 45 for x, y in taken)

    tries = 0
    while len(out) < count and tries < 500:
        tries += 1
        kind = rng.choice(KINDS)
        if kind == "str":
            if not strs:
                continue
            at, unit, copies = rng.choice(strs)
            a, b = at - 1, at + len(unit) * copies
            if not free(a, b):
                continue
            k = rng.randint(1, min(3, copies - 1))
            if rng.random() < 0.5:
                v = (a, ref[a:at + len(unit) * k], ref[a])
            else:
                v = (a, ref[a], ref[a] + unit * k)
        elif kind == "snv":
            p = rng.randint(30, len(ref) - 31)
            if not free(p, p + 1):
                continue
            v = (p, ref[p], rng.choice([c for c in "ACGT" if c != ref[p]]))
        elif kind == "mnv":
            n = rng.randint(2, 3)
            p = rng.randint(30, len(ref) - 31 - n)
            if not free(p, p + n):
                continue
            # No alt base equals a reference base up to two places away: a shifted
            # match would make an insertion plus a deletion score above the MNV.
            alt = []
            for i in range(n):
                near = {ref[p + i + s] for s in range(-2, 3)}
                choice = [c for c in "ACGT" if c not in near]
                if not choice:
                    break
                alt.append(rng.choice(choice))
            if len(alt) < n:
                continue
            v = (p, ref[p:p + n], "".join(alt))
        elif kind == "ins":
            n = rng.randint(1, 30)
            p = rng.randint(30, len(ref) - 31)
            if not free(p, p + 1):
                continue
            v = (p, ref[p], ref[p] + random_seq(rng, n))
        else:
            n = rng.randint(1, 30)
            p = rng.randint(30, len(ref) - 31 - n)
            if not free(p, p + n + 1):
                continue
            v = (p, ref[p:p + n + 1], ref[p])
        taken.append((v[0], v[0] + len(v[1])))
        out.append(v)
    return sorted(out)


def apply(ref, variants):
    hap, last = [], 0
    for p, r, a in variants:
        hap.append(ref[last:p])
        hap.append(a)
        last = p + len(r)
    hap.append(ref[last:])
    return "".join(hap)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--windows", type=int, default=60)
    ap.add_argument("--min-len", type=int, default=300)
    ap.add_argument("--max-len", type=int, default=600)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    fa = open(os.path.join(args.out, "ref.fa"), "w")
    tsv = open(os.path.join(args.out, "haplotypes.tsv"), "w")
    vcf = open(os.path.join(args.out, "truth.vcf"), "w")
    vcf.write("##fileformat=VCFv4.2\n")
    windows = []
    for w in range(args.windows):
        ref, strs = make_window(rng, rng.randint(args.min_len, args.max_len))
        windows.append(("w%d" % w, ref, strs))
    for name, ref, _ in windows:
        vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(ref)))
    vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for name, ref, strs in windows:
        fa.write(">%s\n" % name)
        for i in range(0, len(ref), 60):
            fa.write(ref[i:i + 60] + "\n")
        variants = plant(rng, ref, strs, rng.randint(1, 4))
        tsv.write("%s\t0\t%s\n" % (name, apply(ref, variants)))
        for p, r, a in variants:
            vcf.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (name, p + 1, r, a))


if __name__ == "__main__":
    main()
