#!/usr/bin/env bash
# Somarix end to end on the seeded set of scripts/data/make_sv_dataset.py (--seed 17), mostly
# in syn mode (imprecise DEL/DUP/INV records that score_sv_calls.py checks), once in the
# default mode (breakend pairs, scripts/compare/score_bnd_calls.py): one
# indexed VCF with the SNV/indel header (golden, date and command line masked) and the
# PASS SV records, every planted DEL, DUP and INV among them and nothing else;
# bcftools reads it and tabix queries on our index equal a rebuilt one; -t 1 = -t 8;
# the split runs (two --shard runs, --merge, --merge_sv_data, --merge_sv_mate,
# --sv_solver) give the same records; no temporary file is left with or without a job
# directory, and --keep_tmp_output keeps them (beside the output, also with one); --area_info and --bam_output files; the
# refusals in one table, each with exit 1, its exact text and no output.
# Usage: somarix.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$src/scripts/data/make_sv_dataset.py" data --seed 17 --threads 4 >/dev/null
in=(-r data/ref.fa -i data/tumor.bam -i data/normal.bam)
som=(--algo Somarix --tumor_sample TUMOR --normal_sample NORMAL --syn_mode)
records() { zcat "$1" | grep -v '^#'; }
# The header with the run's date and command line masked.
masked() { zcat "$1" | grep '^#' | sed -E 's/^(##GalvorinCommandLine\.Somarix=<ID=Somarix,).*$/\1MASKED>/'; }

mkdir run8 run1
"$driver" -t 8 "${in[@]}" "${som[@]}" run8/out.vcf.gz 2>e8.txt || { cat e8.txt >&2; fail "-t 8"; }
"$driver" -t 1 "${in[@]}" "${som[@]}" run1/out.vcf.gz 2>e1.txt || { cat e1.txt >&2; fail "-t 1"; }
[ "$(ls -A run8 | tr '\n' ' ')" = "out.vcf.gz out.vcf.gz.tbi " ] || fail "files beside the output: $(ls -A run8)"
cmp -s <(zcat run8/out.vcf.gz | grep -v '^##GalvorinCommandLine') <(zcat run1/out.vcf.gz | grep -v '^##GalvorinCommandLine') ||
  fail "-t 1 and -t 8 differ"
grep -q "^output file size: $(stat -c %s run8/out.vcf.gz)\$" e8.txt || fail "output file size metric"
diff <(masked run8/out.vcf.gz) "$src/tests/integration/lib/somarix_header.vcf" >hdr.diff || { cat hdr.diff >&2; fail "header differs"; }
bcftools view -h run8/out.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the header"; }
bcftools view run8/out.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the output"; }
# Only PASS records, in bcftools sort order.
[ "$(records run8/out.vcf.gz | awk -F'\t' '$7 != "PASS"' | wc -l)" = 0 ] || fail "a record that is not PASS"
# (bcftools writes floats its own way, so only the positions are compared.)
cmp -s <(records run8/out.vcf.gz | cut -f1,2) <(bcftools sort run8/out.vcf.gz 2>/dev/null | grep -v '^#' | cut -f1,2) ||
  fail "not in sort order"
$py "$src/scripts/compare/score_sv_calls.py" data/truth.tsv run8/out.vcf.gz --pass-only --floor DEL=5,DUP=5,INV=5 --max-extra 0 \
  >score.txt || { cat score.txt >&2; fail "planted events"; }
cp run8/out.vcf.gz rebuilt.vcf.gz
tabix -f -p vcf rebuilt.vcf.gz
for region in chr1 chr2:40000-120000 chrUn_x_1:20000-50000; do
  cmp -s <(tabix run8/out.vcf.gz "$region") <(tabix rebuilt.vcf.gz "$region") || fail "index query $region"
done

# The default mode (no syn mode, pair-end mode): breakend pairs, every end explained by
# a planted junction, both translocations found, nothing extra; only the output left.
mkdir def
"$driver" -t 8 "${in[@]}" --algo Somarix --tumor_sample TUMOR --normal_sample NORMAL def/out.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "default mode"; }
[ "$(ls -A def | tr '\n' ' ')" = "out.vcf.gz out.vcf.gz.tbi " ] || fail "default mode: beside the output: $(ls -A def)"
bcftools view def/out.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the default-mode output"; }
$py "$src/scripts/compare/score_bnd_calls.py" data/truth.tsv data/breakpoints.tsv def/out.vcf.gz --floor TRA=2 --max-extra 0 \
  >score_def.txt || { cat score_def.txt >&2; fail "default-mode calls"; }
