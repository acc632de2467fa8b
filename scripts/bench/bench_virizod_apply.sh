#!/usr/bin/env bash
# VIRizodApply beside bcftools view -Oz on one seeded tumor/normal call set: N records
# (default 1,000,000) on 4 contigs of 25 Mb (tests/integration/lib/somatic_forest.py:
# TLOD, DP, AD, AF, indels, multi-allelic sites); a model of 100 random depth-8 trees
# per type over the six test features, sealed with a key pair made here. Ours at -t 8
# and -t 1; the peer re-compresses the same file (bcftools view -Oz, and --threads 8).
# Prints wall times and records/s.
#
# Usage: scripts/bench/bench_virizod_apply.sh [build-dir] [records]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-1000000}
driver=$build/driver
tool=$build/tests/modeltool
[ -x "$driver" ] && [ -x "$tool" ] || { echo "bench_virizod_apply: build driver and modeltool first" >&2; exit 1; }
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib/bench_common.sh
source "$src/scripts/lib/bench_common.sh"
bench_tmpdir bench_viriz
py=/usr/bin/python3

bench_model_keys

PYTHONPATH=$src/tests/integration/lib "$py" - "$n" <<'PY'
import json, random, sys
import somatic_forest as sf
n = int(sys.argv[1])
contigs = [("b%d" % i, 60 * 416_667) for i in range(1, 5)]
sf.tn_vcf("in.vcf", 77, n // len(contigs), contigs=contigs)
with open("ref.fa", "w") as f:
    line = "ACGTTGCAAC" * 6 + "\n"
    for c, l in contigs:
        f.write(">%s\n" % c)
        f.write(line * (l // 60))
rnd = random.Random(5)
ranges = [(-2, 60), (0, 200), (0, 1), (0, 1), (0, 300), (-3, 60)]
def tree(depth):
    if depth == 8 or rnd.random() < 0.05:
        return ("leaf", rnd.randint(0, 1))
    v = rnd.randrange(6)
    kind = "le" if rnd.random() < 0.8 else "gt"
    return (kind, v, rnd.uniform(*ranges[v]), tree(depth + 1), tree(depth + 1))
m = {"Features": ",".join(sf.FEATURES), "Models": {
    t: {"cutoff": 0.5, "RF": sf.forest_yaml([tree(0) for _ in range(100)], 6)} for t in ("SNP", "INDEL")}}
json.dump(m, open("model.json", "w"), sort_keys=True, separators=(",", ":"))
PY
samtools faidx ref.fa
bgzip -@8 -c in.vcf >in.vcf.gz && tabix -p vcf in.vcf.gz && rm in.vcf
"$tool" seal model.bin model.json

wall() { local s=$(date +%s.%N); "$@" >/dev/null || return 1; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
rate() { awk -v n="$n" -v t="$1" 'BEGIN { printf "%d", n / t }'; }
t8=$(wall "$driver" -t 8 -r ref.fa --algo VIRizodApply --model model.bin --vcf in.vcf.gz out8.vcf.gz 2>err8.txt) ||
  { tail -3 err8.txt >&2; exit 1; }
t1=$(wall "$driver" -t 1 -r ref.fa --algo VIRizodApply --model model.bin --vcf in.vcf.gz out1.vcf.gz 2>err1.txt) ||
  { tail -3 err1.txt >&2; exit 1; }
p1=$(wall bcftools view -Oz -o peer1.vcf.gz in.vcf.gz)
p8=$(wall bcftools view --threads 8 -Oz -o peer8.vcf.gz in.vcf.gz)
bench_same_output out8.vcf.gz out1.vcf.gz "$n"
printf '%-34s %8s s %10s records/s\n' "VIRizodApply -t 8" "$t8" "$(rate $t8)" "VIRizodApply -t 1" "$t1" "$(rate $t1)" \
  "bcftools view -Oz" "$p1" "$(rate $p1)" "bcftools view -Oz --threads 8" "$p8" "$(rate $p8)"
