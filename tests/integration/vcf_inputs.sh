#!/usr/bin/env bash
# Damaged VCF headers and records given to every algorithm that reads a VCF: each
# case runs through each reader of the table, and each run must either stop with a
# non-zero status and a message naming the file (and what is wrong), or succeed with
# the warning the case asks for; none may succeed with an output that lacks records
# the input has.
# Usage: vcf_inputs.sh <driver> <build-dir>
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for tool in samtools bgzip tabix python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
die() { echo "FAIL: $*" >&2; exit 1; }
quiet() { "$driver" "$@" >/dev/null 2>run.err || { cat run.err >&2; die "setup: driver $*"; }; }

python3 "$src/tests/integration/lib/pileup_fixture.py" fx >/dev/null || die "fixture"
samtools faidx fx/ref.fa
samtools sort -o in.bam fx/reads.sam 2>/dev/null && samtools index in.bam
ref=fx/ref.fa
quiet -t 2 -r $ref -i in.bam --algo Vudazered calls.vcf
quiet -t 2 -r $ref -i in.bam --algo Vadeduzode --emit_mode gvcf --sample S1 s.g.vcf.gz

# The damaged copies of the two-sample calls. Cases that tabix cannot index keep every
# line's length, so that the intact file's index serves them.
python3 - <<'PY'
lines = open("calls.vcf").read().splitlines(True)
head = [l for l in lines if l.startswith("##")]
chrom = [l for l in lines if l.startswith("#CHROM")][0]
body = [l for l in lines if not l.startswith("#")]
assert len(body) >= 4
def put(name, h, c, b):
    open(name + ".vcf", "w").write("".join(h + ([c] if c else []) + b))
def edit(i, col, val, col2=None, val2=None):
    f = body[i].rstrip("\n").split("\t")
    f[col] = val
    if col2 is not None:
        f[col2] = val2
    return body[:i] + ["\t".join(f) + "\n"] + body[i + 1:]
second = body[1].split("\t")
put("good", head, chrom, body)
# A telomere record before the contig's first base.
put("pos0", head, chrom, ["\t".join(["c1", "0", "tel", "N", "A"] + body[0].split("\t")[5:])] + body)
# POS and ID swap lengths: the lines keep their sizes.
put("posdot", head, chrom, edit(1, 1, ".", 2, "r" * len(second[1])))
put("posempty", head, chrom, edit(1, 1, "", 2, "r" * (len(second[1]) + 1)))
put("posneg", head, chrom, edit(1, 1, "-" + "9" * (len(second[1]) - 1)))
put("posword", head, chrom, edit(1, 1, "x" * len(second[1])))
put("qualword", head, chrom, edit(1, 5, "quality"))
put("fewercols", head, chrom, body[:1] + ["\t".join(second[:-1]) + "\n"] + body[2:])
put("dupsample", head, chrom.replace("S2", "S1"), body)
put("nochrom", head, None, body)
put("escsample", head, chrom.replace("S2", "S\x1b2"), body)
put("crsample", head, chrom.replace("S1", "S\r1"), body)
put("contignone", [h.replace("ID=c1,", "ID=1,") for h in head], chrom, ["1" + b[2:] for b in body])
# Two records whose REF is not the reference's base.
swap = {"A": "G", "C": "G", "G": "C", "T": "G"}
wrong = [edit(i, 3, swap[body[i].split("\t")[3][0]] + body[i].split("\t")[3][1:])[i] for i in (0, 1)]
put("badref", head, chrom, wrong + body[2:])
put("contigsome", head + ["##contig=<ID=cX,length=1000>\n"], chrom, body + ["cX" + b[2:] for b in body[:3]])
PY
for f in good badref pos0 qualword fewercols dupsample nochrom escsample crsample contignone contigsome; do
  bgzip -f $f.vcf && tabix -f -p vcf $f.vcf.gz || die "index $f"
done
for f in posdot posempty posneg posword; do bgzip -f $f.vcf && cp good.vcf.gz.tbi $f.vcf.gz.tbi; done

