#!/usr/bin/env python3
"""Seeded truth/call VCF pairs for training the learned somatic filter.

usage: make_virizod_training.py OUTDIR SEED CALLS_PER_CONTIG [PAIRS]

Writes OUTDIR/ref.fa (contigs c1, c2 of A's) and per pair k: calls<k>.vcf (a
tumor/normal call set from tests/integration/lib/somatic_forest.py) and truth<k>.vcf:
a share of the calls copied (more of them the higher the TLOD, so a forest has
something to learn), plus extras that label nothing: truth records at positions
without a call, and truth records at the position of a call left out of the truth
with another ALT. The last truth record of c1 reappears as a c2 call outside the
truth, so a label carried from one contig to the next would show.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration", "lib"))
import somatic_forest as sf  # noqa: E402

# c1 is the shorter contig, so every c1 position also exists on c2.
CONTIGS = (("c1", 150000), ("c2", 200000))


def main():
    out, seed, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, length in CONTIGS:
            f.write(">%s\n" % name)
            for i in range(0, length, 60):
                f.write("A" * min(60, length - i) + "\n")
    for k in range(pairs):
        rnd = random.Random(seed * 1000 + k)
        calls = os.path.join(out, "calls%d.vcf" % k)
        sf.tn_vcf(calls, seed + k, n, contigs=CONTIGS)
        lines = open(calls).read().splitlines()
        header = [l for l in lines if l.startswith("#")]
        body = [l.split("\t") for l in lines if not l.startswith("#")]
        body.sort(key=lambda c: (c[0], int(c[1])))
        truth = []
        used = set()
        for c in body:
            key = (c[0], int(c[1]))
            try:
                tlod = float(c[7].split("TLOD=")[1].split(";")[0])
            except ValueError:
                tlod = 0.0
            if rnd.random() < (0.85 if tlod > 25 else 0.15):
                truth.append(c[:8])
                used.add(key)
            elif rnd.random() < 0.1 and len(c[4]) == 1:
                t = c[:8]
                t[4] = "ACGT"[("ACGT".index(c[4]) + 1) % 4] if c[4] in "ACGT" else "A"
                if t[4] != c[3]:
                    truth.append(t)
                    used.add(key)
        for name, length in CONTIGS:
            for _ in range(n // 10):
                pos = rnd.randint(1, length - 50)
                if (name, pos) not in used:
                    truth.append([name, str(pos), ".", "A", "C", "50", "PASS", "TLOD=1"])
        truth.sort(key=lambda c: (c[0], int(c[1])))
        # The last truth record of c1 once more as a c2 call, not in the truth: a label
        # carried from one contig to the next would show there.
        last = [t for t in truth if t[0] == "c1"][-1]
        if (("c2", int(last[1])) not in used):
            twin = list(next(c for c in body if c[0] == "c2"))
            twin[1], twin[3], twin[4] = last[1], last[3], last[4]
            body.append(twin)
            body.sort(key=lambda c: (c[0], int(c[1])))
        th = [h for h in header if not h.startswith("##FORMAT") and not h.startswith("#CHROM")]
        th.append("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO"]))
        with open(os.path.join(out, "truth%d.vcf" % k), "w") as f:
            f.write("\n".join(th + ["\t".join(c) for c in truth]) + "\n")
        with open(calls, "w") as f:
            f.write("\n".join(header + ["\t".join(c) for c in body]) + "\n")


if __name__ == "__main__":
    main()
