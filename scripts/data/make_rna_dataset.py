#!/usr/bin/env python3
"""Writes a seeded RNA test set into the current directory: ref.fa (contigs of random
bases) and reads.fq (100-base reads drawn from transcripts that join 3 to 6 exons of
60 to 220 bases, separated by 300 to 1500-base introns, half of them reverse
complemented, some with base errors, plus one read per gene from an intron).

    make_rna_dataset.py [--seed 21] [--scale 1]

--scale multiplies the contig lengths (and so the number of genes and reads).
"""
import argparse
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=21)
    ap.add_argument("--scale", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    contigs = {"chr1": 40000 * a.scale, "chr2": 25000 * a.scale}
    seqs = {c: "".join(rng.choice("ACGT") for _ in range(n)) for c, n in contigs.items()}
    with open("ref.fa", "w") as f:
        for c, s in seqs.items():
            f.write(">%s\n" % c + "\n".join(s[i:i + 60] for i in range(0, len(s), 60)) + "\n")
    reads = []
    for c, s in seqs.items():
        pos = 1000
        while pos < len(s) - 8000:
            exons = []
            for _ in range(rng.randint(3, 6)):
                length = rng.randint(60, 220)
                exons.append((pos, pos + length))
                pos += length + rng.randint(300, 1500)
            tx = "".join(s[x:y] for x, y in exons)
            for _ in range(len(tx) // 3):
                st = rng.randrange(0, len(tx) - 100)
                r = list(tx[st:st + 100])
                for _ in range(rng.choice((0, 0, 1, 2))):
                    i = rng.randrange(100)
                    r[i] = rng.choice("ACGT".replace(r[i], ""))
                if rng.random() < 0.5:
                    r = list("".join(r)[::-1].translate(str.maketrans("ACGT", "TGCA")))
                reads.append("".join(r))
            intron = exons[0][1] + 10
            reads.append(s[intron:intron + 100])
            pos += 2000
    with open("reads.fq", "w") as f:
        for i, r in enumerate(reads):
            f.write("@r%05d\n%s\n+\n%s\n" % (i, r, "".join(rng.choice("5?I") for _ in r)))


if __name__ == "__main__":
    main()