TN="--tumor_sample S1 --normal_sample S2"
# The readers: name | arguments (@V the damaged file) | its output. Each reads @V as
# the kind of input its option names; the other inputs are intact.
readers() {
  cat <<ROWS
QualCal -k|-t 2 -r $ref -i in.bam --algo QualCal -k @V out.table|out.table
Realigner -k|-t 2 -r $ref -i in.bam --algo Realigner -k @V out.bam|out.bam
Vudazered --dbsnp|-t 2 -r $ref -i in.bam --algo Vudazered --dbsnp @V out.vcf|out.vcf
Vudazered --given|-t 2 -r $ref -i in.bam --algo Vudazered --given @V out.vcf|out.vcf
Vadeduzode --dbsnp|-t 2 -r $ref -i in.bam --algo Vadeduzode --dbsnp @V out.vcf|out.vcf
Vadeduzode --given|-t 2 -r $ref -i in.bam --algo Vadeduzode --given @V out.vcf|out.vcf
Lumenvar --dbsnp|-t 2 -r $ref -i in.bam --algo Lumenvar --dbsnp @V out.vcf|out.vcf
ZAVAdaziv --dbsnp|-t 2 -r $ref --algo ZAVAdaziv -v s.g.vcf.gz --dbsnp @V out.vcf|out.vcf
SequenceArtifactMetricsAlgo --dbsnp|-t 2 -r $ref -i in.bam --algo SequenceArtifactMetricsAlgo --dbsnp @V out|out.pre_adapter_summary_metrics
SVSolver -v|-t 2 -r $ref --algo SVSolver -v @V out.vcf|out.vcf
VariantEvaluator --eval|-t 2 -r $ref --algo VariantEvaluator --eval @V out.txt|out.txt
VariantEvaluator --comp|-t 2 -r $ref --algo VariantEvaluator --eval good.vcf.gz --comp @V out.txt|out.txt
CollectVCMetrics -v|-t 2 -r $ref --algo CollectVCMetrics -v @V -d good.vcf.gz out|out.variant_calling_detail_metrics
CollectVCMetrics -d|-t 2 -r $ref --algo CollectVCMetrics -v good.vcf.gz -d @V out|out.variant_calling_detail_metrics
VEvez -d|-t 2 -r $ref -i in.bam --algo VEvez $TN -d @V out.vcf|out.vcf
DEvuroderadu -d|-t 2 -r $ref -i in.bam --algo DEvuroderadu $TN -d @V out.vcf|out.vcf
Somarix --dbsnp|-t 2 -r $ref -i in.bam --algo Somarix $TN --dbsnp @V out.vcf|out.vcf
DEdurarudaze2 --germline_vcf|-t 2 -r $ref -i in.bam --algo DEdurarudaze2 $TN --germline_vcf @V out.vcf|out.vcf
ROWS
}

# The cases: file | class | text. error: a non-zero exit and the text (@ the file) in
# standard error; contig: the same, except that SVSolver, which reads no reference,
# copies every record; warn: success with the text, or (a reader that refuses contigs
# the reference lacks) an error naming the file; keep: success (the readers that copy
# or count every record are checked for the telomere record below).
cases() {
  cat <<'ROWS'
posdot|error|Invalid POS in vcf file @, at the line of c1:.
posempty|error|Invalid POS in vcf file @, at the line of c1:
posneg|error|Invalid POS in vcf file @, at the line of c1:-
posword|error|Invalid POS in vcf file @, at the line of c1:x
qualword|error|Invalid QUAL quality in vcf file @, at the line of c1:
fewercols|error|Wrong number of sample columns in vcf file @, at the line of c1:
dupsample|error|Sample name S1 is given twice in the "#CHROM" line of vcf file @
nochrom|error|vcf file @ has no "#CHROM" line naming its columns
escsample|error|Sample name "S\x1b2" of vcf file @ holds the control character 0x1b
crsample|error|Sample name "S\x0d1" of vcf file @ holds the control character 0x0d
contignone|contig|none of the contigs of @ are in the reference; its first is 1, the reference's c1
contigsome|warn|Warning: 1 of the 2 contigs with records in vcf file @ are not in the reference (the first is cX)
pos0|keep|-
ROWS
}

fail=0
rows=0
failed=0
while IFS='|' read -r file class text; do
  while IFS='|' read -r name args out; do
    rows=$((rows + 1))
    want=${text//@/$file.vcf.gz}
    rm -f out out.*
    # shellcheck disable=SC2086
    "$driver" ${args//@V/$file.vcf.gz} >run.out 2>run.err </dev/null
    rc=$?
    bad=
    if grep -qE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" run.err; then
      bad="crash report"
    else
      kind=$class
      if [ "$name" = "SVSolver -v" ] && { [ "$class" = contig ] || [ "$class" = warn ]; }; then kind=copy; fi
      case $kind in
        error|contig)
          [ "$rc" != 0 ] || bad="exit 0, want an error"
          [ -n "$bad" ] || grep -qF -- "$want" run.err || bad="stderr lacks '$want'" ;;
        warn)
          if [ "$rc" = 0 ]; then
            grep -qF -- "$want" run.err || bad="no warning '$want'"
            [ -n "$bad" ] || [ "$(grep -cF -- "$want" run.err)" = 1 ] || bad="warning given more than once"
          else
            grep -qF -- "$file.vcf.gz" run.err || bad="exit $rc without naming $file.vcf.gz"
          fi ;;
        copy)
          [ "$rc" = 0 ] || bad="exit $rc"
          [ -n "$bad" ] || [ "$(grep -vc '^#' "$out")" = "$(zcat "$file.vcf.gz" | grep -vc '^#')" ] ||
            bad="$out lacks records of $file.vcf.gz" ;;
        keep)
          [ "$rc" = 0 ] || bad="exit $rc" ;;
      esac
      [ -n "$bad" ] || [ "$rc" != 0 ] || [ -s "$out" ] || bad="no output $out"
    fi
    if [ -n "$bad" ]; then
      echo "FAIL: $file through $name: $bad"
      sed 's/^/  | /' run.err | tail -5
      fail=1
      failed=$((failed + 1))
    fi
  done < <(readers)
