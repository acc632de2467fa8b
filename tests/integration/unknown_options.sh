#!/usr/bin/env bash
# Every algorithm refuses an option it does not know: the parser names it, the run
# exits 1 and writes no output. A misspelt option must never be passed over in silence.
set -u
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# All registered algorithms, hidden ones included.
algos="ReadWriter Vudazered Vadeduzode ZAVAdaziv Lumenvar Realigner QualCal DadarAdodivoze
Dedup AlignmentStat MeanQualityByCycle QualDistribution GCBias InsertSizeMetricAlgo
HsMetricAlgo CoverageMetrics CollectVCMetrics BaseDistributionByCycle QualityYield
WgsMetricsAlgo SequenceArtifactMetricsAlgo VarCal ApplyVarCal VariantEvaluator VEvez
DEdurarudaze2 Somarix ContaminationAssessment DEvuroderadu VAva SVSolver
RNASplitReadsAtJunction VIRizodApply VIRizodTrain REVEdoviVuduz ZOZOvevuZezi CNV Python TNcnv"
[ "$(echo $algos | wc -w)" = 39 ] || { echo "FAIL: the table lists $(echo $algos | wc -w) algorithms"; fail=1; }

# A listed algorithm missing from the table would escape the check.
"$driver" --help algo 2>"$tmp/list"
for a in $(sed -n 's/^  \([A-Za-z0-9_]*\)$/\1/p' "$tmp/list"); do
  case " $(echo $algos) " in *" $a "*) ;; *) echo "FAIL: $a is not in the table"; fail=1 ;; esac
done

# A tiny reference and a few pairs, so that every constructor gets as far as its options.
python3 - "$tmp" <<'EOF'
import random, sys
d = sys.argv[1]
random.seed(98)
s = ''.join(random.choice('ACGT') for _ in range(2000))
open(d + '/ref.fa', 'w').write('>chr1\n' + '\n'.join(s[i:i + 60] for i in range(0, 2000, 60)) + '\n')
with open(d + '/in.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:rg1\tSM:S1\n')
    recs = []
    for i in range(10):
        p = 100 + i * 50
        recs.append((p + 1, 'r%d\t99\tchr1\t%d\t60\t50M\t=\t%d\t250\t%s\t%s\tRG:Z:rg1' % (i, p + 1, p + 201, s[p:p + 50], 'I' * 50)))
        recs.append((p + 201, 'r%d\t147\tchr1\t%d\t60\t50M\t=\t%d\t-250\t%s\t%s\tRG:Z:rg1' % (i, p + 201, p + 1, s[p + 200:p + 250], 'I' * 50)))
    for _, line in sorted(recs):
        f.write(line + '\n')
EOF
samtools faidx "$tmp/ref.fa"
samtools view -b -o "$tmp/in.bam" "$tmp/in.sam" && samtools index "$tmp/in.bam"

# refused <stderr text> <args...>: exit 1, the text on stderr, no output file left.
refused() {
  local want=$1
  shift
  (cd "$tmp" && "$driver" -r ref.fa -i in.bam "$@" >out.txt 2>err.txt </dev/null)
  local got=$?
  if [ "$got" != 1 ]; then
    echo "FAIL: driver $* exited $got, want 1"; cat "$tmp/err.txt"; fail=1
  elif ! grep -qF -- "$want" "$tmp/err.txt"; then
    echo "FAIL: driver $*: stderr lacks \"$want\""; cat "$tmp/err.txt"; fail=1
  fi
  if ls "$tmp"/o_* >/dev/null 2>&1; then
    echo "FAIL: driver $* left $(ls "$tmp"/o_*)"; fail=1; rm -f "$tmp"/o_*
  fi
}

for a in $algos; do
  refused "unrecognized option '--bogus_option'" --algo "$a" --bogus_option "o_$a"
done

# The callers that used to silence the parser, with a missing value and behind another
# algorithm of the same pass; a pre-processing option given to the score pass.
for a in Vadeduzode Lumenvar DEdurarudaze2 DEvuroderadu Somarix; do
  case $a in D* | S*) sample="--tumor_sample S1" ;; *) sample= ;; esac
  refused "option '--emit-mode'" --algo "$a" $sample --emit-mode gvcf "o_$a"
  refused "unrecognized option '--bogus_option'" --algo "$a" $sample "o_$a.vcf.gz" --algo ReadWriter --bogus_option o_rw.bam
done
refused "option '--dbsnp' requires an argument" --algo Vadeduzode --dbsnp
refused "unrecognized option '--fixisize'" --algo DadarAdodivoze --fixisize o_score.txt.gz
refused "unrecognized option '--fixisize'" --algo RNASplitReadsAtJunction --fixisize o_split.bam

# Known options still run.
(cd "$tmp" && "$driver" -r ref.fa -i in.bam --algo DadarAdodivoze --fun score_info score.txt.gz \
  --algo RNASplitReadsAtJunction --reassign_mapq 255:60 split.bam 2>err.txt) \
  || { echo "FAIL: a valid score pass with the RNA split failed"; cat "$tmp/err.txt"; fail=1; }
[ -s "$tmp/score.txt.gz" ] && [ "$(samtools view -c "$tmp/split.bam")" = 20 ] \
  || { echo "FAIL: the valid run wrote no score info or lost reads"; fail=1; }

[ $fail = 0 ] && echo "unknown_options: all passed"
exit $fail
