#!/usr/bin/env bash
# Vadeduzode gVCF output on a simulated 30x BAM (a donor with SNPs and small indels,
# @RG with SM): bcftools accepts it and expands it against the reference, every base
# (of the genome, and of an --interval list) lies in exactly one record, GQ values lie
# inside the --gq_bands, no REF differs from the reference, and the output does not
# depend on the thread count, on --assemble_qlen 0 or on --shard runs joined by --merge
# (nor do the assembly histograms on the step size);
# on a 3.6 Mb genome with the default shards every base is covered once and ZAVAdaziv
# of the gVCF gives the variant-mode calls.
# In variant mode the active regions (dbgloc lines) are ordered, disjoint, no longer than
# max_region_size, inside the intervals, and hold every site that bcftools and freebayes
# both call with QUAL >= 50.
# Usage: vadeduzode_gvcf.sh <driver> <build-dir>; GERMLINE_CALLER names another caller
# of the same engine to check (default Vadeduzode).
set -euo pipefail
caller=${GERMLINE_CALLER:-Vadeduzode}
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# 30x of 100-base pairs over 200 kb from a diploid donor with SNVs and indels.
bash "$src/scripts/data/make_realign_data.sh" data 31 --lengths 150000,50000 >/dev/null
ref=data/ref.fa bam=data/in.bam
body() { bcftools view -H "$1"; }

"$driver" -t 8 -r $ref -i $bam --algo $caller --emit_mode gvcf t8.g.vcf.gz 2>t8.err || { cat t8.err; fail "gvcf run"; }
bcftools view t8.g.vcf.gz >/dev/null || fail "bcftools view refuses the gVCF"
bcftools convert --gvcf2vcf -f $ref t8.g.vcf.gz -o expanded.vcf 2>conv.err || { cat conv.err; fail "gvcf2vcf"; }
# One record per base, except that a variant record stands for all the bases of its REF.
spanned=$(bcftools view -H t8.g.vcf.gz | awk '$5 != "<NON_REF>" { s += length($4) - 1 } END { print s + 0 }')
[ "$(bcftools view -H expanded.vcf | wc -l)" -eq $((200000 - spanned)) ] || fail "gvcf2vcf does not give one record per base"

# Every base of the listed ranges in exactly one record: each record starts right after
# the previous one ends, from the first base to the last.
check_cover() {  # VCF, file of "contig start end" lines (1-based, inclusive, in order)
  bcftools query -f '%CHROM\t%POS\t%INFO/END\t%REF\n' "$1" | awk -v F="$1" '
    NR == FNR { want[$1] = want[$1] " " $2 "-" $3; next }
    {
      end = ($3 == ".") ? $2 + length($4) - 1 : $3
      if ($1 != c) { if (c != "") seg[c] = seg[c] " " s "-" e; c = $1; s = $2; e = end; next }
      if ($2 <= e) { print F ": overlap at " $1 ":" $2; bad = 1 }
      if ($2 != e + 1) { seg[c] = seg[c] " " s "-" e; s = $2 }
      e = end
    }
    END {
      if (c != "") seg[c] = seg[c] " " s "-" e
      for (k in want) if (seg[k] != want[k]) { print F ": " k " covered" seg[k] ", want" want[k]; bad = 1 }
      for (k in seg) if (!(k in want)) { print F ": " k " not asked for"; bad = 1 }
      exit bad
    }' "$2" - || fail "coverage of $1"
}
awk '{print $1 "\t1\t" $2}' $ref.fai > whole.txt
check_cover t8.g.vcf.gz whole.txt

# GQ inside the bands of "--gq_bands 20,50-99/40" (the header's GVCFBlock lines): a
# block holds the bases of one band, so two adjacent blocks never lie in the same one.
# A block's GQ comes from its rounded PLs and may stand one above its band's top
# (GQ 90 for a base of GQ 89.6), so only blocks whose band the GQ tells for sure
# (GQ and GQ - 1 in one band) are compared. Every band is used on this data.
"$driver" -t 8 -r $ref -i $bam --algo $caller --emit_mode gvcf --gq_bands 20,50-99/40 bands.g.vcf.gz 2>/dev/null \
  || fail "run with --gq_bands"
