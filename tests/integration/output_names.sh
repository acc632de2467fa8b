#!/usr/bin/env bash
# Output names as users give them, and the headers that record them:
#  1. Every VCF-writing algorithm with an output named with a double quote and a
#     backslash: the run succeeds, bcftools reads the header, htsjdk's strict header-line
#     parser takes every structured line, and the command-line record, unescaped, names
#     the output as given.
#  2. A streamable VCF (Vadeduzode), a text table (AlignmentStat) and an indexed BAM
#     (ReadWriter) against the names "-", /dev/stdout (a pipe), a FIFO, a directory and
#     names holding a tab or a newline: streams carry the output (no file "-", no index,
#     a note on standard error), the BAM refuses a stream before the run, a directory
#     is refused as such, and tab and newline names are written and indexed with their
#     header records on one line.
#  3. An argument holding a real tab (a read group written for an aligner) is shown as
#     "\t" in the @PG record and the metrics header, and changes the read group.
# Usage: output_names.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools bcftools bgzip tabix java; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
htsjdk=/usr/share/java/htsjdk.jar
[ -f "$htsjdk" ] || { echo "missing $htsjdk"; exit 1; }
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT
cd "$tmp"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# The folder's names and kinds, the check's own files left out.
listing() { (cd "$1" && find . -mindepth 1 -printf '%P %y\n' | grep -vE '^(got|run\.err|h\.txt|bcf\.err) ' | sort); }

