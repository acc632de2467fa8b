#!/usr/bin/env bash
# The whole SVSolver run on seeded single breakends (scripts/data/make_breakends.py, N
# junctions seen from both sides) beside the I/O floor of the same file: bcftools view
# -Oz + tabix. Best of 3 wall times.
# Usage: scripts/bench/bench_sv_solver.sh <build-dir> [junctions] [threads]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-5000}
threads=${3:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
/usr/bin/python3 "$here/data/make_breakends.py" . --seed 3 --junctions "$n" >/dev/null
samtools faidx ref.fa
bgzip -c bnd.vcf >bnd.vcf.gz && tabix -p vcf bnd.vcf.gz
best() {
  local b=1e9
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "$e - $s" | bc -l | awk -v b="$b" '{print ($1 < b) ? $1 : b}')
  done
  echo "$b"
}
ours=$(best "$build/driver" -t "$threads" -r ref.fa --algo SVSolver --vcf bnd.vcf.gz out.vcf.gz)
floor=$(best bash -c 'bcftools view -Oz -o copy.vcf.gz bnd.vcf.gz && tabix -f -p vcf copy.vcf.gz')
records=$(grep -vc '^#' bnd.vcf)
printf 'SVSolver -t %s: %s s; bcftools view -Oz + tabix: %s s; %s records\n' "$threads" "$ours" "$floor" "$records"
