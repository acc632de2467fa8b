#!/usr/bin/env bash
# VAva on a seeded tumor/normal set with planted deletions, duplications, inversions,
# translocations and insertions (scripts/data/make_sv_dataset.py, art_illumina, bwa mem):
# bcftools reads both evidence files and tabix lists the contigs in header order; the
# pysam oracle (vava_oracle.py) holds the pair lines per class and the breakpoint lines
# against counts of its own and finds every planted breakpoint side; -t 1 = -t 8 byte
# for byte; three disjoint --shard runs hold the unsharded lines; no temporary file is
# left with or without --temp_dir; bad inputs fail with messages naming the cause.
# Usage: vava_evidence.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$src/scripts/data/make_sv_dataset.py" data --seed 17 --threads 4 >/dev/null
# vava OUTPUT DRIVER-OPTIONS...
vava() { local out=$1; shift; "$driver" "$@" --algo VAva --tumor_sample TUMOR --normal_sample NORMAL "$out"; }
in=(-r data/ref.fa -i data/tumor.bam -i data/normal.bam)

mkdir run8 run1
vava run8/sv -t 8 "${in[@]}" 2>err8.txt || { cat err8.txt >&2; fail "VAva -t 8"; }
vava run1/sv -t 1 "${in[@]}" 2>err1.txt || { cat err1.txt >&2; fail "VAva -t 1"; }
for f in data mat; do
  cmp -s <(zcat run8/sv.$f.vcf.gz) <(zcat run1/sv.$f.vcf.gz) || fail "$f: -t 1 and -t 8 differ"
  bcftools view run8/sv.$f.vcf.gz >/dev/null 2>bcf.err || { cat bcf.err >&2; fail "bcftools cannot read sv.$f.vcf.gz"; }
  # The index lists the contigs that have lines, in the header's order.
  zcat run8/sv.$f.vcf.gz | grep -v '^#' | cut -f1 | uniq >present.txt
  zcat run8/sv.$f.vcf.gz | sed -n 's/^##contig=<ID=\([^,>]*\).*/\1/p' >header.txt
  cmp -s <(tabix -l run8/sv.$f.vcf.gz) <(awk 'NR == FNR { p[$1] = 1; next } ($1 in p)' present.txt header.txt) ||
    fail "$f: tabix -l is not the header's contig order"
done
tabix -l run8/sv.data.vcf.gz | grep -qx chrUn_x_1 || fail "no breakpoint on chrUn_x_1"
[ "$(ls -A run8 | sort | tr '\n' ' ')" = "sv.data.vcf.gz sv.data.vcf.gz.tbi sv.mat.vcf.gz sv.mat.vcf.gz.tbi " ] ||
  fail "files beside the output: $(ls -A run8)"
$py "$src/tests/integration/vava_oracle.py" data run8/sv || fail "oracle"

# Disjoint shards hold the unsharded lines.
mkdir shards
shards=("--shard chr1:1-150000" "--shard chr1:150001-260000 --shard chr2:1-41280" "--shard chr2:41281-200000 --shard chrUn_x_1")
for i in 0 1 2; do
  # shellcheck disable=SC2086
  vava shards/p$i -t 4 "${in[@]}" ${shards[$i]} 2>e.txt || { cat e.txt >&2; fail "shard run $i"; }
done
for f in data mat; do
  cmp -s <(zcat run8/sv.$f.vcf.gz | grep -v '^#' | sort) <(zcat shards/p*.$f.vcf.gz | grep -v '^#' | sort) ||
    fail "$f: the shard runs do not hold the unsharded lines"
done

# With a job directory: the same files, and nothing left behind there or beside them.
mkdir jobs run_tmp
vava run_tmp/sv -t 8 --temp_dir jobs "${in[@]}" 2>e.txt || { cat e.txt >&2; fail "VAva --temp_dir"; }
cmp -s <(zcat run8/sv.data.vcf.gz) <(zcat run_tmp/sv.data.vcf.gz) || fail "--temp_dir changed the breakpoint file"
[ -z "$(find jobs -mindepth 1 | head -1)" ] || fail "left in the job directory: $(find jobs -mindepth 1)"
[ "$(ls -A run_tmp | wc -l)" = 4 ] || fail "files beside the output: $(ls -A run_tmp)"

# Bad inputs: a clear message and a non-zero exit, no output.
expect() {
  local want=$1; shift
  if "$driver" "$@" >/dev/null 2>e.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" e.txt || { cat e.txt >&2; fail "expected \"$want\""; }
  ! ls bad.* >/dev/null 2>&1 || fail "output left after: $*"
}
expect "VAva: unmatched sample name" "${in[@]}" --algo VAva --tumor_sample TUMOR bad
expect "VAva: tumor sample id not initialized" -r data/ref.fa -i data/normal.bam --algo VAva --tumor_sample X --normal_sample NORMAL bad
expect "VAva: normal sample id not initialized" -r data/ref.fa -i data/tumor.bam --algo VAva --tumor_sample TUMOR --normal_sample NORMAL bad
expect "VAva: unknown option" "${in[@]}" --algo VAva --tumor_sample TUMOR --normal_sample NORMAL --syn_mode 1 bad
expect "VAva: missing output file" "${in[@]}" --algo VAva --tumor_sample TUMOR --normal_sample NORMAL
expect "VAva: extra argument after output" "${in[@]}" --algo VAva --tumor_sample TUMOR --normal_sample NORMAL bad x
expect "VAva: Missing reference" -i data/tumor.bam --algo VAva --tumor_sample TUMOR bad
expect "read_flag_mask" "${in[@]}" --algo VAva --tumor_sample TUMOR --normal_sample NORMAL --read_flag_mask drop=bogus bad
expect "missing.bam" -r data/ref.fa -i missing.bam --algo VAva --tumor_sample TUMOR bad
# Tumor only, a repeated option (the last value wins) and the ignored BAM option.
"$driver" -r data/ref.fa -i data/tumor.bam --algo VAva --tumor_sample X --tumor_sample TUMOR --bam_tmp_output ignored.bam \
  --data_tmp_output only.data.vcf.gz --mate_tmp_output only.mat.vcf.gz only 2>e.txt || { cat e.txt >&2; fail "tumor only"; }
[ ! -e ignored.bam ] || fail "--bam_tmp_output wrote a file"
# Tumor only: the tumor's pair lines of the tumor/normal run, and as many breakpoints
# (normal reads only move some by their partial matches here).
cmp -s <(zcat only.mat.vcf.gz | grep -v '^#') <(zcat run8/sv.mat.vcf.gz | grep -v '^#' | grep 'TN=1;') ||
  fail "tumor-only pair lines are not the tumor lines of the tumor/normal run"
[ "$(zcat only.data.vcf.gz | grep -vc '^#')" = "$(zcat run8/sv.data.vcf.gz | grep -vc '^#')" ] ||
  fail "tumor-only breakpoint count differs"
echo "vava_evidence: ok"
