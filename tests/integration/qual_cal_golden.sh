#!/usr/bin/env bash
# QualCal tables of tiny hand-built SAM fixtures, diffed byte for byte with the table an
# independent Python model of the counting and the table writer computes
# (lib/qcal_table_oracle.py): indels on both strands, clips, adaptor cuts, filtered
# reads, a spliced read, known sites, read groups sharing a PU, PACBIO and LS454, reads
# shorter than the band, and --read_flag_mask.
# Usage: qual_cal_golden.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
lib=$src/tests/integration/lib
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }

cases=$(python3 "$lib/qcal_golden_fixtures.py" fx)
cd fx
samtools faidx ref.fa
bgzip -kf sites.vcf && tabix -f -p vcf sites.vcf.gz

for c in $cases; do
  samtools view -b -o $c.bam $c.sam && samtools index $c.bam
  "$driver" -t 4 -r ref.fa -i $c.bam --algo QualCal -k sites.vcf.gz $c.ours.txt 2>$c.err ||
    { cat $c.err >&2; fail "$c: driver failed"; }
  python3 "$lib/qcal_table_oracle.py" ref.fa $c.sam sites.vcf > $c.want.txt
  # Every fixture counts something, so an empty table on both sides cannot pass.
  grep -qE '^#:GALVORIN_QCAL_TABLE:6:[1-9]' $c.want.txt || fail "$c: the model counted nothing"
  cmp -s $c.want.txt $c.ours.txt || { diff $c.want.txt $c.ours.txt | head -20 >&2; fail "$c: tables differ"; }
done

# A one-base query is refused by base alignment quality with its warning.
grep -qxF "Warning: query length is 1. Skip this read" short.err || { cat short.err >&2; fail "short: no one-base warning"; }

# --read_flag_mask lets duplicates and secondary alignments in, never QC-failed reads or
# mapping qualities 0 and 255.
for m in "pass=all|0" "pass=DUP|0x304" "drop=REVERSE|0x714"; do
  IFS='|' read -r arg mask <<<"$m"
  for c in duplicate mapq; do
    "$driver" -r ref.fa -i $c.bam --algo QualCal -k sites.vcf.gz --read_flag_mask "$arg" $c.m.txt 2>$c.err ||
      { cat $c.err >&2; fail "$c $arg: driver failed"; }
    python3 "$lib/qcal_table_oracle.py" ref.fa $c.sam sites.vcf "$mask" > $c.mwant.txt
    cmp -s $c.mwant.txt $c.m.txt || { diff $c.mwant.txt $c.m.txt | head -20 >&2; fail "$c $arg: tables differ"; }
  done
done
# The masks above change what is counted.
cmp -s duplicate.ours.txt duplicate.m.txt && fail "drop=REVERSE counted the same reads as the default mask"
"$driver" -r ref.fa -i duplicate.bam --algo QualCal --read_flag_mask pass=all dup_all.txt 2>/dev/null
cmp -s dup_all.txt duplicate.m.txt && fail "pass=all counted the same reads as drop=REVERSE"
if "$driver" -r ref.fa -i duplicate.bam --algo QualCal --read_flag_mask pass=nothing x.txt 2>err.txt; then
  fail "a bad --read_flag_mask was accepted"; fi
grep -qF 'read_flag_mask: Invalid value "pass=nothing"' err.txt || { cat err.txt >&2; fail "bad mask message"; }

# The errors spread by base alignment quality show up as fractions in the tables.
grep -qP '\t\d+\.(?!00)\d\d$' all.ours.txt || fail "no fractional errors: base alignment quality never spread an error"
echo ok
