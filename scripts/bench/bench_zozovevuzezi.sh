#!/usr/bin/env bash
# ZOZOvevuZezi training tables beside bcftools query on one seeded Lumenvar-like call set
# (scripts/lib/germline_bench_calls.py: N records, default 1,000,000, on 4 contigs of
# 12.5 Mb) with a two-sample comparison VCF labelling every call (TP 0/1 and 1/1, FP).
# Ours at -t 8 and -t 1 with the truth file; the peer prints the fields the features
# read (bcftools query, one line per record). Prints wall times and rows/s (rows: the
# calls, all of which are labelled).
#
# Usage: scripts/bench/bench_zozovevuzezi.sh [build-dir] [records]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-1000000}
driver=$build/driver
[ -x "$driver" ] || { echo "bench_zozovevuzezi: build the driver first" >&2; exit 1; }
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench_zzv.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
cd "$tmp"
py=/usr/bin/python3

PYTHONPATH=$src/scripts/lib "$py" - "$n" <<'PY'
import sys
from germline_bench_calls import write_calls
rnd = write_calls(int(sys.argv[1]))
out = open("truth.vcf", "w")
out.write("##fileformat=VCFv4.2\n")
for line in open("in.vcf"):
    if line.startswith("##contig"):
        out.write(line)
    elif line.startswith("#CHROM"):
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n'
                  '##FORMAT=<ID=BD,Number=1,Type=String,Description="BD">\n'
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
    elif not line.startswith("#"):
        c = line.split("\t", 5)
        q = rnd.choice(["0/1:TP", "1/1:TP", "0/1:FP"])
        out.write("\t".join(c[:5]) + "\t.\t.\t.\tGT:BD\t./.:.\t" + q + "\n")
out.close()
PY
samtools faidx ref.fa
for v in in truth; do bgzip -@8 -c $v.vcf >$v.vcf.gz && tabix -p vcf $v.vcf.gz && rm $v.vcf; done

wall() { local s=$(date +%s.%N); "$@" || return 1; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
rate() { awk -v n="$n" -v t="$1" 'BEGIN { printf "%d", n / t }'; }
train() { "$driver" -t $1 -r ref.fa --algo ZOZOvevuZezi --vcf in.vcf.gz --truth truth.vcf.gz out$1 2>err$1.txt; }
t8=$(wall train 8) || { tail -3 err8.txt >&2; exit 1; }
t1=$(wall train 1) || { tail -3 err1.txt >&2; exit 1; }
fields='%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/MQ\t%INFO/MQRankSum\t%INFO/FS\t%INFO/SOR\t%INFO/DP\t%INFO/QD\t%INFO/NBQ\t%INFO/UDP\t%INFO/ReadPosEndDist\t%INFO/Entropy\t%INFO/AC\t%INFO/MLEAF\t%INFO/RU[\t%GT\t%AD\t%DP\t%GQ\t%PL]\n'
p1=$(wall bcftools query -f "$fields" -o peer.txt in.vcf.gz)
rows=$(($(cat out8.SNP out8.INDEL | wc -l) - 2))
[ "$rows" -eq "$n" ] || { echo "bench_zozovevuzezi: $rows rows of $n calls" >&2; exit 1; }
cmp -s out8.SNP out1.SNP && cmp -s out8.INDEL out1.INDEL || { echo "bench_zozovevuzezi: -t 1 tables differ" >&2; exit 1; }
printf '%-34s %8s s %10s rows/s\n' "ZOZOvevuZezi -t 8" "$t8" "$(rate $t8)" "ZOZOvevuZezi -t 1" "$t1" "$(rate $t1)" \
  "bcftools query (the fields)" "$p1" "$(rate $p1)"