mkdir def1
"$driver" -t 1 "${in[@]}" --algo Somarix --tumor_sample TUMOR --normal_sample NORMAL def1/out.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "default mode -t 1"; }
cmp -s <(records def1/out.vcf.gz) <(records def/out.vcf.gz) || fail "default mode: -t 1 and -t 8 differ"

# Tumor only: one sample column, the same planted events.
mkdir only
"$driver" -t 4 -r data/ref.fa -i data/tumor.bam --algo Somarix --tumor_sample TUMOR --syn_mode only/out.vcf.gz \
  2>e.txt || { cat e.txt >&2; fail "tumor only"; }
[ "$(zcat only/out.vcf.gz | grep '^#CHROM')" = $'#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR' ] ||
  fail "tumor-only columns"
$py "$src/scripts/compare/score_sv_calls.py" data/truth.tsv only/out.vcf.gz --pass-only --floor DEL=5,DUP=5,INV=5 --max-extra 0 \
  >score.txt || { cat score.txt >&2; fail "tumor-only events"; }

# A user's file of a temporary file's plain name is never taken or removed.
mkdir own
for f in out.vcf.gz_pre.vcf.gz out.vcf.gz_sv.vcf.gz out.vcf.gz_sv.data.data.vcf.gz; do echo mine >own/$f; done
"$driver" -t 4 "${in[@]}" "${som[@]}" own/out.vcf.gz 2>e.txt || { cat e.txt >&2; fail "beside user files"; }
for f in out.vcf.gz_pre.vcf.gz out.vcf.gz_sv.vcf.gz out.vcf.gz_sv.data.data.vcf.gz; do
  [ "$(cat own/$f)" = mine ] || fail "a user's $f was taken"
done
[ "$(ls -A own | wc -l)" = 5 ] || fail "beside user files: $(ls -A own)"

# A job directory: nothing left in it or beside the output; the same records.
mkdir jobs tmprun
"$driver" -t 8 --temp_dir jobs "${in[@]}" "${som[@]}" tmprun/out.vcf.gz 2>e.txt || { cat e.txt >&2; fail "--temp_dir"; }
[ -z "$(ls -A jobs)" ] || fail "left in the job directory: $(ls -A jobs)"
[ "$(ls -A tmprun | tr '\n' ' ')" = "out.vcf.gz out.vcf.gz.tbi " ] || fail "--temp_dir: beside the output: $(ls -A tmprun)"
cmp -s <(records tmprun/out.vcf.gz) <(records run8/out.vcf.gz) || fail "--temp_dir changed the records"

# A run that fails at its end (the SV engine cannot read a pileup file: a directory)
# leaves nothing behind, with or without a job directory.
mkdir -p broken/sv_tumor_pileup_chr2.bpu broken/out broken/jobs
for job in "" "--temp_dir jobs"; do
  # shellcheck disable=SC2086
  if (cd broken && "$driver" -t 4 $job -r ../data/ref.fa -i ../data/tumor.bam -i ../data/normal.bam "${som[@]}" \
    --output_sv_pileup out/o.vcf.gz 2>e.txt); then fail "a failing SV step was accepted ($job)"; fi
  grep -qF "Failed to read coverage file sv_tumor_pileup_chr2.bpu" broken/e.txt || { cat broken/e.txt >&2; fail "message"; }
  [ -z "$(find broken/out broken/jobs -mindepth 1)" ] || fail "left after a failing run ($job): $(find broken/out broken/jobs -mindepth 1)"
done

# --keep_tmp_output keeps the SNV/indel calls, the evidence and the SV calls; the area
# file has its header and a line per called region, the haplotype BAM its program line.
mkdir keep
"$driver" -t 4 "${in[@]}" "${som[@]}" --keep_tmp_output --area_info keep/area.txt --bam_output keep/hap.bam \
  keep/out.vcf.gz 2>e.txt || { cat e.txt >&2; fail "--keep_tmp_output"; }
# (Without a job directory they lie beside the output, each under a unique name.)
for f in out.vcf.gz_pre_ out.vcf.gz_sv.data.data_ out.vcf.gz_sv.data.mat_ out.vcf.gz_sv_; do
  k=$(ls keep | grep -E "^${f//./\\.}[A-Za-z0-9]{6}\\.vcf\\.gz\$") || fail "--keep_tmp_output: no $f: $(ls keep)"
  [ -s "keep/$k" ] && [ -s "keep/$k.tbi" ] || fail "--keep_tmp_output: $k or its index empty"
