#!/usr/bin/env bash
# ApplyVarCal beside bcftools annotate on one seeded sites-plus-two-samples call set:
# N records (default 5,000,000) on 4 contigs of 50 Mb, a recalibration VCF with one
# record per variant (END, VQSLOD, culprit) and an SNP tranches file. Ours: an SNP model
# at sensitivity 99 with -t 1 and -t 8; the peer copies VQSLOD and culprit from the same
# recal file (bcftools annotate --pair-logic all -a recal.vcf.gz -c INFO/VQSLOD,INFO/culprit) and writes
# a BGZF output (single thread and --threads 8). Prints wall times and records/s.
#
# Usage: scripts/bench/bench_apply_var_cal.sh [build-dir] [records]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-5000000}
driver=$build/driver
[ -x "$driver" ] || { echo "bench_apply_var_cal: $driver not built" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench_avc.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
cd "$tmp"
py=/usr/bin/python3

"$py" - "$n" <<'PY'
import random, sys
n = int(sys.argv[1])
rnd = random.Random(55)
contigs = [("b%d" % i, 60 * 833_334) for i in range(1, 5)]
with open("ref.fa", "w") as f:
    line = "ACGTTGCAAC" * 6 + "\n"
    for c, l in contigs:
        f.write(">%s\n" % c)
        f.write(line * (l // 60))
per = n // len(contigs)
inp = open("in.vcf", "w")
rec = open("recal.vcf", "w")
inp.write("##fileformat=VCFv4.2\n")
inp.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
inp.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
rec.write("##fileformat=VCFv4.2\n")
for i in ["END,Number=1,Type=Integer", "VQSLOD,Number=1,Type=Float", "culprit,Number=1,Type=String"]:
    rec.write('##INFO=<ID=%s,%s,Description="x">\n' % tuple(i.split(",", 1)))
for c, l in contigs:
    inp.write("##contig=<ID=%s,length=%d>\n" % (c, l))
    rec.write("##contig=<ID=%s,length=%d>\n" % (c, l))
inp.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n")
rec.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
ref = "ACGTTGCAAC"
for c, l in contigs:
    step = l // (per + 1)
    out_i, out_r = [], []
    for k in range(1, per + 1):
        p = k * step
        r = ref[(p - 1) % 10]
        alt = "ACGT"[("ACGT".index(r) + 1) % 4]
        out_i.append("%s\t%d\t.\t%s\t%s\t50\t.\tDP=%d\tGT\t0/1\t1/1\n" % (c, p, r, alt, k % 90))
        out_r.append("%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d;VQSLOD=%.4f;culprit=MQ\n" % (c, p, p, rnd.uniform(-8, 5)))
        if len(out_i) == 100000:
            inp.write("".join(out_i)); rec.write("".join(out_r)); out_i, out_r = [], []
    inp.write("".join(out_i)); rec.write("".join(out_r))
inp.close(); rec.close()
with open("snp.tranches", "w") as f:
    f.write("# Variant quality score tranches file\n# Version number 5\n")
    f.write("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n")
    prev = 0.0
    for t, c in [(90.0, 2.5), (99.0, 1.0), (99.9, -2.0), (100.0, -5.0)]:
        f.write("%.2f,10,20,2.0000,1.5000,%.4f,VQSRTrancheSNP%.2fto%.2f,SNP,100,90,0.9000\n" % (t, c, prev, t))
        prev = t
PY
samtools faidx ref.fa
for f in in recal; do bgzip -@8 -f $f.vcf; tabix -p vcf $f.vcf.gz; done

t() {  # label, command...
  local label=$1; shift
  local s=$(date +%s.%N)
  "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
  local e=$(date +%s.%N)
  "$py" -c "import sys; d=float(sys.argv[2])-float(sys.argv[1]); print('%-34s %8.2f s %12.0f records/s' % (sys.argv[3], d, int(sys.argv[4]) / d))" "$s" "$e" "$label" "$n"
}
echo "== $n records, 4 contigs of 50 Mb"
for th in 1 8; do
  t "ours ApplyVarCal -t $th" "$driver" -r ref.fa -t $th --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz \
    --tranches_file snp.tranches --sensitivity 99 out$th.vcf.gz
done
# bcftools pairs VCF annotation records by their alleles, and the recal records carry
# N and <VQSR>: the peer gets the same values as a position-keyed table instead.
bcftools query -f '%CHROM\t%POS\t%INFO/VQSLOD\t%INFO/culprit\n' recal.vcf.gz | bgzip -@8 >ann.tab.gz
tabix -s1 -b2 -e2 ann.tab.gz
printf '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="x">\n##INFO=<ID=culprit,Number=1,Type=String,Description="x">\n' >ann.hdr
peer="bcftools annotate -a ann.tab.gz -h ann.hdr -c CHROM,POS,INFO/VQSLOD,INFO/culprit -Oz"
t "bcftools annotate (1 thread)" $peer -o peer1.vcf.gz in.vcf.gz
t "bcftools annotate --threads 8" $peer --threads 8 -o peer8.vcf.gz in.vcf.gz
# Same copied values (the peer sets no FILTER).
cmp <(bcftools query -f '%CHROM %POS %INFO/VQSLOD %INFO/culprit\n' out1.vcf.gz) \
    <(bcftools query -f '%CHROM %POS %INFO/VQSLOD %INFO/culprit\n' peer1.vcf.gz) && echo "copied values agree"
