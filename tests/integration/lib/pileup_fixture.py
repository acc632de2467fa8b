#!/usr/bin/env python3
"""A small seeded pileup fixture: OUT/ref.fa (contig c1 of 600 bases with an N run at
300-304, contig c2 of 300 bases that no read touches) and OUT/reads.sam, two samples
(read groups g1 -> S1, g2 -> S2) of 70-base pairs over c1: overlapping mates, distant
mates, a short-insert pair whose reads run into adapter, reads of mapping quality 10,
N bases, deletions, and planted SNPs (150: S1 het, S2 hom; 420: S1 hom, S2 het; every
20 bases a SNP of random genotype per sample).

usage: pileup_fixture.py OUT [--seed N]
"""
import argparse
import os
import random

RL = 70


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=3)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    c1 = [rng.choice("ACGT") for _ in range(600)]
    for i in range(300, 305):
        c1[i] = "N"
    c1 = "".join(c1)
    c2 = "".join(rng.choice("ACGT") for _ in range(300))
    with open(os.path.join(a.out, "ref.fa"), "w") as f:
        for name, seq in (("c1", c1), ("c2", c2)):
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")

    sites = [150, 420] + [x for x in range(30, 580, 20) if not 290 <= x <= 310 and x not in (150, 420)]
    alt = {x: "ACGT"[("ACGT".index(c1[x]) + rng.randint(1, 3)) % 4] for x in sites}
    # Per sample and site, the chance that a fragment carries the ALT.
    share = {"S1": {150: 0.5, 420: 1.0}, "S2": {150: 1.0, 420: 0.5}}
    for x in sites[2:]:
        for s in share:
            share[s][x] = rng.choice([0.0, 0.5, 1.0])
    records = []

    def fragment(sample, start, length):
        bases = list(c1[start:start + length])
        for site, b in alt.items():
            if start <= site < start + length and rng.random() < share[sample][site]:
                bases[site - start] = b
        return bases

    def read_text(frag, offset, n):
        out = []
        for b in frag[offset:offset + n]:
            r = rng.random()
            if b == "N" or r < 0.02:
                out.append("N" if r < 0.01 else rng.choice("ACGT"))
            else:
                out.append(b)
        return "".join(out)

    def quals(n):
        return "".join(chr(33 + rng.choice([2, 8, 12, 17, 20, 25, 30, 35, 40])) for _ in range(n))

    serial = 0
    for sample, group in (("S1", "g1"), ("S2", "g2")):
        for _ in range(45):
            serial += 1
            name = "p%03d" % serial
            kind = rng.random()
            insert = rng.choice([110, 130, 250]) if kind > 0.05 else 60
            start = rng.randrange(10, 600 - max(insert, RL) - 12)
            mapq = 10 if rng.random() < 0.1 else 60
            if insert >= RL:
                frag = fragment(sample, start, insert)
                s1, s2 = start, start + insert - RL
                b1 = read_text(frag, 0, RL)
                b2 = read_text(frag, insert - RL, RL)
            else:
                # The insert is shorter than a read: each read runs on into adapter.
                frag = fragment(sample, start - 10, RL + 10)
                s1, s2 = start, start - 10
                b1 = read_text(frag, 10, RL)
                b2 = read_text(frag, 0, RL)
            cig1 = cig2 = "%dM" % RL
            if rng.random() < 0.15 and insert >= RL:
                # A 2-base deletion in the first read: it skips two reference bases.
                frag1 = list(c1[s1:s1 + RL + 2])
                cut = rng.randrange(15, 50)
                b1 = "".join(frag1[:cut] + frag1[cut + 2:])[:RL]
                b1 = b1.replace("N", "A")
                cig1 = "%dM2D%dM" % (cut, RL - cut)
            e1 = s1 + RL + (2 if "D" in cig1 else 0)
            e2 = s2 + RL
            tlen = max(e1, e2) - min(s1, s2) if insert >= RL else insert
            records.append((s1, name, 99, s1, mapq, cig1, s2, tlen, b1, quals(RL), group))
            records.append((s2, name, 147, s2, mapq, cig2, s1, -tlen, b2, quals(RL), group))
    records.sort(key=lambda r: (r[0], r[1], r[2]))
    with open(os.path.join(a.out, "reads.sam"), "w") as f:
        f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@SQ\tSN:c2\tLN:300\n")
        f.write("@RG\tID:g1\tSM:S1\n@RG\tID:g2\tSM:S2\n")
        for _, name, flag, pos, mapq, cig, mpos, tlen, b, q, g in records:
            f.write("\t".join([name, str(flag), "c1", str(pos + 1), str(mapq), cig, "=", str(mpos + 1), str(tlen),
                               b, q, "RG:Z:" + g]) + "\n")


if __name__ == "__main__":
    main()
