"""Seeded reads for applying recalibration tables: SAM text on standard output.

  qual_apply_data.py REF.fa READS SEED [few] > reads.sam

Writes a random two-contig reference to REF.fa and READS reads over it, spread over
read groups that cover every selection case (two groups sharing a PU, PACBIO, a flow
platform, one whose PL the applying run will not know, one the table will not hold).
Bases carry substitution errors that follow their qualities, so the counted table has
real structure. With "few", every read is of group A1 and its qualities take four
values only, so that every covariate cell of the table is well filled. Otherwise some
reads hold indels, Ns, low-quality tails, qualities below 6,
BI/BD or OQ tags, or no qualities at all.
"""
import random
import sys

ref_path, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
few = len(sys.argv) > 4 and sys.argv[4] == "few"
rnd = random.Random(seed)
contigs = [("c1", 120000), ("c2", 80000)]
seqs = {}
with open(ref_path, "w") as f:
    for name, length in contigs:
        s = "".join(rnd.choice("ACGT") for _ in range(length))
        seqs[name] = s
        f.write(">%s\n" % name)
        for i in range(0, length, 60):
            f.write(s[i:i + 60] + "\n")

groups = [("A1", 30, 100), ("A2", 20, 100), ("P", 12, 0), ("F", 12, 0), ("U", 12, 100), ("Z", 8, 100)]
weights = [g[1] for g in groups]
print("@HD\tVN:1.6\tSO:unsorted")
for name, length in contigs:
    print("@SQ\tSN:%s\tLN:%d" % (name, length))
# Counting header: Z is a platform the counting refuses, so the table will not hold it.
for rg, pl, pu in [("A1", "ILLUMINA", "unit1"), ("A2", "illumina", "unit1"), ("P", "PACBIO", None),
                   ("F", "IONTORRENT", None), ("U", "ILLUMINA", None), ("Z", "SOLID", None)]:
    print("@RG\tID:%s\tSM:s1\tPL:%s%s" % (rg, pl, "\tPU:" + pu if pu else ""))


def quals_for(n):
    if few:
        return [rnd.choice((12, 20, 28, 36)) for _ in range(n)]
    q, out = rnd.randint(10, 40), []
    for _ in range(n):
        if rnd.random() < 0.15:
            q = rnd.randint(3, 41)
        out.append(q)
    if rnd.random() < 0.2:
        for i in range(rnd.randint(1, 6)):
            out[-1 - i] = 2
    if rnd.random() < 0.1:
        out[0] = 2
    for _ in range(rnd.randint(0, 3)):
        out[rnd.randrange(n)] = rnd.randint(0, 5)
    return out


for i in range(count):
    rg = "A1" if few else rnd.choices(groups, weights)[0][0]
    n = {"P": rnd.randint(120, 400), "F": rnd.randint(60, 140)}.get(rg, 100)
    contig, clen = rnd.choice(contigs)
    pos = rnd.randint(1, clen - n - 20)
    ref = seqs[contig]
    kind = 1.0 if few else rnd.random()
    if kind < 0.1:
        a = rnd.randint(10, n - 12)
        ins = rnd.randint(1, 3)
        cigar = "%dM%dI%dM" % (a, ins, n - a - ins)
        bases = list(ref[pos - 1:pos - 1 + a] + "".join(rnd.choice("ACGT") for _ in range(ins)) +
                     ref[pos - 1 + a:pos - 1 + n - ins])
    elif kind < 0.2:
        a = rnd.randint(10, n - 10)
        d = rnd.randint(1, 3)
        cigar = "%dM%dD%dM" % (a, d, n - a)
        bases = list(ref[pos - 1:pos - 1 + a] + ref[pos - 1 + a + d:pos - 1 + n + d])
    else:
        cigar = "%dM" % n
        bases = list(ref[pos - 1:pos - 1 + n])
    q = quals_for(n)
    for j in range(n):
        if rnd.random() < 10 ** (-q[j] / 10.0) * 2 + 0.002:
            bases[j] = rnd.choice([b for b in "ACGT" if b != bases[j]])
        if rnd.random() < 0.004:
            bases[j] = "N"
    flag = 0
    if rnd.random() < 0.85:
        flag |= 0x1 | 0x8 | (0x40 if rnd.random() < 0.5 else 0x80)
    if rnd.random() < 0.5:
        flag |= 0x10
    qual = "".join(chr(x + 33) for x in q)
    if rnd.random() < 0.002 and not few:
        qual = "*"
    tags = ["RG:Z:" + rg]
    if rnd.random() < 0.15:
        tags.append("BI:Z:" + "".join(chr(rnd.randint(20, 50) + 33) for _ in range(n)))
        tags.append("BD:Z:" + "".join(chr(rnd.randint(20, 50) + 33) for _ in range(n)))
    if rnd.random() < 0.05:
        tags.append("OQ:Z:" + "".join(chr(rnd.randint(2, 40) + 33) for _ in range(n)))
    print("r%06d\t%d\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\t%s" % (i, flag, contig, pos, cigar, "".join(bases), qual,
                                                            "\t".join(tags)))
