#!/usr/bin/env python3
"""SAM text from a hand-written read table, bases taken from the reference.

    coverage_fixture.py REF.fa HEADER-LINES < TABLE > out.sam

Each table line: name flag contig pos mapq cigar mpos isize rg bases quals
  pos, mpos  1-based (mpos 0: no mate)
  bases      "ref": the reference along the CIGAR (inserted bases G, clipped T), or
             "ref:3=A,7=R": the same with read offsets 3 and 7 replaced
  quals      "I" (all 40), "*" (none), "ramp" (offset i gets i % 41), or "q:N" (all N)
HEADER-LINES are written after the @SQ lines (literal, "\\t" for tabs, "|" between lines).
"""
import re
import sys


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line)
    return {k: "".join(v) for k, v in seqs.items()}


def main():
    ref = read_fasta(sys.argv[1])
    out = ["@HD\tVN:1.6\tSO:unsorted"]
    out += ["@SQ\tSN:%s\tLN:%d" % (k, len(v)) for k, v in ref.items()]
    out += [h.replace("\\t", "\t") for h in sys.argv[2].split("|") if h]
    for line in sys.stdin:
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        name, flag, contig, pos, mapq, cigar, mpos, isize, rg, bases, quals = f
        p = int(pos) - 1
        seq = ""
        for n, op in re.findall(r"(\d+)([MIDNSHP=X])", cigar):
            n = int(n)
            if op in "M=X":
                seq += ref[contig][p:p + n]
                p += n
            elif op in "DN":
                p += n
            elif op == "I":
                seq += "G" * n
            elif op == "S":
                seq += "T" * n
        if bases.startswith("ref:"):
            s = list(seq)
            for item in bases[4:].split(","):
                off, b = item.split("=")
                s[int(off)] = b
            seq = "".join(s)
        if quals == "I":
            q = "I" * len(seq)
        elif quals == "*":
            q = "*"
        elif quals == "ramp":
            q = "".join(chr(33 + i % 41) for i in range(len(seq)))
        else:
            q = chr(33 + int(quals[2:])) * len(seq)
        rnext = "=" if mpos != "0" else "*"
        out.append("\t".join([name, flag, contig, pos, mapq, cigar, rnext, mpos, isize, seq, q, "RG:Z:" + rg]))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
