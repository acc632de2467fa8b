#!/usr/bin/env bash
# The tools behind scripts/compare/eval_germline.sh: scripts/lib/germline_concordance.py on a
# hand-made fixture (QUAL and FILTER, phased and split genotypes, MNPs taken base by
# base, ALT-less genotypes, the peer-agreement share, floors, unsplit records refused)
# and the donor options of scripts/data/make_indel_dataset.py (truth VCF against the
# reference and the truth table, one reference for several donor seeds, the gap).
# Usage: germline_eval_tools.sh <driver> <build-dir>
set -euo pipefail
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
conc() { /usr/bin/python3 "$src/scripts/lib/germline_concordance.py" "$@"; }
vcf() {  # NAME SAMPLES, then records on standard input
  { printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n' "$2"; cat; } > "$1"
}

vcf truth.vcf T <<'EOF'
chr1	100	.	A	G	.	.	.	GT	0/1
chr1	200	.	C	T	.	.	.	GT	1/1
chr1	300	.	G	GA	.	.	.	GT	0/1
chr1	400	.	TCC	T	.	.	.	GT	1/1
chr1	500	.	A	C	.	.	.	GT	0/1
chr1	501	.	C	G	.	.	.	GT	0/1
EOF
# X's second column is the one compared (--sample S).
vcf x.vcf "O	S" <<'EOF'
chr1	100	.	A	G	60	PASS	.	GT	1/1	0|1
chr1	200	.	C	T	60	PASS	.	GT	1/1	0/1
chr1	300	.	G	GA	10	.	.	GT	0/1	0/1
chr1	400	.	TCC	T	60	LowQual	.	GT	1/1	1/1
chr1	500	.	AC	CG	60	PASS	.	GT	0/0	1|0
chr1	600	.	G	A	60	PASS	.	GT	1/1	0/0
chr1	700	.	T	C	60	PASS	.	GT	1/1	./.
chr1	800	.	T	A	.	PASS	.	GT	0/0	1/1
EOF
gzip -c x.vcf > x.vcf.gz
vcf y.vcf S <<'EOF'
chr1	100	.	A	G	40	.	.	GT	0/1
chr1	200	.	C	T	70	.	.	GT	0/1
chr1	501	.	C	G	80	.	.	GT	0/1
chr1	800	.	T	A	90	.	.	GT	0/1
EOF
conc --sample S --set X=x.vcf.gz@20 --set Y=y.vcf --truth truth.vcf --truth-sample T \
  --agree X,Y --subject truth --tsv out.tsv > table.txt || { cat table.txt; fail "concordance run"; }
# X: SNPs 100 200 500 501 (the MNP) 800 (no QUAL); 300 under QUAL 20, 400 filtered,
# 600 and 700 carry no ALT. X and Y agree at QUAL >= 50 at 200 and 501 only; the truth
# has 501 with that genotype, 200 as 1/1.
while read -r key want; do
  got=$(awk -F'\t' -v k="$key" '$1 == k { print $2 }' out.tsv)
  [ "$got" = "$want" ] || fail "$key: $got, want $want"
done <<'EOF'
snp.X~truth.sites_x 5
snp.X~truth.sites_y 4
snp.X~truth.shared 4
snp.X~truth.site_conc 80.0
snp.X~truth.x_in_y 80.0
snp.X~truth.y_in_x 100.0
snp.X~truth.gt_conc 75.0
indel.X~truth.sites_x 0
indel.X~truth.sites_y 2
indel.X~truth.y_in_x 0.0
indel.X~truth.gt_conc nan
snp.X~Y.shared 4
snp.X~Y.gt_conc 75.0
snp.Y~truth.shared 3
snp.Y~truth.gt_conc 66.66666666666667
snp.agree.sites 2
snp.agree.carried 1
snp.agree.share 50.0
indel.agree.sites 0
EOF
grep -q 'X and Y agree (QUAL >= 50) at 2 sites; truth carries 1 of them (50.00%)' table.txt || { cat table.txt; fail "agreement line"; }

# Floors: met, missed, undefined (no shared site), unknown key.
conc --sample S --set X=x.vcf.gz@20 --truth truth.vcf --floor snp.X~truth.gt_conc=75 >/dev/null || fail "floor met, refused"
for f in snp.X~truth.gt_conc=75.1 indel.X~truth.gt_conc=0 snp.X~nobody.shared=0; do
  if conc --sample S --set X=x.vcf.gz@20 --truth truth.vcf --floor $f > /dev/null 2>err.txt; then fail "floor $f passed"; fi
  grep -qF "floor ${f%%=*}:" err.txt || fail "floor $f not named: $(cat err.txt)"
done
# Without a minimum QUAL, 300 counts; a missing sample and an unsplit record are refused.
conc --sample S --set X=x.vcf.gz --truth truth.vcf --tsv all.tsv >/dev/null
grep -qx 'indel.X~truth.shared	1' all.tsv || fail "no minimum QUAL: $(grep indel.X~truth.shared all.tsv)"
if conc --sample Z --set X=x.vcf.gz > /dev/null 2>err.txt; then fail "missing sample accepted"; fi
grep -q 'x.vcf.gz has no sample Z' err.txt || fail "missing sample: $(cat err.txt)"
printf 'chr1\t900\t.\tA\tC,G\t50\t.\t.\tGT\t1/2\n' | vcf multi.vcf S
if conc --set M=multi.vcf > /dev/null 2>err.txt; then fail "unsplit record accepted"; fi
grep -q 'multi.vcf: chr1:900 is not split' err.txt || fail "unsplit: $(cat err.txt)"

# --- donors
gen() { /usr/bin/python3 "$src/scripts/data/make_indel_dataset.py" "$@" --lengths 30000,20000 --seed 9 --depth 2; }
gen d1 --truth-vcf D1 --donor-seed 1 --snv-share 0.6 --rate 0.01 --min-gap 25
gen d2 --truth-vcf D2 --donor-seed 2 --snv-share 0.6 --rate 0.01 --min-gap 25
cmp -s d1/ref.fa d2/ref.fa || fail "two donor seeds, two references"
cmp -s d1/truth.tsv d2/truth.tsv && fail "two donor seeds, one set of variants"
n=$(wc -l < d1/truth.tsv)
[ "$n" -ge 200 ] || fail "only $n variants at rate 0.01"
grep -q '^#CHROM.*FORMAT	D1$' d1/truth.vcf || fail "truth VCF sample"
cmp <(grep -v '^#' d1/truth.vcf | awk -F'\t' '{ print $1 "\t" $2 - 1 "\t" $4 "\t" $5 "\t" $10 }') d1/truth.tsv \
  || fail "truth VCF and table differ"
if command -v bcftools >/dev/null; then
  samtools faidx d1/ref.fa 2>/dev/null || true
  bcftools norm -c e -f d1/ref.fa d1/truth.vcf -o /dev/null 2>err.txt || fail "truth REF mismatch: $(head -3 err.txt)"
fi
awk -F'\t' '{ if ($1 == c && $2 - e <= 25) { print "gap at " $1 ":" $2; bad = 1 } c = $1; e = $2 + length($3) - 1 }
  END { exit bad }' d1/truth.tsv || fail "variants closer than the gap"
snv=$(awk 'length($3) == 1 && length($4) == 1' d1/truth.tsv | wc -l)
awk -v s=$snv -v n=$n 'BEGIN { exit !(s > 0.5 * n && s < 0.7 * n) }' || fail "$snv SNVs of $n at share 0.6"
echo "OK"
