#!/usr/bin/env bash
# Local assembly of planted regions: 150-bp pairs simulated by art_illumina from both
# haplotypes of each case (SNV, MNV, 1/5/20-bp insertions and deletions, an STR change,
# SNVs 40 bp apart; het and hom) at 30x and 60x, aligned with bwa mem. In every mode
# (read threading; multi-k-mer with plain and with iterative CIGARs),
# each planted haplotype's window must be among the assembled haplotypes, and its
# events, after `bcftools norm -f`, must equal the planted variants. freebayes runs on
# the same BAMs; alleles only one side finds are printed, not asserted.
# Usage: local_assembly.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
asm="$build/tests/asmtool"
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in art_illumina bwa samtools bcftools; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/plant_assembly_cases.py" data --seed 25
bwa index data/ref.fa 2>/dev/null
samtools faidx data/ref.fa
for cov in 30 60; do
  for f in data/reads_*.fa; do
    n=$(basename "$f" .fa)
    art_illumina -ss HS25 -i "$f" -p -l 150 -f $((cov / 2)) -m 350 -s 30 -rs 7 -na -q -o "sim_${cov}_${n}_" >/dev/null 2>&1
  done
  cat sim_${cov}_*_1.fq > r1.fq
  cat sim_${cov}_*_2.fq > r2.fq
  bwa mem -t 4 -R '@RG\tID:a\tSM:sim' data/ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o x$cov.bam - 2>/dev/null
  samtools index x$cov.bam
done

# rt: read threading; mk: multi-k-mer with plain CIGARs; mki: with iterative CIGARs.
modes="rt mk mki"
for cov in 30 60; do
  for mode in $modes; do
    $py - "$asm" "$mode" "x$cov.bam" data > ours_${mode}_$cov.vcf <<'PY'
