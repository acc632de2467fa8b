#!/usr/bin/env bash
# SequenceArtifactMetricsAlgo through the driver. A hand-made pair with one
# substitution (window A C G read as T by a forward second read) whose forward and
# reverse-complement entries are known, with copies of the read that each filter
# leaves out unless its option lets it in, the tandem orientation and a dbSNP mask;
# libraries and samples from three read groups; a pysam fixture with G>T errors as
# first reads read them (OxoG pre-adapter Q falls, Gref bait-bias Q stays 100); the
# six files at -t 1, -t 8 and small steps, and beside Picard when it is installed; and
# the refused command lines.
# Usage: sequence_artifact.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
tmp=$(mktemp -d)
trap "rm -rf $tmp" EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
py=/usr/bin/python3
"$py" -c 'import pysam' 2>/dev/null || { echo "SKIP: pysam not found"; exit 0; }
suffixes="pre_adapter_detail_metrics pre_adapter_summary_metrics bait_bias_detail_metrics bait_bias_summary_metrics error_summary_metrics oxog_metrics"

# --- the hand-made pair: c1 is 300 random bases with ACG at 101-103 (1-based)
"$py" - <<'PY'
import random
rng = random.Random(5)
s = [rng.choice("ACGT") for _ in range(300)]
s[100:103] = "ACG"
for p in range(96, 108):  # no other ACG or CGT near the read's substitution
    if p not in (100, 101, 102) and s[p] == "G": s[p] = "A"
s = "".join(s)
open("ref.fa", "w").write(">c1\n" + s + "\n")
read = s[90:120]
alt = read[:11] + "T" + read[12:]  # the C at 102 read as T
mate = s[200:230]
q = "I" * 30
low = q[:11] + "#" + q[12:]
lines = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:c1\tLN:300",
         "@RG\tID:g1\tSM:s1\tLB:l1", "@RG\tID:g2\tSM:s2\tLB:l1", "@RG\tID:g3\tSM:s1"]
def rec(name, flag, pos, mapq, mpos, tlen, seq, qual, rg="g2"):
    lines.append("\t".join(map(str, [name, flag, "c1", pos, mapq, "30M", "=" if mpos else "*", mpos, tlen, seq, qual, "RG:Z:" + rg])))
rec("p", 163, 91, 60, 201, 140, alt, q)            # counted: forward read 2
rec("p", 83, 201, 60, 91, -140, mate, q)
rec("lowq", 163, 91, 60, 201, 140, alt, low)       # the base below min_base_qual
rec("dup", 163 + 1024, 91, 60, 201, 140, alt, q)    # duplicate
rec("qc", 163 + 512, 91, 60, 201, 140, alt, q)      # QC-failed
rec("mq", 163, 91, 10, 201, 140, alt, q)            # mapping quality below 30
rec("far", 163, 91, 60, 201, 700, alt, q)           # insert above 600
rec("unp", 0, 91, 60, 0, 0, alt, q)                 # unpaired: insert 0 < 60
rec("sec", 163 + 256, 91, 60, 201, 140, alt, q)     # secondary: never counted
open("in.sam", "w").write("\n".join(lines) + "\n")
open("snp.vcf", "w").write("##fileformat=VCFv4.2\n##contig=<ID=c1,length=300>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                           "c1\t101\t.\tACG\tA\t.\tPASS\t.\n")
PY
samtools faidx ref.fa
samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam
bgzip -c snp.vcf >snp.vcf.gz && tabix -p vcf snp.vcf.gz

# Pre-adapter C>T of ACG and G>A of CGT (PRO_ALT, CON_ALT), bait-bias C>T of ACG and
# G>A of CGT (FWD_CXT_ALT, REV_CXT_ALT), for library l1. The forward second read is
# con (its reverse-complement entry pro); tandem reads and the forward unpaired read
# count as first reads, pro.
alts() {
  local p=$1
  echo "$(awk -F'\t' '$2 == "l1" && (($3$4$5 == "CTACG") || ($3$4$5 == "GACGT")) {printf "%s%s:%s,%s ", $3, $4, $7, $9}' "$p.pre_adapter_detail_metrics")$(
    awk -F'\t' '$2 == "l1" && (($3$4$5 == "CTACG") || ($3$4$5 == "GACGT")) {printf "%s%s:%s,%s ", $3, $4, $7, $9}' "$p.bait_bias_detail_metrics")"
}
while IFS='|' read -r opts expected; do
  "$driver" -t 2 -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo $opts o 2>o.err || { cat o.err >&2; fail "run $opts"; }
  [ "$(alts o)" = "$expected" ] || fail "${opts:-defaults}: $(alts o), expected $expected"
