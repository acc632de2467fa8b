#!/usr/bin/env bash
# The mistakes of a first day, each with the message that says what to do and the exit
# status the docs give (1 for an option or set-up error): one table of cases, each
# checked for its status, every line of its expected text, and no output file left.
# Then the thread default under an affinity mask, the warning above it, and regions
# written with thousands separators, which must run.
# Usage: user_errors.sh <driver> <build-dir>
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools bgzip tabix openssl taskset; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail=0

/usr/bin/python3 - <<'EOF'
import random
random.seed(7)
s = ''.join(random.choice('ACGT') for _ in range(200000))
open('ref.fa', 'w').write('>chr1\n' + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
with open('in.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@RG\tID:rg1\tSM:S1\tPL:ILLUMINA\n')
    recs = []
    for i in range(40):
        p = 99000 + i * 300
        recs.append((p + 1, 'r%d\t99\tchr1\t%d\t60\t50M\t=\t%d\t250\t%s\t%s\tRG:Z:rg1' % (i, p + 1, p + 201, s[p:p + 50], 'I' * 50)))
        recs.append((p + 201, 'r%d\t147\tchr1\t%d\t60\t50M\t=\t%d\t-250\t%s\t%s\tRG:Z:rg1' % (i, p + 201, p + 1, s[p + 200:p + 250], 'I' * 50)))
    for _, line in sorted(recs):
        f.write(line + '\n')
head = '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=200000>\n'
open('af.vcf', 'w').write(head + '##INFO=<ID=AF,Number=A,Type=Float,Description="AF">\n'
                          '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
                          + ''.join('chr1\t%d\t.\t%s\t%s\t.\t.\tAF=0.2\n' % (p, s[p - 1], 'A' if s[p - 1] != 'A' else 'C')
                                    for p in range(99100, 110000, 500)))
open('gt.vcf', 'w').write(head + '##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n'
                          '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n'
                          'chr1\t99100\t.\t%s\tA\t50\tPASS\t.\tGT\t1/1\n' % s[99099])
open('one.vcf', 'w').write(head + '##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n'
                           '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n'
                           'chr1\t99100\t.\t%s\tA\t50\tPASS\t.\tGT\t0/1\n' % s[99099])
EOF
samtools faidx ref.fa
samtools view -b -o in.bam in.sam && samtools index in.bam
gzip -c ref.fa >gz.fa.gz
bgzip -c ref.fa >bgz.fa.gz && samtools faidx bgz.fa.gz
for v in af gt one; do bgzip -c $v.vcf >$v.vcf.gz && tabix -p vcf $v.vcf.gz; done
for n in 2 3; do cp in.bam in$n.bam && cp in.bam.bai in$n.bam.bai; done  # three files, one SM
"$driver" -r ref.fa -i in.bam --algo QualCal pl0.table 2>/dev/null || { echo "FAIL: QualCal table for the plot rows"; exit 1; }
cp one.vcf.gz notbi.vcf.gz
echo '{}' >empty.json
echo '{"TruthVCF": "gt.vcf.gz", "InputVCF": "one.vcf.gz", "Model_Params_File": "o.model", "Features": "QUAL"}' \
  >train.json
echo '{"InputVCF": "one.vcf.gz"}' >notruth.json
printf 'tree\n' >snp.txt
echo '{"model_ID": "M", "algo_name": "Lumenvar", "algo_param": "", "SNP_model": "snp.txt", "INDEL_model": 5}' \
  >badpack.json
printf 'chr1\t99000\t99500\tT1\n' >t.bed
for i in 0 1 2 3 4 5 6 7 8 9; do printf 'chr1\t%d\t%d\tP%d\n' $((99000 + i * 1000)) $((99300 + i * 1000)) $i; done >panel.bed
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=t -days 1 -keyout k.pem -outform DER -out k.cert.der 2>/dev/null

# case | expected status | expected lines of stderr, separated by "~" | [SETTING=value] arguments
while IFS='|' read -r what status want args; do
  [ -n "$what" ] || continue
  rm -f o.* m.bin
  setting=
  case $args in GALVORIN_*) setting=${args%% *} args=${args#* } ;; esac
  # shellcheck disable=SC2086
  env -u GALVORIN_MODEL_CERT -u GALVORIN_MODEL_KEY $setting "$driver" $args >out.txt 2>err.txt </dev/null
  got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL: $what: driver $args exited $got, want $status"; sed 's/^/  | /' err.txt; fail=1; continue
  fi
  rest=$want
  while [ -n "$rest" ]; do
    line=${rest%%~*}
    [ "$line" = "$rest" ] && rest= || rest=${rest#*~}
    grep -qF -- "$line" err.txt || { echo "FAIL: $what: stderr lacks \"$line\""; sed 's/^/  | /' err.txt; fail=1; }
  done
  if ls o.* m.bin >/dev/null 2>&1; then echo "FAIL: $what: left $(ls o.* m.bin 2>/dev/null)"; fail=1; fi
done <<'CASES'
driver option after --algo|1|AlignmentStat: invalid option -- 't'~-t is a driver option: give it before --algo (driver -t ... --algo AlignmentStat ...)|-r ref.fa -i in.bam --algo AlignmentStat -t 2 o.txt
long driver option after --algo|1|--interval is a driver option: give it before --algo|-r ref.fa -i in.bam --algo AlignmentStat --interval chr1 o.txt
missing value|1|option requires an argument -- 't'~Usage:|-r ref.fa -t
misspelt algorithm|1|Unknown algo AlignStat~Did you mean AlignmentStat?|-r ref.fa -i in.bam --algo AlignStat o.txt
misspelt algorithm, wrong case|1|Unknown algo dedup~Did you mean Dedup?|-r ref.fa -i in.bam --algo dedup o.bam
help for an unknown algorithm|1|Unknown algo Nope|--help algo Nope
help for a misspelt algorithm|1|Did you mean QualCal?|--help algo QualCall
gzip FASTA without an index|1|Failed to find FASTA index file for gz.fa.gz~gz.fa.gz is compressed (gzip or bgzip)~gzip -dc gz.fa.gz > gz.fa && samtools faidx gz.fa|-r gz.fa.gz -i in.bam --algo AlignmentStat o.txt
bgzip FASTA with its index|1|FASTA: Invalid header at line 1 in bgz.fa.gz~gzip -dc bgz.fa.gz > bgz.fa && samtools faidx bgz.fa|-r bgz.fa.gz -i in.bam --algo AlignmentStat o.txt
VCF without its index|1|Failed to open tabix file notbi.vcf.gz.tbi~Make the index with: tabix -p vcf notbi.vcf.gz|-r ref.fa -i in.bam --algo Vadeduzode --dbsnp notbi.vcf.gz o.vcf.gz
output in a missing folder|1|Vadeduzode: Failed to open output file nodir/sub/o.vcf.gz~the folder nodir/sub does not exist|-r ref.fa -i in.bam --algo Vadeduzode nodir/sub/o.vcf.gz
table output in a missing folder|1|ZOZOvevuZezi: Failed to open output file nodir/o.SNP: No such file or directory~the folder nodir does not exist|-r ref.fa --algo ZOZOvevuZezi --vcf one.vcf.gz nodir/o
metrics output in a missing folder|1|cannot open file nodir/sub/o.txt, No such file or directory~the folder nodir/sub does not exist|-r ref.fa -i in.bam --algo AlignmentStat nodir/sub/o.txt
parameter file without keys|1|Missing required inputs in Model Parameters File. empty.json lacks the key(s) TruthVCF, InputVCF|-r ref.fa --algo VIRizodTrain --param empty.json
parameter file without one key|1|notruth.json lacks the key(s) TruthVCF (|-r ref.fa --algo VIRizodTrain --param notruth.json
training without the certificate|1|VIRizodTrain: cannot seal the model file: GALVORIN_MODEL_CERT is not set|-r ref.fa --algo VIRizodTrain --param train.json
packing without the certificate|1|ZOZOvevuZezi: cannot seal the model file: GALVORIN_MODEL_CERT is not set|--algo ZOZOvevuZezi --param badpack.json m.bin
packing a bad parameter file|1|ZOZOvevuZezi: parameter file badpack.json: type must be string, but is number|GALVORIN_MODEL_CERT=k.cert.der --algo ZOZOvevuZezi --param badpack.json m.bin
truth comparison of one sample|1|truth vcf is problematic: one.vcf.gz has 1 sample columns; a truth comparison has two|-r ref.fa --algo ZOZOvevuZezi --vcf one.vcf.gz --truth one.vcf.gz o
population VCF with AF only|1|ContaminationAssessment: the population VCF af.vcf.gz has no INFO field CEU~CEU={REF=f,ALT=f}|-r ref.fa -i in.bam --algo ContaminationAssessment --pop_vcf af.vcf.gz --genotype_vcf gt.vcf.gz o.txt
CNV call with --target|1|No need to specify --target when Panel of Normal (PoN) file is specified.|-r ref.fa -i in.bam --algo CNV --target t.bed --pon p.h5 o.seg
panel of normals sharing one SM|1|Need more than two samples to create a Panel of Normals~told apart by the SM of the reads' read groups, and the inputs hold 1 sample (SM S1)~samtools addreplacerg|-r ref.fa -i in.bam -i in2.bam -i in3.bam --algo CNV --target panel.bed --create_pon o.h5
BED as a target list|1|invalid interval list file t.bed (a BED file)~Picard interval lists~picard-tools BedToIntervalList I=t.bed O=t.bed.interval_list SD=ref.dict|-r ref.fa -i in.bam --algo HsMetricAlgo --targets_list t.bed --baits_list t.bed o.txt
plot of a missing table|1|QualCal failed to load table file nope.table|--algo QualCal --plot --before nope.table --after nope.table o.plot
plot of one missing table of two|1|QualCal failed to load table file nope.table|--algo QualCal --plot --before pl0.table --after nope.table o.plot
CASES

# A missing value is named once, and not as an unknown option.
"$driver" -r ref.fa -t 2>err.txt
[ "$(grep -c "requires an argument" err.txt)" = 1 ] && ! grep -q "Unknown option" err.txt \
  || { echo "FAIL: missing value:"; head -3 err.txt; fail=1; }

# An algorithm's option without its value: status 1 and one line, the parser's, naming
# it; not the algorithm's "unknown option" for it, nor a driver-option hint for an
# algorithm's own -t.
for args in "-r ref.fa -i in.bam --algo Vadeduzode --dbsnp|Vadeduzode: option '--dbsnp' requires an argument" \
            "-r ref.fa --algo ZOZOvevuZezi -t|ZOZOvevuZezi: option requires an argument -- 't'" \
            "-r ref.fa --algo VIRizodApply --vcf|VIRizodApply: option '--vcf' requires an argument" \
            "-r ref.fa -i in.bam --algo HsMetricAlgo --targets_list|HsMetricAlgo: option '--targets_list' requires an argument" \
            "-r ref.fa -i in.bam --algo QualCal -k|QualCal: option requires an argument -- 'k'" \
            "-r ref.fa --algo VarCal --vcf one.vcf.gz --bad_lod_thresh|VarCal: option '--bad_lod_thresh' requires an argument"; do
  # shellcheck disable=SC2086
  "$driver" ${args%%|*} 2>err.txt </dev/null
  st=$?
  grep -v '^cmdline: ' err.txt >lines.txt
  [ $st = 1 ] && [ "$(cat lines.txt)" = "${args#*|}" ] \
    || { echo "FAIL: ${args%%|*}: status $st, want 1 and the one line \"${args#*|}\":"; sed 's/^/  | /' err.txt; fail=1; }
done

# The help says what the run accepts.
"$driver" --help algo CNV 2>help.txt
grep -qF -- "--algo CNV [algo_options] --pon input_pon.h5 output_vcall" help.txt &&
  grep -qF "at least three normals" help.txt || { echo "FAIL: CNV help: $(head -9 help.txt)"; fail=1; }
"$driver" --help algo Lumenvar 2>help.txt
grep -q -- "^      --model  .*GALVORIN_MODEL_KEY" help.txt || { echo "FAIL: Lumenvar help lists no --model"; fail=1; }

# Threads: the default is the CPUs of the affinity mask, and -t above them warns once.
threads() { grep -o '^threads: [0-9]*' err.txt | cut -d' ' -f2; }
taskset -c 0 "$driver" -r ref.fa -i in.bam --algo AlignmentStat o1.txt 2>err.txt || { echo "FAIL: taskset run"; fail=1; }
[ "$(threads)" = 1 ] || { echo "FAIL: under taskset -c 0 the run starts $(threads) threads"; fail=1; }
! grep -q "more threads than" err.txt || { echo "FAIL: the default warns"; fail=1; }
taskset -c 0 "$driver" -t 3 -r ref.fa -i in.bam --algo AlignmentStat o3.txt 2>err.txt || { echo "FAIL: -t 3 run"; fail=1; }
[ "$(grep -c "Warning: -t 3 is more threads than the 1 CPUs this run may use" err.txt)" = 1 ] \
  || { echo "FAIL: -t 3 on one CPU: $(grep -i warn err.txt)"; fail=1; }
[ "$(threads)" = 3 ] || { echo "FAIL: -t 3 starts $(threads)"; fail=1; }

# Regions with thousands separators select what the plain ones do.
for r in "chr1:100,000-110,000" "chr1:100000-110000"; do
  "$driver" -r ref.fa -i in.bam --interval "$r" --algo QualCal o_${#r}.table 2>err.txt \
    || { echo "FAIL: --interval $r"; sed 's/^/  | /' err.txt; fail=1; }
done
cmp -s <(grep -v '^#' o_20.table) <(grep -v '^#' o_18.table) || { echo "FAIL: the two region forms differ"; fail=1; }
[ "$(samtools view -c in.bam chr1:100,000-110,000)" -gt 0 ] || { echo "FAIL: fixture has no read in the region"; fail=1; }

# QualCal over a read group without PL: the table run says its reads are not counted,
# the run applying a table names the read groups it leaves as they are.
sed 's/\tPL:ILLUMINA//' in.sam | samtools view -b -o nopl.bam - && samtools index nopl.bam
"$driver" -r ref.fa -i nopl.bam --algo QualCal nopl.table 2>err.txt || { echo "FAIL: QualCal on nopl.bam"; fail=1; }
for want in "QualCal: No platform information for read group rg1, ignored" \
    "QualCal: the reads of read group rg1 are not counted: its @RG line has no PL" \
    "samtools addreplacerg -w -r ID:rg1 -r SM:S1 -r PL:ILLUMINA" \
    "Warning: QualCal: no read group has a PL, so the table counts no read"; do
  grep -qF -- "$want" err.txt || { echo "FAIL: QualCal table run lacks \"$want\""; sed 's/^/  | /' err.txt; fail=1; }
done
"$driver" -r ref.fa -i in.bam --algo QualCal pl.table 2>err.txt || { echo "FAIL: QualCal on in.bam"; fail=1; }
! grep -q "not counted" err.txt || { echo "FAIL: a read group with PL is said not counted"; fail=1; }
"$driver" -r ref.fa -i nopl.bam -q pl.table --algo ReadWriter applied.bam 2>err.txt || { echo "FAIL: apply"; fail=1; }
[ "$(grep -c "Warning: QualCal leaves the base qualities of read groups rg1 (no PL) as they are" err.txt)" = 1 ] \
  || { echo "FAIL: the apply run does not name rg1 once"; sed 's/^/  | /' err.txt; fail=1; }
"$driver" -r ref.fa -i in.bam -q pl.table --algo ReadWriter applied.bam 2>err.txt || { echo "FAIL: apply"; fail=1; }
! grep -q "leaves the base qualities" err.txt || { echo "FAIL: a covered read group is named as left"; fail=1; }

# The germline generator: a second donor over a reference that the first donor's own
# draws shaped is refused saying what it needs; made as it says, the two share one
# reference, and the reads carry the PL that QualCal counts by.
gen=$src/scripts/data/make_germline_data.sh
if command -v bwa >/dev/null && command -v bcftools >/dev/null; then
  bash "$gen" one a --lengths 3000,2000 --depth 2 >/dev/null 2>&1 || { echo "FAIL: generator, first donor"; fail=1; }
  if bash "$gen" one b --lengths 3000,2000 --depth 2 --donor-seed 4 >/dev/null 2>err.txt; then
    echo "FAIL: generator: a second donor over another reference was accepted"; fail=1
  fi
  grep -qF "a second donor over one reference needs the first donor's --seed and a --donor-seed, and the first donor made with a --donor-seed too" err.txt \
    || { echo "FAIL: generator: the refusal does not say what a second donor needs:"; sed 's/^/  | /' err.txt; fail=1; }
  for s in a:3 b:4; do
    bash "$gen" two ${s%:*} --lengths 3000,2000 --depth 2 --donor-seed ${s#*:} >/dev/null 2>err.txt \
      || { echo "FAIL: generator, donor ${s%:*} with --donor-seed:"; sed 's/^/  | /' err.txt; fail=1; }
  done
  for b in one/a two/a two/b; do
    samtools view -H $b.bam 2>/dev/null | grep -q '^@RG.*PL:ILLUMINA' || { echo "FAIL: generator: $b.bam has no PL"; fail=1; }
  done
else
  echo "FAIL: bwa and bcftools are needed (scripts/install-deps.sh)"; fail=1
fi

[ $fail = 0 ] && echo OK
exit $fail
