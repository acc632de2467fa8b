#!/usr/bin/env bash
# The pages of docs/ run as written: every command block of every page is cut out of the
# page itself (tests/integration/lib/doc_blocks.py) and run, in page order, in a folder
# holding what the page says a user brings, made by the project's generators (small, and
# made once for the pages that share it). A command that fails names the page, the
# section and the command; so does a block that no page set-up below runs. A block that
# is a synopsis (placeholders, not a command) is marked with the line <!-- synopsis -->
# before it and is listed, not run.
#
# A page registers its blocks here: a set-up that makes its folder, then
#   run_page PAGE DIR [SECTION-PREFIX]
# runs the page's blocks not yet run (those under "## " headings starting with the
# prefix, if given) in DIR. The settings a block exports (GALVORIN_*) hold for the
# blocks after it in the same folder, as in one shell; the page's relative paths
# scripts/... and tests/... name the source tree.
# Usage: docs_pages.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bwa samtools bcftools tabix bgzip openssl art_illumina picard-tools; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lib=$src/tests/integration/lib
mkdir "$tmp/bin"
ln -s "$driver" "$tmp/bin/driver"
export PATH=$tmp/bin:$PATH
failed=0
declare -A done_blocks=()
# Pages not yet given a set-up here: their blocks are listed one by one, not failed.
declare -A elsewhere=()
start=$SECONDS

