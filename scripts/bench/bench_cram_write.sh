#!/usr/bin/env bash
# bench_cram_write.sh BUILD [DATADIR] [PAIRS]: writing a CRAM from a scripts/data/make_bam.sh
# BAM (200,000 pairs by default),
#   BUILD/driver -t N -r ref.fa -i reads.bam --algo ReadWriter out.cram   (N = 1, 8)
# beside
#   samtools view -@8 -C -T ref.fa -o out.cram reads.bam
# (the driver also writes the .crai and .bai; samtools writes no index), and the @SQ M5
# fill of a CRAM header (a reads-free BAM over a 3 x 60 Mb genome) beside
# `samtools dict`. Prints seconds (best of 3), records/s, output size and the ratio
# samtools/ours.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
build=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-data-cram-write}
pairs=${3:-200000}
bash "$here/data/make_bam.sh" "$data" "$pairs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ref="$data/ref.fa"
n=$(samtools view -c "$data/reads.bam")
printf '%-16s %10s %9s %12s %11s %7s\n' writer records seconds records/s bytes ratio
peer=$(best samtools view -@8 -C -T "$ref" -o "$work/peer.cram" "$data/reads.bam")
for t in 1 8; do
  s=$(best "$build/driver" -t $t -r "$ref" -i "$data/reads.bam" --algo ReadWriter "$work/t$t.cram")
  printf '%-16s %10d %9.3f %12.0f %11d %7.2f\n' "driver -t $t" "$n" "$s" "$(echo "$n / $s" | bc -l)" \
    "$(stat -c %s "$work/t$t.cram")" "$(echo "$peer / $s" | bc -l)"
done
printf '%-16s %10d %9.3f %12.0f %11d %7.2f\n' "samtools -@8" "$n" "$peer" "$(echo "$n / $peer" | bc -l)" \
  "$(stat -c %s "$work/peer.cram")" 1

# M5 fill: a genome of three 60 Mb contigs and a BAM of a single read.
/usr/bin/python3 - "$work/g.fa" <<'PY'
import random, sys
rng = random.Random(1)
table = bytes(b"ACGT"[i & 3] for i in range(256))
with open(sys.argv[1], "wb") as f:
    for c in ("g1", "g2", "g3"):
        f.write(b">%s\n" % c.encode())
        seq = rng.randbytes(60000000).translate(table)
        f.write(b"\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + b"\n")
PY
samtools faidx "$work/g.fa"
{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  awk '{printf "@SQ\tSN:%s\tLN:%s\n", $1, $2}' "$work/g.fa.fai"
  printf '@RG\tID:rg1\tSM:s1\n'
  printf 'r1\t0\tg1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n'
} | samtools view -b -o "$work/g.bam" -
samtools index "$work/g.bam"
ours=$(best "$build/driver" -t 8 -r "$work/g.fa" -i "$work/g.bam" --algo ReadWriter "$work/g.cram")
dict=$(best samtools dict -o "$work/g.dict" "$work/g.fa")
printf '%-16s %9.3f s (driver, whole run)   samtools dict %9.3f s   ratio %.2f\n' "M5 fill 180 Mb" "$ours" "$dict" \
  "$(echo "$dict / $ours" | bc -l)"
