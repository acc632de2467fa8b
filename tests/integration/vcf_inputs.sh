#!/usr/bin/env bash
# Damaged VCF headers and records given to every algorithm that reads a VCF: each
# case runs through each reader of the table, and each run must either stop with a
# non-zero status and a message naming the file (and what is wrong), or succeed with
# the warning the case asks for; none may succeed with an output that lacks records
# the input has. The readers include the --merge of every caller that joins the parts
# of a split run: a part is read as any VCF input is.
# Usage: vcf_inputs.sh <driver> <build-dir>
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for tool in samtools bgzip tabix bcftools python3; do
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
# POS "." as the only record and as the last one: tabix leaves the line out of the
# index it makes.
dot = "\t".join(["c1", ".", "dot"] + body[0].split("\t")[3:])
put("posdotonly", head, chrom, [dot])
put("posdotlast", head, chrom, body + [dot])
# Records with END and ALT "." without DP or GQ (not gVCF blocks), the first among them.
def altdot(b):
    f = b.rstrip("\n").split("\t")
    return "\t".join(f[:4] + [".", f[5], f[6], "END=%d" % (int(f[1]) + 2), "GT", "0/0", "0/0"]) + "\n"
put("altdot", head, chrom, [altdot(b) if i % 3 == 0 else b for i, b in enumerate(body)])
# CRLF line ends.
put("crlf", [h.replace("\n", "\r\n") for h in head], chrom.replace("\n", "\r\n"),
    [b.replace("\n", "\r\n") for b in body])
# A record past the end of c1 (600 bases), after the others.
put("pastend", head, chrom, body + ["\t".join(["c1", "700", "far"] + body[0].split("\t")[3:])])
# One far past it, beyond the last stretch of the contig a reader may walk.
put("pastfar", head, chrom, body + ["\t".join(["c1", "5000", "far"] + body[0].split("\t")[3:])])
# GT as the second FORMAT key: the same genotypes.
def gt_second(b):
    f = b.rstrip("\n").split("\t")
    keys = f[8].split(":")
    order = [1, 0] + list(range(2, len(keys)))
    f[8] = ":".join(keys[k] for k in order)
    f[9:] = [":".join(v.split(":")[k] for k in order) for v in f[9:]]
    return "\t".join(f) + "\n"
put("gtsecond", head, chrom, [gt_second(b) for b in body])
# Records 2 and 3 swapped, their ID padded to one length: the sorted file's index
# serves the copy (unsortedidx); the same records indexed by nothing (unsorted).
a, b = body[1].split("\t"), body[2].split("\t")
width = max(len("\t".join(a)), len("\t".join(b))) - 1
a[2] = "x" * (width - len("\t".join(a[:2] + a[3:])))
b[2] = "x" * (width - len("\t".join(b[:2] + b[3:])))
sw = body[:1] + ["\t".join(b), "\t".join(a)] + body[3:]
assert len("".join(sw)) == len("".join(body[:1] + ["\t".join(a), "\t".join(b)] + body[3:]))
put("sortedpad", head, chrom, body[:1] + ["\t".join(a), "\t".join(b)] + body[3:])
put("unsortedidx", head, chrom, sw)
put("unsorted", head, chrom, sw)
# Records of c2 before those of c1, whose ##contig line comes first.
put("contigorder", head, chrom, ["c2" + x[2:] for x in body[:4]] + body)
PY
for f in good badref pos0 qualword fewercols dupsample nochrom escsample crsample contignone contigsome posdotonly \
  posdotlast altdot crlf pastend pastfar gtsecond sortedpad contigorder; do
  bgzip -f $f.vcf && tabix -f -p vcf $f.vcf.gz 2>/dev/null || die "index $f"
