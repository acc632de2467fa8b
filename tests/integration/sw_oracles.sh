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

# Bad input: a message naming what was wrong and a non-zero exit, never a crash.
asm=$build/tests/asmtool
expect_error() {
  local want=$1; shift
  if out=$("$asm" "$@" 2>&1); then echo "FAIL: asmtool $* succeeded" >&2; exit 1; fi
  echo "$out" | grep -qF -- "$want" || { echo "FAIL: asmtool $*: expected '$want', got: $out" >&2; exit 1; }
}
expect_error "strlen(reference) == 0" sw "" ""
expect_error "strlen(read) == 0" sw ACGT ""
expect_error "unknown --strategy 'FOO'" sw --strategy FOO A A
expect_error "Should not use overhand_strategy other than SOFTCLIP" sw --aligner twosided --strategy LOCAL NNNNNNNNNNANNNNNNNNNN NNNNNNNNNNANNNNNNNNNN
expect_error "Unsupported cigar operator in trimCigar" cigar trim 5M2N5M 0 9
expect_error "malformed CIGAR '5Q'" cigar compose 5Q 10M 0
expect_error "does not span the haplotype" events 0 ACGT ACGT 10M
expect_error "cannot open batch file" sw --batch /nonexistent/pairs.txt
echo "bad inputs refused"
