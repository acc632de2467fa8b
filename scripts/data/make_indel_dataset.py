#!/usr/bin/env python3
"""Seeded dataset for local realignment: a random genome, a donor genome carrying
germline indels of 1-10 bases (about one per 600 bases, half of them laid into short
tandem repeats, half homozygous), some SNVs, and paired-end reads from the donor at
the requested depth with a low error rate.

    make_indel_dataset.py OUTDIR [--lengths 150000,60000] [--depth 30] [--seed 11]
                         [--snv-share F] [--rate R] [--min-gap N] [--donor-seed N]
                         [--truth-vcf SAMPLE] [--artifacts R]

OUTDIR gets ref.fa, reads_1.fq, reads_2.fq and truth.tsv (contig, 0-based position,
REF, ALT, genotype). Alignment and calling are left to scripts/data/make_realign_data.sh.

Opt-in (without them the files are those of earlier versions, byte for byte):
--snv-share F    the share of planted variants that are SNVs (else 0.2).
--rate R         the chance of a variant at a base (else 1/400) ...
--min-gap N      ... more than N bases past the last one (else 200): a small gap puts
                 variants into the same reads and the same active regions.
--donor-seed N   the donor's variants and reads come from their own seed: the same --seed
                 then gives the same reference for every donor seed (several samples).
--truth-vcf S    also writes truth.vcf, the planted variants as one-sample VCF (sample S).
--artifacts R    the faults of real data a call set's recalibration learns from: about
                 one 1 kb stretch in 20 kb copied elsewhere with 2 % of its bases changed
                 (its reads map with lower MAPQ), and at a chance of R per base away from
                 the planted variants a wrong base in four in five reads of the forward
                 strand (a false call with strand bias).
"""
import argparse
import os
import random

COMP = str.maketrans("ACGT", "TGCA")


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def make_contig(rng, length):
    seq = list(rand_seq(rng, length))
    # Short tandem repeats every ~1.2 kb, so that some indels are ambiguous in place.
    for p in range(300, length - 300, 1200):
        unit = rand_seq(rng, rng.randint(1, 3))
        rep = (unit * 12)[: rng.randint(8, 20)]
        seq[p:p + len(rep)] = list(rep)
    return "".join(seq)


def plant(rng, ref, contig, snv_share=0.2, rate=1 / 400, min_gap=200):
    """Two haplotypes of ref with indels and SNVs; returns them and the truth rows."""
    h = [[], []]
    truth = []
    i = 0
    last = 0
    while i < len(ref):
        if i - last > min_gap and 100 < i < len(ref) - 100 and rng.random() < rate:
            kind = rng.random()
            gt = rng.choice(["0/1", "1/1"])
            carriers = [1] if gt == "0/1" else [0, 1]
            if kind < 1 - snv_share:
                n = rng.randint(1, 10)
                if rng.random() < 0.5:
                    alt_bases = rand_seq(rng, n)
                    truth.append((contig, i, ref[i], ref[i] + alt_bases, gt))
                    for k in range(2):
                        h[k].append(ref[i] + (alt_bases if k in carriers else ""))
                    i += 1
                else:
                    truth.append((contig, i, ref[i:i + n + 1], ref[i], gt))
                    for k in range(2):
                        h[k].append(ref[i] if k in carriers else ref[i:i + n + 1])
                    i += n + 1
            else:
                b = rng.choice("ACGT".replace(ref[i], ""))
                truth.append((contig, i, ref[i], b, gt))
                for k in range(2):
                    h[k].append(b if k in carriers else ref[i])
                i += 1
            last = i
            continue
        h[0].append(ref[i])
        h[1].append(ref[i])
        i += 1
    return ["".join(x) for x in h], truth


def add_paralogs(rng, seq):
    """Copies of 1 kb stretches elsewhere in the contig, 2 % of their bases changed."""
    seq = list(seq)
    n = len(seq)
    for start in range(1000, n - 3000, 20000):
        src = rng.randrange(start, start + 4000) if start + 4000 < n - 1000 else start
        dst = rng.randrange(src + 1500, min(n - 1000, src + 15000)) if src + 2500 < n - 1000 else None
        if dst is None:
            continue
        piece = seq[src:src + 1000]
        for k in range(len(piece)):
            if rng.random() < 0.02:
                piece[k] = rng.choice("ACGT".replace(piece[k], ""))
        seq[dst:dst + 1000] = piece
    return "".join(seq)