# run_page PAGE DIR [PREFIX]: the page's blocks not yet run, under the sections whose
# heading starts with PREFIX, one after the other in DIR.
run_page() {
  local page=$1 dir=$2 prefix=${3:-} n=0 i=0 section mark b
  ln -sfn "$src/scripts" "$dir/scripts"
  ln -sfn "$src/tests" "$dir/tests"
  while IFS=$'\x1f' read -r -d '' section mark b; do
    i=$((i + 1))
    [ "$mark" = 0 ] && [ -z "${done_blocks[$page#$i]:-}" ] && [[ $section == "$prefix"* ]] || continue
    done_blocks[$page#$i]=1
    n=$((n + 1))
    if ! (cd "$dir" && bash -euo pipefail -c "[ ! -e .env ] || . ./.env
$b
export -p | grep ' GALVORIN_' >.env || :" >"$dir/.out" 2>"$dir/.err"); then
      echo "FAIL: docs/$page, \"$section\", block $i does not run as written:" >&2
      sed 's/^/    /' <<<"$b" >&2
      tail -4 "$dir/.err" | sed 's/^/  | /' >&2
      failed=1
      return
    fi
  done < <($py "$lib/doc_blocks.py" "$src/docs/$page")
  [ $n -gt 0 ] || { echo "FAIL: docs/$page has no command block under \"$prefix\"" >&2; failed=1; return; }
  echo "docs/$page${prefix:+ \"$prefix\"}: $n blocks ran ($((SECONDS - start)) s)"
}

# account DIR: counts the blocks of the pages in DIR (total, ran, synopses) and names on
# standard error each block that is neither run nor marked (unrun).
account() {
  local f page i section mark b
  total=0 ran=0 synopses=0 unrun=0
  for f in "$1"/*.md; do
    page=${f##*/} i=0
    while IFS=$'\x1f' read -r -d '' section mark b; do
      i=$((i + 1)) total=$((total + 1))
      if [ "$mark" = 1 ]; then synopses=$((synopses + 1)); continue; fi
      if [ -n "${done_blocks[$page#$i]:-}" ]; then ran=$((ran + 1)); continue; fi
      if [ -n "${elsewhere[$page]:-}" ]; then
        echo "docs/$page, \"$section\", block $i: not run here"
        continue
      fi
      unrun=$((unrun + 1))
      echo "FAIL: docs/$page, \"$section\", block $i is neither run by a page set-up of this check nor marked <!-- synopsis -->:" >&2
      sed 's/^/    /' <<<"$b" >&2
    done < <($py "$lib/doc_blocks.py" "$f")
  done
}

# The accounting on a page of its own first: of a run block, a synopsis and three
# unmarked blocks that nothing ran (fenced, indented, indented in a list item), the
# three are faults and the synopsis is no block to run.
mkdir "$tmp/selftest"
cat >"$tmp/selftest/self.md" <<'EOF'
# Self

    driver --version

<!-- synopsis -->

    driver [options]

## Fenced

```
driver --help
```

- a list item:

      driver --help algo

  and after it:

      driver --help read_filter
EOF
done_blocks[self.md#1]=1
account "$tmp/selftest" 2>"$tmp/selftest/err.txt"
unset 'done_blocks[self.md#1]'
if [ "$total $ran $synopses $unrun" != "5 1 1 3" ] ||
   [ "$(grep -c '^FAIL: docs/self[.]md, ".*", block [345] is neither' "$tmp/selftest/err.txt")" != 3 ]; then
  echo "FAIL: the block accounting of a test page: $total blocks, $ran ran, $synopses synopses, $unrun not run; want 5 1 1 3" >&2
  cat "$tmp/selftest/err.txt" >&2
  exit 1
fi

# link DIR FILE=TARGET...: the generated files under the names a page uses.
link() {
  local dir=$1 f; shift
  mkdir -p "$dir"
  for f in "$@"; do ln -sfn "${f#*=}" "$dir/${f%%=*}"; done
}
bam() { echo "$1=$2" "$1.bai=$2.bai"; }
vcf() { echo "$1=$2" "$1.tbi=$2.tbi"; }

# --- One germline donor and a second over its reference (scripts/data/make_germline_data.sh),
# with the faults recalibration learns from; most pages read these.
g=$tmp/donors
for s in s1:2 s2:3; do
  BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" "$g" ${s%:*} --lengths 150000,120000 --seed 21 \
    --depth 20 --snv-share 0.9 --rate 0.005 --min-gap 25 --donor-seed ${s#*:} --artifacts 0.004 >/dev/null
done
bcftools view -v indels -Oz -o "$g/indels.vcf.gz" "$g/s1.truth.vcf.gz" && tabix -p vcf "$g/indels.vcf.gz"
donor() {  # DIR: the donor's reference, reads and known sites under the pages' names
  link "$1" ref.fa="$g/ref.fa" ref.fa.fai="$g/ref.fa.fai" $(bam s1.bam "$g/s1.bam") $(bam s2.bam "$g/s2.bam") \
    $(bam in.bam "$g/s1.bam") $(bam reads.bam "$g/s1.bam") $(bam a.bam "$g/s1.bam") \
    $(vcf known.vcf.gz "$g/s1.truth.vcf.gz") $(vcf dbsnp.vcf.gz "$g/s1.truth.vcf.gz") \
    $(vcf truth.vcf.gz "$g/s1.truth.vcf.gz") $(vcf indels.vcf.gz "$g/indels.vcf.gz")
}
for page in driver-and-io.md germline.md one-pass.md preprocessing.md recalibration.md scripts-algorithm.md \
    variant-recalibration.md; do
  donor "$tmp/${page%.md}"
  run_page $page "$tmp/${page%.md}"
done
# What the pages promise, beyond running: a joint VCF of both donors, and calls the
# recalibration both passes and filters.
if [ $failed = 0 ]; then
  [ "$(bcftools query -l "$tmp/germline/joint.vcf.gz" | wc -l)" = 2 ] || { echo "FAIL: the joint VCF has not two samples" >&2; failed=1; }
  r=$tmp/variant-recalibration/out.vcf.gz
  filters=$(bcftools query -f '%FILTER\n' "$r")
  grep -qx PASS <<<"$filters" && grep -q '^VQSRTranche' <<<"$filters" \
    || { echo "FAIL: ApplyVarCal passes or filters no call of the page's run" >&2; failed=1; }
fi
donor "$tmp/metrics"
awk 'BEGIN { OFS = "\t" } { for (s = 2000; s + 3000 < $2; s += 9000) print $1, s, s + 400 + (s % 7) * 60, "t" s }' \
  "$g/ref.fa.fai" >"$tmp/metrics/targets.bed"
awk 'BEGIN { OFS = "\t" } { $2 -= 50; $3 += 50; print }' "$tmp/metrics/targets.bed" >"$tmp/metrics/baits.bed"
run_page metrics.md "$tmp/metrics"
[ $failed = 1 ] || grep -q '^BAIT_SET' "$tmp/metrics/hs_metrics.txt" || { echo "FAIL: no hybrid-selection table" >&2; failed=1; }
donor "$tmp/sv"
run_page structural-variants.md "$tmp/sv" "\`SVSolver\`"

# --- The learned filters: keys, then the germline road on a small donor aligned by bwa
d=$tmp/learn
BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" "$d" s1 --lengths 30000,20000 --seed 5 --depth 20 \
  --snv-share 0.6 --rate 0.004 --min-gap 25 --donor-seed 1 >/dev/null 2>&1
run_page learned-filters.md "$d" "Model files"
run_page learned-filters.md "$d" "The germline model filter"
if [ $failed = 0 ]; then
  grep -qx '##GalvorinModelID=M1' <(bcftools view -h "$d/model_calls.vcf.gz") || { echo "FAIL: no model ID" >&2; failed=1; }
  [ "$(bcftools view -H -i 'INFO/ML_PROB!="."' "$d/out.vcf.gz" | wc -l)" -gt 0 ] \
    || { echo "FAIL: the germline filter scored no call" >&2; failed=1; }
fi
# ... the somatic filter on seeded truth/call pairs
s=$tmp/somatic-filter
mkdir "$s"
(cd "$s" && PYTHONPATH=$lib $py "$src/scripts/data/make_virizod_training.py" . 5 300 1 && samtools faidx ref.fa &&
  mv truth0.vcf truth.vcf && mv calls0.vcf tn.vcf &&
  for f in truth tn; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done
  cp "$d/.env" .) >/dev/null
run_page learned-filters.md "$s" "The learned somatic filter"
[ $failed = 1 ] || [ "$(bcftools view -H -i 'INFO/ML_PROB!="."' "$s/out.vcf.gz" | wc -l)" -gt 0 ] \
  || { echo "FAIL: the somatic filter scored no call" >&2; failed=1; }

# --- Copy number: a tumor/normal pair and three panel normals (scripts/data/make_tncnv_pair.sh)
c=$tmp/copy-number
bash "$src/scripts/data/make_tncnv_pair.sh" "$c" 81 60000 15 40 3 >/dev/null 2>&1
run_page copy-number.md "$c"
[ $failed = 1 ] || { [ -s "$c/T.seg" ] && [ -s "$c/tn.seg" ]; } || { echo "FAIL: no segment table" >&2; failed=1; }

# --- Contamination: a donor, its genotypes, population sites with INFO/AF only
k=$tmp/contamination
bash "$src/scripts/data/make_germline_data.sh" "$k" in --lengths 40000 --seed 9 --depth 25 --snv-share 0.9 \
  --rate 0.004 --donor-seed 3 >/dev/null 2>&1
(cd "$k" && mv in.truth.vcf.gz gt.vcf.gz && mv in.truth.vcf.gz.tbi gt.vcf.gz.tbi &&
  bcftools view -G -v snps gt.vcf.gz | bcftools annotate -x INFO |
  awk 'BEGIN { OFS = "\t"; srand(4) } /^##/ { print; next }
       /^#/ { print "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">"; print; next }
       { $8 = "AF=" sprintf("%.2f", 0.05 + rand() * 0.4); print }' | bgzip >af.vcf.gz && tabix -p vcf af.vcf.gz)
run_page somatic.md "$k" "\`ContaminationAssessment\`"
[ $failed = 1 ] || [ "$(wc -l <"$k/out.txt")" -ge 2 ] || { echo "FAIL: no contamination row" >&2; failed=1; }

# --- The tumor/normal callers and the SV evidence: a seeded pair (scripts/data/make_somatic_pair.py)
t=$tmp/tumor-normal
$py "$src/scripts/data/make_somatic_pair.py" "$t" --length 60000 --seed 5 --threads 4 >"$tmp/pair.log" 2>&1 ||
  { cat "$tmp/pair.log" >&2; echo "FAIL: the tumor/normal pair was not made" >&2; exit 1; }
run_page somatic.md "$t"
link "$tmp/sv-evidence" ref.fa="$t/ref.fa" ref.fa.fai="$t/ref.fa.fai" $(bam tumor.bam "$t/tumor.bam") \
  $(bam normal.bam "$t/normal.bam")
run_page structural-variants.md "$tmp/sv-evidence"

# --- Across machines: the page makes its own two donors, then splits, joins and plans
mkdir "$tmp/across-machines"
run_page across-machines.md "$tmp/across-machines"

# Every block of every page ran or is marked a synopsis.
account "$src/docs" 2>"$tmp/unrun.txt"
if [ $unrun -gt 0 ] && [ $failed = 0 ]; then  # a failed page stops before its other blocks
  cat "$tmp/unrun.txt" >&2
  failed=1
fi
echo "docs: $total blocks, $ran ran, $synopses synopses ($((SECONDS - start)) s)"
[ $failed = 0 ] || exit 1
echo OK