done <<'CASES'
|CT:0,1 GA:1,0 CT:1,0 GA:0,1 
--tandem_reads true|CT:1,0 GA:0,1 CT:1,0 GA:0,1 
--include_duplicates true|CT:0,2 GA:2,0 CT:2,0 GA:0,2 
--include_non_pf_reads true|CT:0,2 GA:2,0 CT:2,0 GA:0,2 
--min_map_qual 0|CT:0,2 GA:2,0 CT:2,0 GA:0,2 
--max_insert_size 0|CT:0,2 GA:2,0 CT:2,0 GA:0,2 
--include_unpaired true|CT:1,2 GA:2,1 CT:3,0 GA:0,3 
--min_base_qual abc|CT:0,2 GA:2,0 CT:2,0 GA:0,2 
--dbsnp snp.vcf.gz|CT:0,0 GA:0,0 CT:0,0 GA:0,0 
CASES
# Files: the header line, the titles (tab-ended only for the two summaries and the
# error summary), every data line tab-ended, no empty line; two libraries in order of
# first appearance (l1 of g1 and g2, then UnknownLibrary of g3); the samples joined.
"$driver" -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo --context_size 1 o 2>/dev/null || fail "files run"
for s in $suffixes; do
  [ "$(head -1 o.$s)" = "#GalvorinCommandLine: $driver -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo --context_size 1 o" ] \
    || fail "$s header: $(head -1 o.$s)"
  awk 'NR > 2 && !/\t$/ {bad = 1} /^$/ {bad = 1} END {exit bad}' o.$s || fail "$s: a data line without its tab, or an empty line"
done
[ "$(awk 'NR > 2' o.pre_adapter_detail_metrics | cut -f1,2 | sort | uniq -c | tr -s ' ' | tr '\t\n' ':|')" = " 192 s1,s2:UnknownLibrary| 192 s1,s2:l1|" ] \
  || fail "libraries: $(awk 'NR > 2' o.pre_adapter_detail_metrics | cut -f1,2 | uniq -c)"
[ "$(sed -n 3p o.pre_adapter_detail_metrics | cut -f2)" = l1 ] || fail "library order"
[ "$(sed -n 2p o.pre_adapter_detail_metrics | tail -c 7)" = QSCORE ] && [ "$(sed -n 2p o.error_summary_metrics | tail -c 6 | od -An -c | tr -d ' \n')" = 'RATE\t\n' ] \
  || fail "title tabs"
[ "$(wc -l <o.error_summary_metrics)" = $((2 + 12)) ] && [ "$(wc -l <o.oxog_metrics)" = $((2 + 32)) ] \
  && [ "$(wc -l <o.bait_bias_summary_metrics)" = $((2 + 24)) ] || fail "row counts"
[ "$(awk -F'\t' 'NR > 2 {print $3}' o.error_summary_metrics | sort -u | tr '\n' ' ')" = "A>C A>G A>T C>A C>G C>T " ] || fail "error summary rows"
[ "$(awk -F'\t' 'NR > 2 && $4 != 0' o.oxog_metrics | wc -l)" = 0 ] || fail "TOTAL_SITES"
"$driver" -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo --context_size 0 z 2>/dev/null || fail "context 0"
[ "$(awk -F'\t' 'NR > 2 {print $3}' z.oxog_metrics | sort -u)" = C ] && [ "$(wc -l <z.pre_adapter_detail_metrics)" = $((2 + 24)) ] \
  || fail "context 0: $(cat z.oxog_metrics)"

# --- the OxoG fixture: 400 pairs on 5 kb; every first read shows one G>T in its own
# orientation when forward (against a reference G) and two when reverse (read as C>A
# against the reference), so the pre-adapter G>T side carries the artifact while the
# reverse reference strand carries more of it than the forward one.
"$py" - <<'PY'
import random, pysam
rng = random.Random(11)
seq = "".join(rng.choice("ACGT") for _ in range(5000))
open("ox.fa", "w").write(">c1\n" + "\n".join(seq[i:i + 60] for i in range(0, 5000, 60)) + "\n")
header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "c1", "LN": 5000}],
          "RG": [{"ID": "g", "SM": "s", "LB": "l"}]}
reads = []
for i in range(400):
    start = rng.randrange(0, 5000 - 400)
    tlen = rng.randrange(250, 380)
    for first in (True, False):
        a = pysam.AlignedSegment()
        a.query_name = "p%d" % i
        pos = start if first == (i % 2 == 0) else start + tlen - 100
        s = list(seq[pos:pos + 100])
        reverse = pos != start
        if first:
            was, now, n = ("C", "A", 2) if reverse else ("G", "T", 1)
            for k in range(5, 100):
                if n and s[k] == was: s[k] = now; n -= 1
        a.query_sequence = "".join(s)
        a.flag = 1 | 2 | (16 if reverse else 32) | (64 if first else 128)
        a.reference_id = 0; a.reference_start = pos; a.mapping_quality = 60
        a.cigartuples = [(0, 100)]
        a.next_reference_id = 0; a.next_reference_start = start + tlen - 100 if not reverse else start
        a.template_length = -tlen if reverse else tlen
        a.query_qualities = pysam.qualitystring_to_array("I" * 100)
        a.set_tag("RG", "g")
        reads.append(a)
