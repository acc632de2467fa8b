#!/usr/bin/env bash
# CNV read counts beside samtools bedcov: two samples simulated by art_illumina and
# aligned with bwa mem (scripts/data/make_cnv_data.sh), a target file with overlapping and
# long targets in shuffled order; every cell of the read-count matrix equals
# `samtools bedcov -c -g 0x100` of that sample's BAM over the processed targets (the
# secondary flag taken out of bedcov's default filter gives our 0x604), and
# `-g 0x500` once --read_flag_mask lets duplicates (marked by samtools markdup) pass;
# -t 1 and -t 8 with small shards give the same bytes; the matrix fed back with
# --coverage and no reads comes out unchanged; a matrix written by Python (hex and
# octal starts, CRLF ends, an extra column) reads back; reads plus --coverage append
# the matrix's samples.
# Usage: cnv_counts.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

data=$build/cnv_counts_data
bash "$src/scripts/data/make_cnv_data.sh" "$data" 2 3 11 300000 600 >/dev/null 2>&1
cd "$tmp"

# Duplicates marked in N2 (a copy of some pairs under new names makes sure there are).
samtools view -h "$data/N2.bam" | awk 'BEGIN{OFS="\t"} /^@/ {print; next} {print} NR % 40 == 0 {$1 = $1 "_copy"; print}' \
  | samtools collate -O -u - | samtools fixmate -m -u - - | samtools sort -u - \
  | samtools markdup -s - N2d.bam 2>markdup.txt
samtools index N2d.bam
[ "$(samtools view -c -f 0x400 N2d.bam)" -gt 100 ] || fail "markdup marked too few duplicates"

run() { "$driver" "$@" 2>>log.txt || { cat log.txt >&2; fail "driver $*"; }; }
run -t 8 -r "$data/ref.fa" -i "$data/N1.bam" -i N2d.bam --algo CNV --target "$data/t.bed" --debug 1 \
  --create_coverage cov.tsv
[ -s cov.tsv.processed.bed ] || fail "no processed targets"
grep -q "^Sample list (total 2):$" log.txt || fail "sample list line"
head -3 cov.tsv | tail -1 | grep -qP '^contig\tstart\tstop\tname\tN1\tN2$' || fail "header: $(sed -n 3p cov.tsv)"

# The oracle: bedcov's read count per processed target and sample.
check_against_bedcov() {  # matrix column(5 = N1) bam filter-flags
  samtools bedcov -c -g "$3" cov.tsv.processed.bed "$2" | awk '{print $4 "\t" $NF}' | sort >oracle.txt
  awk -v c="$1" 'NR > 3 {print $4 "\t" $c}' "$4" | sort >ours.txt
  diff ours.txt oracle.txt >diff.txt || { head diff.txt >&2; fail "counts of column $1 ($4) differ from bedcov $3 on $2"; }
}
check_against_bedcov 5 "$data/N1.bam" 0x100 cov.tsv
check_against_bedcov 6 N2d.bam 0x100 cov.tsv
targets=$(wc -l <cov.tsv.processed.bed)
[ "$targets" -gt 450 ] || fail "only $targets targets"
grep -q '_1	' cov.tsv || fail "no long target was split"
grep -q '|' cov.tsv || fail "no overlapping targets were merged"
nonzero=$(awk 'NR > 3 && $5 > 0' cov.tsv | wc -l)
[ "$nonzero" -gt $((targets / 2)) ] || fail "too few targets with reads ($nonzero)"

run -t 8 -r "$data/ref.fa" -i "$data/N1.bam" -i N2d.bam --algo CNV --target "$data/t.bed" \
  --read_flag_mask pass=DUP --create_coverage dups.tsv
check_against_bedcov 6 N2d.bam 0x500 dups.tsv
cmp -s <(cut -f6 cov.tsv) <(cut -f6 dups.tsv) && fail "letting duplicates pass changed nothing"

# Threads and shard cuts change no byte.
run -t 1 --traverse_param 50000/1000 -r "$data/ref.fa" -i "$data/N1.bam" -i N2d.bam --algo CNV \
  --target "$data/t.bed" --create_coverage cov1.tsv
cmp cov.tsv cov1.tsv || fail "-t 1 differs from -t 8"

# Round trip without reads.
run -r "$data/ref.fa" --algo CNV --coverage cov.tsv --create_coverage cov2.tsv
cmp cov.tsv cov2.tsv || fail "the matrix fed back differs"

# Reads plus a matrix: the matrix's samples follow the counted ones.
run -r "$data/ref.fa" -i "$data/N1.bam" --algo CNV --coverage cov.tsv --create_coverage both.tsv
sed -n 3p both.tsv | grep -qP '\tN1\tN1\tN2$' || fail "appended header: $(sed -n 3p both.tsv)"
cmp <(awk 'NR > 3 {print $5}' both.tsv) <(awk 'NR > 3 {print $6}' both.tsv) || fail "N1 counted twice differs"

# A matrix written by another program.
python3 - <<'PY'
rows = [l.rstrip("\n").split("\t") for l in open("cov.tsv") if not l.startswith("#")][1:]
with open("py.tsv", "w", newline="") as f:
    f.write("# written by hand\r\ncontig\tstart\tstop\tname\tP1\r\n")
    for i, r in enumerate(rows):
        start = hex(int(r[1])) if i % 3 == 0 else ("0%o" % int(r[1]) if i % 3 == 1 and int(r[1]) else r[1])
        f.write("\t".join([r[0], start, r[2], r[3], "%.1f" % (float(r[4]) + 0.5), "extra"]) + "\r\n")
PY
run -r "$data/ref.fa" --algo CNV --coverage py.tsv --create_coverage py2.tsv
paste <(awk 'NR > 3' cov.tsv) <(awk 'NR > 3' py2.tsv) \
  | awk '$1 != $7 || $2 != $8 || $3 != $9 || $4 != $10 || $11 != $5 + 0.5 {bad++} END {exit bad > 0}' \
  || fail "the Python matrix did not read back"
echo ok
