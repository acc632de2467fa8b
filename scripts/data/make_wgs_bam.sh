#!/usr/bin/env bash
# make_wgs_bam.sh OUTDIR [pairs] [seed]: the BAM the coverage and artifact metrics are
# checked on against Picard. From make_bam.sh with 150-base reads (mates of shorter
# fragments overlap), then, seeded: varied base qualities with no-calls, some
# mapping qualities lowered, one pair in fifty made two unpaired reads, one in twenty
# copied under a new name (Picard MarkDuplicates marks the copies), G>T errors as
# first reads read them (an oxidation-like artifact), and the reference given five
# 500-base N runs after alignment, so reads lie over N positions.
# Writes OUTDIR/ref.fa (.fai, .dict), OUTDIR/wgs.bam (.bai) and OUTDIR/dbsnp.vcf.gz.
set -euo pipefail
out=$1; pairs=${2:-100000}; seed=${3:-23}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/wgs.bam.bai" ] && exit 0
# WGS_DATASET_OPTS: more make_dataset.py options (a longer genome: --length 4000000).
bash "$here/data/make_bam.sh" "$out/aligned" "$pairs" "$seed" --readlen 150 ${WGS_DATASET_OPTS:-} >/dev/null
/usr/bin/python3 - "$out" "$seed" <<'PY'
import random, sys, pysam
pysam.set_verbosity(0)
out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
names, seqs = [], {}
for line in open(out + "/aligned/ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        names.append(line[1:]); seqs[names[-1]] = []
    else:
        seqs[names[-1]].append(line)
seqs = {n: list("".join(s)) for n, s in seqs.items()}
ref = {n: "".join(s) for n, s in seqs.items()}
for k in range(5):
    n = names[k % len(names)]
    at = rng.randrange(1000, len(seqs[n]) - 1500)
    seqs[n][at:at + 500] = "N" * 500
with open(out + "/ref.fa", "w") as fa:
    for n in names:
        fa.write(">%s\n" % n)
        s = "".join(seqs[n])
        for i in range(0, len(s), 60):
            fa.write(s[i:i + 60] + "\n")
src = pysam.AlignmentFile(out + "/aligned/reads.bam")
by_name = {}
records = list(src)
unpair = set(); copy = set()
for r in records:
    if r.query_name in by_name: continue
    by_name[r.query_name] = 1
    u = rng.random()
    if u < 0.02: unpair.add(r.query_name)
    elif u < 0.07: copy.add(r.query_name)
low = set(r.query_name for r in records if rng.random() < 0.02)
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
with pysam.AlignmentFile(out + "/unsorted.bam", "wb", template=src) as o:
    for r in records:
        if r.query_sequence is None or r.is_secondary:
            o.write(r); continue
        seq = list(r.query_sequence)
        n = len(seq)
        top = rng.randint(25, 41)
        qual = [max(2, min(41, top - 8 * i // n + rng.randint(-6, 3))) for i in range(n)]
        for i in range(n):
            if rng.random() < 0.002: seq[i] = "N"
        # An oxidation-like artifact: G>T as first reads read it, on either strand (a
        # reverse first read shows it as C>A against the reference).
        if not r.is_unmapped and r.is_read1:
            contig = ref[r.reference_name]
            was, now = ("C", "A") if r.is_reverse else ("G", "T")
            for qp, rp in r.get_aligned_pairs(matches_only=True):
                if contig[rp] == was and seq[qp] == was and rng.random() < 0.02: seq[qp] = now
        r.query_sequence = "".join(seq)
        r.query_qualities = qual
        if r.query_name in low and not r.is_unmapped: r.mapping_quality = rng.randint(0, 25)
        if r.query_name in unpair:
            r.is_paired = False; r.is_proper_pair = False; r.is_read1 = False; r.is_read2 = False
            r.mate_is_unmapped = False; r.mate_is_reverse = False
            r.next_reference_id = -1; r.next_reference_start = -1; r.template_length = 0
        o.write(r)
        if r.query_name in copy:
            r.query_name = r.query_name + "_copy"
            o.write(r)
PY
samtools sort -o "$out/sorted.bam" "$out/unsorted.bam" 2>/dev/null
picard-tools MarkDuplicates I="$out/sorted.bam" O="$out/wgs.bam" M="$out/dup.txt" >/dev/null 2>&1 \
  || { echo "MarkDuplicates failed" >&2; exit 1; }
samtools index "$out/wgs.bam"
samtools faidx "$out/ref.fa"
rm -f "$out/ref.dict"; samtools dict "$out/ref.fa" >"$out/ref.dict" 2>/dev/null
# Known sites: one in every 400 positions of the first contig, and a few 3-base deletions.
/usr/bin/python3 - "$out" "$seed" <<'PY'
import random, sys
out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed + 1)
seq = "".join(l.strip() for l in open(out + "/ref.fa").read().split(">")[1].splitlines()[1:])
name = open(out + "/ref.fa").readline()[1:].strip()
with open(out + "/dbsnp.vcf", "w") as v:
    v.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" % (name, len(seq)))
    for p in range(10, len(seq) - 10, 400):
        if seq[p] == "N": continue
        if rng.random() < 0.1 and "N" not in seq[p:p + 4]:
            v.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, p + 1, seq[p:p + 4], seq[p]))
        else:
            v.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, p + 1, seq[p], "A" if seq[p] != "A" else "C"))
PY
bgzip -f "$out/dbsnp.vcf" && tabix -f -p vcf "$out/dbsnp.vcf.gz"
rm -rf "$out/unsorted.bam" "$out/sorted.bam" "$out/aligned"
