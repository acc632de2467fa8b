#!/usr/bin/env bash
# bench_gvcf_empty_reference.sh DRIVER [DIR] [EXTRA_MBP] [CONTIGS]: what reference without
# reads costs a gVCF run. The reads of scripts/data/make_bam.sh (1 Mbp, 40,000 pairs;
# DIR is reused when complete) are called by Vadeduzode --emit_mode gvcf at -t 4 on
# their own reference, and on that reference plus EXTRA_MBP (default 100) of seeded
# random sequence without reads split into CONTIGS contigs (default 1; 3000 gives the
# many-decoy case). Prints the best of 3 wall times and the peak memory of each, their
# ratios, and whether the records on the read contigs are the same.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-gvcf-empty}
mbp=${3:-100}
contigs=${4:-1}
source "$here/lib/best_of.sh"
bash "$here/data/make_bam.sh" "$dir/d" 40000 >/dev/null
big=$dir/big_${mbp}_$contigs
if [ ! -s "$big/reads.bam.bai" ]; then
  mkdir -p "$big"
  python3 - "$dir/d/ref.fa" "$big/ref.fa" "$mbp" "$contigs" <<'PY'
import random, sys
src, out, mbp, contigs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(5)
with open(out, "w") as f:
    f.write(open(src).read())
    each = mbp * 1000000 // contigs
    for c in range(contigs):
        f.write(">empty%d\n" % (c + 1))
        s = "".join(rng.choices("ACGT", k=each))
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
PY
  samtools faidx "$big/ref.fa"
  { samtools view -H "$dir/d/reads.bam" | grep -v '^@PG'
    awk '$1 ~ /^empty/ { print "@SQ\tSN:" $1 "\tLN:" $2 }' "$big/ref.fa.fai"; } \
    | awk '/^@SQ/ { sq = sq $0 "\n"; next } { other = other $0 "\n" } END { printf "%s%s", other, sq }' > "$big/h.sam"
  samtools reheader "$big/h.sam" "$dir/d/reads.bam" > "$big/reads.bam"
  samtools index "$big/reads.bam"
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A wall mem
for k in base big; do
  if [ $k = base ]; then ref=$dir/d/ref.fa in=$dir/d/reads.bam; else ref=$big/ref.fa in=$big/reads.bam; fi
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/t" "$driver" -t 4 -r "$ref" -i "$in" --algo Vadeduzode --emit_mode gvcf \
      "$work/$k.g.vcf.gz" >/dev/null 2>&1
    read -r e m < "$work/t"
    if [ -z "${wall[$k]:-}" ] || awk -v a="$e" -v b="${wall[$k]}" 'BEGIN { exit !(a < b) }'; then wall[$k]=$e; fi
    if [ -z "${mem[$k]:-}" ] || [ "$m" -gt "${mem[$k]}" ]; then mem[$k]=$m; fi
  done
done
printf '%-34s %8s %10s\n' run wall_s peak_MB
printf '%-34s %8s %10.1f\n' "reads' reference" "${wall[base]}" "$(echo "${mem[base]} / 1024" | bc -l)"
printf '%-34s %8s %10.1f\n' "+ $mbp Mbp without reads ($contigs contigs)" "${wall[big]}" "$(echo "${mem[big]} / 1024" | bc -l)"
awk -v a="${wall[big]}" -v b="${wall[base]}" -v c="${mem[big]}" -v d="${mem[base]}" \
  'BEGIN { printf "time ratio %.2f, memory ratio %.2f\n", a / b, c / d }'
same=yes
cmp -s <(zcat "$work/base.g.vcf.gz" | grep -v '^#') <(zcat "$work/big.g.vcf.gz" | grep -v '^#' | grep -v '^empty') || same=no
echo "records on the read contigs equal: $same; lines on the contigs without reads: $(zcat "$work/big.g.vcf.gz" | grep -c '^empty' || true)"
