#!/usr/bin/env bash
# Joint genotyping against calling all samples at once. Three samples on one seeded
# reference (plant_variants.py windows; make_dataset.py's read errors): variants of
# some windows are shared by all three samples, of others private to one or two, each
# carrier heterozygous or homozygous. Each sample's reads (bwa mem) become a gVCF
# (Vadeduzode --emit_mode gvcf), the three gVCFs are joined by ZAVAdaziv, and the three
# BAMs are called together by Vadeduzode. After bcftools norm -m -both -f ref.fa both
# outputs are compared: of the sites with QUAL >= 30 in either, the share found in both
# (at least 98 %), and of the sample genotypes at the sites found in both, the share
# that agree (at least 99 %). Prints the numbers and the differences by class (SNV,
# MNV, indel); exits non-zero when a share is below its bound.
# Usage: scripts/compare/joint_vs_together.sh <driver> <dir> [windows] [coverage]
# (defaults 60 windows at 30x: three 30x BAMs of some 48 kb, a few seconds in all).
set -euo pipefail
driver=$(readlink -f "$1")
dir=$2
windows=${3:-60}
coverage=${4:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
for t in bwa samtools bcftools bgzip tabix python3; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
mkdir -p "$dir"
dir=$(readlink -f "$dir")
threads=${JOINT_THREADS:-4}

python3 "$here/data/plant_variants.py" "$dir/truth" --seed 33 --windows "$windows" --min-len 600 --max-len 1000
cp "$dir/truth/ref.fa" "$dir/ref.fa"
samtools faidx "$dir/ref.fa"
bwa index "$dir/ref.fa" >/dev/null 2>&1
python3 - "$here" "$dir" "$coverage" <<'PY'
import os, random, sys
here, d, coverage = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, here + "/data")
from make_dataset import mutate  # sequencing errors: substitutions and small indels
COMP = str.maketrans("ACGT", "TGCA")
rng = random.Random(20261219)
ref = {}
name = None
for line in open(os.path.join(d, "ref.fa")):
    if line.startswith(">"):
        name = line[1:].strip()
        ref[name] = []
    else:
        ref[name].append(line.strip())
ref = {k: "".join(v) for k, v in ref.items()}
haps = {}
for line in open(os.path.join(d, "truth", "haplotypes.tsv")):
    c, _, h = line.rstrip("\n").split("\t")
    haps[c] = h
# Carriers per window: two windows in five shared by all three samples, the rest
# private to one sample or shared by two.
plan = open(os.path.join(d, "carriers.tsv"), "w")
genomes = [{} for _ in range(3)]
for w, c in enumerate(sorted(ref, key=lambda x: int(x[1:]))):
    kind = w % 5
    if kind < 2:
        carriers = [0, 1, 2]
    elif kind < 4:
        carriers = [w % 3]
    else:
        carriers = [w % 3, (w + 1) % 3]
    for s in range(3):
        copies = 0 if s not in carriers else rng.choice([1, 1, 2])
        genomes[s][c] = (haps[c] if copies else ref[c], haps[c] if copies == 2 else ref[c])
        plan.write("%s\tS%d\t%d\n" % (c, s + 1, copies))
readlen = 100
for s in range(3):
    with open(os.path.join(d, "S%d_1.fq" % (s + 1)), "w") as f1, open(os.path.join(d, "S%d_2.fq" % (s + 1)), "w") as f2:
        k = 0
        for c in sorted(genomes[s]):
            for hap in genomes[s][c]:
                pairs = len(hap) * coverage // (2 * readlen) // 2
                for _ in range(pairs):
                    insert = min(len(hap), max(readlen + 20, int(rng.gauss(300, 30))))
                    start = rng.randrange(0, len(hap) - insert + 1)
                    frag = hap[start:start + insert]
                    if rng.random() < 0.5:
                        frag = frag.translate(COMP)[::-1]
                    r1 = mutate(frag[:readlen], rng)[:readlen]
                    r2 = mutate(frag[::-1].translate(COMP)[:readlen], rng)[:readlen]
                    k += 1
                    f1.write("@p%d/1\n%s\n+\n%s\n" % (k, r1, "I" * len(r1)))
                    f2.write("@p%d/2\n%s\n+\n%s\n" % (k, r2, "I" * len(r2)))
