#!/usr/bin/python3
"""The het-site files recounted from samtools mpileup, for comparison with TNcnv's.

    het_recount.py REF BED TUMOR.bam NORMAL.bam OUT_PREFIX [min_raw_reads pThresh]

Per BAM, `samtools mpileup -A -B -x -q 30 -Q 20 --ff 0xF04 -d 0 -l BED -f REF` gives
the bases at every target position (mapping quality >= 30, base quality >= 20,
unmapped/secondary/QC-failed/duplicate/supplementary reads dropped); the A/C/G/T/N
counts, the binomial test of the normal (scipy.stats.binom.cdf) and the tumor counts
where the normal passes are written as OUT_PREFIX_normal.het / OUT_PREFIX_tumor.het.
"""
import re
import subprocess
import sys

from scipy.stats import binom

ref, bed, tumor, normal, out = sys.argv[1:6]
min_raw = int(sys.argv[6]) if len(sys.argv) > 6 else 15
p_thresh = float(sys.argv[7]) if len(sys.argv) > 7 else 0.05
CODE = {"A": 0, "C": 1, "G": 2, "T": 3}


def pileup(bam):
    cmd = ["samtools", "mpileup", "-A", "-B", "-x", "-q", "30", "-Q", "20", "--ff", "0xF04", "-d", "0",
           "-l", bed, "-f", ref, bam]
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    sites = {}
    for line in text.splitlines():
        chrom, pos, rbase, depth, bases = line.split("\t")[:5]
        counts = [0] * 5
        bases = re.sub(r"\^.", "", bases).replace("$", "")
        i = 0
        while i < len(bases):
            c = bases[i]
            if c in "+-":
                m = re.match(r"[+-](\d+)", bases[i:])
                i += len(m.group(0)) + int(m.group(1))
                continue
            if c in ".,":
                counts[CODE.get(rbase.upper(), 4)] += 1
            elif c in "*#<>":
                pass
            else:
                counts[CODE.get(c.upper(), 4)] += 1
            i += 1
        sites[(chrom, int(pos))] = (rbase, counts)
    return sites


def test(rbase, c, het):
    d = sum(c[:4])
    if d + c[4] < min_raw:
        return None
    e = c[CODE.get(rbase.upper(), 4)]
    if not het:
        return e, d - e
    m = max(c[:4])
    if m == 0 or m == d:
        return None
    return (e, d - e) if 2 * binom.cdf(d - m, d, 0.5) > p_thresh else None


order = [l.split("\t")[0] for l in open(ref + ".fai")]
t, n = pileup(tumor), pileup(normal)
keys = sorted(n, key=lambda k: (order.index(k[0]), k[1]))
with open(out + "_normal.het", "w") as fn, open(out + "_tumor.het", "w") as ft:
    fn.write("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n")
    for k in keys:
        r = test(n[k][0], n[k][1], True)
        if r is None or r == (0, 0):
            continue
        fn.write("%s\t%d\t%d\t%d\n" % (k[0], k[1], r[0], r[1]))
        if k in t:
            s = test(t[k][0], t[k][1], False)
            if s is not None and s != (0, 0):
                ft.write("%s\t%d\t%d\t%d\n" % (k[0], k[1], s[0], s[1]))
