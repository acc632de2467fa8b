#!/usr/bin/env bash
# HsMetricAlgo beside Picard CollectHsMetrics on a small generated capture experiment
# (scripts/compare/compare_hs_picard.sh at 12x over the targets): every shared summary column
# and the coverage histogram, with distinct lists and with one list; skips without
# art_illumina or Picard.
# Usage: hs_metrics_picard.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for tool in art_illumina picard-tools bwa; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
bash "$src/scripts/compare/compare_hs_picard.sh" "$driver" 12 7
echo OK