bash "$src/scripts/data/make_bam.sh" data 3000 5 --contigs 2 --length 50000 >/dev/null
R="-t 2 -r data/ref.fa -i data/reads.bam"
"$driver" $R --algo Vudazered --var_type both known.vcf.gz 2>setup.err || { cat setup.err; exit 1; }
"$driver" $R --algo Vadeduzode --emit_mode gvcf s1.g.vcf.gz 2>setup.err || { cat setup.err; exit 1; }
# A recal file and a tranches file for the known sites, for ApplyVarCal.
python3 - <<'PY'
import gzip
recs = [l.split("\t") for l in gzip.open("known.vcf.gz", "rt") if not l.startswith("#")]
with open("recal.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for i in ["END,1,Integer", "VQSLOD,1,Float", "culprit,1,String"]:
        n, num, t = i.split(",")
        f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (n, num, t, n))
    f.write('##GalvorinCommandLine.VarCal=<ID=VarCal,CommandLine="driver --algo VarCal \\"q\\\\\\" x">\n')
    f.write("##contig=<ID=chr1,length=50000>\n##contig=<ID=chr2,length=37500>\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for k, r in enumerate(recs):
        f.write("%s\t%s\t.\tN\t<VQSR>\t.\t.\tEND=%s;VQSLOD=%.4f;culprit=QD\n" % (r[0], r[1], r[1], k - 0.5))
with open("snp.tranches", "w") as f:
    f.write("# Variant quality score tranches file\n# Version number 5\n")
    f.write("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n")
    f.write("90.00,1,1,2.0000,1.5000,0.0000,VQSRTrancheSNP0.00to90.00,SNP,10,9,0.9000\n")
    f.write("99.00,1,1,2.0000,1.5000,-1.0000,VQSRTrancheSNP90.00to99.00,SNP,10,9,0.9900\n")
PY
bgzip -f recal.vcf && tabix -p vcf recal.vcf.gz

# ------------------------------------------------------------------ 1. quoted names
# The CommandLine value of each command-line record, unescaped as the VCF header rules
# say; prints the one that names the output.
commandline_names() {  # <header file> <name>
  python3 - "$1" "$2" <<'PY'
import re, sys
name = sys.argv[2]
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if not line.startswith("##GalvorinCommandLine"):
        continue
    m = re.search(r',CommandLine="((?:[^"\\]|\\.)*)"(,|>$)', line.rstrip("\n"))
    if not m:
        sys.exit("unparsed: " + line)
    if name in re.sub(r"\\(.)", r"\1", m.group(1)):
        sys.exit(0)
sys.exit("no command-line record names " + name)
PY
}
q='q"b\s'
mkdir vcf
T="--tumor_sample sample1"
runs=(
  "Vadeduzode|$R --algo Vadeduzode @O.vcf.gz"
  "Vadeduzode gVCF|$R --algo Vadeduzode --emit_mode gvcf @O.g.vcf.gz"
  "Lumenvar|$R --algo Lumenvar @O.vcf"
  "Vudazered|$R --algo Vudazered @O.vcf.gz"
  "ZAVAdaziv|-t 2 -r data/ref.fa --algo ZAVAdaziv -v s1.g.vcf.gz @O.vcf.gz"
  "DEdurarudaze2|$R --algo DEdurarudaze2 $T @O.vcf.gz"
  "DEvuroderadu|$R --algo DEvuroderadu $T @O.vcf.gz"
  "VEvez|$R --algo VEvez $T @O.vcf.gz"
  "Somarix|$R --algo Somarix $T --disable_detector sv @O.vcf.gz"
  "ApplyVarCal|-t 2 -r data/ref.fa --algo ApplyVarCal --vcf known.vcf.gz --recal recal.vcf.gz --tranches_file snp.tranches --sensitivity 99 @O.vcf"
)
written=()
for entry in "${runs[@]}"; do
  what=${entry%%|*} line=${entry#*|}
  out="vcf/${what// /_}$q"
  read -ra words <<<"${line%@O*}"
  file="$out${line##*@O}"
  if ! "$driver" "${words[@]}" "$file" 2>run.err; then fail "$what with a quoted name: $(tail -2 run.err)"; continue; fi
  if ! bcftools view -h "$file" >h.txt 2>bcf.err || [ -s bcf.err ]; then
    fail "$what: bcftools: $(head -2 bcf.err)"
    continue
  fi
  commandline_names h.txt "$file" || fail "$what: the command-line record does not name $file"
  written+=("$file")
done
if ! java -cp "$htsjdk" "$src/tests/data/htsjdk/HeaderCheck.java" "${written[@]}" >hc.out 2>hc.err; then
  fail "htsjdk refused a header: $(grep -m2 -i exception hc.err)"
fi
[ "$(grep -c ' records ' hc.out)" -eq "${#written[@]}" ] || fail "htsjdk read $(grep -c ' records ' hc.out) of ${#written[@]} files"
echo "quoted names: ${#written[@]} VCF outputs read by bcftools and htsjdk"

# ------------------------------------------------------------------ 2. stream and odd names
mkfifo pipe
mkdir adir
tab=$'t\tab' nl=$'n\nl'
# check <kind> <name>: one run; how it must end depends on the kind and the name.
check() {
  local kind=$1 name=$2 ext args rc=0
  case $kind in
    vcf) args=(--algo Vadeduzode) ext=.vcf ;;
    table) args=(--algo AlignmentStat) ext=.txt ;;
    bam) args=(--algo ReadWriter) ext=.bam ;;
  esac
  local target=$name
  case $name in tab | nl) target=${!name}$ext ;; esac
  rm -f got run.err
  local before
  before=$(listing .)
  if [ "$name" = pipe ]; then
    cat pipe >got &
    local reader=$!
    "$driver" $R "${args[@]}" pipe 2>run.err || rc=$?
    # A refused run never opens the FIFO: the reader is let go.
    [ $rc -eq 0 ] || kill $reader 2>/dev/null || true
    wait $reader 2>/dev/null || true
  else
    set +o pipefail
    "$driver" $R "${args[@]}" "$target" 2>run.err | cat >got
    rc=${PIPESTATUS[0]}
    set -o pipefail
  fi
  local label="$kind to ${name@Q}"
  if grep -qE "Internal error|Sanitizer|Segmentation|terminate called" run.err; then fail "$label: $(tail -2 run.err)"; return; fi
  case "$kind:$name" in
    *:adir)
      [ $rc -eq 1 ] && grep -qiE "(Output file|cannot open file) adir(,| is a directory)+" run.err && grep -qi "is a directory" run.err ||
        fail "$label: exit $rc, $(tail -1 run.err)"
      [ "$(listing .)" = "$before" ] || fail "$label: the folder changed"
      ;;
    bam:-)
      [ $rc -ne 0 ] && grep -qF 'ReadWriter: Don'"'"'t support using "-" as output file name' run.err || fail "$label: exit $rc, $(tail -1 run.err)"
      [ "$(listing .)" = "$before" ] && [ ! -s got ] || fail "$label: something was written"
      ;;
    bam:/dev/stdout | bam:pipe)
      [ $rc -ne 0 ] && grep -qF "ReadWriter: output $target is standard output, a pipe or a device; it is written with an index and must be a file" run.err ||
        fail "$label: exit $rc, $(tail -1 run.err)"
      [ "$(listing .)" = "$before" ] && [ ! -s got ] || fail "$label: something was written"
      ;;
    *:- | *:/dev/stdout | *:pipe)
      [ $rc -eq 0 ] || { fail "$label: exit $rc, $(tail -2 run.err)"; return; }
      [ "$(listing .)" = "$before" ] || fail "$label: files were left: $(diff <(echo "$before") <(listing .) | tail -2)"
      if [ $kind = vcf ]; then
        grep -qF "Vadeduzode: output $([ "$name" = - ] && echo "- (standard output)" || echo "$target") is a stream; it is written without an index" run.err ||
          fail "$label: no note on the missing index"
        [ "$(bcftools view -H got 2>/dev/null | wc -l)" -gt 0 ] || fail "$label: the stream holds no VCF records"
      else
        head -1 got | grep -q "^#GalvorinCommandLine: .* --algo AlignmentStat $target\$" && grep -q "^CATEGORY" got ||
          fail "$label: the stream holds no table"
      fi
      ;;
    *:tab | *:nl)
      [ $rc -eq 0 ] || { fail "$label: exit $rc, $(tail -2 run.err)"; return; }
      local shown=${target//$'\t'/\\t}
      shown=${shown//$'\n'/\\n}
      case $kind in
        vcf)
          [ -s "$target.idx" ] || fail "$label: no index"
          bcftools view -h "$target" >h.txt 2>bcf.err && [ ! -s bcf.err ] || fail "$label: bcftools: $(head -1 bcf.err)"
          # In the quoted VCF value the backslash of the escape is escaped in turn.
          grep -qF -- "--algo Vadeduzode ${shown//\\/\\\\}\">" h.txt || fail "$label: the command-line record lacks $shown"
          ;;
        table)
          [ "$(head -1 "$target")" = "#GalvorinCommandLine: $driver $R --algo AlignmentStat $shown" ] ||
            fail "$label: first line $(head -1 "$target" | cat -A | cut -c1-200)"
          ;;
        bam)
          [ -s "$target.bai" ] || fail "$label: no index"
          samtools view -H "$target" | grep "^@PG" | grep -qF -- $'\tCL:'"$driver $R --algo ReadWriter $shown"$'\t' ||
            fail "$label: @PG CL lacks $shown"
          ;;
      esac
      rm -f "$target" "$target".*
      ;;
  esac
}
for kind in vcf table bam; do
  for name in - /dev/stdout pipe adir tab nl; do check $kind "$name"; done
