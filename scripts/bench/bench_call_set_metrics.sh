#!/usr/bin/env bash
# Records/s of CollectVCMetrics and VariantEvaluator on a seeded VCF of N records (default
# 5,000,000; three samples with AD, a dbSNP of every fifth site) beside bcftools stats
# and Picard's CollectVariantCallingMetrics on the same files. Best of 3 wall times.
# Usage: scripts/bench/bench_call_set_metrics.sh <build-dir> [records] [threads]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-5000000}
threads=${3:-8}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
/usr/bin/python3 - "$n" <<'PY'
import random, sys
n = int(sys.argv[1])
random.seed(1)
contigs = 4
length = n * 12 // contigs + 1000
with open("ref.fa", "w") as f:
    for c in range(contigs):
        f.write(">chr%d\n" % (c + 1))
        line = "ACGT" * 15
        for _ in range(length // 60 + 1):
            f.write(line + "\n")
head = "##fileformat=VCFv4.2\n" + "".join("##contig=<ID=chr%d,length=%d>\n" % (c + 1, length // 60 * 60 + 60) for c in range(contigs))
head += '##FORMAT=<ID=GT,Number=1,Type=String,Description="g">\n##FORMAT=<ID=AD,Number=R,Type=Integer,Description="a">\n'
calls = open("calls.vcf", "w")
calls.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\n")
db = open("dbsnp.vcf", "w")
db.write(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
gts = ["0/0:9,0", "0/1:5,4", "1/1:0,9", "./.:."]
per = n // contigs
for c in range(contigs):
    pos = 10
    for i in range(per):
        pos += random.randint(2, 20)
        ref = "ACGT"[(pos - 1) % 4]
        k = random.random()
        alt = ("ACGT"[(pos + 1) % 4] if k < 0.8 else ref + "T" if k < 0.9 else None)
        r, a = (ref, alt) if alt else (ref + "ACGT"[pos % 4], ref)
        filt = "PASS" if random.random() < 0.9 else "LowQual"
        calls.write("chr%d\t%d\t.\t%s\t%s\t50\t%s\t.\tGT:AD\t%s\t%s\t%s\n" % (c + 1, pos, r, a, filt,
                    random.choice(gts), random.choice(gts), random.choice(gts)))
        if i % 5 == 0:
            db.write("chr%d\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (c + 1, pos, i, r, a))
PY
samtools faidx ref.fa
samtools dict ref.fa >ref.dict 2>/dev/null
bgzip -@4 calls.vcf && tabix -p vcf calls.vcf.gz
bgzip -@4 dbsnp.vcf && tabix -p vcf dbsnp.vcf.gz
best() {
  local b=1e9
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "$e - $s" | bc -l | awk -v b="$b" '{print ($1 < b) ? $1 : b}')
  done
  echo "$b"
}
ours_vcm=$(best "$build/driver" -t "$threads" -r ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz vcm)
ours_ve=$(best "$build/driver" -t "$threads" -r ref.fa --algo VariantEvaluator --eval calls.vcf.gz --dbsnp dbsnp.vcf.gz report.txt)
stats=$(best bcftools stats -s - --threads "$threads" calls.vcf.gz)
picard=$(best java -jar /usr/share/java/picard.jar CollectVariantCallingMetrics I=calls.vcf.gz DBSNP=dbsnp.vcf.gz O=pic \
  SEQUENCE_DICTIONARY=ref.dict THREAD_COUNT="$threads")
printf '%-40s %8s s %12s records/s\n' \
  "CollectVCMetrics -t $threads" "$ours_vcm" "$(echo "$n / $ours_vcm" | bc)" \
  "VariantEvaluator -t $threads" "$ours_ve" "$(echo "$n / $ours_ve" | bc)" \
  "bcftools stats -s - --threads $threads" "$stats" "$(echo "$n / $stats" | bc)" \
  "Picard CollectVariantCallingMetrics" "$picard" "$(echo "$n / $picard" | bc)"