reads.sort(key=lambda r: r.reference_start)
with pysam.AlignmentFile("ox.bam", "wb", header=header) as out:
    for r in reads: out.write(r)
PY
samtools faidx ox.fa && samtools index ox.bam
for r in "x2:-t 2" "x1:-t 1" "x8:-t 8 --traverse_param 1000/100" "xp:-t 8 --traverse_param 10000/100"; do
  "$driver" ${r#*:} -r ox.fa -i ox.bam --algo SequenceArtifactMetricsAlgo --context_size 2 ${r%%:*} 2>/dev/null || fail "oxo run ${r#*:}"
done
for s in $suffixes; do
  for p in x1 x8 xp; do cmp <(tail -n +2 x2.$s) <(tail -n +2 $p.$s) || fail "$p.$s differs"; done
done
oxo=$(awk -F'\t' '$3 == "G" && $4 == "T" {print $5, $12}' x2.pre_adapter_summary_metrics)
gref=$(awk -F'\t' '$3 == "G" && $4 == "T" {print $5, $12}' x2.bait_bias_summary_metrics)
[ "${oxo#* }" = OxoG ] && [ "${oxo% *}" -lt 30 ] || fail "OxoG pre-adapter Q: $oxo"
[ "$gref" = "100 Gref" ] || fail "Gref bait-bias Q: $gref"
# The other pre-adapter substitutions show nothing.
[ "$(awk -F'\t' 'NR > 2 && !($3 == "G" && $4 == "T") && $5 != 100' x2.pre_adapter_summary_metrics | wc -l)" = 0 ] \
  || fail "pre-adapter: $(cat x2.pre_adapter_summary_metrics)"

# Picard, when installed, agrees on the fixture: every count and the summary rows.
if command -v picard-tools >/dev/null 2>&1; then
  samtools dict ox.fa >ox.dict 2>/dev/null
  picard-tools CollectSequencingArtifactMetrics I=ox.bam O=pic R=ox.fa USE_OQ=false CONTEXT_SIZE=2 >/dev/null 2>&1 || fail "Picard run"
  body() { grep -v '^#' "$1" | grep -v '^$' | sed 's/\t$//'; }
  for s in pre_adapter_summary_metrics bait_bias_summary_metrics; do cmp <(body x2.$s) <(body pic.$s) || fail "Picard $s"; done
  cmp <(body x2.pre_adapter_detail_metrics | cut -f1-9) <(body pic.pre_adapter_detail_metrics | cut -f1-9) || fail "Picard pre-adapter counts"
  cmp <(body x2.bait_bias_detail_metrics | cut -f1-9) <(body pic.bait_bias_detail_metrics | cut -f1-9) || fail "Picard bait-bias counts"
fi

# --- refused command lines: status 1, the message, no output left behind
while IFS='|' read -r args message; do
  set +e; "$driver" -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo $args 2>o.err; st=$?; set -e
  [ $st = 1 ] && grep -qF -- "$message" o.err || fail "$args: status $st, $(cat o.err)"
  [ -z "$(ls bad.* 2>/dev/null)" ] || fail "$args left an output"
done <<'CASES'
--context_size 6 bad|SequenceArtifactMetricsAlgo: context_size above 5 is not supported
--context_size -1 bad|SequenceArtifactMetricsAlgo: context_size should be a positive number
--include_duplicates yes bad|SequenceArtifactMetricsAlgo: set true or false for argument include_duplicates
--tandem_reads TRUE bad|SequenceArtifactMetricsAlgo: set true or false for argument tandem_reads
--bogus 1 bad|SequenceArtifactMetricsAlgo: invalid option ?
|SequenceArtifactMetricsAlgo: missing output file
bad extra|SequenceArtifactMetricsAlgo: extra argument after output
CASES
set +e; "$driver" -t 2 --shard 1/2 -r ref.fa -i in.bam --algo SequenceArtifactMetricsAlgo bad 2>o.err; st=$?; set -e
[ $st != 0 ] && grep -q 'does not support' o.err || fail "--shard: $st $(cat o.err)"
"$driver" --help algo SequenceArtifactMetricsAlgo >help.txt 2>&1 || true
grep -qF -- '--algo SequenceArtifactMetricsAlgo  artifact_metrics' help.txt && grep -qF -- '--tandem_reads' help.txt || fail "usage: $(cat help.txt)"
echo OK
