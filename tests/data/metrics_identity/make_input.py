#!/usr/bin/env python3
"""make_input.py OUTDIR: the seeded input of the metrics identity test.

Two contigs (chr1 60000, chr2 30000 bases), about 30x of 100-base pairs in two read
groups of two samples: mismatches, no-calls, low and missing-looking qualities, some
deletions and insertions, overlapping mates (short fragments), duplicates, low mapping
qualities, unpaired reads. Only random.Random.random() is used, whose sequence every
Python 3 gives for a seed. Writes OUTDIR/ref.fa (.fai) and OUTDIR/in.bam (.bai).
"""
import os
import subprocess
import sys

import random

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(49)


def below(n):
    return int(rng.random() * n)


contigs = [("chr1", 60000), ("chr2", 30000)]
seqs = {}
with open(os.path.join(out, "ref.fa"), "w") as fa:
    for name, length in contigs:
        s = "".join("ACGT"[below(4)] for _ in range(length))
        # A run of N, so that positions without a real base are skipped.
        s = s[:length // 2] + "N" * 300 + s[length // 2 + 300:]
        seqs[name] = s
        fa.write(">%s\n" % name)
        for i in range(0, length, 60):
            fa.write(s[i:i + 60] + "\n")
subprocess.check_call(["samtools", "faidx", os.path.join(out, "ref.fa")])

comp = {"A": "T", "C": "G", "G": "C", "T": "A", "N": "N"}
records = []
readlen = 100
pair = 0
for name, length in contigs:
    for _ in range(length * 30 // (2 * readlen)):
        pair += 1
        frag = 80 + below(320)  # some fragments shorter than a read: mates overlap
        start = below(length - frag - 10)
        rg = "rgA" if below(2) else "rgB"
        mapq = 60 if rng.random() > 0.05 else below(20)
        dup = rng.random() < 0.04
        ends = [(start, False), (start + max(frag - readlen, 0), True)]
        mates = []
        for pos, rev in ends:
            cigar = "%dM" % readlen
            ref = seqs[name][pos:pos + readlen]
            bases = list(ref)
            r = rng.random()
            if r < 0.04:  # a deletion of 2 inside the read
                cut = 30 + below(40)
                cigar = "%dM2D%dM" % (cut, readlen - cut)
                ref = seqs[name][pos:pos + readlen + 2]
                bases = list(ref[:cut] + ref[cut + 2:])
            elif r < 0.07:  # an insertion of 1
                cut = 30 + below(40)
                cigar = "%dM1I%dM" % (cut, readlen - cut - 1)
                bases = list(ref[:cut] + "ACGT"[below(4)] + ref[cut:readlen - 1])
            quals = []
            for k in range(readlen):
                q = 2 + below(39) if rng.random() < 0.15 else 30 + below(11)
                if rng.random() < 0.01:
                    bases[k] = "ACGT"[below(4)]  # sequencing error
                if rng.random() < 0.003:
                    bases[k] = "N"
                quals.append(chr(33 + q))
            mates.append([pos, rev, cigar, "".join(bases), "".join(quals)])
        unpaired = rng.random() < 0.02
        for i, (pos, rev, cigar, bases, quals) in enumerate(mates):
            if unpaired and i == 1:
                continue
            mpos, mrev = mates[1 - i][0], mates[1 - i][1]
            flag = (0x10 if rev else 0) | (0x400 if dup else 0)
            if unpaired:
                rnext, pnext, tlen = "*", 0, 0
            else:
                flag |= 0x1 | 0x2 | (0x40 if i == 0 else 0x80) | (0x20 if mrev else 0)
                rnext, pnext = "=", mpos + 1
                tlen = frag if i == 0 else -frag
            records.append((name, pos, "\t".join(map(str, [
                "p%06d" % pair, flag, name, pos + 1, mapq, cigar, rnext, pnext, tlen, bases, quals,
                "RG:Z:" + rg]))))
order = {n: k for k, (n, _) in enumerate(contigs)}
records.sort(key=lambda r: (order[r[0]], r[1]))
with open(os.path.join(out, "in.sam"), "w") as sam:
    sam.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, length in contigs:
        sam.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    sam.write("@RG\tID:rgA\tSM:S1\tLB:L1\tPL:ILLUMINA\n@RG\tID:rgB\tSM:S2\tLB:L2\tPL:ILLUMINA\n")
    for r in records:
        sam.write(r[2] + "\n")
subprocess.check_call(["samtools", "view", "-b", "-o", os.path.join(out, "in.bam"), os.path.join(out, "in.sam")])
subprocess.check_call(["samtools", "index", os.path.join(out, "in.bam")])
os.remove(os.path.join(out, "in.sam"))
