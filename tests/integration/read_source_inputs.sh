#!/usr/bin/env bash
# The real driver's read-source start-up against inputs crafted with samtools:
# header-merge failures (samtools reheader), the contig check against a reference
# (samtools faidx), bad read-filter and --replace_rg options. Usage: <driver> <build-dir>
set -u
driver=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check <name> <expected status> <expected text> <command...>
  local name=$1 want=$2 text=$3
  shift 3
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, wanted $want"; cat "$tmp/err"; fail=1
  elif ! grep -qF -- "$text" "$tmp/err"; then
    echo "FAIL $name: missing '$text'"; cat "$tmp/err"; fail=1
  fi
}

hd=$'@HD\tVN:1.6\tSO:coordinate'
sq=$'@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000'
rg=$'@RG\tID:g1\tSM:s1'
{
  printf '%s\n%s\n%s\n' "$hd" "$sq" "$rg"
  for i in $(seq 1 200); do
    printf 'r%d\t0\tchr1\t%d\t60\t50M\t*\t0\t0\t%s\t%s\tRG:Z:g1\n' "$i" $((i * 10)) \
      "$(printf 'A%.0s' $(seq 50))" "$(printf 'I%.0s' $(seq 50))"
  done
} >"$tmp/good.sam"
samtools view -b -o "$tmp/good.bam" "$tmp/good.sam" && samtools index "$tmp/good.bam" || exit 1

reheader() {  # reheader <name> <header text>
  printf '%s\n' "$2" >"$tmp/$1.h"
  samtools reheader "$tmp/$1.h" "$tmp/good.bam" >"$tmp/$1.bam" && samtools index "$tmp/$1.bam"
}
reheader unsorted "$(printf '@HD\tVN:1.6\tSO:unsorted\n%s\n%s' "$sq" "$rg")"
reheader nohd "$(printf '%s\n%s' "$sq" "$rg")"
reheader norg "$(printf '%s\n%s' "$hd" "$sq")"
reheader nosm "$(printf '%s\n%s\n@RG\tID:g1' "$hd" "$sq")"
reheader conflict "$(printf '%s\n%s\n@RG\tID:g1\tSM:other' "$hd" "$sq")"
reheader length "$(printf '%s\n@SQ\tSN:chr1\tLN:6000\n@SQ\tSN:chr2\tLN:3000\n%s' "$hd" "$rg")"

run() { "$driver" -i "$tmp/good.bam" -i "$tmp/$1.bam" --algo NoSuchAlgo "$tmp/o.txt"; }
check unsorted 1 "Error: BAM file $tmp/unsorted.bam is not sorted by coordinate" run unsorted
check nohd 1 "Error: The header line (@HD) is missing in BAM file $tmp/nohd.bam" run nohd
check norg 1 "Error: There is no readgroup (@RG) in BAM file $tmp/norg.bam" run norg
check nosm 1 "Invalid input BAM files" run nosm
check conflict 1 "Readgroup g1 with different attributes is present in multiple bam files: $tmp/good.bam, $tmp/conflict.bam." run conflict
check length 1 "Error: Incompatible contig length (chr1) among input BAM files" run length
# A good merge goes on to the algorithm lookup.
check merged-ok 1 "Unknown algo NoSuchAlgo" "$driver" -i "$tmp/good.bam" -i "$tmp/good.bam" --algo NoSuchAlgo "$tmp/o.txt"
if grep -q "Invalid input BAM files" "$tmp/err"; then echo "FAIL merged-ok: merge reported a problem"; fail=1; fi

# Contigs against the reference.
{ printf '>chr2\n'; printf 'A%.0s' $(seq 3000); printf '\n>chr1\n'; printf 'C%.0s' $(seq 4000); printf '\n'; } >"$tmp/ref.fa"
samtools faidx "$tmp/ref.fa" || exit 1
check ref-size 1 "Error: Contig chr1 has different size in the bam files than in the reference" \
  "$driver" -r "$tmp/ref.fa" -i "$tmp/good.bam" --algo NoSuchAlgo "$tmp/o.txt"

# Option errors of the read source.
check bad-filter 1 "Invalid read filter string \"MapQualFilter,min_map=3\"" \
  "$driver" --read_filter MapQualFilter,min_map=3 -i "$tmp/good.bam" --algo NoSuchAlgo "$tmp/o.txt"
check unknown-filter 1 "Unknown ReadFilter name Nope" \
  "$driver" --read_filter Nope -i "$tmp/good.bam" --algo NoSuchAlgo "$tmp/o.txt"
check replace-rg-after-last 1 "Warning: No input BAM is after option --replace_rg g1=\"ID:x\\tSM:y\"" \
  "$driver" -i "$tmp/good.bam" --replace_rg $'g1=ID:x\\tSM:y' --algo NoSuchAlgo "$tmp/o.txt"
exit $fail
