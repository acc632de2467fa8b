#!/usr/bin/env bash
# Every SV output read by the peers: the SV engine (_SVCall) and Somarix in the default
# mode and in syn mode with the realignment aligner (scripts/data/sv_align_bwa.sh), and
# tumor-only, on the seeded set of scripts/data/make_sv_dataset.py with its segmental
# duplicate (so realignment places clips, also on another contig), and SVSolver on
# scripts/data/make_breakends.py. Each output passes `bcftools norm -c e -f ref.fa`
# (REF is the reference base at POS) and Picard VcfFormatConverter at STRICT validation;
# END never lies on another contig (a junction between contigs is <FUS> with CHR2/POS2,
# whose POS2 lies inside that contig); every symbolic ALT used is declared.
# bcftools 1.16 refuses breakend ALTs with inserted bases ("CA[chr1:5[") and single
# breakends ("C.") whatever their REF, so for its REF check those ALTs become <BND>.
# Usage: sv_records_peers.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
tool=$build/tests/testdriver
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
picard=/usr/share/java/picard.jar
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$src/scripts/data/make_sv_dataset.py" data --seed 17 --segdups --threads 4 >/dev/null
map=(--sv_map_cmd "$src/scripts/data/sv_align_bwa.sh")
pair=(-r data/ref.fa -i data/tumor.bam -i data/normal.bam)
samples=(--tumor_sample TUMOR --normal_sample NORMAL)

# check VCF REFERENCE: the peers read it and its records are sound.
check() {
  local vcf=$1 ref=$2 name
  name=$(basename "$vcf" .vcf.gz)
  zcat -f "$vcf" | awk -F'\t' -v OFS='\t' '!/^#/ && ($5 ~ /[][]/ || $5 ~ /^\./ || $5 ~ /\.$/) &&
      $5 !~ /^[ACGTNacgtn][][][^][]+[][]$/ && $5 !~ /^[][][^][]+[][][ACGTNacgtn]$/ { $5 = "<BND>" } { print }' \
    | bgzip >"$name.norm.vcf.gz"
  # (The SV files have no contig lines; bcftools takes the contigs from the index.)
  tabix -p vcf "$name.norm.vcf.gz"
  bcftools norm -c e -f "$ref" "$name.norm.vcf.gz" -o /dev/null 2>"$name.bcf" || { cat "$name.bcf" >&2; fail "$vcf: bcftools norm -c e"; }
  java -jar "$picard" VcfFormatConverter I="$vcf" O="$name.picard.vcf" VALIDATION_STRINGENCY=STRICT REQUIRE_INDEX=false \
    CREATE_INDEX=false >"$name.picard" 2>&1 || { tail -20 "$name.picard" >&2; fail "$vcf: Picard VcfFormatConverter STRICT"; }
  zcat -f "$vcf" | awk -F'\t' -v vcf="$vcf" -v fai="$ref.fai" '
    BEGIN { while ((getline l < fai) > 0) { split(l, f, "\t"); len[f[1]] = f[2] } }
    /^##ALT=<ID=/ { id = $0; sub(/^##ALT=<ID=/, "", id); sub(/,.*/, "", id); alt["<" id ">"] = 1; next }
    /^#/ { next }
    {
      if ($5 ~ /^</ && !($5 in alt)) { print vcf ": undeclared ALT " $5 ": " $0; bad = 1 }
      chr2 = ""; pos2 = ""; endv = ""
      n = split($8, kv, ";")
      for (i = 1; i <= n; i++) {
        if (kv[i] ~ /^CHR2=/) chr2 = substr(kv[i], 6)
        if (kv[i] ~ /^POS2=/) pos2 = substr(kv[i], 6)
        if (kv[i] ~ /^END=/) endv = substr(kv[i], 5)
      }
      if (endv != "" && (endv + 0 < $2 + 0 || endv + 0 > len[$1] + 1)) { print vcf ": END off its contig: " $0; bad = 1 }
      if ($5 == "<FUS>" && (endv != "" || chr2 == "" || chr2 == $1 || !(chr2 in len) || pos2 < 1 || pos2 > len[chr2])) {
        print vcf ": junction between contigs: " $0; bad = 1
      }
    }
    END { exit bad }' >&2 || fail "$vcf: records"
}

# The SV engine alone: default and syn mode with realignment, tumor-only.
"$tool" -t 4 "${pair[@]}" --algo _SVCall "${samples[@]}" "${map[@]}" engine_default.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "_SVCall default"; }
"$tool" -t 4 "${pair[@]}" --algo _SVCall "${samples[@]}" --syn_mode "${map[@]}" engine_syn.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "_SVCall syn mode"; }
"$tool" -t 4 -r data/ref.fa -i data/tumor.bam --algo _SVCall --tumor_sample TUMOR --syn_mode "${map[@]}" \
  engine_tumor_only.vcf.gz 2>e.txt || { cat e.txt >&2; fail "_SVCall tumor only"; }
# Somarix: its final VCF in the same three ways.
"$driver" -t 4 "${pair[@]}" --algo Somarix "${samples[@]}" "${map[@]}" somarix_default.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "Somarix default"; }
"$driver" -t 4 "${pair[@]}" --algo Somarix "${samples[@]}" --syn_mode "${map[@]}" somarix_syn.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "Somarix syn mode"; }
"$driver" -t 4 -r data/ref.fa -i data/tumor.bam --algo Somarix --tumor_sample TUMOR --syn_mode "${map[@]}" \
  somarix_tumor_only.vcf.gz 2>e.txt || { cat e.txt >&2; fail "Somarix tumor only"; }
for f in engine_default engine_syn engine_tumor_only somarix_default somarix_syn somarix_tumor_only; do
  check $f.vcf.gz data/ref.fa
done
# The realigned clip of the duplicate's far end is a junction to chr1, written with its
# other end; syn mode places the deletion that starts inside the copy.
zcat engine_default.vcf.gz | grep -q $'\t<FUS>\t.*CHR2=chr1;POS2=' || fail "no junction between contigs in the default run"
$py "$src/scripts/compare/score_sv_calls.py" data/truth.tsv engine_syn.vcf.gz --floor DEL=6,DUP=5,INV=5 --max-extra 0 \
  >score.txt || { cat score.txt >&2; fail "syn mode with realignment: planted events"; }

# SVSolver's rewritten breakends.
mkdir solver
(cd solver && $py "$src/scripts/data/make_breakends.py" . --seed 11 --junctions 40 >/dev/null && samtools faidx ref.fa &&
  bgzip -c bnd.vcf >bnd.vcf.gz && tabix -p vcf bnd.vcf.gz)
"$driver" -t 4 -r solver/ref.fa --algo SVSolver --vcf solver/bnd.vcf.gz solver/out.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "SVSolver"; }
check solver/out.vcf.gz solver/ref.fa
echo "sv_records_peers: ok"