done
# A haplotype BAM beside a streamed VCF is indexed too: refused as a stream.
for name in - pipe; do
  rc=0
  "$driver" $R --algo Vadeduzode --bam_output $name o.vcf >/dev/null 2>run.err || rc=$?
  [ $rc -eq 1 ] && grep -qF "Vadeduzode: --bam_output $name is standard output, a pipe or a device" run.err ||
    fail "--bam_output $name: exit $rc, $(tail -1 run.err)"
  [ ! -e o.vcf ] || fail "--bam_output $name: o.vcf written"
done
[ ! -e ./- ] || fail "a file named - was written"
echo "stream and odd names: done"

# ------------------------------------------------------------------ 3. a tab in an argument
rg=$'rg1=ID:rg1\tSM:s1'
"$driver" -t 2 -r data/ref.fa --replace_rg "$rg" -i data/reads.bam --algo ReadWriter rg.bam \
  --algo AlignmentStat rg.txt 2>run.err || fail "a tab in --replace_rg: $(tail -2 run.err)"
if [ -s rg.bam ]; then
  samtools view -H rg.bam | grep -qx $'@RG\tID:rg1\tSM:s1' || fail "the read group was not replaced"
  samtools view -H rg.bam | grep -qF -- '--replace_rg rg1=ID:rg1\tSM:s1 -i' || fail "@PG CL does not show the tab as \\t"
  head -1 rg.txt | grep -qF -- '--replace_rg rg1=ID:rg1\tSM:s1 -i' || fail "the metrics header does not show the tab as \\t"
fi

[ $failures -eq 0 ] || { echo "output_names: $failures failures"; exit 1; }
echo "output_names: all passed"