PY
for s in S1 S2 S3; do
  bwa mem -t "$threads" -R "@RG\tID:$s\tSM:$s\tPL:ILLUMINA\tLB:lib$s" "$dir/ref.fa" "$dir/${s}_1.fq" "$dir/${s}_2.fq" 2>/dev/null |
    samtools sort -@2 -o "$dir/$s.bam" - 2>/dev/null
  samtools index "$dir/$s.bam"
  rm -f "$dir/${s}_1.fq" "$dir/${s}_2.fq"
  "$driver" -t "$threads" -r "$dir/ref.fa" -i "$dir/$s.bam" --algo Vadeduzode --emit_mode gvcf "$dir/$s.g.vcf.gz" \
    2>"$dir/$s.gvcf.log" || { tail "$dir/$s.gvcf.log"; exit 1; }
done
"$driver" -t "$threads" -r "$dir/ref.fa" --algo ZAVAdaziv -v "$dir/S1.g.vcf.gz" -v "$dir/S2.g.vcf.gz" \
  -v "$dir/S3.g.vcf.gz" "$dir/joint.vcf.gz" 2>"$dir/joint.log" || { tail "$dir/joint.log"; exit 1; }
"$driver" -t "$threads" -r "$dir/ref.fa" -i "$dir/S1.bam" -i "$dir/S2.bam" -i "$dir/S3.bam" --algo Vadeduzode \
  "$dir/together.vcf.gz" 2>"$dir/together.log" || { tail "$dir/together.log"; exit 1; }
for o in joint together; do
  bcftools norm -m -both -f "$dir/ref.fa" "$dir/$o.vcf.gz" 2>/dev/null |
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%QUAL[\t%SAMPLE=%GT]\n' >"$dir/$o.tsv"
done
python3 - "$dir" <<'PY'
import sys
d = sys.argv[1]
def load(name):
    sites = {}
    for line in open("%s/%s.tsv" % (d, name)):
        f = line.rstrip("\n").split("\t")
        qual = float(f[4]) if f[4] != "." else 0.0
        gts = {}
        for item in f[5:]:
            s, _, g = item.partition("=")
            gts[s] = "/".join(sorted(g.replace("|", "/").split("/")))
        key = (f[0], int(f[1]), f[2], f[3])
        # A split multi-allelic record gives one line per ALT: keep the best QUAL.
        if key not in sites or qual > sites[key][0]:
            sites[key] = (qual, gts)
    return sites
def kind(k):
    r, a = k[2], k[3]
    if a == "*":
        return "star"
    return "SNV" if len(r) == len(a) == 1 else "MNV" if len(r) == len(a) else "indel"
joint, together = load("joint"), load("together")
confident = {k for k, v in joint.items() if v[0] >= 30} | {k for k, v in together.items() if v[0] >= 30}
both = {k for k in confident if k in joint and k in together}
shared = set(joint) & set(together)
agree = total = 0
gt_diff = {}
for k in shared:
    for s, g in together[k][1].items():
        if s not in joint[k][1]:
            continue
        total += 1
        if joint[k][1][s] == g:
            agree += 1
        else:
            gt_diff[kind(k)] = gt_diff.get(kind(k), 0) + 1
print("sites with QUAL >= 30 in either: %d; in both outputs: %d (%.2f %%)" %
      (len(confident), len(both), 100.0 * len(both) / max(1, len(confident))))
print("sample genotypes at shared sites: %d; agreeing: %d (%.2f %%)" % (total, agree, 100.0 * agree / max(1, total)))
only = {}
for k in confident - both:
    side = "joint only" if k in joint else "together only"
    only[(side, kind(k))] = only.get((side, kind(k)), 0) + 1
for (side, c), n in sorted(only.items()):
    print("  %s %s: %d" % (side, c, n))
for c, n in sorted(gt_diff.items()):
    print("  genotype differs, %s: %d" % (c, n))
if not confident:
    print("no confident site in either output")
    sys.exit(1)
ok = len(both) >= 0.98 * len(confident) and agree >= 0.99 * total
sys.exit(0 if ok else 1)
PY