done
# The kept SNV/indel calls and SV calls together are the final records.
cmp -s <(for f in keep/out.vcf.gz_pre_??????.vcf.gz keep/out.vcf.gz_sv_??????.vcf.gz; do records "$f"; done | sort) \
  <(records run8/out.vcf.gz | sort) || fail "kept SNV/indel and SV calls"
[ "$(head -1 keep/area.txt)" = "$(printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span')" ] ||
  fail "area-info header"
[ "$(awk -F'\t' 'NR > 1 && NF == 11' keep/area.txt | wc -l)" -gt 100 ] || fail "area-info lines"
[ "$(samtools view -c keep/hap.bam)" -gt 0 ] || fail "haplotype BAM records"
samtools view -H keep/hap.bam | grep -q $'^@PG\tID:galvorin-Somarix\t' || fail "haplotype BAM program line"
[ -s keep/hap.bam.bai ] || fail "haplotype BAM index"
# With a job directory, which the run removes, the kept files still lie beside the
# output, and the job directory holds nothing of them.
mkdir keepjob keepjobs
"$driver" -t 4 --temp_dir keepjobs "${in[@]}" "${som[@]}" --keep_tmp_output keepjob/out.vcf.gz 2>e.txt ||
  { cat e.txt >&2; fail "--keep_tmp_output --temp_dir"; }
[ -z "$(ls -A keepjobs)" ] || fail "--keep_tmp_output --temp_dir: left in the job directory: $(ls -A keepjobs)"
cmp -s <(for f in keepjob/out.vcf.gz_pre_??????.vcf.gz keepjob/out.vcf.gz_sv_??????.vcf.gz; do records "$f"; done | sort) \
  <(records run8/out.vcf.gz | sort) || fail "--keep_tmp_output --temp_dir: kept calls: $(ls keepjob)"
ls keepjob | grep -qE '^out\.vcf\.gz_sv\.data\.data_[A-Za-z0-9]{6}\.vcf\.gz$' || fail "kept evidence: $(ls keepjob)"

# --pre_output keeps the SNV/indel calls there.
mkdir pre
"$driver" -t 4 "${in[@]}" "${som[@]}" --pre_output pre/snv.vcf.gz pre/out.vcf.gz 2>e.txt || { cat e.txt >&2; fail "--pre_output"; }
[ "$(ls -A pre | tr '\n' ' ')" = "out.vcf.gz out.vcf.gz.tbi snv.vcf.gz snv.vcf.gz.tbi " ] || fail "--pre_output: $(ls -A pre)"
cmp -s <(records pre/out.vcf.gz) <(records run8/out.vcf.gz) || fail "--pre_output changed the records"

# Split runs: two sharded runs, the three merges, then the SV solver; in syn mode and in
# the default mode, each against its ordinary run.
# split DIR REFERENCE-RUN ALGO-OPTIONS...
split() {
  local dir=$1 ref=$2; shift 2
  mkdir "$dir"
  (
    cd "$dir"
    i=(-r ../data/ref.fa -i ../data/tumor.bam -i ../data/normal.bam)
    "$driver" -t 4 "${i[@]}" --shard chr1 "$@" --sv_data_tmp_output d1.vcf.gz --sv_mate_tmp_output m1.vcf.gz \
      p1.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
    "$driver" -t 4 "${i[@]}" --shard chr2 --shard chrUn_x_1 "$@" --sv_data_tmp_output d2.vcf.gz \
      --sv_mate_tmp_output m2.vcf.gz p2.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
    [ -z "$(records p1.vcf.gz | grep 'SVTYPE=')" ] || { echo "a sharded run wrote SV records" >&2; exit 1; }
    "$driver" --algo Somarix --merge snv.vcf.gz p1.vcf.gz p2.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
    "$driver" --algo Somarix --merge_sv_data data.vcf.gz d1.vcf.gz d2.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
    grep -qx "hdr contig set size 1" e.txt || { echo "no contig set line" >&2; exit 1; }
    "$driver" --algo Somarix --merge_sv_mate mate.vcf.gz m1.vcf.gz m2.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
    "$driver" -t 4 "${i[@]}" "$@" --sv_solver --pre_output snv.vcf.gz --sv_data_tmp_output data.vcf.gz \
      --sv_mate_tmp_output mate.vcf.gz final.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
  ) || fail "split runs ($dir)"
  cmp -s <(records "$dir/final.vcf.gz") <(records "$ref") || fail "split runs give other records ($dir)"
  cmp -s <(masked "$dir/final.vcf.gz" | grep -v '^##reference') <(masked "$ref" | grep -v '^##reference') ||
    fail "split runs give another header ($dir)"
  # The given files stay; the solver's own SV calls do not.
  ls "$dir" | grep -q '_sv_.*\.vcf\.gz' && fail "SV solver left its SV calls: $(ls "$dir")"
  [ -s "$dir/snv.vcf.gz" ] && [ -s "$dir/data.vcf.gz" ] && [ -s "$dir/mate.vcf.gz" ] || fail "given files removed ($dir)"
}
split split run8/out.vcf.gz "${som[@]}"
split split_def def/out.vcf.gz --algo Somarix --tumor_sample TUMOR --normal_sample NORMAL

