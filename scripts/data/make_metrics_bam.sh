#!/usr/bin/env bash
# make_metrics_bam.sh OUTDIR [pairs] [seed]: the BAM the read metrics are checked on
# against Picard. From make_bam.sh (--qc reads: varied qualities, no-calls, adapters,
# chimeric and duplicate pairs; bwa -a for secondary and supplementary records), then
# Picard MarkDuplicates, then pysam marks some reads QC-fail and unmaps one read of
# some pairs (its mate gets the mate-unmapped bit). Writes OUTDIR/ref.fa(.fai,.dict),
# OUTDIR/qc.bam and OUTDIR/no_ct.bam: the same reads with every forward-strand T over
# a reference C turned into G, so both tools must call it a mismatch.
set -euo pipefail
out=$1; pairs=${2:-20000}; seed=${3:-17}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/no_ct.bam.bai" ] && exit 0
BWA_MEM_OPTS=-a bash "$here/data/make_bam.sh" "$out" "$pairs" "$seed" --qc >/dev/null
picard-tools MarkDuplicates I="$out/reads.bam" O="$out/dup.bam" M="$out/dup.txt" >/dev/null 2>&1 \
  || { echo "MarkDuplicates failed" >&2; exit 1; }
/usr/bin/python3 - "$out" "$seed" <<'PY'
import random, sys, pysam
pysam.set_verbosity(0)
out, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
ref = pysam.FastaFile(out + "/ref.fa")
src = pysam.AlignmentFile(out + "/dup.bam")
records = list(src)
per_name = {}
for r in records:
    per_name.setdefault(r.query_name, []).append(r)
# Unmap one read of pairs that have nothing but their two primary records.
unmap = set()
for name, rs in per_name.items():
    if len(rs) == 2 and all(r.is_paired and not r.is_unmapped and not r.mate_is_unmapped for r in rs) \
            and rng.random() < 0.01:
        unmap.add((name, rng.random() < 0.5))
with pysam.AlignmentFile(out + "/qc.bam", "wb", template=src) as qc, \
     pysam.AlignmentFile(out + "/no_ct.bam", "wb", template=src) as noct:
    for r in records:
        if (r.query_name, r.is_read1) in unmap:
            r.is_unmapped = True
            r.is_reverse = False
            r.cigarstring = None
            r.mapping_quality = 0
            r.template_length = 0
            r.is_proper_pair = False
        elif (r.query_name, not r.is_read1) in unmap:
            r.mate_is_unmapped = True
            r.template_length = 0
            r.is_proper_pair = False
        elif rng.random() < 0.02:
            r.is_qcfail = True
        qc.write(r)
        if not r.is_unmapped and not r.is_reverse and r.query_sequence:
            seq = list(r.query_sequence)
            quals = r.query_qualities
            contig = ref.fetch(r.reference_name)
            for q, p in r.get_aligned_pairs(matches_only=True):
                if seq[q] in "Tt" and contig[p] in "Cc":
                    seq[q] = "G"
            r.query_sequence = "".join(seq)
            r.query_qualities = quals
        noct.write(r)
PY
for b in qc no_ct; do samtools index "$out/$b.bam"; done
[ -s "$out/ref.dict" ] || samtools dict "$out/ref.fa" >"$out/ref.dict"
rm -f "$out/dup.bam" "$out/dup.txt"