done < <(cases)

# The readers that copy or count every record keep the telomere record at POS 0.
quiet -t 2 -r $ref --algo SVSolver -v pos0.vcf.gz sv0.vcf
quiet -t 2 -r $ref --algo SVSolver -v good.vcf.gz sv.vcf
[ "$(grep -c -v '^#' sv0.vcf)" = $(($(grep -c -v '^#' sv.vcf) + 1)) ] || { echo "FAIL: SVSolver lost the POS 0 record"; fail=1; }
grep -q "^c1	0	tel	N	A	" sv0.vcf || { echo "FAIL: SVSolver did not write the POS 0 record"; fail=1; }
quiet -t 2 -r $ref --algo VariantEvaluator --eval pos0.vcf.gz --dbsnp good.vcf.gz ve0.txt
quiet -t 2 -r $ref --algo VariantEvaluator --eval good.vcf.gz --dbsnp good.vcf.gz ve.txt
evals() { awk -F'\t' '$1 == "CompOverlap" && $5 == "all" {print $6}' "$1"; }
n0=$(evals ve0.txt) n=$(evals ve.txt)
[ -n "$n" ] && [ "$n0" = $((n + 1)) ] || { echo "FAIL: VariantEvaluator counts $n0 records of pos0.vcf.gz, want $n + 1"; fail=1; }

# The gVCF inputs of the joint caller go through the same checks.
python3 - <<'PY'
import gzip
lines = gzip.open("s.g.vcf.gz", "rt").read().splitlines(True)
head = [l for l in lines if l.startswith("#")]
body = [l for l in lines if not l.startswith("#")]
f = body[1].rstrip("\n").split("\t")
open("gqual.g.vcf", "w").write("".join(head + body[:1] + ["\t".join(f[:5] + ["high"] + f[6:]) + "\n"] + body[2:]))
open("gcols.g.vcf", "w").write("".join(head + body[:1] + ["\t".join(f[:9]) + "\n"] + body[2:]))
PY
for g in gqual gcols; do bgzip -f $g.g.vcf && tabix -f -p vcf $g.g.vcf.gz || die "index $g"; done
while IFS='|' read -r g want; do
  rows=$((rows + 1))
  if "$driver" -t 2 -r $ref --algo ZAVAdaziv -v $g.g.vcf.gz out.vcf >/dev/null 2>run.err; then
    echo "FAIL: ZAVAdaziv -v $g.g.vcf.gz succeeded"; fail=1; failed=$((failed + 1))
  elif ! grep -qF "$want in vcf file $g.g.vcf.gz, at the line of c1:" run.err; then
    echo "FAIL: ZAVAdaziv -v $g.g.vcf.gz:"; cat run.err; fail=1; failed=$((failed + 1))
  fi
done <<'ROWS'
gqual|Invalid QUAL high
gcols|Wrong number of sample columns
ROWS

# Given records whose REF is not the reference are called with the reference's bases,
# and the run says how many; intact ones draw no warning.
for a in Vudazered Vadeduzode Somarix; do
  extra=
  [ $a = Somarix ] && extra=$TN
  # shellcheck disable=SC2086
  quiet -t 2 -r $ref -i in.bam --algo $a $extra --given badref.vcf.gz given_bad.vcf
  grep -qF "Warning: $a: 2 records of the given vcf badref.vcf.gz have a REF that is not the reference's bases" run.err ||
    { echo "FAIL: $a --given badref.vcf.gz: no warning"; cat run.err; fail=1; }
  # shellcheck disable=SC2086
  quiet -t 2 -r $ref -i in.bam --algo $a $extra --given good.vcf.gz given_good.vcf
  ! grep -q "have a REF that is not" run.err || { echo "FAIL: $a --given good.vcf.gz warns"; fail=1; }
done

# A control character in a BAM sample name would reach the callers' "#CHROM" line.
samtools view -H in.bam | sed 's/SM:S2/SM:S\x1b2/' >esc.sam
samtools reheader esc.sam in.bam >esc.bam && samtools index esc.bam
for a in Vudazered Vadeduzode; do
  if "$driver" -t 2 -r $ref -i esc.bam --algo $a esc.vcf >/dev/null 2>run.err; then
    echo "FAIL: $a on esc.bam succeeded"; fail=1
  elif ! grep -qF "Sample name \"S\x1b2\" (SM of read group g2 in BAM file esc.bam) holds the control character 0x1b" run.err; then
    echo "FAIL: $a on esc.bam:"; cat run.err; fail=1
  fi
done

echo "vcf inputs: $((rows - failed)) of $rows runs passed"
exit $fail
