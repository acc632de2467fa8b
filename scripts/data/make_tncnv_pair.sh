#!/usr/bin/env bash
# make_tncnv_pair.sh OUTDIR [seed] [length] [fold] [targets] [normals]: a seeded
# tumor/normal pair with heterozygous SNPs, for the allele-specific copy-number algorithm,
# and `normals` (default 0) more normals N1.bam ... for the panel of normals CNV makes
# (a panel needs three at least, told apart by their SM).
#
# A synthetic genome of two contigs of `length` bases (make_dataset.py); one SNP about
# every 150 bases, each heterozygous with a random phase (snps.vcf.gz); the two
# haplotypes by `bcftools consensus -H 1` and `-H 2`. Reads are 2x100 art_illumina
# pairs at `fold` per haplotype piece, aligned with bwa mem, SM N (normal: both
# haplotypes) and T (tumor: haplotype 1 everywhere, haplotype 2 except over the LOH
# region of chr1, and a second copy of haplotype 1 over the gain region of chr2).
# The planted regions (0-based, exclusive) are in OUTDIR/plant.txt; OUTDIR/t.bed holds
# `targets` named targets of 400 to 1500 bases spread over both contigs.
# The panel's normals are both haplotypes, each read set drawn with a seed of its own,
# SM N1, N2, ...
# Writes OUTDIR/ref.fa(.fai), OUTDIR/{T,N}.bam(.bai), t.bed, snps.vcf.gz, plant.txt and
# OUTDIR/N<k>.bam(.bai).
# Reuses OUTDIR when complete.
set -euo pipefail
out=$1; seed=${2:-81}; length=${3:-60000}; fold=${4:-15}; targets=${5:-40}; normals=${6:-0}
here=$(cd "$(dirname "$0")/.." && pwd)
py=/usr/bin/python3
[ -s "$out/done" ] && exit 0
mkdir -p "$out"
$py "$here/data/make_dataset.py" "$out/genome" --contigs 2 --length "$length" --pairs 1 --seed "$seed" >/dev/null
mv "$out/genome/ref.fa" "$out/ref.fa"
rm -rf "$out/genome"
samtools faidx "$out/ref.fa"
bwa index "$out/ref.fa" >/dev/null 2>&1
$py - "$out" "$seed" "$length" "$targets" <<'PY'
import random, sys
out, seed, length, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
seqs, name = {}, None
for line in open(out + "/ref.fa"):
    if line.startswith(">"):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line.strip())
seqs = {k: "".join(v) for k, v in seqs.items()}
names = list(seqs)
with open(out + "/snps.vcf", "w") as v:
    v.write("##fileformat=VCFv4.2\n")
    for k in names:
        v.write("##contig=<ID=%s,length=%d>\n" % (k, len(seqs[k])))
    v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n")
    for k in names:
        p = 200
        while p < len(seqs[k]) - 200:
            ref = seqs[k][p]
            if ref in "ACGT":
                alt = rng.choice([b for b in "ACGT" if b != ref])
                v.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%s\n" % (k, p + 1, ref, alt, rng.choice(["0|1", "1|0"])))
            p += rng.randint(60, 240)
# LOH over the middle third of the first contig, a gain over the middle third of the
# second.
third = length // 3
with open(out + "/plant.txt", "w") as f:
    f.write("LOH\t%s\t%d\t%d\n" % (names[0], third, 2 * third))
    f.write("GAIN\t%s\t%d\t%d\n" % (names[1], third, 2 * third))
beds, per = [], n // len(names)
for k in names:
    step = len(seqs[k]) // per
    for i in range(per):
        s = i * step + rng.randint(0, step // 4)
        e = min(s + rng.randint(400, 1500), (i + 1) * step)
        beds.append("%s\t%d\t%d\t%s_t%d\n" % (k, s, e, k, i))
open(out + "/t.bed", "w").writelines(beds)
PY
bgzip -f "$out/snps.vcf"
bcftools index -f "$out/snps.vcf.gz"
for h in 1 2; do
  bcftools consensus -H $h -f "$out/ref.fa" "$out/snps.vcf.gz" > "$out/h$h.fa" 2>/dev/null
  samtools faidx "$out/h$h.fa"
done
read -r _ lohContig lohStart lohEnd < <(grep ^LOH "$out/plant.txt")
read -r _ gainContig gainStart gainEnd < <(grep ^GAIN "$out/plant.txt")
# Tumor pieces: haplotype 2 without the LOH region, and haplotype 1's gain region again.
{
  for c in $(cut -f1 "$out/h2.fa.fai"); do
    if [ "$c" = "$lohContig" ]; then
      samtools faidx "$out/h2.fa" "$c:1-$lohStart" "$c:$((lohEnd + 1))-$(grep -P "^$c\t" "$out/h2.fa.fai" | cut -f2)"
    else
      samtools faidx "$out/h2.fa" "$c"
    fi
  done
} > "$out/t2.fa"
samtools faidx "$out/h1.fa" "$gainContig:$((gainStart + 1))-$gainEnd" > "$out/tgain.fa"
sim() {  # fasta, prefix, seed
  art_illumina -q -ss HS25 -i "$1" -p -l 100 -f "$fold" -m 300 -s 30 -rs "$3" -na -o "$2" >/dev/null 2>&1
}
sim "$out/h1.fa" "$out/n1." $((seed * 10 + 1))
sim "$out/h2.fa" "$out/n2." $((seed * 10 + 2))
sim "$out/h1.fa" "$out/t1." $((seed * 10 + 3))
sim "$out/t2.fa" "$out/t2." $((seed * 10 + 4))
sim "$out/tgain.fa" "$out/t3." $((seed * 10 + 5))
align() {  # sample, prefixes...
  local s=$1; shift
  local r1=() r2=()
  for p in "$@"; do r1+=("$out/${p}1.fq"); r2+=("$out/${p}2.fq"); done
  bwa mem -t 4 "$out/ref.fa" <(cat "${r1[@]}") <(cat "${r2[@]}") 2>/dev/null \
    | samtools addreplacerg -r "ID:$s" -r "SM:$s" -r "PL:ILLUMINA" -o - - \
    | samtools sort -@2 -o "$out/$s.bam" - 2>/dev/null
  samtools index "$out/$s.bam"
}
align N n1. n2.
align T t1. t2. t3.
for ((k = 1; k <= normals; k++)); do
  sim "$out/h1.fa" "$out/p${k}a." $((seed * 10 + 100 + 2 * k))
  sim "$out/h2.fa" "$out/p${k}b." $((seed * 10 + 101 + 2 * k))
  align "N$k" "p${k}a." "p${k}b."
done
rm -f "$out"/*.fq "$out"/h?.fa* "$out"/t2.fa "$out"/tgain.fa "$out"/ref.fa.{amb,ann,bwt,pac,sa}
touch "$out/done"
