#!/usr/bin/env bash
# The composite caller's SNV/indel calls beside the planted truth and beside freebayes
# on one seeded tumor/normal pair (scripts/data/make_somatic_pair.py: SNVs, MNVs, deletions,
# insertions and one-unit STR contractions/expansions at tumor fractions 0.05-0.4).
#
#   compare_somarix_calls.sh DRIVER [DATADIR] [LENGTH] [SEED] [THREADS]
#
# DATADIR (default build/somarix_cmp_LENGTH_SEED) is made when it holds no pair yet;
# LENGTH 1000000, SEED 3 and THREADS 8 by default. Runs, on the same tumor + normal BAMs:
#   ours     driver -t THREADS --algo Somarix --tumor_sample TUMOR --normal_sample NORMAL
#            --dbsnp --cosmic --pon (the pair's known-site files)
#   ours-syn the same with --syn_mode
#   fb       freebayes -f ref.fa --pooled-continuous --min-alternate-fraction 0.03
#            --min-alternate-count 2 --min-mapping-quality 20 --min-base-quality 10
#            --allele-balance-priors-off tumor.bam normal.bam; its somatic set "fb-som"
#            is what a user keeps of it: QUAL >= 20 and no ALT read in the normal (AO 0).
# Every set (the truth too) goes through bcftools view -v snps,indels,mnps (the SV
# detector's records leave), bcftools norm -m-both -f ref.fa, then bcftools norm -a
# (MNVs and freebayes' complex alleles become single-base substitutions and indels, so
# an MNV called as adjacent SNVs still matches) and bcftools sort; the truth's ID keeps
# each planted event's number through the atomising. One bcftools isec -c none -n +1 over
# the five sets gives the presence of every allele; the tables count planted events
# (found when all their atomised alleles are) by class, by tumor fraction and by the
# FILTER of our matching records, extra records by FILTER (near = within 3 bases of a
# planted event, germ = at a donor germline site), and our PASS calls against fb-som.
set -euo pipefail
driver=$(readlink -f "${1:?usage: compare_somarix_calls.sh DRIVER [DATADIR] [LENGTH] [SEED] [THREADS]}")
here=$(cd "$(dirname "$0")/.." && pwd)
len=${3:-1000000}
seed=${4:-3}
threads=${5:-8}
data=${2:-$here/../build/somarix_cmp_${len}_$seed}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bcftools tabix freebayes; do command -v $t >/dev/null || { echo "$t not installed" >&2; exit 1; }; done
mkdir -p "$data"
data=$(cd "$data" && pwd)
[ -s "$data/normal.bam.bai" ] ||
  $py "$here/data/make_somatic_pair.py" "$data" --length "$len" --seed "$seed" --threads "$threads" >"$data/gen.log" 2>&1 ||
  { cat "$data/gen.log" >&2; exit 1; }
out=$data/cmp
mkdir -p "$out"
cd "$out"
ref=$data/ref.fa
res=(--dbsnp "$data/dbsnp.vcf.gz" --cosmic "$data/cosmic.vcf.gz" --pon "$data/pon.vcf.gz")
som=(-t "$threads" -r "$ref" -i "$data/tumor.bam" -i "$data/normal.bam" --algo Somarix --tumor_sample TUMOR
  --normal_sample NORMAL "${res[@]}")
timed() {  # name, command...
  local name=$1 s
  shift
  s=$(date +%s.%N)
  "$@" 2>"$name.err" || { cat "$name.err" >&2; echo "$name failed" >&2; exit 1; }
  awk -v n="$name" -v s="$s" -v e="$(date +%s.%N)" 'BEGIN { printf "%s %.1f\n", n, e - s }' >>times.txt
}
: >times.txt
timed ours "$driver" "${som[@]}" ours.vcf.gz
timed ours-syn "$driver" "${som[@]}" --syn_mode ours-syn.vcf.gz
fbopts=(--pooled-continuous --min-alternate-fraction 0.03 --min-alternate-count 2 --min-mapping-quality 20
  --min-base-quality 10 --allele-balance-priors-off)
timed fb sh -c "freebayes -f '$ref' ${fbopts[*]} '$data/tumor.bam' '$data/normal.bam' | bgzip >fb.vcf.gz"
normal_col=$(bcftools query -l fb.vcf.gz | grep -nx NORMAL | cut -d: -f1)
[ -n "$normal_col" ] || { echo "freebayes output has no NORMAL sample" >&2; exit 1; }

# The truth's ID column numbers the planted events (ev1, ev2, ...).
zcat "$data/truth.vcf.gz" | awk -F'\t' -v OFS='\t' '/^#/ { print; next } { $3 = "ev" (++n); print }' |
  bgzip >truth.id.vcf.gz
norm() {  # in, out, view options...
  local i=$1 o=$2
  shift 2
  bcftools view "$@" -v snps,indels,mnps "$i" -Ou | bcftools norm -m-both -f "$ref" -Ou 2>/dev/null |
    bcftools norm -a -f "$ref" -Ou 2>/dev/null | bcftools sort -Oz -o "$o" 2>/dev/null
  tabix -f -p vcf "$o"
}
norm truth.id.vcf.gz truth.n.vcf.gz
norm ours.vcf.gz ours.n.vcf.gz
norm ours-syn.vcf.gz ours-syn.n.vcf.gz
norm fb.vcf.gz fb.n.vcf.gz
bcftools view -i "QUAL>=20 && FMT/AO[$((normal_col - 1)):0]=0" fb.n.vcf.gz -Oz -o fb-som.n.vcf.gz
tabix -f -p vcf fb-som.n.vcf.gz
rm -rf isec
bcftools isec -c none -n +1 -p isec truth.n.vcf.gz ours.n.vcf.gz ours-syn.n.vcf.gz fb.n.vcf.gz fb-som.n.vcf.gz
$py "$here/lib/somarix_isec_table.py" isec/sites.txt truth.n.vcf.gz ours.n.vcf.gz ours-syn.n.vcf.gz fb.n.vcf.gz \
  fb-som.n.vcf.gz "$data/germline_truth.vcf.gz" | tee table.txt
echo
echo "wall seconds: $(tr '\n' ' ' <times.txt)" | tee -a table.txt
