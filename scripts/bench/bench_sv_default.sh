#!/usr/bin/env bash
# The SV engine's default mode (_SVCall: the VAva pass, then DetectSVs with breakend
# and insertion pairing and read-pair clustering) on a seeded tumor/normal set
# (scripts/data/make_sv_dataset.py; --lengths scales the genome) beside delly call -g ref.fa
# + delly filter -f somatic on the same BAMs: best of 3 wall times, and the planted
# translocations and insertions each finds, with the BND ends that lie on no planted
# junction (scripts/compare/score_bnd_calls.py, 20 bases). Ours also without pair-end mode
# (pairend_mode 0), where pairs are written without read-pair support.
# Usage: scripts/bench/bench_sv_default.sh <build-dir> [lengths] [threads] [seed]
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
call() {
  "$build/tests/testdriver" -t "$threads" -r ref.fa -i tumor.bam -i normal.bam --algo _SVCall --tumor_sample TUMOR \
    --normal_sample NORMAL "$@"
}
pe=$(best call pe.vcf.gz)
call pe.vcf.gz 2>/dev/null
direct=$(best call --pairend_mode 0 direct.vcf.gz)
call --pairend_mode 0 direct.vcf.gz 2>/dev/null
printf 'TUMOR\ttumor\nNORMAL\tcontrol\n' >samples.tsv
delly=$(best bash -c "delly call -g ref.fa -o delly.bcf tumor.bam normal.bam >/dev/null &&
  delly filter -f somatic -s samples.tsv -o somatic.bcf delly.bcf >/dev/null")
printf 'genome %s, seed %s, planted: %s TRA, %s INS, %s same-contig junctions\n' "$lengths" "$seed" \
  "$(awk '$1 == "TRA"' truth.tsv | wc -l)" "$(awk '$1 == "INS"' truth.tsv | wc -l)" \
  "$(awk '$1 == "DEL" || $1 == "DUP" || $1 == "INV"' truth.tsv | wc -l)"
score() { $py "$here/compare/score_bnd_calls.py" truth.tsv breakpoints.tsv "$1" | grep -v '^missed\|^extra\|^unpaired' || true; }
printf 'ours, pair-end mode (_SVCall -t %s): %s s\n' "$threads" "$pe"
score pe.vcf.gz | sed 's/^/  ours  /'
printf 'ours, pairend_mode 0: %s s\n' "$direct"
score direct.vcf.gz | sed 's/^/  ours0 /'
printf 'delly call + filter -f somatic: %s s; delly / ours (pair-end) time %.2f\n' "$delly" \
  "$(echo "$delly / $pe" | bc -l)"
bcftools view -Oz -o somatic.vcf.gz somatic.bcf
score somatic.vcf.gz | sed 's/^/  delly /'
