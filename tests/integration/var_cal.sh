#!/usr/bin/env bash
# VarCal end to end on a seeded call set (tests/integration/var_cal_sim.py): the collected
# data against a Python model of the collection rules, the fit against scikit-learn, the
# tranches against the tranche oracle, the recalibration VCF through bcftools, tabix and
# ApplyVarCal, identical outputs for any thread count and shard size, and the option and
# finish errors (tests/integration/var_cal_check.py).
# Usage: var_cal.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
[ -z "${KEEP:-}" ] || echo "kept in $tmp" >&2
cd "$tmp"
$py "$here/var_cal_sim.py" 56
samtools faidx ref.fa
for f in calls truth hapmap dbsnp bad; do
  bgzip -f $f.vcf
  tabix -f -p vcf $f.vcf.gz
done
$py "$here/var_cal_check.py" "$driver" "$src"
