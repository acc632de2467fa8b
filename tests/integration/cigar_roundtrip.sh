#!/usr/bin/env bash
# parseCigar + cigarText give back every CIGAR of a bwa mem-aligned BAM unchanged.
# Usage: cigar_roundtrip.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" data 20000 31 --contigs 1 --length 200000 >/dev/null
samtools view data/reads.bam | cut -f6 | grep -v '^\*$' | sort -u > cigars.txt
n=$(wc -l < cigars.txt)
[ "$n" -gt 200 ] || { echo "FAIL: only $n distinct CIGARs" >&2; exit 1; }
grep -q '[ID]' cigars.txt && grep -q 'S' cigars.txt || { echo "FAIL: no indel or clip CIGARs in the input" >&2; exit 1; }
"$build/tests/asmtool" cigar parse --file cigars.txt > back.txt
cmp cigars.txt back.txt || { diff cigars.txt back.txt | head >&2; echo "FAIL: CIGARs changed in the round trip" >&2; exit 1; }
echo "$n distinct CIGARs round-trip"
