#!/usr/bin/env bash
# make_cnv_data.sh OUTDIR [samples] [fold] [seed] [length] [targets]: seeded data for
# the copy-number read counts. A synthetic genome of three contigs of `length` bases
# (make_dataset.py), per sample N1..Nk paired 100-base reads by art_illumina at `fold`
# coverage (sample k at k/2 extra fold, so the samples differ), aligned with bwa mem,
# given their read group and SM with samtools addreplacerg, sorted and indexed; and
# OUTDIR/t.bed: `targets` named targets of 60 to 400 bases spread over the contigs,
# one in twenty 2000 to 6000 bases long (cut into pieces by the split step), one in
# fifteen overlapping its predecessor (merged), in shuffled order.
# Writes OUTDIR/ref.fa(.fai), OUTDIR/N<k>.bam(.bai), OUTDIR/t.bed. Reuses OUTDIR when
# complete.
set -euo pipefail
out=$1; samples=${2:-2}; fold=${3:-3}; seed=${4:-11}; length=${5:-300000}; targets=${6:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/done" ] && exit 0
mkdir -p "$out"
python3 "$here/data/make_dataset.py" "$out/genome" --contigs 3 --length "$length" --pairs 1 --seed "$seed" >/dev/null
mv "$out/genome/ref.fa" "$out/ref.fa"
rm -rf "$out/genome"
samtools faidx "$out/ref.fa"
bwa index "$out/ref.fa" >/dev/null 2>&1
for k in $(seq 1 "$samples"); do
  f=$(python3 -c "print($fold + ($k - 1) / 2)")
  art_illumina -q -ss HS25 -i "$out/ref.fa" -p -l 100 -f "$f" -m 300 -s 30 -rs $((seed * 100 + k)) -na \
    -o "$out/N$k." >/dev/null
  bwa mem -t "$(nproc)" "$out/ref.fa" "$out/N$k.1.fq" "$out/N$k.2.fq" 2>/dev/null \
    | samtools addreplacerg -r "ID:rg$k" -r "SM:N$k" -r "PL:ILLUMINA" -o - - \
    | samtools sort -@4 -o "$out/N$k.bam" - 2>/dev/null
  samtools index "$out/N$k.bam"
  rm -f "$out/N$k.1.fq" "$out/N$k.2.fq"
done
rm -f "$out"/ref.fa.{amb,ann,bwt,pac,sa}
python3 - "$out" "$seed" "$targets" <<'PY'
import random, sys
out, seed, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
contigs = [l.split("\t")[:2] for l in open(out + "/ref.fa.fai")]
lines, k = [], 0
per = n // len(contigs) + 1
for name, length in contigs:
    length = int(length)
    gap = max(600, (length - 1000) // per)
    at = 200
    while at + 7000 < length and k < n:
        k += 1
        size = rng.randint(2000, 6000) if rng.random() < 0.05 else rng.randint(60, 400)
        start = at
        if lines and rng.random() < 1 / 15 and lines[-1][0] == name:
            start = max(lines[-1][1] + 10, lines[-1][2] - 50)  # overlaps its predecessor
        lines.append((name, start, start + size, "T%05d" % k))
        at = start + size + gap
rng.shuffle(lines)
with open(out + "/t.bed", "w") as f:
    for c, s, e, t in lines:
        f.write("%s\t%d\t%d\t%s\n" % (c, s, e, t))
PY
touch "$out/done"