bounds=$(bcftools view -h bands.g.vcf.gz | sed -n 's/^##GVCFBlock.*minGQ=\([0-9]*\).*/\1/p' | tr '\n' ' ')
[ "$bounds" = "0 20 50 90 " ] || fail "band lines: $bounds"
bcftools query -f '%CHROM\t%POS\t%INFO/END\t[%GQ]\n' bands.g.vcf.gz | awk -v bounds="$bounds" '
  BEGIN { n = split(bounds, lo, " ") }
  function band(g,   i) { for (i = n; i > 1; i--) if (g >= lo[i]) return i; return 1 }
  $3 == "." { c = ""; next }
  $4 < 0 || $4 > 99 { print "GQ out of range: " $0; bad = 1 }
  { b = band($4); sure = band($4 - 1) == b; used[b] = 1
    if ($1 == c && $2 == e + 1 && sure && lastSure && b == last) { print "adjacent blocks in one band: " $0; bad = 1 }
    c = $1; e = $3; last = b; lastSure = sure }
  END { for (i = 1; i <= n; i++) if (!(i in used)) { print "band " lo[i] " unused"; bad = 1 }; exit bad }' \
  || fail "GQ bands"
check_cover bands.g.vcf.gz whole.txt

bcftools norm -c e -f $ref t8.g.vcf.gz -o /dev/null 2>norm.err || { cat norm.err; fail "REF mismatch"; }

# Thread count, inline assembly and sharded runs change nothing but the command line.
"$driver" -t 1 -r $ref -i $bam --algo $caller --emit_mode gvcf t1.g.vcf.gz 2>/dev/null || fail "run: t1.g.vcf.gz"
"$driver" -t 8 -r $ref -i $bam --algo $caller --emit_mode gvcf --assemble_qlen 0 q0.g.vcf.gz 2>/dev/null || fail "run: q0.g.vcf.gz"
cmp <(body t8.g.vcf.gz) <(body t1.g.vcf.gz) || fail "-t 1 differs from -t 8"
cmp <(body t8.g.vcf.gz) <(body q0.g.vcf.gz) || fail "--assemble_qlen 0 differs"
# The assembly histograms, counted per shard and summed by the merger, do not depend on
# the step size either (shards without assembly hand over no counters).
"$driver" -t 1 -r $ref -i $bam --algo $caller --output_assemble_metric h1.vcf.gz >hist1.txt 2>/dev/null \
  || fail "run: h1.vcf.gz"
"$driver" -t 8 --traverse_param 20000 -r $ref -i $bam --algo $caller --output_assemble_metric h8.vcf.gz \
  >hist8.txt 2>/dev/null || fail "run: h8.vcf.gz"
[ "$(sed -n 's/^tot_cnt=//p' hist1.txt | head -1)" -gt 0 ] || fail "no region counted in the assembly histograms"
cmp hist1.txt hist8.txt || fail "the assembly histograms of 20 kb steps differ from one step's"
# The shard edge cuts an active region in two (its middle, from the region lines of a
# variant-mode run).
cut=$(dbgloc='*' "$driver" -t 8 -r $ref -i $bam --algo $caller all.vcf.gz 2>&1 >/dev/null \
  | sed -n 's/^@chr1:\([0-9]*\)-\([0-9]*\) .*/\1 \2/p' | awk '$1 > 60000 { print int(($1 + $2) / 2); exit }')
[ -n "$cut" ] || fail "no active region on chr1 past 60000"
"$driver" -t 4 -r $ref -i $bam --shard chr1:1-$cut --algo $caller --emit_mode gvcf p1.g.vcf.gz 2>/dev/null || fail "run: p1.g.vcf.gz"
"$driver" -t 4 -r $ref -i $bam --shard chr1:$((cut + 1))-150000 --shard chr2 --algo $caller --emit_mode gvcf \
  p2.g.vcf.gz 2>/dev/null || fail "run: p2.g.vcf.gz"
"$driver" --algo $caller --merge merged.g.vcf.gz p1.g.vcf.gz p2.g.vcf.gz 2>/dev/null || fail "run: merged.g.vcf.gz"
cmp <(body t8.g.vcf.gz) <(body merged.g.vcf.gz) || fail "merged shards differ from the unsharded gVCF"

# A whole simulated genome of several Mb with the default 1 Mb shards: every base in
# exactly one record (scripts/check/check_gvcf_coverage.py), and ZAVAdaziv of the sample's
# gVCF gives the sites, genotypes and filters of a variant-mode run.
# GVCF_GENOME_LENGTHS: a caller running the same engine needs only a shorter genome
# that still spans several shards.
lengths=${GVCF_GENOME_LENGTHS:-1700000,1300000,600000}
min_calls=$(( ($(echo "$lengths" | tr ',' '+')) / 1800 ))
BWA_THREADS=8 bash "$src/scripts/data/make_germline_data.sh" genome G --lengths "$lengths" --seed 461 \
  --donor-seed 2 --snv-share 0.6 --min-gap 60 >/dev/null
