#!/usr/bin/env python3
"""Tiny seeded QualCal fixtures: ref.fa, sites.vcf and one SAM file per case.

    qcal_golden_fixtures.py OUTDIR

Prints the case names, one a line. Every case shares one header (read groups with a
shared PU, one without PU, PACBIO, LS454, SOLID and one without PL) and holds a few
reads built from the reference along their CIGAR.
"""
import os
import random
import sys

rng = random.Random(35)
CONTIGS = [("c1", 400), ("c2", 300)]
REF = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in CONTIGS}
# Known sites (1-based, on c1): one is hit by a read's mismatch, one by a deletion.
SITES = [("c1", 71, 1), ("c1", 212, 2)]

HEADER = ["@HD\tVN:1.6\tSO:coordinate"] + ["@SQ\tSN:%s\tLN:%d" % c for c in CONTIGS] + [
    "@RG\tID:ilA\tSM:s\tPL:ILLUMINA\tPU:flow1.lane1",
    "@RG\tID:ilB\tSM:s\tPL:Illumina HiSeq\tPU:flow1.lane1",
    "@RG\tID:ilC\tSM:s\tPL:illumina",
    "@RG\tID:pb\tSM:s\tPL:PACBIO\tPU:movie1",
    "@RG\tID:ls\tSM:s\tPL:LS454",
    "@RG\tID:sd\tSM:s\tPL:SOLID",
    "@RG\tID:nopl\tSM:s",
]


def quals(n, lo=8, hi=40):
    return [rng.randint(lo, hi) for _ in range(n)]


def build(contig, pos, cigar, subs=()):
    """Bases along the CIGAR: reference for M, random for I and S; subs {offset: base}."""
    ref = REF[contig]
    out, r, num = [], pos - 1, ""
    for c in cigar:
        if c.isdigit():
            num += c
            continue
        n, num = int(num), ""
        if c == "M":
            out.append(ref[r:r + n])
            r += n
        elif c in "IS":
            out.append("".join(rng.choice("ACGT") for _ in range(n)))
        elif c in "DN":
            r += n
    seq = list("".join(out))
    for off, b in dict(subs).items():
        seq[off] = b if b != "~" else "ACGT"[("ACGT".index(seq[off]) + 1) % 4]
    return "".join(seq)


def rec(name, flag, contig, pos, cigar, rg, mapq=60, subs=(), mate=None, isize=0, q=None,
        tags=()):
    seq = build(contig, pos, cigar, subs)
    q = q if q is not None else quals(len(seq))
    mref, mpos = ("=", mate) if mate else ("*", 0)
    fields = [name, str(flag), contig, str(pos), str(mapq), cigar, mref, str(mpos), str(isize),
              seq, "".join(chr(x + 33) for x in q), "RG:Z:" + rg] + list(tags)
    return fields


