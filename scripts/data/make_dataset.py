#!/usr/bin/env python3
"""Writes a seeded synthetic dataset: a small multi-contig genome and simulated
paired-end reads (FASTQ) with substitutions and small indels.

    make_dataset.py OUTDIR [--contigs 3] [--length 400000] [--pairs 100000] [--seed 7]
                           [--lengths 300000,120000,5000]

--lengths gives every contig length at once (then --contigs and --length are unused).

OUTDIR gets ref.fa, reads_1.fq, reads_2.fq. Aligning them (bwa mem) and sorting
(samtools) is left to the caller so that the same files serve every test.
"""
import argparse
import os
import random

COMP = str.maketrans("ACGT", "TGCA")


def mutate(seq, rng, sub=0.004, indel=0.0004):
    out = []
    i = 0
    while i < len(seq):
        r = rng.random()
        if r < sub:
            out.append(rng.choice("ACGT".replace(seq[i], "")))
            i += 1
        elif r < sub + indel:
            if rng.random() < 0.5:
                i += rng.randint(1, 3)  # deletion
            else:
                out.append("".join(rng.choice("ACGT") for _ in range(rng.randint(1, 3))))
        else:
            out.append(seq[i])
            i += 1
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--contigs", type=int, default=3)
    ap.add_argument("--length", type=int, default=400000)
    ap.add_argument("--pairs", type=int, default=100000)
    ap.add_argument("--readlen", type=int, default=100)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--lengths", default="")
    ap.add_argument("--qc", action="store_true",
                    help="QC-style reads: varied qualities, no-calls, duplicate and chimeric pairs, "
                         "adapter reads, a repeat copied between contigs")
    a = ap.parse_args()
    if a.lengths:
        lengths = [int(x) for x in a.lengths.split(",")]
    else:
        lengths = [a.length - c * (a.length // (2 * a.contigs)) for c in range(a.contigs)]
    rng = random.Random(a.seed)
    os.makedirs(a.outdir, exist_ok=True)

    contigs = []
    with open(os.path.join(a.outdir, "ref.fa"), "w") as fa:
        for c, n in enumerate(lengths):
            seq = "".join(rng.choice("ACGT") for _ in range(n))
            name = "chr%d" % (c + 1)
            contigs.append((name, seq))
            fa.write(">%s\n" % name)
            for i in range(0, n, 60):
                fa.write(seq[i:i + 60] + "\n")

    if a.qc and len(contigs) > 1:
        # A 3 kb block of the first contig repeated in the second: reads there align twice.
        name, seq = contigs[1]
        src = contigs[0][1]
        contigs[1] = (name, seq[:1000] + src[5000:8000] + seq[4000:])
        with open(os.path.join(a.outdir, "ref.fa"), "w") as fa:
            for name, seq in contigs:
                fa.write(">%s\n" % name)
                for i in range(0, len(seq), 60):
                    fa.write(seq[i:i + 60] + "\n")

    total = sum(len(s) for _, s in contigs)
    q = "I" * a.readlen
    adapter = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC"

    def quals(n):
        if not a.qc:
            return q[:n]
        top = rng.randint(25, 41)  # each read its own level, lower towards the end
        return "".join(chr(33 + max(2, min(41, top - 8 * i // n + rng.randint(-6, 3)))) for i in range(n))

    def nocalls(s):
        if not a.qc or rng.random() > 0.05:
            return s
        i = rng.randrange(len(s))
        return s[:i] + "N" + s[i + 1:]

    written = []
    with open(os.path.join(a.outdir, "reads_1.fq"), "w") as f1, \
         open(os.path.join(a.outdir, "reads_2.fq"), "w") as f2:
        for p in range(a.pairs):
            r = rng.randrange(total)
            for name, seq in contigs:
                if r < len(seq):
                    break
                r -= len(seq)
            insert = max(a.readlen + 20, int(rng.gauss(350, 40)))
            start = rng.randrange(0, max(1, len(seq) - insert))
            frag = seq[start:start + insert]
            if rng.random() < 0.5:
                frag = frag.translate(COMP)[::-1]
            r1 = mutate(frag[:a.readlen], rng)[:a.readlen]
            r2 = mutate(frag[-a.readlen:].translate(COMP)[::-1], rng)[:a.readlen]
            if rng.random() < 0.01:  # contamination: pairs that map nowhere
                r1 = "".join(rng.choice("ACGT") for _ in range(a.readlen))
                r2 = "".join(rng.choice("ACGT") for _ in range(a.readlen))
            if a.qc:
                u = rng.random()
                if u < 0.005:  # adapter dimer: the read starts in the adapter
                    r1 = (adapter + "".join(rng.choice("ACGT") for _ in range(a.readlen)))[:a.readlen]
                    r2 = "".join(rng.choice("ACGT") for _ in range(a.readlen))
                elif u < 0.015:  # chimeric first read: its second half from elsewhere
                    name2, seq2 = contigs[rng.randrange(len(contigs))]
                    at = rng.randrange(0, len(seq2) - a.readlen)
                    r1 = r1[:a.readlen // 2] + seq2[at:at + a.readlen - a.readlen // 2]
                elif u < 0.045 and written:  # a duplicate of an earlier pair
                    r1, r2 = written[rng.randrange(len(written))]
                r1, r2 = nocalls(r1), nocalls(r2)
                if len(written) < 1000:
                    written.append((r1, r2))
            qn = "pair%07d" % p
            f1.write("@%s\n%s\n+\n%s\n" % (qn, r1, quals(len(r1))))
            f2.write("@%s\n%s\n+\n%s\n" % (qn, r2, quals(len(r2))))


if __name__ == "__main__":
    main()
