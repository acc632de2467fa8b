#!/usr/bin/env bash
# ContaminationAssessment on two seeded donors: A's reads (two read groups, art_illumina,
# bwa mem) with B's reads mixed in at 0, 1, 2 and 5 % (samtools view -s, samtools
# merge; B's reads carry A's read groups, as contamination of the same libraries
# would). The table and the base report equal an independent model
# (lib/contamination_oracle.py: pysam pileups, numpy, scipy betainc) at the printed
# precision for READGROUP at every fraction and for META and SAMPLE at 2 %; the base
# report's counts equal bcftools mpileup's AD; -t 1 = -t 8 byte for byte; --shard is
# refused with the framework's message; statuses 1-4 by $? and WARN text, with a second
# --algo group's output intact.
# Usage: contamination.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
lib=$src/tests/integration/lib
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
threads=8

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }

# --- data: two donors over one reference, two read groups each
$py "$lib/contamination_fixture.py" fx
samtools faidx fx/ref.fa
bwa index fx/ref.fa >/dev/null 2>&1
for f in pop gt; do bgzip -f fx/$f.vcf; tabix -f -p vcf fx/$f.vcf.gz; done
seed=1
for d in A B; do
  for g in 1 2; do
    art_illumina -ss HS25 -i fx/$d.dip.fa -p -l 100 -f 12 -m 300 -s 30 -rs $((seed++)) -na -q -o fx/$d$g >/dev/null 2>&1
    bwa mem -K 10000000 -t $threads -R "@RG\tID:A$g\tSM:A\tLB:lib$g\tPL:ILLUMINA" fx/ref.fa fx/${d}${g}1.fq \
      fx/${d}${g}2.fq 2>/dev/null | samtools sort -@2 -o fx/$d$g.bam - 2>/dev/null
    rm -f fx/${d}${g}1.fq fx/${d}${g}2.fq
  done
  samtools merge -f -c -p -o fx/$d.bam fx/${d}1.bam fx/${d}2.bam
done
ref=fx/ref.fa pop=fx/pop.vcf.gz gt=fx/gt.vcf.gz
# mix.N.bam: A subsampled to 1 - N %, B to N %.
for pct in 0 1 2 5; do
  if [ $pct = 0 ]; then
    cp fx/A.bam mix.$pct.bam
  else
    keep=$(printf '%02d' $((100 - pct)))
    samtools view -b -s 11.$keep -o a.sub.bam fx/A.bam
    samtools view -b -s 13.$(printf '%02d' $pct) -o b.sub.bam fx/B.bam
    samtools merge -f -c -p -o mix.$pct.bam a.sub.bam b.sub.bam
  fi
  samtools index mix.$pct.bam
done

header=$'name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\tconfidence_interval_95_high\tsites'
ca() { echo --algo ContaminationAssessment --pop_vcf $pop --genotype_vcf $gt "$@"; }

# --- every fraction beside the model, per read group
echo "fraction type name contamination width low high sites"
for pct in 0 1 2 5; do
  run -t $threads -r $ref -i mix.$pct.bam $(ca --type READGROUP --base_report br.$pct.txt) cont.$pct.txt
  [ "$(head -1 cont.$pct.txt)" = "$header" ] || fail "table header: $(head -1 cont.$pct.txt)"
  [ "$(wc -l < cont.$pct.txt)" = 3 ] || { cat cont.$pct.txt >&2; fail "want two read-group rows at $pct %"; }
  $py "$lib/contamination_oracle.py" $ref mix.$pct.bam $pop $gt READGROUP oracle.$pct.txt obr.$pct.txt
  cmp -s cont.$pct.txt oracle.$pct.txt || { diff cont.$pct.txt oracle.$pct.txt >&2; fail "table differs from the model at $pct %"; }
  cmp -s br.$pct.txt obr.$pct.txt || { diff br.$pct.txt obr.$pct.txt | head >&2; fail "base report differs from the model at $pct %"; }
  tail -n +2 cont.$pct.txt | awk -v f=$pct '{print f"%", "READGROUP", $1, $4, $5, $6, $7, $8}'
done
# The estimate follows the fraction: 0 % near 0, 5 % inside [3, 7] with an interval
# that holds the truth share (B's reads are 5 % of the mix).
awk -F'\t' 'NR > 1 && $4 > 0.5 {exit 1}' cont.0.txt || fail "0 % estimate: $(cat cont.0.txt)"
awk -F'\t' 'NR > 1 && ($4 < 3 || $4 > 7) {exit 1}' cont.5.txt || fail "5 % estimate: $(cat cont.5.txt)"
awk -F'\t' 'NR > 1 && ($4 < 0.4 || $4 > 2) {exit 1}' cont.1.txt || fail "1 % estimate: $(cat cont.1.txt)"