done
# Damages tabix would not index, beside the index of the intact lines: stored without
# compression, a file's blocks follow from its lines' lengths alone, so the damaged
# copies (lines of the same lengths) keep every offset that index holds.
zcat good.vcf.gz | bgzip -l 0 > stored.vcf.gz && tabix -f -p vcf stored.vcf.gz || die "index stored"
for f in posdot posempty posneg posword; do bgzip -l 0 -f $f.vcf && cp stored.vcf.gz.tbi $f.vcf.gz.tbi; done
# Stored the same way, the sorted copy's index fits the unsorted one offset for offset.
zcat sortedpad.vcf.gz | bgzip -l 0 > sortedpad0.vcf.gz && tabix -f -p vcf sortedpad0.vcf.gz || die "index sortedpad0"
bgzip -l 0 -f unsortedidx.vcf && cp sortedpad0.vcf.gz.tbi unsortedidx.vcf.gz.tbi
bgzip -f unsorted.vcf
# Inputs of another form: a plain VCF without index, BCF, gzip that is not BGZF.
zcat good.vcf.gz >plain.vcf
bcftools view -Ob -o calls.bcf good.vcf.gz 2>/dev/null && bcftools index -f calls.bcf || die "bcf"
zcat good.vcf.gz | gzip -c >gzip.vcf.gz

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
  for a in Vudazered Vadeduzode ZAVAdaziv Lumenvar DEdurarudaze2 DEvuroderadu VEvez Somarix; do
    echo "$a --merge|--algo $a --merge out.vcf.gz @V|out.vcf.gz"
  done
}
# The readers that copy every record they read, and read no reference.
copier() { case $1 in "SVSolver -v" | *" --merge") return 0 ;; esac; return 1; }
records() { if [ "${1%.gz}" != "$1" ]; then zcat "$1"; else cat "$1"; fi | grep -vc '^#'; }

# The cases: file | class | text. error: a non-zero exit and the text (@ the file) in
# standard error; contig: the same, except that SVSolver, which reads no reference,
# copies every record; warn: success with the text, or (a reader that refuses contigs
# the reference lacks) an error naming the file; keep: success (the readers that copy
# or count every record are checked for the telomere record below); record: the
# readers that copy every record copy it, the others succeed or stop naming the record
# (the text); same: success with the output the intact file gives; nocr: the same, and
# no CR in the output (the joins, which copy their parts' bytes, too).
cases() {
  cat <<'ROWS'
posdot.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:.
posdotonly.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:.
posdotlast.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:.
posempty.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:
posneg.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:-
posword.vcf.gz|error|Invalid POS in vcf file @, at the line of c1:x
qualword.vcf.gz|error|Invalid QUAL quality in vcf file @, at the line of c1:
fewercols.vcf.gz|error|Wrong number of sample columns in vcf file @, at the line of c1:
dupsample.vcf.gz|error|Sample name S1 is given twice in the "#CHROM" line of vcf file @
nochrom.vcf.gz|error|vcf file @ has no "#CHROM" line naming its columns
escsample.vcf.gz|error|Sample name "S\x1b2" of vcf file @ holds the control character 0x1b
crsample.vcf.gz|error|Sample name "S\x0d1" of vcf file @ holds the control character 0x0d
plain.vcf|error|vcf file @ has no index @.idx: make an indexed VCF of it with: bgzip -c @ > X.vcf.gz && tabix -p vcf X.vcf.gz
calls.bcf|error|vcf file @ is BCF, which is not read here: make an indexed VCF of it with: bcftools view -Oz -o X.vcf.gz @ && tabix -p vcf X.vcf.gz
gzip.vcf.gz|error|The compression of vcf file @ is not BGZF (it is plain gzip), which cannot be read through an index: recompress it with: gunzip -c @ | bgzip -c > X.vcf.gz && tabix -p vcf X.vcf.gz
contignone.vcf.gz|contig|none of the contigs of @ are in the reference; its first is 1, the reference's c1
contigsome.vcf.gz|warn|Warning: 1 of the 2 contigs with records in vcf file @ are not in the reference (the first is cX)
pos0.vcf.gz|keep|-
altdot.vcf.gz|keep|-
crlf.vcf.gz|nocr|-
pastend.vcf.gz|record|c1:700
pastfar.vcf.gz|record|c1:5000
gtsecond.vcf.gz|same|-
unsortedidx.vcf.gz|error|vcf file @ is not sorted: its line of c1:91 comes after the line of c1:131; sort it with: bcftools sort -Oz -o X.vcf.gz @ && tabix -p vcf X.vcf.gz
unsorted.vcf.gz|error|vcf file @ is not sorted: its line of c1:91 comes after the line of c1:131; sort it with: bcftools sort -Oz -o X.vcf.gz @ && tabix -p vcf X.vcf.gz
contigorder.vcf.gz|keep|-
ROWS
}
# A reader's output as text, and without its header lines (those hold command lines
# and dates).
text_of() {
  case $1 in
    *.bam) samtools view -h "$1" ;;
    *.gz) zcat "$1" ;;
    *) cat "$1" ;;
  esac
}
body_of() { text_of "$1" | grep -v '^[#@]'; }

