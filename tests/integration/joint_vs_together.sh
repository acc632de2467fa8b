#!/usr/bin/env bash
# Three samples with shared and private variants: their gVCFs from Vadeduzode joined by
# ZAVAdaziv against Vadeduzode over the three BAMs at once. At least 98 % of the sites
# with QUAL >= 30 in either output are in both, and at least 99 % of the sample
# genotypes at shared sites agree.
# Usage: joint_vs_together.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$src/scripts/compare/joint_vs_together.sh" "$driver" "$tmp/run" 60 30
echo "joint_vs_together: ok"