# --- META and SAMPLE at 2 %, beside the model
for type in META SAMPLE; do
  run -t $threads -r $ref -i mix.2.bam $(ca --type $type --base_report br.$type.txt) cont.$type.txt
  $py "$lib/contamination_oracle.py" $ref mix.2.bam $pop $gt $type oracle.$type.txt obr.$type.txt
  cmp -s cont.$type.txt oracle.$type.txt || { diff cont.$type.txt oracle.$type.txt >&2; fail "$type table differs from the model"; }
  cmp -s br.$type.txt obr.$type.txt || fail "$type base report differs from the model"
  tail -n +2 cont.$type.txt | awk '{print "2%", "'$type'", $1, $4, $5, $6, $7, $8}'
done
# No --type: META.
run -t $threads -r $ref -i mix.2.bam $(ca) cont.default.txt
cmp -s cont.default.txt cont.META.txt || fail "no --type differs from META"

# --- the base report's counts beside bcftools mpileup (META: all reads as one sample)
tail -n +2 br.META.txt | awk -F'\t' '{print $2"\t"$3}' > sites.tsv
bcftools mpileup -B -A -x -q 20 -Q 20 -a FORMAT/AD --ignore-RG -T sites.tsv -f $ref mix.2.bam 2>/dev/null \
  | bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%AD]\n' > mpileup.txt
$py - br.META.txt mpileup.txt <<'PY' || fail "base report counts differ from bcftools mpileup"
import sys
ours = {}
for line in open(sys.argv[1]).readlines()[1:]:
    c = line.rstrip("\n").split("\t")
    ours[(c[1], int(c[2]))] = tuple(int(x) for x in c[11:15])
theirs = {}
for line in open(sys.argv[2]):
    chrom, pos, ref, alt, ad = line.rstrip("\n").split("\t")
    alleles = [ref] + alt.split(",")
    cnt = dict.fromkeys("ACGT", 0)
    for a, n in zip(alleles, ad.split(",")):
        if a in cnt:
            cnt[a] += int(n)
    theirs[(chrom, int(pos))] = tuple(cnt[b] for b in "ACGT")
bad = [k for k in ours if theirs.get(k, (0, 0, 0, 0)) != ours[k]]
print("base report sites: %d, equal to bcftools mpileup: %d" % (len(ours), len(ours) - len(bad)))
for k in bad[:5]:
    print("differs", k, ours[k], theirs.get(k), file=sys.stderr)
sys.exit(1 if bad or len(ours) < 500 else 0)
PY

# --- -t 1 = -t 8, byte for byte
run -t 1 -r $ref -i mix.2.bam $(ca --type READGROUP --base_report br.t1.txt) cont.t1.txt
cmp -s cont.t1.txt cont.2.txt || fail "-t 1 table differs from -t 8"
cmp -s br.t1.txt br.2.txt || fail "-t 1 base report differs from -t 8"
# Small shards and steps (many windows, many base-report parts) keep both files.
run -t $threads --traverse_param 7000/1000 -r $ref -i mix.2.bam $(ca --type READGROUP --base_report br.small.txt) cont.small.txt
cmp -s cont.small.txt cont.2.txt || fail "small shards change the table"
cmp -s br.small.txt br.2.txt || fail "small shards change the base report"
# A shard without a line for the base report makes no part: the reads of the first
# 60 kb alone leave the later shards without lines, and so without parts.
. "$src/tests/integration/lib/shard_files.sh"
if can_trace; then
  samtools view -b -o part.bam mix.2.bam chr1:1-60000 && samtools index part.bam
  for b in mix.2 part; do
    traced $b.trace "$driver" -t $threads --traverse_param 7000/1000 -r $ref -i $b.bam \
      $(ca --type READGROUP --base_report br.$b.s.txt) cont.$b.s.txt 2>err.txt || { cat err.txt; fail "traced run on $b"; }
  done
  all=$(files_created mix.2.trace br.mix.2.s.txt_) some=$(files_created part.trace br.part.s.txt_)
  [ "$some" -gt 0 ] && [ "$some" -lt $((all / 2)) ] || fail "base report parts: $some for 60 kb of reads, $all for all"
  # The lines of the shards that have reads, as the whole run wrote them.
  cmp -s <(grep -v '^#' br.part.s.txt | head -20) <(grep -v '^#' br.mix.2.s.txt | head -20) || fail "first lines differ"
else
  echo "note: strace cannot trace here; the base report parts are not checked"
fi