import subprocess, sys
asm, mode, bam, d = sys.argv[1:5]
ref, name = {}, None
for line in open(d + "/ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:]
        ref[name] = []
    else:
        ref[name].append(line)
ref = {k: "".join(v) for k, v in ref.items()}
print("##fileformat=VCFv4.2")
for k, v in ref.items():
    print("##contig=<ID=%s,length=%d>" % (k, len(v)))
print("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
missing = []
for line in open(d + "/cases.tsv"):
    contig, zyg, start, end, window = line.split()
    region = "%s:%s-%s" % (contig, start, end)
    args = ["--mode", "mk", "--iterative-cigar"] if mode == "mki" else ["--mode", mode]
    r = subprocess.run([asm, "assemble"] + args + ["-r", d + "/ref.fa", "-i", bam, "--region", region,
                        "--kmer-sizes", "10,25"], capture_output=True, text=True)
    if r.returncode:
        sys.exit("%s %s: exit %d: %s" % (mode, region, r.returncode, r.stderr))
    lines = r.stdout.splitlines()
    if not lines or ",isRef=t," not in lines[0]:
        sys.exit("%s %s: the first line is not the reference haplotype" % (mode, region))
    hit = [l for l in lines if l.startswith("bases=%s," % window)]
    if not hit:
        missing.append(contig)
        continue
    events = hit[0].split("events=EventMap{", 1)[1].rstrip("}").split(",")
    for ev in filter(None, events):
        loc, allele = ev.split("/")
        c, span = loc.rsplit(":", 1)
        a, b = (int(x) for x in span.split("-"))
        print("%s\t%d\t.\t%s\t%s\t.\t.\t." % (c, a + 1, ref[c][a:b], allele))
    print("%s %s %s: %d haplotypes" % (mode, bam, contig, len(lines)), file=sys.stderr)
if missing:
    sys.exit("%s %s: planted haplotype not assembled for %s" % (mode, bam, " ".join(missing)))
PY
    body() { grep -v '^#' "$1"; }
    bcftools norm -a -f data/ref.fa ours_${mode}_$cov.vcf 2>/dev/null | body /dev/stdin | sort > a.txt
    bcftools norm -a -f data/ref.fa data/truth.vcf 2>/dev/null | body /dev/stdin | sort > b.txt
    diff a.txt b.txt > /dev/null || { diff a.txt b.txt >&2; fail "$mode at ${cov}x: events differ from the planted variants"; }
    echo "$mode at ${cov}x: every planted haplotype assembled, $(wc -l < a.txt) events equal the planted variants"
  done
done

# freebayes beside the assemblers: what one side alone finds is shown, not judged.
if command -v freebayes >/dev/null; then
  for cov in 30 60; do
    : > fb.txt
    while read -r contig zyg start end window; do
      freebayes -f data/ref.fa -r "$contig:$start-$end" x$cov.bam < /dev/null 2>/dev/null | grep -v '^#' >> fb.txt || true
    done < data/cases.tsv
    (echo '##fileformat=VCFv4.2'; grep '^##contig' data/truth.vcf; printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n';
     cut -f1-5 fb.txt | sed 's/$/\t.\t.\t./') > fb.vcf
    bcftools norm -a -f data/ref.fa fb.vcf 2>/dev/null | { grep -v '^#' || true; } | cut -f1,2,4,5 | sort -u > fb.norm
    bcftools norm -a -f data/ref.fa ours_rt_$cov.vcf 2>/dev/null | { grep -v '^#' || true; } | cut -f1,2,4,5 | sort -u > rt.norm
    echo "freebayes at ${cov}x: $(comm -23 fb.norm rt.norm | wc -l) alleles only freebayes finds, $(comm -13 fb.norm rt.norm | wc -l) only rt"
    comm -3 fb.norm rt.norm | sed 's/^\t/  rt only:        /; t; s/^/  freebayes only: /' | head -20
  done
fi

# --debug 4 adds the graph dumps and traces on standard error and changes nothing else.
"$asm" assemble --mode rt -r data/ref.fa -i x60.bam --region snv_het:351-650 --kmer-sizes 25 > plain.txt
"$asm" assemble --mode rt -r data/ref.fa -i x60.bam --region snv_het:351-650 --kmer-sizes 25 --debug 4 \
  > dbg.txt 2> dbg.err
cmp plain.txt dbg.txt || fail "rt --debug 4 changed the haplotypes"
for name in 25.0.0.raw_readthreading_graph 25.0.0.recoverDanglingTails 25.0.0.recoverDanglingHeads \
            25.0.1.cleaned_readthreading_graph; do
  grep -qx "snv_het:350-650-sequenceGraph.$name.dot" dbg.err || fail "rt --debug 4: no $name dump"
done
grep -qx "sequenceGraph.25.5.final.dot" dbg.err || fail "rt --debug 4: no final sequence graph dump"
"$asm" assemble --mode mk -r data/ref.fa -i x60.bam --region snv_het:351-650 --kmer-sizes 10 > plain.txt
"$asm" assemble --mode mk -r data/ref.fa -i x60.bam --region snv_het:351-650 --kmer-sizes 10 --debug 4 \
  > dbg.txt 2> dbg.err
cmp plain.txt dbg.txt || fail "mk --debug 4 changed the haplotypes"
grep -q "^MultiKmerAssembler::runLocalAssembly_ minDp=10 " dbg.err || fail "mk --debug 4: no start trace"
grep -q "^Converted PathGraph_K10_" dbg.err || fail "mk --debug 4: no converted path graph"
grep -q "^next_kmersize_top_change is " dbg.err || fail "mk --debug 4: no fix-up trace"

# A tandem repeat and a dense run of SNVs finish in every mode (the reference alone
# where a limit applies).
while read -r contig start end; do
  for args in "--mode rt" "--mode mk" "--mode mk --iterative-cigar"; do
    timeout 120 "$asm" assemble $args -r data/ref.fa -i x60.bam --region "$contig:$start-$end" --kmer-sizes 10,25 \
      > hard.txt 2> hard.err || { cat hard.err >&2; fail "$args on $contig did not finish cleanly"; }
    head -1 hard.txt | grep -q ',isRef=t,' || fail "$args on $contig: no reference haplotype first"
  done
done < data/hard.tsv

# 200 regions as pool tasks print the same on 1 and on 8 threads.
awk '{for (s = 1; s <= 681; s += 40) print $1 ":" s "-" s + 299}' data/ref.fa.fai > all_regions.txt
head -200 all_regions.txt > regions.txt
[ "$(wc -l < regions.txt)" -eq 200 ] || fail "$(wc -l < regions.txt) regions, wanted 200"
for args in "--mode rt" "--mode mk"; do
  "$asm" assemble $args -r data/ref.fa -i x30.bam --regions regions.txt --kmer-sizes 10,25 -t 1 > t1.txt 2>/dev/null
  "$asm" assemble $args -r data/ref.fa -i x30.bam --regions regions.txt --kmer-sizes 10,25 -t 8 > t8.txt 2>/dev/null
  cmp t1.txt t8.txt || fail "$args: 1 and 8 threads differ"
  [ "$(grep -c '^# ' t1.txt)" -eq 200 ] || fail "$args: not every region printed"
done
echo "200 regions: the same haplotypes on 1 and 8 threads ($(grep -vc '^#' t1.txt) lines in mk mode)"

# Bad input: a clear error naming what was wrong, non-zero exit.
if "$asm" assemble --mode rt -r data/ref.fa -i missing.bam --region snv_het:351-650 --kmer-sizes 10 >/dev/null 2>err.txt; then
  fail "a missing BAM was accepted"
fi
grep -q missing.bam err.txt || { cat err.txt >&2; fail "the error does not name the BAM"; }
if "$asm" assemble --mode rt -r data/ref.fa -i x30.bam --region snv_het:351-650 --kmer-sizes 10,x >/dev/null 2>err.txt; then
  fail "a bad k-mer size was accepted"
fi
grep -q -- --kmer-sizes err.txt || { cat err.txt >&2; fail "the error does not name --kmer-sizes"; }
