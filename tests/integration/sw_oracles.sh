#!/usr/bin/env bash
# The pairwise aligners against independent oracles on seeded random pairs (lengths
# 1-400): a Python full-matrix DP of the tie rules for CIGAR, offset and end cell, and
# parasail's global, semi-global and local scores under each strategy's end rules; at
# the CPU's widest lane width and at the one-column fill.
# Usage: sw_oracles.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
$py -c 'import parasail' || { echo "FAIL: python3-parasail is missing (scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
$py "$src/tests/integration/lib/sw_oracle.py" "$build/tests/asmtool" "$tmp" 2023 160
$py "$src/tests/integration/lib/sw_oracle.py" "$build/tests/asmtool" "$tmp" 2024 60 scalar
