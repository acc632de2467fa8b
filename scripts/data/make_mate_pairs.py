#!/usr/bin/env python3
"""Writes a seeded SAM of read names with two or three records each whose mate fields
are often not what the records' positions give, for CRAM mate round trips:

    make_mate_pairs.py REF.fa OUT.sam [--names 2000] [--seed 1]

Records of a name lie near one start (often exactly at it), mostly on one contig,
sometimes unmapped, secondary or on another contig. Flags mix first, second, both and
neither segment bits and either strand; mate bits are sometimes wrong. TLEN is mostly
the template's signed span, else negated, 0 or random; PNEXT sometimes points past
the mate. Every record has RG:Z:g. The output is not sorted (sort it with samtools).
"""
import argparse
import random

from make_odd_sam import read_fasta


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("out")
    ap.add_argument("--names", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    seqs = read_fasta(a.ref)
    names = [n for n in seqs if len(seqs[n]) > 1000]
    with open(a.out, "w") as out:
        out.write("@HD\tVN:1.6\tSO:unsorted\n")
        for n, s in seqs.items():
            out.write("@SQ\tSN:%s\tLN:%d\n" % (n, len(s)))
        out.write("@RG\tID:g\tSM:s\n")
        for i in range(a.names):
            k = rng.choice([2, 2, 2, 2, 3])
            contig = rng.choice(names)
            base = rng.randint(1, len(seqs[contig]) - 400)
            segs = []
            for _ in range(k):
                rc = contig if rng.random() < 0.95 else rng.choice(names)
                pos = base + rng.choice([0, 0, 0, rng.randint(0, 200)])
                if rc != contig:
                    pos = rng.randint(1, len(seqs[rc]) - 400)
                length = rng.choice([50, 50, 30, 100, 0 if rng.random() < 0.1 else 50])
                segs.append((rc, pos, length))
            for j, (rc, pos, length) in enumerate(segs):
                mc, mpos, mlen = segs[(j + 1) % k]
                flag = 1 | rng.choice([0x40, 0x80, 0x40, 0x80, 0, 0xC0])
                if rng.random() < 0.5:
                    flag |= 0x10
                if length == 0:
                    flag |= 0x4
                if mlen == 0 or rng.random() < 0.03:
                    flag |= 0x8
                if rng.random() < 0.5:
                    flag |= 0x20
                if rng.random() < 0.03:
                    flag |= 0x100
                left = min(pos, mpos)
                right = max(pos + max(length, 1) - 1, mpos + max(mlen, 1) - 1)
                span = right - left + 1
                sign = 1 if pos < mpos else -1 if pos > mpos else (1 if flag & 0x40 else -1)
                tlen = rng.choice([sign * span] * 3 + [-sign * span, 0, rng.randint(-500, 500)])
                pnext = mpos if rng.random() < 0.95 else mpos + rng.randint(1, 9)
                n = length or 50
                bases = seqs[rc][pos - 1:pos - 1 + n]
                out.write("\t".join(map(str, [
                    "m%d" % i, flag, rc, pos, 60 if length else 0, "%dM" % length if length else "*",
                    "=" if mc == rc else mc, pnext, tlen, bases, "I" * n, "RG:Z:g"])) + "\n")


if __name__ == "__main__":
    main()
