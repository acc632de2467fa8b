#!/usr/bin/env bash
# REVEdoviVuduz beside bcftools view -Oz on one seeded Lumenvar-like call set: N records
# (default 1,000,000) on 4 contigs of 12.5 Mb, every INFO and FORMAT value the germline
# features read, a SNP/indel mix; a model of 4 x 50 random depth-4 trees per type over
# the default feature lists, sealed with a key pair made here. Ours at -t 8 and -t 1;
# the peer re-compresses the same file (bcftools view -Oz, and with --threads 8).
# Prints wall times and records/s.
#
# Usage: scripts/bench_revedovivuduz.sh [build-dir] [records]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-1000000}
driver=$build/driver
tool=$build/tests/modeltool
[ -x "$driver" ] && [ -x "$tool" ] || { echo "bench_revedovivuduz: build driver and modeltool first" >&2; exit 1; }
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench_rvv.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
cd "$tmp"
py=/usr/bin/python3

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=model-bench -days 1 -keyout k.pem -outform DER -out k.cert.der \
  2>/dev/null
openssl pkey -in k.pem -outform DER -out k.key.der
export GALVORIN_MODEL_CERT=$PWD/k.cert.der GALVORIN_MODEL_KEY=$PWD/k.key.der

PYTHONPATH=$src/tests/integration/lib "$py" - "$n" <<'PY'
import json, random, sys
import germline_features as g
n = int(sys.argv[1])
rnd = random.Random(61)
contigs = [("b%d" % i, 60 * 208_334) for i in range(1, 5)]
with open("ref.fa", "w") as f:
    line = "ACGTTGCAAC" * 6 + "\n"
    for c, l in contigs:
        f.write(">%s\n" % c)
        f.write(line * (l // 60))
out = open("in.vcf", "w")
out.write("##fileformat=VCFv4.2\n")
for c, l in contigs:
    out.write("##contig=<ID=%s,length=%d>\n" % (c, l))
for k in ["AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQRankSum", "FS", "SOR", "QD", "NBQ", "GC", "UDP",
          "ReadPosEndDist", "Entropy", "RU"]:
    out.write('##INFO=<ID=%s,Number=.,Type=String,Description="%s">\n' % (k, k))
out.write('##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP">\n')
for k, num, t in [("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
                 ("PL", "G", "Integer")]:
    out.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, num, t, k))
out.write("##GalvorinModelID=B1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
ref = "ACGTTGCAAC"
per = n // len(contigs)
for c, l in contigs:
    step = l // (per + 1)
    buf = []
    for k in range(1, per + 1):
        p = k * step + rnd.randint(0, step // 2)
        r = ref[(p - 1) % 10]
        if rnd.random() < 0.7:
            alt, ru = "ACGT"[("ACGT".index(r) + 1) % 4], ""
        else:
            alt, ru = r + "CAG", ";RU=CAG"
        info = ("AC=1;AF=0.5;AN=2;DP=%d;MLEAC=1;MLEAF=0.5;MQ=%.2f;MQRankSum=%.3f;FS=%.3f;SOR=%.3f;QD=%.2f;NBQ=%.2f;"
                "GC=0.4%d;UDP=%d;ReadPosEndDist=%.2f;Entropy=%.3f%s%s" % (
                    rnd.randint(5, 60), rnd.uniform(30, 60), rnd.uniform(-2, 2), rnd.uniform(0, 20),
                    rnd.uniform(0, 3), rnd.uniform(2, 30), rnd.uniform(20, 40), k % 10, rnd.randint(5, 70),
                    rnd.uniform(0, 40), rnd.uniform(0, 2), ru, ";DB" if k % 7 == 0 else ""))
        sample = "%s:%d,%d:%d:%d:%d,%d,%d" % (rnd.choice(["0/1", "1/1"]), rnd.randint(0, 30), rnd.randint(0, 30),
                                             rnd.randint(5, 60), rnd.randint(0, 99), rnd.randint(0, 500),
                                             rnd.randint(0, 100), rnd.randint(0, 500))
        buf.append("%s\t%d\t.\t%s\t%s\t%.2f\t.\t%s\tGT:AD:DP:GQ:PL\t%s\n" % (c, p, r, alt, rnd.uniform(10, 800), info,
                                                                            sample))
        if len(buf) == 100000:
            out.write("".join(buf))
            buf = []
    out.write("".join(buf))
out.close()

def model(names):
    head = ("tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=%d\n"
            "objective=multiclass num_class:4\nfeature_names=%s\n\n" % (len(names) - 1, " ".join(names)))
    trees = []
    for t in range(200):  # 50 iterations x 4 classes, 15 splits each
        feats = [rnd.randrange(len(names)) for _ in range(15)]
        left = [2 * i + 1 if 2 * i + 1 < 15 else ~(2 * i + 1 - 15) for i in range(15)]
        right = [2 * i + 2 if 2 * i + 2 < 15 else ~(2 * i + 2 - 15) for i in range(15)]
        trees.append("Tree=%d\nnum_leaves=16\nnum_cat=0\nsplit_feature=%s\nsplit_gain=%s\nthreshold=%s\n"
                     "decision_type=%s\nleft_child=%s\nright_child=%s\nleaf_value=%s\nis_linear=0\nshrinkage=0.1\n\n\n"
                     % (t, " ".join(map(str, feats)), " ".join("1" for _ in feats),
                        " ".join("%.3f" % rnd.uniform(-10, 100) for _ in feats), " ".join("8" for _ in feats),
                        " ".join(map(str, left)), " ".join(map(str, right)),
                        " ".join("%.4f" % rnd.uniform(-1, 1) for _ in range(16))))
    return head + "".join(trees) + "end of trees\n"
json.dump({"model_ID": "B1", "algo_name": "Lumenvar", "algo_param": "", "SNP_model": model(g.BASE + g.SNP_ONLY),
           "INDEL_model": model(g.BASE + g.INDEL_ONLY)}, open("model.json", "w"))
PY
samtools faidx ref.fa
bgzip -@8 -c in.vcf >in.vcf.gz && tabix -p vcf in.vcf.gz && rm in.vcf
"$tool" seal model.bin model.json

wall() { local s=$(date +%s.%N); "$@" || return 1; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
rate() { awk -v n="$n" -v t="$1" 'BEGIN { printf "%d", n / t }'; }
t8=$(wall "$driver" -t 8 -r ref.fa --algo REVEdoviVuduz -m model.bin -v in.vcf.gz out8.vcf.gz 2>err8.txt) || { tail -3 err8.txt >&2; exit 1; }
t1=$(wall "$driver" -t 1 -r ref.fa --algo REVEdoviVuduz -m model.bin -v in.vcf.gz out1.vcf.gz 2>err1.txt) || { tail -3 err1.txt >&2; exit 1; }
p1=$(wall bcftools view -Oz -o peer1.vcf.gz in.vcf.gz)
p8=$(wall bcftools view --threads 8 -Oz -o peer8.vcf.gz in.vcf.gz)
[ "$(zcat out8.vcf.gz | grep -vc '^#')" -eq "$n" ] || { echo "bench_revedovivuduz: records lost" >&2; exit 1; }
cmp -s <(zcat out8.vcf.gz | grep -v '^##GalvorinCommandLine') <(zcat out1.vcf.gz | grep -v '^##GalvorinCommandLine') \
  || { echo "bench_revedovivuduz: -t 1 output differs" >&2; exit 1; }
printf '%-34s %8s s %10s records/s\n' "REVEdoviVuduz -t 8" "$t8" "$(rate $t8)" "REVEdoviVuduz -t 1" "$t1" "$(rate $t1)" \
  "bcftools view -Oz" "$p1" "$(rate $p1)" "bcftools view -Oz --threads 8" "$p8" "$(rate $p8)"
