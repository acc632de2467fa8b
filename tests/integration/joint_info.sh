#!/usr/bin/env bash
# INFO values of joint calls against an independent computation from the inputs: twelve
# seeded gVCFs with raw annotations (INFO DP, RAW_MQ, rank sums, some ExcessHet; FORMAT
# SB, MIN_DP in blocks) joined by ZAVAdaziv; lib/joint_info_oracle.py recomputes DP,
# MQ, the rank-sum medians, FS/SOR, QD, ExcessHet and InbreedingCoeff of every site.
# Usage: joint_info.sh <driver> <build-dir>
set -euo pipefail
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
for t in bgzip tabix samtools; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
if ! "$py" -c 'import scipy.stats' 2>/dev/null; then
  echo "joint_info: SKIP, scipy is not installed for $py"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$py" "$here/lib/joint_info_oracle.py" gen "$tmp"
ins=()
for f in "$tmp"/S*.g.vcf; do bgzip -kf "$f" && tabix -f -p vcf "$f.gz"; ins+=(-v "$f.gz"); done
samtools faidx "$tmp/ref.fa"
"$driver" -t 3 -r "$tmp/ref.fa" --algo ZAVAdaziv "${ins[@]}" "$tmp/out.vcf" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
"$py" "$here/lib/joint_info_oracle.py" check "$tmp" "$tmp/out.vcf"
# Each INFO key once per record: merged input values are replaced, never joined to the
# recomputed ones.
awk -F'\t' '!/^#/ { n = split($8, kv, ";"); delete seen
  for (i = 1; i <= n; i++) { split(kv[i], p, "="); if (seen[p[1]]++) { print "repeated " p[1] " at " $2; bad = 1 } } }
  END { exit bad }' "$tmp/out.vcf"
grep -v '^#' "$tmp/out.vcf" | awk -F'\t' '$8 ~ /ExcessHet=[^;]*,/ { print "two ExcessHet values at " $2; exit 1 }'
echo "joint INFO values: all checks passed"
