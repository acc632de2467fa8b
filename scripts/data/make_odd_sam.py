#!/usr/bin/env python3
"""Writes a seeded SAM of awkward alignment records over an existing reference, for
format round trips (CRAM, BAM):

    make_odd_sam.py REF.fa OUT.sam [--records 3000] [--seed 5] [--md-nm]

Records: soft and hard clips, insertions, deletions, reference skips, padding,
mismatches and IUPAC bases; SEQ and/or QUAL '*'; every aux type (A, c, C, s, S, i, I,
f, Z, H and B arrays of each subtype); pairs next to each other, far apart and on
different contigs, with mates unmapped; secondary and supplementary records; unmapped
records placed beside their mate and unplaced ones at the end. With --md-nm, MD and NM
as users store them: right, wrong, only one of them, on records without bases, and NM
of types other than i (C, Z, f). The output is not sorted (sort it with samtools).
"""
import argparse
import random
import re


def read_fasta(path):
    seqs, name, parts = {}, None, []
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            if name:
                seqs[name] = "".join(parts)
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.upper())
    if name:
        seqs[name] = "".join(parts)
    return seqs


def aux_tags(rng, i):
    tags = []
    k = i % 6
    if k == 0:
        tags += ["XA:A:%s" % rng.choice("ACGT!~"), "Xc:i:%d" % rng.randint(-128, 127), "XC:i:%d" % rng.randint(0, 255)]
    elif k == 1:
        tags += ["Xs:i:%d" % rng.randint(-32768, -129), "XS:i:%d" % rng.randint(256, 65535),
                 "Xi:i:%d" % rng.randint(-2**31, -32769), "XI:i:%d" % rng.randint(65536, 2**32 - 1)]
    elif k == 2:
        tags += ["Xf:f:%g" % rng.uniform(-1e3, 1e3), "XZ:Z:%s" % "".join(rng.choice("ab c;=") for _ in range(rng.randint(0, 12))),
                 "XH:H:%s" % "".join(rng.choice("0123456789ABCDEF") for _ in range(2 * rng.randint(1, 6)))]
    elif k == 3:
        for sub, lo, hi in (("c", -128, 127), ("C", 0, 255), ("s", -32768, 32767), ("S", 0, 65535),
                            ("i", -2**31, 2**31 - 1), ("I", 0, 2**32 - 1)):
            n = rng.randint(1, 5)
            tags.append("B%s:B:%s,%s" % (sub, sub, ",".join(str(rng.randint(lo, hi)) for _ in range(n))))
    elif k == 4:
        tags.append("Bf:B:f,%s" % ",".join("%g" % rng.uniform(-10, 10) for _ in range(rng.randint(1, 4))))
        tags.append("RG:Z:%s" % rng.choice(["grpA", "grpB"]))
    return tags


def alignment(rng, ref, pos, length):
    """CIGAR, read bases and the reference span of a read starting at 0-based pos."""
    ops, seq, r = [], [], pos
    if rng.random() < 0.15:
        ops.append((rng.randint(1, 20), "H"))
    if rng.random() < 0.3:
        n = rng.randint(1, 15)
        ops.append((n, "S"))
        seq += [rng.choice("ACGT") for _ in range(n)]
    left = length - len(seq)
    while left > 0:
        m = min(left, rng.randint(5, 40))
        for j in range(m):
            b = ref[r + j] if r + j < len(ref) else "A"
            x = rng.random()
            if x < 0.03:
                b = rng.choice("ACGT".replace(b, "") or "A")
            elif x < 0.04:
                b = rng.choice("NRYKMSWBDHV")
            seq.append(b)
        ops.append((m, "M"))
        r += m
        left -= m
        if left <= 0:
            break
        x = rng.random()
        if x < 0.2:
            n = min(left, rng.randint(1, 4))
            ops.append((n, "I"))
            seq += [rng.choice("ACGT") for _ in range(n)]
            left -= n
        elif x < 0.4:
            n = rng.randint(1, 5)
            ops.append((n, "D"))
            r += n
        elif x < 0.5:
            n = rng.randint(50, 400)
            ops.append((n, "N"))
            r += n
        elif x < 0.55:
            ops.append((rng.randint(1, 3), "P"))
    if ops[-1][1] == "M" and rng.random() < 0.25 and len(seq) > 5:
        # turn the tail into a soft clip
        n = rng.randint(1, min(10, ops[-1][0] - 1)) if ops[-1][0] > 1 else 0
        if n:
            ops[-1] = (ops[-1][0] - n, "M")
            r -= n
            ops.append((n, "S"))
    if rng.random() < 0.1:
        ops.append((rng.randint(1, 20), "H"))
    # merge neighbours of one kind
    merged = []
    for n, o in ops:
        if merged and merged[-1][1] == o:
            merged[-1] = (merged[-1][0] + n, o)
        else:
            merged.append((n, o))
    return "".join("%d%s" % (n, o) for n, o in merged), "".join(seq), r - pos


def md_nm(ref, pos, cigar, seq):
    """MD and NM of a read at 0-based pos, every base that differs from the reference
    (IUPAC codes and N included) a mismatch; None without bases."""
    if seq == "*":
        return None
    md, run, nm, r, q = [], 0, 0, pos, 0
    for n, o in re.findall(r"(\d+)([MIDNSHP=X])", cigar):
        n = int(n)
        if o in "M=X":
            for k in range(n):
                b = ref[r + k] if r + k < len(ref) else "N"
                if seq[q + k] == b:
                    run += 1
                else:
                    md.append("%d%s" % (run, b))
                    run, nm = 0, nm + 1
            r, q = r + n, q + n
        elif o == "I":
            q, nm = q + n, nm + n
        elif o == "S":
            q += n
        elif o == "D":
            md.append("%d^%s" % (run, ref[r:r + n]))
            run, r, nm = 0, r + n, nm + n
        elif o == "N":
            r += n
    return "".join(md) + str(run), nm


