#!/usr/bin/env python3
"""The whole-genome coverage counts of WgsMetricsAlgo, worked out read by read and
position by position, for tests/integration/wgs_metrics.sh.

  wgs_counts_oracle.py make DIR          DIR/m.fa and DIR/m.sam: two contigs with runs
      of N and n, about 1,400 seeded records of 31 to 151 bases with soft clips,
      insertions, deletions, no-calls (some in clips), qualities of 2 or less, low
      mapping qualities, duplicates, unpaired reads, reads whose mate is unmapped,
      overlapping mates, supplementary, secondary and QC-failed records.
  wgs_counts_oracle.py check SAM FASTA TABLE CAP
      compares the metrics file TABLE (run with --base_qual_histogram true and the
      cap CAP, other options at their defaults) with the counts: territory, mean
      coverage, the exclusion fractions and the whole histogram table. The cap must
      not bind in the unfiltered pileup (the reads taken first at a position would
      then depend on the order the driver holds them in).
"""
import os
import random
import re
import sys

mode = sys.argv[1]
if mode == "make":
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(11)
    contigs = [("m1", 3000), ("m2", 1700)]
    ref = {}
    with open(os.path.join(out, "m.fa"), "w") as fa:
        for name, n in contigs:
            s = [rng.choice("ACGT") for _ in range(n)]
            for k in range(2):  # runs without a real base, either case
                at = rng.randrange(100, n - 200)
                s[at:at + 40] = ("N" if k == 0 else "n") * 40
            ref[name] = "".join(s)
            fa.write(">%s\n%s\n" % (name, ref[name]))
    lines = ["@HD\tVN:1.6\tSO:unsorted"] + ["@SQ\tSN:%s\tLN:%d" % c for c in contigs] + ["@RG\tID:g\tSM:s\tLB:l"]
    def read(name, flag, contig, pos, mapq, mpos):
        n = rng.randrange(31, 152)
        ops, q = [], n
        lead = rng.randrange(0, 12) if rng.random() < 0.3 else 0
        trail = rng.randrange(0, 12) if rng.random() < 0.3 else 0
        if lead: ops.append((lead, "S"))
        body = n - lead - trail
        while body > 0:
            m = min(body, rng.randrange(5, 60))
            ops.append((m, "M")); body -= m
            r = rng.random()
            if body > 3 and r < 0.2:
                k = rng.randrange(1, 4); ops.append((k, "I")); body -= k
            elif body > 0 and r < 0.4:
                ops.append((rng.randrange(1, 5), "D"))
        if trail: ops.append((trail, "S"))
        if ops[-1][1] == "D": ops.pop()
        seq = "".join(rng.choice("ACGTN" if rng.random() < 0.05 else "ACGT") for _ in range(n))
        qual = "".join(chr(33 + (rng.randrange(0, 4) if rng.random() < 0.05 else rng.randrange(5, 42))) for _ in range(n))
        cigar = "".join("%d%s" % o for o in ops)
        return "\t".join(map(str, [name, flag, contig, pos + 1, mapq, cigar, "=", mpos + 1, 0, seq, qual, "RG:Z:g"]))
    for i in range(700):
        contig, n = rng.choice(contigs)
        a = rng.randrange(0, n - 200); b = min(n - 160, a + rng.randrange(0, 250))
        mapq = 60 if rng.random() > 0.08 else rng.randrange(0, 25)
        dup = 0x400 if rng.random() < 0.05 else 0
        extra = rng.choice([0, 0, 0, 0, 0x100, 0x200]) if rng.random() < 0.1 else 0
        r = rng.random()
        name = "r%d" % i
        if r < 0.05:  # unpaired
            lines.append(read(name, dup | extra, contig, a, mapq, a)); continue
        if r < 0.08:  # mate unmapped
            lines.append(read(name, 0x1 | 0x8 | 0x40 | dup, contig, a, mapq, a)); continue
        lines.append(read(name, 0x1 | 0x40 | dup | extra, contig, a, mapq, b))
        lines.append(read(name, 0x1 | 0x80 | 0x10 | dup, contig, b, mapq, a))
        if rng.random() < 0.05:  # a supplementary alignment near its mates
            lines.append(read(name, 0x1 | 0x800 | 0x40, contig, min(n - 160, a + rng.randrange(0, 100)), 60, b))
    open(os.path.join(out, "m.sam"), "w").write("\n".join(lines) + "\n")
    sys.exit(0)