"$driver" -t 8 -r genome/ref.fa -i genome/G.bam --algo $caller --emit_mode gvcf genome.g.vcf.gz 2>/dev/null \
  || fail "run: genome.g.vcf.gz"
python3 "$src/scripts/check/check_gvcf_coverage.py" genome.g.vcf.gz --fai genome/ref.fa.fai >genome.cover \
  || { cat genome.cover; fail "coverage of the genome gVCF"; }
"$driver" -t 8 -r genome/ref.fa -i genome/G.bam --algo $caller genome.vcf.gz 2>/dev/null || fail "run: genome.vcf.gz"
"$driver" -t 8 -r genome/ref.fa --algo ZAVAdaziv -v genome.g.vcf.gz joint.vcf.gz 2>/dev/null || fail "ZAVAdaziv of the gVCF"
calls() { bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\t%FILTER\n' "$1"; }
calls genome.vcf.gz >genome.calls
[ "$(wc -l <genome.calls)" -gt "$min_calls" ] || fail "too few genome calls: $(wc -l <genome.calls)"
diff genome.calls <(calls joint.vcf.gz) >joint.diff || { head joint.diff; fail "ZAVAdaziv of the gVCF differs from variant mode in $(grep -c '^[<>]' joint.diff) lines"; }

# An interval list: exactly its bases.
printf 'chr1\t1000\t5000\nchr1\t20000\t30500\nchr2\t100\t49000\n' > iv.bed
"$driver" -t 8 -r $ref -i $bam --interval iv.bed --algo $caller --emit_mode gvcf iv.g.vcf.gz 2>/dev/null || fail "run: iv.g.vcf.gz"
awk '{print $1 "\t" $2 + 1 "\t" $3}' iv.bed > iv.txt
check_cover iv.g.vcf.gz iv.txt

# Active regions against the sites two peers call.
dbgloc='*' "$driver" -t 8 -r $ref -i $bam --interval iv.bed --algo $caller regions.vcf.gz 2>regions.err || fail "variant-mode run"
grep '^@' regions.err | sed 's/^@//; s/ .*//; s/[:-]/\t/g' | awk '{print $1 "\t" $2 - 1 "\t" $3}' \
  | sort -k1,1 -k2,2n > regions.bed
[ -s regions.bed ] || fail "no active region"
awk -v max=300 '
  NR == FNR { iv[NR] = $0; n = NR; next }
  { if ($3 - $2 > max || $3 <= $2) { print "bad size: " $0; bad = 1 }
    if ($1 == c && $2 < e) { print "overlap: " $0; bad = 1 }
    c = $1; e = $3; inside = 0
    for (i = 1; i <= n; i++) { split(iv[i], f, "\t"); if (f[1] == $1 && f[2] <= $2 && $3 <= f[3]) inside = 1 }
    if (!inside) { print "outside the intervals: " $0; bad = 1 } }
  END { exit bad }' iv.bed regions.bed || fail "active regions"
bcftools mpileup -Ou -f $ref -R iv.bed $bam 2>/dev/null | bcftools call -mv -Oz -o bcf.vcf.gz 2>/dev/null
bcftools index -t bcf.vcf.gz
sites_bcf=$(bcftools view -H -i 'QUAL>=50' bcf.vcf.gz | awk '{print $1 "\t" $2}' | sort -u)
if command -v freebayes >/dev/null; then
  freebayes -f $ref -t iv.bed $bam > fb.vcf 2>/dev/null
  sites_fb=$(awk '!/^#/ && $6 >= 50 {print $1 "\t" $2}' fb.vcf | sort -u)
  both=$(comm -12 <(echo "$sites_bcf") <(echo "$sites_fb"))
else
  echo "freebayes not installed: bcftools sites alone"
  both=$sites_bcf
fi
[ "$(echo "$both" | grep -c .)" -ge 20 ] || fail "too few peer sites: $(echo "$both" | grep -c .)"
echo "$both" | awk 'NR == FNR { c[NR] = $1; s[NR] = $2; e[NR] = $3; n = NR; next }
  { p = $2 - 1; ok = 0; for (i = 1; i <= n; i++) if (c[i] == $1 && s[i] <= p && p < e[i]) { ok = 1; break }
    if (!ok) { print "not in an active region: " $0; bad = 1 } }
  END { exit bad }' regions.bed - || fail "peer sites outside active regions"
echo "OK: $(grep -c . <<<"$both") peer sites in $(wc -l < regions.bed) active regions"