def stored_md_nm(rng, ref, pos, cigar, seq):
    """MD/NM tags as a user might have stored them."""
    got = md_nm(ref, pos, cigar, seq) if cigar != "*" else None
    k = rng.random()
    if got is None:
        return ["NM:i:%d" % rng.randint(0, 9)] + (["MD:Z:%d" % rng.randint(1, 99)] if k < 0.5 else [])
    md, nm = got
    if k < 0.35:
        return ["MD:Z:" + md, "NM:i:%d" % nm]
    if k < 0.5:  # a wrong MD
        return ["MD:Z:%dA%d" % (rng.randint(0, 30), rng.randint(0, 60)), "NM:i:%d" % nm]
    if k < 0.6:  # a wrong NM
        return ["MD:Z:" + md, "NM:i:%d" % (nm + rng.randint(1, 5))]
    if k < 0.7:
        return ["NM:i:%d" % nm]
    if k < 0.75:
        return ["MD:Z:" + md]
    if k < 0.8:
        return ["NM:C:%d" % nm]
    if k < 0.85:
        return ["NM:Z:%s" % rng.choice(["x", "12", "n/a"])]
    if k < 0.9:
        return ["NM:f:%g" % (nm + 0.5)]
    return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ref")
    ap.add_argument("out")
    ap.add_argument("--records", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--md-nm", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    refs = read_fasta(a.ref)
    names = list(refs)
    lines = []

    def qual(n):
        return "".join(chr(33 + rng.randint(2, 41)) for _ in range(n))

    def record(name, flag, chrom, pos, mapq, cigar, rnext, pnext, tlen, seq, q, tags):
        if a.md_nm and chrom != "*":
            tags = tags + stored_md_nm(rng, refs[chrom], pos - 1, cigar, seq)
        lines.append("\t".join([name, str(flag), chrom, str(pos), str(mapq), cigar, rnext, str(pnext), str(tlen), seq, q] + tags))

    i = 0
    while len(lines) < a.records:
        i += 1
        chrom = rng.choice(names)
        ref = refs[chrom]
        length = rng.randint(20, 150)
        pos = rng.randint(0, max(0, len(ref) - 1000))
        cigar, seq, span = alignment(rng, ref, pos, length)
        kind = rng.random()
        seqText, q = seq, qual(len(seq))
        if kind < 0.05:
            seqText, q = "*", "*"
        elif kind < 0.1:
            q = "*"
        tags = aux_tags(rng, i)
        name = "odd%05d" % i
        if kind < 0.4:  # single end, maybe secondary or supplementary
            flag = rng.choice([0, 16, 256, 272, 2048, 2064])
            if flag & 2048:
                tags.append("SA:Z:%s,%d,+,10M,60,0;" % (chrom, pos + 100))
            record(name, flag, chrom, pos + 1, rng.randint(0, 60), cigar, "*", 0, 0, seqText, q, tags)
        elif kind < 0.8:  # a pair; the mate near, far or on another contig
            far = rng.random()
            if far < 0.5:
                mchrom, mpos = chrom, min(len(ref) - 200, pos + rng.randint(0, 400))
            elif far < 0.8:
                mchrom, mpos = chrom, rng.randint(0, len(ref) - 200)
            else:
                mchrom = rng.choice(names)
                mpos = rng.randint(0, len(refs[mchrom]) - 200)
            mref = refs[mchrom]
            mcigar, mseq, mspan = alignment(rng, mref, mpos, rng.randint(20, 150))
            rev = rng.random() < 0.5
            f1, f2 = 1 | 64 | (16 if rev else 32), 1 | 128 | (32 if rev else 16)
            mate_unmapped = rng.random() < 0.1
            rn = "=" if mchrom == chrom else mchrom
            if mate_unmapped:
                f1 = (f1 | 8) & ~32
                f2 = (f2 | 4) & ~16
                record(name, f1, chrom, pos + 1, 60, cigar, "=", pos + 1, 0, seqText, q, tags)
                record(name, f2, chrom, pos + 1, 0, "*", "=", pos + 1, 0, mseq, qual(len(mseq)), [])
            else:
                if mchrom == chrom:
                    f1 |= 2
                    f2 |= 2
                    left, right = min(pos, mpos), max(pos + span, mpos + mspan)
                    t = right - left
                    t1 = t if pos <= mpos else -t
                else:
                    t1 = 0
                record(name, f1, chrom, pos + 1, 60, cigar, rn, mpos + 1, t1, seqText, q, tags)
                record(name, f2, mchrom, mpos + 1, 60, mcigar, "=" if mchrom == chrom else chrom, pos + 1, -t1, mseq,
                       qual(len(mseq)), ["XT:A:M"])
        else:  # unplaced reads, alone or in pairs
            useq = "".join(rng.choice("ACGTN") for _ in range(length))
            if rng.random() < 0.5:
                record(name, 4, "*", 0, 0, "*", "*", 0, 0, useq, qual(length), tags)
            else:
                record(name, 77, "*", 0, 0, "*", "*", 0, 0, useq, qual(length), [])
                record(name, 141, "*", 0, 0, "*", "*", 0, 0, useq[::-1], qual(length), [])
    with open(a.out, "w") as out:
        out.write("@HD\tVN:1.6\tSO:unsorted\n")
        for n in names:
            out.write("@SQ\tSN:%s\tLN:%d\n" % (n, len(refs[n])))
        out.write("@RG\tID:grpA\tSM:s1\n@RG\tID:grpB\tSM:s2\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