fail=0
rows=0
failed=0
while IFS='|' read -r file class text; do
  while IFS='|' read -r name args out; do
    rows=$((rows + 1))
    want=${text//@/$file}
    rm -f out out.*
    # shellcheck disable=SC2086
    "$driver" ${args//@V/$file} >run.out 2>run.err </dev/null
    rc=$?
    bad=
    if grep -qE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" run.err; then
      bad="crash report"
    else
      kind=$class
      if copier "$name" && { [ "$class" = contig ] || [ "$class" = warn ] || [ "$class" = keep ] || [ "$class" = record ] ||
        [ "$class" = same ]; }; then
        kind=copy
      fi
      case $kind in
        error|contig)
          [ "$rc" != 0 ] || bad="exit 0, want an error"
          [ -n "$bad" ] || grep -qF -- "$want" run.err || bad="stderr lacks '$want'" ;;
        warn)
          if [ "$rc" = 0 ]; then
            grep -qF -- "$want" run.err || bad="no warning '$want'"
            [ -n "$bad" ] || [ "$(grep -cF -- "$want" run.err)" = 1 ] || bad="warning given more than once"
          else
            grep -qF -- "$file" run.err || bad="exit $rc without naming $file"
          fi ;;
        copy)
          [ "$rc" = 0 ] || bad="exit $rc"
          [ -n "$bad" ] || [ "$(records "$out")" = "$(records "$file")" ] || bad="$out lacks records of $file" ;;
        keep)
          [ "$rc" = 0 ] || bad="exit $rc" ;;
        record)
          [ "$rc" = 0 ] || grep -qF -- "$want" run.err || bad="exit $rc without naming the record $want" ;;
        same|nocr)
          [ "$rc" = 0 ] || bad="exit $rc"
          [ -n "$bad" ] || ! text_of "$out" | grep -q $'\r' || bad="a CR in $out"
          if [ -z "$bad" ]; then
            body_of "$out" >same.got
            rm -f out out.*
            # shellcheck disable=SC2086
            "$driver" ${args//@V/good.vcf.gz} >/dev/null 2>&1 </dev/null
            body_of "$out" | cmp -s - same.got || bad="$out differs from what good.vcf.gz gives"
          fi ;;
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

# The readers that copy or count every record keep the telomere record at POS 0 and a
# SNP far past the end of c1: the calls with one more record at c1:0 (the contig's
# first base as REF) or at c1:5000, a recalibration of every record but the far one
# for ApplyVarCal (and one without a row at 0, which passes the record on unchanged),
# and dbSNP = the calls themselves for the counters.
python3 - <<'PY'
import gzip
first = open("fx/ref.fa").read().split("\n")[1][0]
lines = gzip.open("good.vcf.gz", "rt").read().splitlines(True)
head = [l for l in lines if l.startswith("#")]
body = [l for l in lines if not l.startswith("#")]
tel = "\t".join(["c1", "0", "tel", first, "T" if first != "T" else "A"] + body[0].split("\t")[5:])
open("tel.vcf", "w").write("".join(head + [tel] + body))
last = max(i for i, l in enumerate(body) if l.startswith("c1\t"))
far = "\t".join(["c1", "5000", "far", "A", "C"] + body[0].split("\t")[5:])
open("far.vcf", "w").write("".join(head + body[:last + 1] + [far] + body[last + 1:]))
def recal(name, rows):
    with open(name, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for i in ("END,Number=1,Type=Integer", "VQSLOD,Number=1,Type=Float", "culprit,Number=1,Type=String"):
            f.write('##INFO=<ID=%s,%s,Description="x">\n' % tuple(i.split(",", 1)))
        f.write("".join(l for l in head if l.startswith("##contig")))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for r in rows:
            c = r.split("\t")
            f.write("%s\t%s\t.\tN\t<VQSR>\t.\t.\tEND=%d;VQSLOD=3.0;culprit=QD\n" % (c[0], c[1], int(c[1]) + len(c[3]) - 1))
recal("recal.vcf", [tel] + body)
recal("recal1.vcf", body)
with open("snp.tranches", "w") as f:
    f.write("# Variant quality score tranches file\n# Version number 5\n")
    f.write("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n")
    f.write("90.00,10,20,2.0,1.5,1.0,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9\n")
    f.write("99.00,10,20,2.0,1.5,-1.0,VQSRTrancheSNP90.00to99.00,SNP,100,90,0.9\n")
PY
for f in tel far recal recal1; do bgzip -f $f.vcf && tabix -f -p vcf $f.vcf.gz 2>/dev/null || die "index $f"; done
AVC="--algo ApplyVarCal --tranches_file snp.tranches --sensitivity 99 --var_type SNP"
evals() { awk -F'\t' '$1 == "CompOverlap" && $5 == "all" {print $6}' "$1"; }
snps() { awk -F'\t' 'n {print $1; exit} $1 == "TOTAL_SNPS" {n = 1}' "$1.variant_calling_summary_metrics"; }
# reader | arguments (@V the calls) | output | its count of records (@O the output)
while IFS='|' read -r name args out count; do
  rows=$((rows + 1))
  got=()
  for v in good tel far; do
    rm -f "$out"*
    # shellcheck disable=SC2086
    quiet -t 2 -r $ref ${args//@V/$v.vcf.gz} "$out"
    got+=("$(eval "${count//@O/$out}")")
  done
  for k in 1 2; do
    v=$([ $k = 1 ] && echo tel || echo far)
    if [ -z "${got[0]}" ] || [ "${got[k]}" != $((got[0] + 1)) ]; then
      echo "FAIL: $name counts ${got[k]} records of $v.vcf.gz, want ${got[0]} + 1"; fail=1; failed=$((failed + 1))
    fi
  done
done <<ROWS
SVSolver|--algo SVSolver -v @V|sv.vcf|grep -c -v '^#' @O
ApplyVarCal|$AVC --vcf @V --recal recal.vcf.gz|av.vcf|grep -c -v '^#' @O
ApplyVarCal, no recal row at 0|$AVC --vcf @V --recal recal1.vcf.gz|av.vcf|grep -c -v '^#' @O
VariantEvaluator|--algo VariantEvaluator --eval @V --dbsnp good.vcf.gz|ve.txt|evals @O
CollectVCMetrics|--algo CollectVCMetrics -v @V -d @V|cm|snps @O
ROWS
# The copies write it as it was.
quiet -t 2 -r $ref --algo SVSolver -v pos0.vcf.gz sv0.vcf
grep -q "^c1	0	tel	N	A	" sv0.vcf || { echo "FAIL: SVSolver did not write the POS 0 record"; fail=1; }
quiet -t 2 -r $ref $AVC --vcf tel.vcf.gz --recal recal.vcf.gz av0.vcf
grep -q "^c1	0	tel	.*VQSLOD=3.0" av0.vcf || { echo "FAIL: ApplyVarCal did not recalibrate the POS 0 record"; fail=1; }

# ApplyVarCal copies the records it reads: CR LF line ends are read as LF (the output
# is the intact file's), a record past its contig's end is copied unchanged.
quiet -t 2 -r $ref $AVC --vcf good.vcf.gz --recal recal.vcf.gz av_good.vcf
while IFS='|' read -r v check; do
  rows=$((rows + 1))
  rm -f av_x.vcf*
  if ! "$driver" -t 2 -r $ref $AVC --vcf $v.vcf.gz --recal recal.vcf.gz av_x.vcf >/dev/null 2>run.err; then
    echo "FAIL: ApplyVarCal --vcf $v.vcf.gz:"; cat run.err; fail=1; failed=$((failed + 1))
  elif grep -q $'\r' av_x.vcf || [ "$(grep -vc '^#' av_x.vcf)" != "$(zcat $v.vcf.gz | grep -vc '^#')" ] ||
       ! eval "$check"; then
    echo "FAIL: ApplyVarCal --vcf $v.vcf.gz writes a CR, drops records or changes them"; fail=1; failed=$((failed + 1))
  fi
done <<'ROWS'
crlf|cmp -s <(grep -v '^##Galvorin' av_x.vcf) <(grep -v '^##Galvorin' av_good.vcf)
pastend|grep -q '^c1	700	far	' av_x.vcf && ! grep -q 'past the end' run.err
pastfar|grep -q '^c1	5000	far	' av_x.vcf && ! grep -q 'past the end' run.err
ROWS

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

# A control character in a BAM sample name would reach the callers' "#CHROM" line and
# the metrics tables' sample columns.
samtools view -H in.bam | sed 's/SM:S2/SM:S\x1b2/' >esc.sam
samtools reheader esc.sam in.bam >esc.bam && samtools index esc.bam
ESC=$(printf 'S\x1b2')
while IFS='|' read -r a extra; do
  rows=$((rows + 1))
  # shellcheck disable=SC2086
  if "$driver" -t 2 -r $ref -i esc.bam --algo $a ${extra//@N/$ESC} esc.out >/dev/null 2>run.err; then
    echo "FAIL: $a on esc.bam succeeded"; fail=1; failed=$((failed + 1))
  elif ! grep -qF "$a: Sample name \"S\x1b2\" (SM of read group g2 in BAM file esc.bam) holds the control character 0x1b" run.err; then
    echo "FAIL: $a on esc.bam:"; cat run.err; fail=1; failed=$((failed + 1))
  fi
done <<'ROWS'
Vudazered|
Vadeduzode|
VEvez|--tumor_sample S1 --normal_sample @N
DEvuroderadu|--tumor_sample S1 --normal_sample @N
CoverageMetrics|
GCBias|--summary esc.summary
SequenceArtifactMetricsAlgo|
ROWS

# A CR before the newline ends the line: no sample name of an output keeps it.
zcat s.g.vcf.gz | sed 's/$/\r/' | bgzip >crlf.g.vcf.gz && tabix -f -p vcf crlf.g.vcf.gz
while IFS='|' read -r name args out; do
  rows=$((rows + 1))
  rm -f "$out"
  # shellcheck disable=SC2086
  quiet -t 2 -r $ref $args
  if grep -q $'\r' "$out" || ! grep -q "S1" "$out"; then
    echo "FAIL: $name writes a CR into $out, or no sample name"; fail=1; failed=$((failed + 1))
  fi
done <<'ROWS'
ZAVAdaziv -v|--algo ZAVAdaziv -v crlf.g.vcf.gz crlf.out.vcf|crlf.out.vcf
CollectVCMetrics -v|--algo CollectVCMetrics -v crlf.vcf.gz -d good.vcf.gz crlf.cm|crlf.cm.variant_calling_detail_metrics
ROWS

# The population field of ContaminationAssessment: defined in the header or held by a
# site, however late, it lets the run start; only a file with neither is refused.
python3 - <<'PY'
contigs = [l for l in open("calls.vcf") if l.startswith("##contig")]
def pop(name, define, late):
    with open(name, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        if define:
            f.write('##INFO=<ID=CEU,Number=1,Type=String,Description="population frequencies">\n')
        f.write("".join(contigs) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        n = 10200
        for i in range(n):
            info = "CEU={A=0.5,C=0.5}" if late is not None and i >= late else "AF=0.5"
            f.write("c1\t%d\t.\tA\tC\t.\t.\t%s\n" % (1 + i * 590 // n, info))
pop("poplate.vcf", False, 10100)
pop("pophead.vcf", True, None)
pop("popnone.vcf", False, None)
PY
for f in poplate pophead popnone; do bgzip -f $f.vcf && tabix -f -p vcf $f.vcf.gz || die "index $f"; done
refusal="ContaminationAssessment: the population VCF popnone.vcf.gz has no INFO field CEU, neither an INFO line in its header nor at any of its 10200 sites"
while IFS='|' read -r f refused; do
  rows=$((rows + 1))
  rm -f ca.txt
  "$driver" -t 2 -r $ref -i in.bam --algo ContaminationAssessment --pop_vcf $f --genotype_vcf good.vcf.gz ca.txt \
    >/dev/null 2>run.err
  if [ "$refused" = yes ]; then
    grep -qF "$refusal" run.err && [ ! -e ca.txt ] || { echo "FAIL: $f not refused at start"; cat run.err; fail=1; failed=$((failed + 1)); }
  elif grep -q "has no INFO field" run.err || [ ! -e ca.txt ]; then
    echo "FAIL: $f refused at start"; grep "population VCF" run.err; fail=1; failed=$((failed + 1))
  fi
done <<'ROWS'
poplate.vcf.gz|no
pophead.vcf.gz|no
popnone.vcf.gz|yes
ROWS

# An interval list with an empty entry (start one past its end, as a zero-length BED
# line converted to a list), read like the BED: the same reads.
printf 'c1\t100\t100\te\nc1\t0\t300\tx\n' >iv.bed
{ printf '@HD\tVN:1.6\n'; awk '{printf "@SQ\tSN:%s\tLN:%s\n", $1, $2}' $ref.fai
  printf 'c1\t101\t100\t+\te\nc1\t1\t300\t+\tx\n'; } >iv.interval_list
for iv in iv.bed iv.interval_list; do
  rows=$((rows + 1))
  if ! "$driver" -t 2 -r $ref -i in.bam --interval $iv --algo ReadWriter $iv.bam >/dev/null 2>run.err; then
    echo "FAIL: $iv refused"; cat run.err; fail=1; failed=$((failed + 1))
  fi
done
[ -s iv.bed.bam ] && [ "$(samtools view -c iv.bed.bam)" = "$(samtools view -c iv.interval_list.bam 2>/dev/null)" ] ||
  { echo "FAIL: the interval list with an empty entry reads other reads than its BED"; fail=1; }

echo "vcf inputs: $((rows - failed)) of $rows runs passed"
exit $fail
