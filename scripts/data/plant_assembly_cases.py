#!/usr/bin/env python3
"""Seeded contigs with one planted case each, for the local-assembly acceptance test.

Each case is a contig (named after it) of random sequence with a tandem repeat laid in
away from the centre; the alternative haplotype carries the case's variants near the
centre. Cases: snv, mnv (3 bases, none equal to a reference base nearby), ins/del of
1, 5 and 20 bases, str (one repeat unit added), snv40 (two SNVs 40 bases apart), each
het (reads from both haplotypes) or hom (reads from the alternative only).

Two more contigs are hard cases that must only finish: trep (a 120-base CA repeat
whose alternative has 12 more units) and dense (an SNV every 6 bases over 240 bases,
het); they are listed in OUT/hard.tsv (contig, 1-based region start, end).

Writes OUT/ref.fa, OUT/cases.tsv (contig, zygosity, 1-based region start, end,
alternative window bases), OUT/truth.vcf (VCF 4.2, anchored indels, not normalised),
and OUT/reads_<contig>.fa: the haplotypes to simulate reads from (the reference and the
alternative for het, the alternative twice for hom, so both get the same fold cover).

usage: plant_assembly_cases.py OUT [--seed N] [--length N]
"""
import argparse
import os
import random

CASES = [
    ("snv_het", "het"), ("snv_hom", "hom"), ("mnv_het", "het"), ("ins1_het", "het"),
    ("ins5_hom", "hom"), ("ins20_het", "het"), ("del1_hom", "hom"), ("del5_het", "het"),
    ("del20_het", "het"), ("str_het", "het"), ("snv40_het", "het"),
]
REGION = 300


def random_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def far_bases(ref, p):
    """Bases equal to no reference base up to two places away: a shifted match would
    let an insertion plus a deletion score above the MNV."""
    near = {ref[p + s] for s in range(-2, 3)}
    return [c for c in "ACGT" if c not in near]


def plant(rng, kind, ref, centre):
    if kind == "snv":
        return [(centre, ref[centre], rng.choice([c for c in "ACGT" if c != ref[centre]]))]
    if kind == "snv40":
        a, b = centre - 20, centre + 20
        return [(a, ref[a], rng.choice([c for c in "ACGT" if c != ref[a]])),
                (b, ref[b], rng.choice([c for c in "ACGT" if c != ref[b]]))]
    if kind == "mnv":
        p = centre
        while not all(far_bases(ref, p + i) for i in range(3)):
            p += 1
        return [(p, ref[p:p + 3], "".join(rng.choice(far_bases(ref, p + i)) for i in range(3)))]
    if kind.startswith("ins"):
        n = int(kind[3:])
        return [(centre, ref[centre], ref[centre] + random_seq(rng, n))]
    if kind.startswith("del"):
        n = int(kind[3:])
        return [(centre, ref[centre:centre + n + 1], ref[centre])]
    raise ValueError(kind)


def apply(ref, variants):
    out, last = [], 0
    for p, r, a in variants:
        out.append(ref[last:p])
        out.append(a)
        last = p + len(r)
    out.append(ref[last:])
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=25)
    ap.add_argument("--length", type=int, default=1000)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    L = args.length
    centre = L // 2
    r0 = centre - REGION // 2  # 0-based region start
    contigs = []
    for name, zyg in CASES:
        ref = list(random_seq(rng, L))
        kind = name.split("_")[0]
        if kind == "str":
            unit = "CA"
            at = centre + 1
            ref[at:at + 16] = list(unit * 8)
            ref = "".join(ref)
            variants = [(centre, ref[centre], ref[centre] + unit)]
        else:
            # A repeat away from the variants, so every region has one.
            at = r0 + 30
            ref[at:at + 12] = list("T" * 12)
            ref = "".join(ref)
            variants = plant(rng, kind, ref, centre)
        alt = apply(ref, variants)
        shift = len(alt) - len(ref)
        window = alt[r0:r0 + REGION + shift]
        contigs.append((name, zyg, ref, alt, variants, window))
    hard = []
    trep = list(random_seq(rng, L))
    trep[r0 + 90:r0 + 210] = list("CA" * 60)
    trep = "".join(trep)
    talt = trep[:r0 + 90] + "CA" * 12 + trep[r0 + 90:]
    contigs.append(("trep", "het", trep, talt, [], None))
    hard.append("trep")
    dense = random_seq(rng, L)
    dalt = list(dense)
    for p in range(r0 + 30, r0 + 270, 6):
        dalt[p] = rng.choice([c for c in "ACGT" if c != dense[p]])
    contigs.append(("dense", "het", dense, "".join(dalt), [], None))
    hard.append("dense")
    with open(os.path.join(args.out, "hard.tsv"), "w") as tsv:
        for name in hard:
            tsv.write("%s\t%d\t%d\n" % (name, r0 + 1, r0 + REGION))
    with open(os.path.join(args.out, "ref.fa"), "w") as fa:
        for name, _, ref, _, _, _ in contigs:
            fa.write(">%s\n" % name)
            for i in range(0, len(ref), 60):
                fa.write(ref[i:i + 60] + "\n")
    with open(os.path.join(args.out, "cases.tsv"), "w") as tsv:
        for name, zyg, _, _, _, window in contigs:
            if window is None:
                continue
            tsv.write("%s\t%s\t%d\t%d\t%s\n" % (name, zyg, r0 + 1, r0 + REGION, window))
    with open(os.path.join(args.out, "truth.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, _, ref, _, _, _ in contigs:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, len(ref)))
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, _, _, _, variants, _ in contigs:
            for p, r, a in variants:
                vcf.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % (name, p + 1, r, a))
    for name, zyg, ref, alt, _, _ in contigs:
        with open(os.path.join(args.out, "reads_%s.fa" % name), "w") as fa:
            first = ref if zyg == "het" else alt
            fa.write(">%s_a\n%s\n>%s_b\n%s\n" % (name, first, name, alt))


if __name__ == "__main__":
    main()