# The seeded tumor/normal pair with its resources: the planted 5 kb deletion and 3 kb
# inversion (half the tumor copies, purity 0.8) are the only SV calls; a third sample is
# refused.
$py "$src/scripts/data/make_somatic_pair.py" pair --seed 5 --svs 0.5 --purity 0.8 --other-sample --threads 4 >/dev/null
(
  cd pair
  "$driver" -t 8 -r ref.fa -i tumor.bam -i normal.bam "${som[@]}" --dbsnp dbsnp.vcf.gz --cosmic cosmic.vcf.gz \
    --pon pon.vcf.gz calls.vcf.gz 2>e.txt || { cat e.txt >&2; exit 1; }
  $py "$src/scripts/compare/score_sv_calls.py" sv_truth.tsv calls.vcf.gz --pass-only --floor DEL=1,INV=1 --max-extra 0 \
    >score.txt || { cat score.txt >&2; exit 1; }
  if "$driver" -r ref.fa -i tumor.bam -i normal.bam -i other.bam "${som[@]}" x.vcf.gz 2>e.txt; then exit 1; fi
  grep -qx "Somarix: the input bam file has SM tags that are not being used" e.txt || { cat e.txt >&2; exit 1; }
  [ ! -e x.vcf.gz ]
) || fail "somatic pair"

# Refusals: exit 1, the exact text, no output.
mkdir failed
samtools view -H data/normal.bam | sed 's/SM:NORMAL/SM:OTHER/; s/ID:N\t/ID:O\t/' >other.sam
samtools reheader other.sam data/normal.bam >other.bam
samtools index other.bam
touch failed/existing.bam
while IFS='|' read -r want env args; do
  # shellcheck disable=SC2086
  if env $env "$driver" $args failed/x.vcf.gz >/dev/null 2>e.txt; then fail "accepted: $args"; else rc=$?; fi
  [ $rc = 1 ] || fail "exit $rc for: $args"
  grep -qF -- "$want" e.txt || { cat e.txt >&2; fail "expected \"$want\" for: $args"; }
  [ "$(ls -A failed)" = existing.bam ] || fail "output left after: $args: $(ls -A failed)"
done <<EOF
Error: Somarix: min_base_qual val 256 is out of range [0, 255]|GALVORIN_X=1|${in[*]} ${som[*]} --min_base_qual 256
Error: Somarix: syndbgmode val 7 is out of range [0, 4]|syndbgmode=7|${in[*]} ${som[*]}
Somarix: kmer size list 10a|GALVORIN_X=1|${in[*]} ${som[*]} --kmer_sizes 10a
Somarix: kmer size list 10,,25|GALVORIN_X=1|${in[*]} ${som[*]} --kmer_sizes 10,,25
Somarix: --merge must not have input reference or bam files|GALVORIN_X=1|${in[*]} --algo Somarix --merge failed/y.vcf.gz failed/existing.bam
Somarix: the input bam file has SM tags that are not being used|GALVORIN_X=1|${in[*]} -i other.bam ${som[*]}
Somarix: tumor sample SM tag "T2" is not present in the bam file|GALVORIN_X=1|${in[*]} --algo Somarix --tumor_sample T2 --syn_mode
EOF
# The aligner command is text for the SV engine only, never run through a shell: a
# command substitution in it runs nothing (whether the run itself succeeds is the SV
# engine's matter).
mkdir shell
(cd shell && "$driver" -r ../data/ref.fa -i ../data/tumor.bam -i ../data/normal.bam "${som[@]}" \
  --sv_map_cmd 'touch $(echo pwned); bwa mem' x.vcf.gz >/dev/null 2>&1) || true
[ ! -e shell/pwned ] && [ ! -e pwned ] || fail "the aligner command went through a shell"
echo "somarix: ok"