def clean(name, rg, pos, flag=0, contig="c1", n=24):
    return rec(name, flag, contig, pos, "%dM" % n, rg, subs={n // 2: "~"})


CASES = {
    # Insertions and deletions on both strands; the error sits before the indel on the
    # forward strand and after it on the reverse strand.
    # The second read of each has flat quality 10, which its base alignment qualities
    # all reach: no uncertain stretch, so the error stays whole on its own base.
    "ins_fwd": [rec("i1", 0, "c1", 31, "10M2I10M", "ilC"),
                rec("i3", 0, "c2", 151, "10M2I10M", "ilC", q=[10] * 22)],
    "ins_rev": [rec("i2", 16, "c1", 31, "10M2I10M", "ilC"),
                rec("i4", 16, "c2", 151, "10M2I10M", "ilC", q=[10] * 22)],
    "del_fwd": [rec("d1", 0, "c1", 101, "10M2D10M", "ilC"),
                rec("d3", 0, "c2", 181, "10M2D10M", "ilC", q=[10] * 20)],
    "del_rev": [rec("d2", 16, "c1", 101, "10M2D10M", "ilC"),
                rec("d4", 16, "c2", 181, "10M2D10M", "ilC", q=[10] * 20)],
    "softclip": [rec("s1", 0, "c1", 151, "5S20M", "ilC", subs={9: "~"}),
                 rec("s2", 16, "c1", 161, "20M4S", "ilC")],
    # Reads shorter than the band: three aligned bases with an error, and one aligned
    # base with an error, whose one-base query is not counted.
    "short": [rec("u3", 16, "c2", 61, "2S3M", "ilC", subs={3: "~"}, q=[30] * 5),
              rec("u1", 0, "c1", 171, "4S1M4S", "ilC", subs={4: "~"}),
              clean("u24", "ilC", 181, n=24)],
    # A reverse read of a proper pair starting 4 bases before its mate, and a forward
    # read longer than its fragment: both lose their adaptor part.
    "adaptor": [rec("a1", 0x1 | 0x2 | 0x10 | 0x80, "c1", 201, "30M", "ilC", mate=205, isize=-26,
                    subs={1: "~", 20: "~"}),
                rec("a2", 0x1 | 0x2 | 0x20 | 0x40, "c2", 41, "30M", "ilC", mate=31, isize=20,
                    subs={5: "~", 25: "~"})],
    "mapq": [rec("m0", 0, "c1", 51, "24M", "ilC", mapq=0, subs={3: "~"}),
             rec("m255", 0, "c1", 61, "24M", "ilC", mapq=255, subs={4: "~"}),
             clean("m60", "ilC", 81)],
    "duplicate": [rec("dup", 0x400, "c1", 121, "24M", "ilC", subs={7: "~"}),
                  rec("sec", 0x100, "c1", 125, "24M", "ilC", subs={8: "~"}),
                  rec("qcf", 0x200, "c1", 127, "24M", "ilC", subs={9: "~"}),
                  clean("keep", "ilC", 131, flag=16)],
    "spliced": [rec("sp", 0, "c1", 241, "10M50N12M", "ilC", subs={2: "~"}),
                clean("nosp", "ilC", 251)],
    # Read positions 10 (c1:71, a mismatch) and 12 (c1:212-213, a deletion's bases) are
    # known sites.
    "masked": [rec("k1", 0, "c1", 61, "24M", "ilC", subs={10: "~", 18: "~"}),
               rec("k2", 16, "c1", 201, "11M2D11M", "ilC", subs={3: "~"})],
    "shared_pu": [clean("p1", "ilA", 41), clean("p2", "ilB", 45, flag=16),
                  rec("p3", 0x1 | 0x80 | 0x20, "c1", 51, "20M", "ilA", mate=300, isize=270,
                      subs={2: "~"})],
    "pacbio": [rec("pb1", 0, "c1", 141, "12M1I14M", "pb", subs={4: "~"}), clean("pb2", "pb", 150, 16)],
    "ls454": [rec("l1", 0, "c2", 11, "26M", "ls", subs={6: "~"}),
              rec("l2", 0x1 | 0x80 | 0x10 | 0x20, "c2", 21, "25M", "ls", mate=200, isize=-200,
                  subs={12: "N"})],
    # Insertions at the read ends widen the window; near the contig end a read with an
    # error cannot have its window and is not counted, one without errors is.
    "end_ins": [rec("e1", 0, "c1", 301, "3I20M", "ilC", subs={10: "~"}),
                rec("e2", 16, "c1", 331, "20M2I", "ilC", subs={5: "~"}),
                rec("e3", 0, "c2", 276, "24M", "ilC", subs={3: "~"}),
                rec("e4", 16, "c2", 278, "23M", "ilC")],
    # Low-quality tails and bases under quality 6; BI/BD qualities (some BI above the
    # highest quality row, counted in the total only); reads of other
    # platforms that count nothing.
    "tails": [rec("t1", 0, "c2", 101, "24M", "ilC", subs={11: "~"},
                  q=[2, 2] + quals(19) + [5, 2, 2]),
              rec("t2", 16, "c2", 111, "8M1D14M", "ilC",
                  tags=["BI:Z:" + "".join(chr(33 + x) for x in quals(22, 20, 75)),
                        "BD:Z:" + "".join(chr(33 + x) for x in quals(22, 20, 50))]),
              clean("so", "sd", 121), clean("np", "nopl", 125)],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "ref.fa"), "w") as f:
        for name, _ in CONTIGS:
            f.write(">%s\n" % name)
            s = REF[name]
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
    with open(os.path.join(out, "sites.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c in CONTIGS:
            f.write("##contig=<ID=%s,length=%d>\n" % c)
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for contig, pos, n in SITES:
            r = REF[contig][pos - 1:pos - 1 + n]
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (contig, pos, r, "A" if r[0] != "A" else "C"))
    order = {name: i for i, (name, _) in enumerate(CONTIGS)}
    every = []
    for case, reads in CASES.items():
        every += reads
        write_sam(os.path.join(out, case + ".sam"), reads, order)
        print(case)
    write_sam(os.path.join(out, "all.sam"), every, order)
    print("all")


def write_sam(path, reads, order):
    reads = sorted(reads, key=lambda f: (order[f[2]], int(f[3])))
    with open(path, "w") as f:
        for line in HEADER:
            f.write(line + "\n")
        for r in reads:
            f.write("\t".join(r) + "\n")


if __name__ == "__main__":
    main()