# --- --shard is refused by the mode check
if "$driver" -t 2 -r $ref -i mix.2.bam --shard chr1:1-50000 $(ca) sh.txt 2>err.txt; then fail "--shard accepted"; fi
grep -qF "Algo ContaminationAssessment does not support sharded traversal mode" err.txt || { cat err.txt >&2; fail "no mode message"; }
[ ! -e sh.txt ] || fail "a refused run left its output"

# --- statuses 1-4: $?, the WARN text, the header-only table, the other group intact
status() {
  local want=$1 text=$2 bam=$3; shift 3
  rm -f st.txt rw.bam rw.bam.bai
  set +e
  "$driver" -t $threads -r $ref -i $bam --algo ReadWriter rw.bam "$@" st.txt 2>err.txt
  local rc=$?
  set -e
  [ $rc = $want ] || { cat err.txt >&2; fail "status $rc, want $want ($text)"; }
  grep -q "ContaminationAssessment WARN *:$text" err.txt || { cat err.txt >&2; fail "no WARN '$text'"; }
  [ "$(cat st.txt)" = "$header" ] || fail "status $want: the table holds more than its header"
  samtools quickcheck rw.bam || fail "status $want: the other group's BAM is broken"
  [ "$(samtools view -c rw.bam)" = "$(samtools view -c $bam)" ] || fail "status $want: the other group's BAM lost reads"
  [ -s rw.bam.bai ] || fail "status $want: the other group's index is missing"
  echo "status $want: $text"
}
samtools view -H -b -o empty.bam mix.2.bam && samtools index empty.bam
status 1 "no valid site having variant for population CEU" empty.bam $(ca)
# A population field the population VCF lacks is refused at start, naming it, rather
# than found missing after the whole walk.
rm -f st.txt
if "$driver" -t $threads -r $ref -i mix.2.bam $(ca --population XYZ) st.txt 2>err.txt; then fail "population XYZ accepted"; fi
grep -qF "ContaminationAssessment: the population VCF $pop has no INFO field XYZ, neither an INFO line in its header nor at any of its" err.txt \
  && grep -qF "XYZ={REF=f,ALT=f}" err.txt || { cat err.txt >&2; fail "population XYZ: no start-up message"; }
[ ! -e st.txt ] || fail "population XYZ: a refused run left its output"
zcat $gt | sed 's#\t30:1/1\t#\t30:0/1\t#' | bgzip > nohom.vcf.gz && tabix -p vcf nohom.vcf.gz
status 2 "no valid hom variant site from genotype vcf" mix.2.bam \
  --algo ContaminationAssessment --pop_vcf $pop --genotype_vcf nohom.vcf.gz
status 3 "no valid site with enough read coverage" mix.2.bam $(ca --min_depth 100000)
status 4 "cnt of total valid bases ([0-9]*) is smaller than 100000000 for category A1" mix.2.bam \
  $(ca --type READGROUP --min_basecount 100000000)
grep -q "for category A2" err.txt || fail "status 4: no WARN for the second read group"

# --- a precision without bins is refused at construction
for bad in 0 -0.1; do
  if "$driver" -r $ref -i mix.2.bam $(ca --precision $bad) p.txt 2>err.txt; then fail "precision $bad accepted"; fi
  grep -qF "invalid precision $bad" err.txt || { cat err.txt >&2; fail "no precision message for $bad"; }
done
# --- a failed write or close of either file: the message and a non-zero exit
closing() {
  local want=$1; shift
  if "$driver" -t 2 -r $ref -i mix.2.bam "$@" 2>err.txt; then fail "a failed close passed: $*"; fi
  grep -qF "ContaminationAssessment: $want" err.txt || { cat err.txt >&2; fail "no '$want'"; }
}
closing "Failed to close file /dev/full: No space left on device" $(ca) /dev/full
# Only the header reaches the report when no site has the depth: the close fails.
closing "Failed to close file /dev/full: No space left on device" $(ca --min_depth 100000 --base_report /dev/full) c.txt
closing "Failed to write to file " $(ca --base_report /dev/full) c.txt
[ ! -e c.txt ] || fail "a failed run left its table"

# --- usage in help mode
"$driver" -h --algo ContaminationAssessment 2>help.txt || fail "help mode failed"
grep -qF -- "--algo ContaminationAssessment [algo_options] output.txt" help.txt || fail "usage line"
grep -qF -- "--trim_thresh     Threshold for p(f>=0.5) to trim (default: 0.95)" help.txt || fail "option help"
! grep -q -- "--beta_thresh\|--min_depth" help.txt || fail "options without help are listed"
echo "contamination: all checks passed"
