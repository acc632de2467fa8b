#!/usr/bin/env bash
# The SV engine's syn_mode run (_SVCall: the VAva pass, then DetectSVs) on a seeded
# tumor/normal set (scripts/data/make_sv_dataset.py; --lengths scales the genome) beside
# delly call -g ref.fa + delly filter -f somatic on the same BAMs, best of 3 wall times,
# and the planted DEL/DUP/INV each finds (scripts/compare/score_sv_calls.py, both ends within 20
# bases). Coverage files are packed from samtools depth -a as a composite run has them.
# Usage: scripts/bench/bench_sv_detect.sh <build-dir> [lengths] [threads] [seed]
set -euo pipefail
build=$(readlink -f "${1:-build}")
lengths=${2:-2000000,1500000,500000}
threads=${3:-8}
seed=${4:-23}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$here/data/make_sv_dataset.py" . --seed "$seed" --lengths "$lengths" --threads "$threads" >/dev/null
mkdir cov
for s in tumor normal; do samtools depth -a $s.bam | $py "$here/data/make_bpu.py" cov/$s; done
run=("$build/tests/testdriver" -t "$threads" -r ref.fa -i tumor.bam -i normal.bam --algo _SVCall --tumor_sample TUMOR
  --normal_sample NORMAL --syn_mode --coverage_prefix cov/tumor --coverage_prefix cov/normal sv.vcf.gz)
ours=$(best "${run[@]}")
"${run[@]}" 2>/dev/null
printf 'TUMOR\ttumor\nNORMAL\tcontrol\n' >samples.tsv
delly=$(best bash -c "delly call -g ref.fa -o delly.bcf tumor.bam normal.bam >/dev/null &&
  delly filter -f somatic -s samples.tsv -o somatic.bcf delly.bcf >/dev/null")
planted=$(awk '$1 == "DEL" || $1 == "DUP" || $1 == "INV"' truth.tsv | wc -l)
printf 'genome %s, seed %s, %s planted DEL/DUP/INV\n' "$lengths" "$seed" "$planted"
printf 'ours (_SVCall -t %s): %s s\n' "$threads" "$ours"
$py "$here/compare/score_sv_calls.py" truth.tsv sv.vcf.gz | sed 's/^/  ours  /'
printf 'delly call + filter -f somatic: %s s; delly / ours time %.2f\n' "$delly" "$(echo "$delly / $ours" | bc -l)"
$py "$here/compare/score_sv_calls.py" truth.tsv somatic.bcf | sed 's/^/  delly /'