def artifact_sites(rng, ref, truth, rate):
    """Per haplotype, {position on it: wrong base} at sites 30 bases clear of variants."""
    planted = sorted(row[1] for row in truth)
    sites = {}
    j = 0
    for p in range(200, len(ref) - 200):
        if rng.random() >= rate:
            continue
        while j < len(planted) and planted[j] < p - 30:
            j += 1
        if j < len(planted) and planted[j] <= p + 30:
            continue
        sites[p] = rng.choice("ACGT".replace(ref[p], ""))
    out = [{}, {}]
    for k in range(2):
        for p, base in sites.items():
            shift = 0
            for contig, pos, r, alt, gt in truth:
                if pos >= p:
                    break
                if k == 1 or gt == "1/1":
                    shift += len(alt) - len(r)
            out[k][p + shift] = base
    return out


def noisy(rng, s, qual):
    out = list(s)
    for k in range(len(out)):
        if rng.random() < 0.002:
            out[k] = rng.choice("ACGT".replace(out[k], "")) if out[k] in "ACGT" else "A"
    return "".join(out), qual


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--lengths", default="150000,60000")
    ap.add_argument("--depth", type=float, default=30)
    ap.add_argument("--readlen", type=int, default=100)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--snv-share", type=float, default=0.2)
    ap.add_argument("--donor-seed", type=int, default=None)
    ap.add_argument("--rate", type=float, default=1 / 400)
    ap.add_argument("--min-gap", type=int, default=200)
    ap.add_argument("--truth-vcf", default=None, metavar="SAMPLE")
    ap.add_argument("--artifacts", type=float, default=None, metavar="R")
    a = ap.parse_args()
    # Its own generator, so that without --artifacts every other draw stays as it was.
    arng = random.Random(a.seed * 1000003 + (a.donor_seed or 0))
    rng = random.Random(a.seed)
    drng = rng if a.donor_seed is None else random.Random(a.donor_seed)
    contigs = []
    rows = []
    os.makedirs(a.outdir, exist_ok=True)
    lengths = [int(x) for x in a.lengths.split(",")]
    rl = a.readlen
    with open(os.path.join(a.outdir, "ref.fa"), "w") as fa, \
            open(os.path.join(a.outdir, "reads_1.fq"), "w") as f1, \
            open(os.path.join(a.outdir, "reads_2.fq"), "w") as f2, \
            open(os.path.join(a.outdir, "truth.tsv"), "w") as tv:
        n = 0
        for ci, length in enumerate(lengths):
            name = "chr%d" % (ci + 1)
            ref = make_contig(rng, length)
            if a.artifacts is not None:
                ref = add_paralogs(random.Random(a.seed * 7919 + ci), ref)
            fa.write(">%s\n" % name)
            for p in range(0, length, 60):
                fa.write(ref[p:p + 60] + "\n")
            contigs.append((name, length))
            haps, truth = plant(drng, ref, name, a.snv_share, a.rate, a.min_gap)
            rows.extend(truth)
            faults = artifact_sites(arng, ref, truth, a.artifacts) if a.artifacts else None
            for row in truth:
                tv.write("%s\t%d\t%s\t%s\t%s\n" % row)
            pairs = int(a.depth * length / (2 * rl))
            for _ in range(pairs):
                which = drng.randrange(2)
                hap = haps[which]
                frag = max(rl + 20, int(drng.gauss(350, 40)))
                if len(hap) <= frag:
                    continue
                s = drng.randrange(len(hap) - frag)
                f = hap[s:s + frag]
                forward = None
                if faults:
                    # The forward-strand read covers hap[s:s + rl], whichever mate it is.
                    forward = list(hap[s:s + rl])
                    for p in range(s, s + rl):
                        if p in faults[which] and arng.random() < 0.8:
                            forward[p - s] = faults[which][p]
                    forward = "".join(forward)
                flipped = drng.random() < 0.5
                if flipped:
                    f = f.translate(COMP)[::-1]
                q = "".join(chr(33 + drng.choice((25, 30, 35, 37))) for _ in range(rl))
                first, second = f[:rl], f[-rl:].translate(COMP)[::-1]
                if forward is not None:
                    if flipped:
                        second = forward
                    else:
                        first = forward
                r1, q1 = noisy(drng, first, q)
                r2, q2 = noisy(drng, second, q[::-1])
                n += 1
                f1.write("@pair%07d/1\n%s\n+\n%s\n" % (n, r1, q1))
                f2.write("@pair%07d/2\n%s\n+\n%s\n" % (n, r2, q2))
    if a.truth_vcf:
        with open(os.path.join(a.outdir, "truth.vcf"), "w") as v:
            v.write("##fileformat=VCFv4.2\n")
            v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            for name, length in contigs:
                v.write("##contig=<ID=%s,length=%d>\n" % (name, length))
            v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n" % a.truth_vcf)
            for contig, pos, ref_allele, alt, gt in rows:
                v.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (contig, pos + 1, ref_allele, alt, gt))


if __name__ == "__main__":
    main()
