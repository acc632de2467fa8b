#!/usr/bin/env bash
# Haplotype CIGARs and events against bcftools: seeded windows with planted SNVs, MNVs,
# 1-30 bp indels and STR indels; each haplotype's calculateCigar (plain and buffered)
# plus its events, written as VCF, must pass `bcftools norm -f ref.fa` unchanged and
# equal the planted variants normalised the same way.
# Usage: haplotype_events.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
asmtool=$build/tests/asmtool
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/plant_variants.py" data --seed 23 --windows 80
samtools faidx data/ref.fa

$py - "$asmtool" data > ours.vcf <<'PY'
import subprocess, sys
asmtool, d = sys.argv[1], sys.argv[2]
ref = {}
name = None
for line in open(d + "/ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:]
        ref[name] = []
    else:
        ref[name].append(line)
ref = {k: "".join(v) for k, v in ref.items()}
def run(*args):
    r = subprocess.run([asmtool] + list(args), capture_output=True, text=True)
    if r.returncode:
        sys.exit("asmtool %s: %s" % (" ".join(args[:2]), r.stderr))
    return r.stdout
print("##fileformat=VCFv4.2")
for k, v in ref.items():
    print("##contig=<ID=%s,length=%d>" % (k, len(v)))
print("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
for line in open(d + "/haplotypes.tsv"):
    contig, start, hap = line.split()
    r = ref[contig]
    plain = run("cigar", "calc", r, hap).split()
    buffered = run("cigar", "calc", "--buffered", r, hap).split()
    if plain != buffered:
        sys.exit("%s: calculateCigar %s but buffered %s" % (contig, plain, buffered))
    if plain[0] != "ok=1":
        sys.exit("%s: no CIGAR for the haplotype" % contig)
    cigar = plain[1].split("=", 1)[1]
    for ev in run("events", "--contig", contig, start, r, hap, cigar).splitlines():
        kind, loc, allele = ev.split()
        a, b = (int(x) for x in loc.split(":")[1].split("-"))
        if kind == "SOFTCLIP":
            sys.exit("%s: soft clip in a window CIGAR %s" % (contig, cigar))
        print("%s\t%d\t.\t%s\t%s\t.\t.\t." % (contig, a + 1, r[a:b], allele))
PY
body() { grep -v '^#' "$1"; }
n=$(body ours.vcf | wc -l)
[ "$n" -gt 100 ] || fail "only $n events"
bcftools norm -f data/ref.fa ours.vcf -o ours.norm.vcf 2>norm.log || { cat norm.log >&2; fail "bcftools norm"; }
diff <(body ours.vcf) <(body ours.norm.vcf) >/dev/null || { diff <(body ours.vcf) <(body ours.norm.vcf) | head >&2; fail "bcftools norm changed our events"; }
# MNVs come out of the events as adjacent SNVs; atomise both sides alike.
bcftools norm -a -f data/ref.fa ours.vcf 2>/dev/null | body /dev/stdin | sort > a.txt
bcftools norm -a -f data/ref.fa data/truth.vcf 2>/dev/null | body /dev/stdin | sort > b.txt
diff a.txt b.txt >/dev/null || { diff a.txt b.txt | head -20 >&2; fail "events differ from the planted variants"; }
echo "$n events of $(wc -l < data/haplotypes.tsv) haplotypes equal the planted variants"
