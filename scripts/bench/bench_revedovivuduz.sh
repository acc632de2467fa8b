#!/usr/bin/env bash
# REVEdoviVuduz beside bcftools view -Oz on one seeded Lumenvar-like call set: N records
# (default 1,000,000) on 4 contigs of 12.5 Mb, every INFO and FORMAT value the germline
# features read, a SNP/indel mix; a model of 4 x 50 random depth-4 trees per type over
# the default feature lists, sealed with a key pair made here. Ours at -t 8 and -t 1;
# the peer re-compresses the same file (bcftools view -Oz, and with --threads 8).
# Prints wall times and records/s.
#
# Usage: scripts/bench/bench_revedovivuduz.sh [build-dir] [records]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-1000000}
driver=$build/driver
tool=$build/tests/modeltool
[ -x "$driver" ] && [ -x "$tool" ] || { echo "bench_revedovivuduz: build driver and modeltool first" >&2; exit 1; }
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib/bench_common.sh
source "$src/scripts/lib/bench_common.sh"
bench_tmpdir bench_rvv
py=/usr/bin/python3

bench_model_keys

PYTHONPATH=$src/tests/integration/lib:$src/scripts/lib "$py" - "$n" <<'PY'
import json, random, sys
import germline_features as g
from germline_bench_calls import write_calls
n = int(sys.argv[1])
rnd = write_calls(n)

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
bench_same_output out8.vcf.gz out1.vcf.gz "$n"
printf '%-34s %8s s %10s records/s\n' "REVEdoviVuduz -t 8" "$t8" "$(rate $t8)" "REVEdoviVuduz -t 1" "$t1" "$(rate $t1)" \
  "bcftools view -Oz" "$p1" "$(rate $p1)" "bcftools view -Oz --threads 8" "$p8" "$(rate $p8)"
