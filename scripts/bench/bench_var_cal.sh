#!/usr/bin/env bash
# VarCal on a seeded 1 M-record call set (tests/integration/var_cal_sim.py: SNP sites from
# a true and a false annotation cluster, QD/FS/MQ, four resources), at -t 1 and -t 8, with
# collection (traversal and merge) and training (finish: normalisation, both mixtures,
# scoring, the outputs) timed apart from the driver's timer lines; beside the peers:
# `bcftools query` of the three annotations (the collection's read side) and
# scikit-learn's BayesianGaussianMixture on our dumped normalised positive set (8
# components, our priors) and negative set (2 components).
#
# Usage: scripts/bench/bench_var_cal.sh [build-dir] [true sites] [false sites]
set -euo pipefail
build=$(readlink -f "${1:-build}")
ntrue=${2:-760000}
nfalse=${3:-240000}
driver=$build/driver
here=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
length=$(( (ntrue + nfalse) * 12 ))
"$py" "$here/tests/integration/var_cal_sim.py" 5656 "$ntrue" "$nfalse" "$length"
samtools faidx ref.fa
for f in calls truth hapmap dbsnp bad; do bgzip -f -@4 $f.vcf; tabix -f -p vcf $f.vcf.gz; done
echo "records: $(zcat calls.vcf.gz | grep -vc '^#')"

run() {  # threads, extra env
  local t=$1
  shift
  /usr/bin/time -f "%e s wall, %M KB peak" env "$@" "$driver" -t "$t" -r ref.fa --algo VarCal --vcf calls.vcf.gz \
    --resource truth.vcf.gz --resource_param truth,known=false,training=true,truth=true,prior=15.0 \
    --resource hapmap.vcf.gz --resource_param hapmap,known=false,training=true,truth=false,prior=12.0 \
    --resource dbsnp.vcf.gz --resource_param dbsnp,known=true,training=false,truth=false,prior=2.0 \
    --resource bad.vcf.gz --resource_param bad,bad=true,prior=0 \
    --annotation QD --annotation FS --annotation MQ --tranches_file t$t.tranches t$t.recal.vcf.gz 2>err$t.txt
  local total finish
  total=$(grep '^overall:' err$t.txt | sed 's/.* \([0-9.]*\) real/\1/')
  finish=$(grep '^vqsr::recalibrate:' err$t.txt | sed 's/.* \([0-9.]*\) real/\1/')
  echo "ours -t $t: total $total s, training (finish) $finish s, collection $(echo "$total - $finish" | bc) s;" \
    "$(tail -1 err$t.txt)"
}
run 1 X=1
run 8 X=1
cmp <(zcat t1.recal.vcf.gz | grep -v '^##GalvorinCommandLine') <(zcat t8.recal.vcf.gz | grep -v '^##GalvorinCommandLine') \
  && echo "-t 1 and -t 8 outputs identical"

/usr/bin/time -f "bcftools query (QD, FS, MQ): %e s wall" \
  bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%FILTER\t%INFO/QD\t%INFO/FS\t%INFO/MQ\n' calls.vcf.gz >/dev/null

# The training sets, for scikit-learn.
run 8 varcal_dump=dump.txt >/dev/null
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$py" - <<'PY'
import time
import numpy as np
from sklearn.mixture import BayesianGaussianMixture
sets, cur = {}, None
for line in open("dump.txt"):
    f = line.rstrip("\n").split("\t")
    if f[0].startswith("#"):
        cur = f[0][1:]
        sets[cur] = []
    elif cur in ("positive", "negative"):
        sets[cur].append([float(v) for v in f[11:]])
total = 0.0
for which, k in (("positive", 8), ("negative", 2)):
    X = np.array(sets[which])
    t = time.time()
    sk = BayesianGaussianMixture(n_components=k, covariance_type="full",
                                 weight_concentration_prior_type="dirichlet_distribution",
                                 weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                 mean_prior=np.zeros(X.shape[1]), degrees_of_freedom_prior=20.0,
                                 covariance_prior=np.eye(X.shape[1]) / 200.0, max_iter=150, tol=1e-3,
                                 random_state=1, init_params="kmeans").fit(X)
    dt = time.time() - t
    total += dt
    print("scikit-learn %s set: %d rows, %d components, %d iterations, %.2f s" % (which, len(X), k, sk.n_iter_, dt))
print("scikit-learn both fits: %.2f s" % total)
PY