# check: every excluded read with its aligned length once; every aligned base on a real
# reference base into the unfiltered pileup and the good or the low-quality count; at
# each position one good base per name, the rest overlap, then the cap.
sam, fasta, driver_out, cap = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
minmq, minbq = 20, 20
ref, name = {}, None
for line in open(fasta):
    line = line.strip()
    if line.startswith(">"): name = line[1:]; ref[name] = []
    else: ref[name].append(line)
ref = {k: "".join(v) for k, v in ref.items()}
real = lambda c, p: ref[c][p] not in "Nn."
exc = dict(mapq=0, dupe=0, unpaired=0, baseq=0, overlap=0, capped=0)
good = {}   # (contig, pos) -> {name: good bases}
unf = {}    # (contig, pos) -> unfiltered count
qh = [0] * 256
for line in open(sam):
    if line.startswith("@"): continue
    f = line.rstrip("\n").split("\t")
    qn, flag, contig, pos, mapq, cigar, seq, qual = f[0], int(f[1]), f[2], int(f[3]) - 1, int(f[4]), f[5], f[9], f[10]
    if flag & 0x304: continue
    ops = [(int(n), o) for n, o in re.findall(r"(\d+)([MIDNSHP=X])", cigar)]
    aligned = sum(n for n, o in ops if o in "M=X")
    if mapq < minmq: exc["mapq"] += aligned; continue
    if flag & 0x400: exc["dupe"] += aligned; continue
    if (flag & 0x9) != 0x1: exc["unpaired"] += aligned; continue
    rp, qp = pos, 0
    for n, o in ops:
        if o in "M=X":
            for i in range(n):
                p, q, b = rp + i, ord(qual[qp + i]) - 33, seq[qp + i]
                if not real(contig, p): continue
                if q > 2 and unf.get((contig, p), 0) < cap:
                    unf[(contig, p)] = unf.get((contig, p), 0) + 1; qh[q] += 1
                if q > 2 and b != "N" and q >= minbq:
                    g = good.setdefault((contig, p), {}); g[qn] = g.get(qn, 0) + 1
                else:
                    exc["baseq"] += 1
        if o in "MDN=X": rp += n
        if o in "MIS=X": qp += n
hist = [0] * (cap + 1)
territory = 0
for c, s in ref.items():
    for p in range(len(s)):
        if not real(c, p): continue
        territory += 1
        g = good.get((c, p), {})
        d = len(g)
        exc["overlap"] += sum(v - 1 for v in g.values())
        if d > cap: exc["capped"] += d - cap; d = cap
        hist[d] += 1
bases = sum(i * h for i, h in enumerate(hist))
excl = [exc[k] for k in ("mapq", "dupe", "unpaired", "baseq", "overlap", "capped")]
total = bases + sum(excl)
want = ["%d" % territory, "%.5g" % (bases / territory)] + ["%.5g" % (e / total) for e in excl] + ["%.5g" % (sum(excl) / total)]
lines = open(driver_out).read().split("\n")
row = lines[2].split("\t")
got = [row[0], row[1]] + row[5:12]
table = [l.split("\t") for l in lines[5:] if l]
want_table = [[str(i), str(hist[i]), str(qh[i] if i < len(qh) else 0)] for i in range(cap + 1)]
bad = []
if got != want: bad.append("summary: driver %s, counted %s" % (got, want))
if table != want_table:
    bad.append("histogram rows differing: %s" % [(w, t) for w, t in zip(want_table, table) if w != t][:5])
print("\n".join(bad))
sys.exit(1 if bad else 0)
