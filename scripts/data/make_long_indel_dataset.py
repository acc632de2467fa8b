#!/usr/bin/env python3
"""Seeded hard set for indel calling: a random reference with short tandem repeats
and segmental duplications, and a diploid donor carrying SNVs and insertions and
deletions of 1-50 bases, about half of the indels laid into tandem repeats (whole
units added or removed) and half outside them (random inserted bases, deletions of
plain sequence). Indel lengths are drawn evenly over the classes 1, 2-5, 6-10, 11-20
and 21-50, so that the long classes are as well filled as the short ones.

    make_long_indel_dataset.py OUTDIR [--lengths 1000000,600000,400000] [--seed 48]
                               [--rate 0.0016] [--min-gap 120] [--sample s1]
                               [--length-classes 30-50,51-100,101-200]

--length-classes replaces the indel length classes (the long-event set: 30-200 bases;
give a --min-gap above the longest event).

OUTDIR gets ref.fa, hap1.fa and hap2.fa (the donor's two haplotypes, one contig each
per reference contig, under the same names) and truth.vcf (the planted variants,
anchored indels, genotype per variant; REPEAT in INFO for the ones laid into a tandem
repeat). Reads are left to scripts/data/make_long_indel_data.sh (art_illumina, bwa mem).
The same options always give the same files.
"""
import argparse
import os
import random

LENGTH_CLASSES = [(1, 1), (2, 5), (6, 10), (11, 20), (21, 50)]


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def mutate(rng, s, rate):
    out = list(s)
    for i in range(len(out)):
        if rng.random() < rate:
            out[i] = rng.choice("ACGT".replace(out[i], ""))
    return "".join(out)


def make_contig(rng, length):
    """Random sequence with a tandem repeat every ~700 bases (unit 1-6, 12-60 bases)
    and a few segmental duplications (3-8 kb copied elsewhere at 1-3 % divergence).
    Returns the sequence and the repeats as (start, end, unit)."""
    seq = list(rand_seq(rng, length))
    repeats = []
    p = 400
    while p < length - 400:
        unit = rand_seq(rng, rng.randint(1, 6))
        if len(unit) > 1 and len(set(unit)) == 1:
            unit = unit[0]
        n = max(12, rng.randint(12, 60) // len(unit) * len(unit))
        rep = (unit * (n // len(unit) + 1))[:n]
        seq[p:p + n] = list(rep)
        repeats.append((p, p + n, unit))
        p += n + rng.randint(500, 900)
    for _ in range(max(1, length // 250000)):
        n = rng.randint(3000, 8000)
        a = rng.randrange(1000, length - n - 1000)
        b = rng.randrange(1000, length - n - 1000)
        if abs(a - b) < n + 2000:
            continue
        seq[b:b + n] = list(mutate(rng, "".join(seq[a:a + n]), rng.uniform(0.01, 0.03)))
        repeats = [r for r in repeats if r[1] <= b or r[0] >= b + n]
    return "".join(seq), repeats


def indel_length(rng):
    lo, hi = rng.choice(LENGTH_CLASSES)
    return rng.randint(lo, hi)


def plant(rng, ref, repeats, rate, min_gap):
    """Variants (pos0, REF, ALT, genotype, in_repeat), apart by more than min_gap."""
    out = []
    last = -10 ** 9
    by_start = {r[0]: r for r in repeats}
    starts = sorted(by_start)
    ri = 0
    i = 200
    while i < len(ref) - 200:
        while ri < len(starts) and starts[ri] < i:
            ri += 1
        gt = "0/1" if rng.random() < 0.6 else "1/1"
        # A repeat that starts here is a site of its own: one unit-multiple indel.
        if ri < len(starts) and starts[ri] == i and i - last > min_gap and rng.random() < 0.5:
            s, e, unit = by_start[i]
            want = indel_length(rng)
            k = max(1, round(want / len(unit)))
            n = k * len(unit)
            if rng.random() < 0.5:
                out.append((s - 1, ref[s - 1], ref[s - 1] + unit * k, gt, True))
                last = e
            elif n < e - s:
                out.append((s - 1, ref[s - 1:s + n], ref[s - 1], gt, True))
                last = e
            i = e
            continue
        if i - last > min_gap and rng.random() < rate and not any(s - 60 < i < e + 60 for s, e, _ in repeats[max(0, ri - 1):ri + 1]):
            kind = rng.random()
            if kind < 0.5:
                b = rng.choice("ACGT".replace(ref[i], ""))
                out.append((i, ref[i], b, gt, False))
                last = i
                i += 1
                continue
            n = indel_length(rng)
            if kind < 0.75:
                out.append((i, ref[i], ref[i] + rand_seq(rng, n), gt, False))
                last = i
                i += 1
            else:
                out.append((i, ref[i:i + n + 1], ref[i], gt, False))
                last = i + n
                i += n + 1
            continue
        i += 1
    return out


def apply(ref, variants, hap):
    """The haplotype hap (0 or 1) of ref with the variants it carries."""
    parts = []
    at = 0
    for pos, r, a, gt, _ in variants:
        if gt == "0/1" and hap == 0:
            continue
        parts.append(ref[at:pos])
        parts.append(a)
        at = pos + len(r)
    parts.append(ref[at:])
    return "".join(parts)


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">%s\n" % name)
            for p in range(0, len(seq), 60):
                f.write(seq[p:p + 60] + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--lengths", default="1000000,600000,400000")
    ap.add_argument("--seed", type=int, default=48)
    ap.add_argument("--rate", type=float, default=0.0016)
    ap.add_argument("--min-gap", type=int, default=120)
    ap.add_argument("--sample", default="s1")
    ap.add_argument("--length-classes", default=None, metavar="LO-HI,...")
    a = ap.parse_args()
    if a.length_classes:
        LENGTH_CLASSES[:] = [tuple(int(x) for x in c.split("-")) for c in a.length_classes.split(",")]
    rng = random.Random(a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    contigs, haps, rows = [], [[], []], []
    for ci, length in enumerate(int(x) for x in a.lengths.split(",")):
        name = "chr%d" % (ci + 1)
        ref, repeats = make_contig(rng, length)
        variants = plant(rng, ref, repeats, a.rate, a.min_gap)
        contigs.append((name, ref))
        for h in range(2):
            haps[h].append((name, apply(ref, variants, h)))
        rows.extend((name,) + v for v in variants)
    write_fasta(os.path.join(a.outdir, "ref.fa"), contigs)
    for h in range(2):
        write_fasta(os.path.join(a.outdir, "hap%d.fa" % (h + 1)), haps[h])
    with open(os.path.join(a.outdir, "truth.vcf"), "w") as v:
        v.write("##fileformat=VCFv4.2\n")
        v.write('##INFO=<ID=REPEAT,Number=0,Type=Flag,Description="Laid into a tandem repeat">\n')
        v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        for name, seq in contigs:
            v.write("##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
        v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n" % a.sample)
        for name, pos, r, alt, gt, rep in rows:
            v.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t%s\tGT\t%s\n" % (name, pos + 1, r, alt, "REPEAT" if rep else ".", gt))


if __name__ == "__main__":
    main()
