#!/usr/bin/env bash
# Failing remote inputs name their URL with its password masked, in every message:
# one run per input kind (reads as BAM and CRAM, VCFs, intervals (files, and URLs
# mistaken for regions), option values that are URLs by mistake, a recalibration
# table, target lists, a reference, a read-group clash across two remote BAMs), each
# against a loopback HTTP server that answers 404 for missing names. Each run must
# fail, name the URL as user:*** in a message of its own (not only in the echoed
# command line), and show the password nowhere on standard output or error.
# Usage: url_messages.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools python3; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
tmp=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

bash "$src/scripts/data/make_bam.sh" data 2000 5 --contigs 2 --length 40000 >/dev/null
mkdir www
cp data/reads.bam data/reads.bam.bai data/ref.fa www/
# The same read group under another sample: merging the two is refused.
samtools addreplacerg -w -r ID:rg1 -r SM:other -o www/other.bam data/reads.bam && samtools index www/other.bam
printf 'chr1\tnot\tnumbers\n' >www/bad.bed

# shellcheck source=lib/range_server.sh
source "$src/tests/integration/lib/range_server.sh"
start_range_server www server.log
port=$range_port server=$range_server_pid

pw=Pa55w0rdSECRET
U="http://alice:$pw@127.0.0.1:$port"
R="-t 2 -r data/ref.fa"
B="-i data/reads.bam"
failures=0
checked=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# kind -- driver args
kind() {
  local what=$1 rc=0
  shift 2
  "$driver" "$@" >run.out 2>run.err </dev/null || rc=$?
  checked=$((checked + 1))
  if [ $rc -eq 0 ]; then fail "$what: the run succeeded"; return; fi
  if grep -q -- "$pw" run.out run.err; then
    fail "$what: the password is shown: $(grep -h -- "$pw" run.out run.err | grep -v '^cmdline:' | head -2)"
    return
  fi
  grep -v '^cmdline:' run.err | grep -qF "${shown:-alice:***@127.0.0.1:$port/}" ||
    fail "$what: no message names the URL: $(grep -v '^cmdline:' run.err | tail -2)"
}
kind "BAM input" -- $R -i "$U/missing.bam" --algo AlignmentStat o.txt
kind "CRAM input" -- $R -i "$U/missing.cram" --algo AlignmentStat o.txt
kind "interval, missing" -- $R $B --interval "$U/missing.bed" --algo AlignmentStat o.txt
kind "interval, unparsable" -- $R $B --interval "$U/bad.bed" --algo AlignmentStat o.txt
# A URL given as a region: its "contig" is the URL up to its port, or with its path.
shown="Contig http://alice:***@127.0.0.1 is not present" kind "interval, a URL as a region" -- $R $B --interval "$U" \
  --algo AlignmentStat o.txt
kind "interval, a URL with a range as a region" -- $R $B --interval "$U/x:1-2" --algo AlignmentStat o.txt
# A URL where another value belongs: the message that refuses the value masks it.
shown="Invalid interval_padding http://alice:***@127.0.0.1:$port" kind "--interval_padding" -- $R $B \
  --interval_padding "$U" --algo AlignmentStat o.txt
kind "--read_filter" -- $R $B --read_filter "$U/f" --algo AlignmentStat o.txt
kind "--temp_dir" -- $R $B --temp_dir "$U/t" --algo AlignmentStat o.txt
kind "recalibration table (-q)" -- $R $B -q "$U/missing.table" --algo AlignmentStat o.txt
kind "VCF (--dbsnp)" -- $R $B --algo Vadeduzode --dbsnp "$U/missing.vcf.gz" o.vcf
kind "VCF (ZAVAdaziv -v, 404)" -- $R --algo ZAVAdaziv -v "$U/missing.g.vcf.gz" o.vcf
kind "VCF (QualCal -k)" -- $R $B --algo QualCal -k "$U/missing.vcf.gz" o.table
kind "VCF (ApplyVarCal --vcf)" -- $R --algo ApplyVarCal --vcf "$U/missing.vcf.gz" --recal "$U/r.vcf.gz" \
  --tranches_file "$U/t.tranches" o.vcf
kind "target list (HsMetricAlgo)" -- $R $B --algo HsMetricAlgo --targets_list "$U/t.interval_list" \
  --baits_list "$U/t.interval_list" o.txt
kind "target list (CNV --target)" -- $R $B --algo CNV --target "$U/t.bed" o.txt
kind "gene list (CoverageMetrics)" -- $R $B --algo CoverageMetrics --gene_list "$U/genes.txt" cov
kind "reference" -- -t 2 -r "$U/ref.fa" $B --algo AlignmentStat o.txt
kind "read-group clash across remote BAMs" -- $R -i "$U/reads.bam" -i "$U/other.bam" --algo AlignmentStat o.txt
grep -q "Readgroup rg1 with different attributes" run.err || fail "the clash run failed for another reason: $(tail -2 run.err)"

[ $failures -eq 0 ] || { echo "url_messages: $failures of $checked kinds failed"; exit 1; }
echo "url_messages: $checked failing URL kinds, no password shown"
