#!/usr/bin/env bash
# eval_var_cal_calls.sh <driver> <dir>: recalibration of real caller output. A seeded
# diploid donor (scripts/data/make_germline_data.sh: planted SNVs and indels, 15x paired
# reads, bwa mem) is called by the Vadeduzode; half of the planted SNPs (every other one)
# become the training and truth resource, and VarCal trains on QD, FS and SOR of the
# called SNPs. ApplyVarCal at sensitivity 99 then filters the calls; the script prints
# how many of the held-out planted SNPs (never seen in training) and how many calls at no
# planted site (false calls) pass, and the VQSLOD means of both groups. Exit 0 when the
# held-out planted SNPs score above the false calls on average and at least 95 % of
# them pass.
set -euo pipefail
driver=$(readlink -f "$1")
dir=$2
here=$(cd "$(dirname "$0")/.." && pwd)
py=/usr/bin/python3
mkdir -p "$dir"
cd "$dir"
"$here/data/make_germline_data.sh" . s1 --lengths 1500000,900000 --depth 15 --seed 56 --snv-share 0.8 \
  --rate 0.004 --min-gap 60 >/dev/null
"$driver" -t 8 -r ref.fa -i s1.bam --algo Vadeduzode calls.vcf.gz 2>call.log
bcftools view -v snps s1.truth.vcf.gz | "$py" -c '
import sys
n = 0
for line in sys.stdin:
    if line.startswith("#"):
        sys.stdout.write(line)
        continue
    n += 1
    if n % 2:
        sys.stdout.write(line)
' | bgzip >train.vcf.gz
tabix -f -p vcf train.vcf.gz
"$driver" -t 8 -r ref.fa --algo VarCal --vcf calls.vcf.gz --resource train.vcf.gz \
  --resource_param planted,known=false,training=true,truth=true,prior=15.0 \
  --annotation QD --annotation FS --annotation SOR --min_training_variants 500 \
  --tranches_file snp.tranches snp.recal.vcf.gz 2>varcal.log
"$driver" -t 8 -r ref.fa --algo ApplyVarCal --vcf calls.vcf.gz --recal snp.recal.vcf.gz \
  --tranches_file snp.tranches --sensitivity 99 applied.vcf.gz 2>apply.log
bcftools query -f '%CHROM\t%POS\n' s1.truth.vcf.gz >planted.txt
bcftools query -f '%CHROM\t%POS\n' train.vcf.gz >trained.txt
bcftools query -i 'TYPE="snp"' -f '%CHROM\t%POS\t%FILTER\t%INFO/VQSLOD\n' applied.vcf.gz >applied.txt
"$py" - <<'PY'
import sys
planted = {tuple(l.split()) for l in open("planted.txt")}
trained = {tuple(l.split()) for l in open("trained.txt")}
held, false = [], []
for line in open("applied.txt"):
    c, p, f, v = line.split()
    if v == ".":
        continue
    key = (c, p)
    if key in trained:
        continue
    (held if key in planted else false).append((f == "PASS", float(v)))
mean = lambda xs: sum(v for _, v in xs) / len(xs) if xs else float("nan")
share = lambda xs: sum(1 for p, _ in xs if p) / len(xs) if xs else float("nan")
print("held-out planted SNPs called: %d, PASS %.4f, mean VQSLOD %.3f" % (len(held), share(held), mean(held)))
print("calls at no planted site: %d, PASS %.4f, mean VQSLOD %.3f" % (len(false), share(false), mean(false)))
ok = held and share(held) >= 0.95 and (not false or mean(held) > mean(false))
sys.exit(0 if ok else 1)
PY
grep -E "data size|training data size" varcal.log
cat snp.tranches
