#!/usr/bin/env bash
# ZAVAdaziv on hand-written gVCFs (allele merge, re-indexing, pruning, spanning
# deletions, trimming, emission rules, breakends, input and option errors) and on a
# seeded generated set (bcftools accepts the output; thread counts, shard sizes and
# --shard runs joined by --merge give the same records; 120 inputs from a list).
# Usage: joint_genotyping.sh <driver> <build-dir>
set -euo pipefail
driver=$1
here=$(cd "$(dirname "$0")" && pwd)
for t in bgzip tabix bcftools samtools python3 awk vcf-validator; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; [ -f "$tmp/err" ] && tail -20 "$tmp/err"; exit 1; }

# fixture DIR: turns DIR/*.body into indexed gVCFs and DIR/ref.fa.
fixture() {
  python3 "$here/lib/gvcf_fixture.py" "$1" "$1"/*.body
  for f in "$1"/*.g.vcf; do bgzip -f "$f" && tabix -f -p vcf "$f.gz"; done
  samtools faidx "$1/ref.fa"
}
# joint DIR OUT ARGS...: the run must succeed.
joint() {
  local d=$1 out=$2
  shift 2
  "$driver" -t 3 -r "$d/ref.fa" --algo ZAVAdaziv "$@" "$out" 2>"$tmp/err" || fail "run failed: $*"
}
# site OUT POS COLUMN: the column (1-based) of the record at POS, or "none".
site() { awk -v p="$2" -v c="$3" '!/^#/ && $2 == p { print $c; found = 1; exit } END { if (!found) print "none" }' "$1"; }
# fmt OUT POS SAMPLE KEY: a FORMAT value of one sample at POS.
fmt() {
  awk -v p="$2" -v s="$3" -v k="$4" -F'\t' '
    /^#CHROM/ { for (i = 10; i <= NF; i++) if ($i == s) col = i }
    !/^#/ && $2 == p { n = split($9, keys, ":"); split($col, vals, ":");
      for (i = 1; i <= n; i++) if (keys[i] == k) { print vals[i]; exit } print "none"; exit }' "$1"
}
expect() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }
valid() { vcf-validator "$1" >"$tmp/err" 2>&1 && [ ! -s "$tmp/err" ] || fail "vcf-validator refuses $1"; }

# ---- 1. Re-indexing to the merged allele order (G from the first input, T later).
d=$tmp/reindex; mkdir -p $d
cat >$d/b.body <<'E'
#SAMPLES SB
100 A G,<NON_REF> . GT:AD:DP:GQ:PL 1/1:0,20,0:20:60:600,60,0,600,60,600
E
cat >$d/a.body <<'E'
#SAMPLES SA
100 A T,<NON_REF> . GT:AD:DP:GQ:PL 0/0:10,0,0:10:30:0,30,300,40,310,320
E
cat >$d/c.body <<'E'
#SAMPLES SC
100 A T,<NON_REF> . GT:AD:DP:GQ:PL 1/1:0,20,0:20:60:600,60,0,600,60,600
E
cat >$d/d.body <<'E'
#SAMPLES SD
90 A <NON_REF> END=120 GT:DP:GQ:MIN_DP:PL 0/0:9:30:7:0,30,300
E
cat >$d/e.body <<'E'
#SAMPLES SE
100 A G,T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:.:5:20:20,0,300,20,300,300,40,310,310,320
E
fixture $d
joint $d $d/out.vcf $(for s in b a c d e; do echo -v $d/$s.g.vcf.gz; done)
expect "merged ALTs" "$(site $d/out.vcf 100 5)" "G,T"
expect "PL of SA re-indexed" "$(fmt $d/out.vcf 100 SA PL)" "0,40,320,30,310,300"
expect "AD of SA" "$(fmt $d/out.vcf 100 SA AD)" "10,0,0"
expect "AD of SB" "$(fmt $d/out.vcf 100 SB AD)" "0,20,0"
expect "DP of a block sample is its MIN_DP" "$(fmt $d/out.vcf 100 SD DP)" "7"
# MIN_DP travels with the merged sample, and the coverage annotator's re-annotation
# reads and removes it: a joint call carries none.
expect "MIN_DP removed by re-annotation" "$(fmt $d/out.vcf 100 SD MIN_DP)" "none"
expect "AD '.' gives zeros" "$(fmt $d/out.vcf 100 SE AD)" "0,0,0"
expect "samples in input order" "$(grep '^#CHROM' $d/out.vcf | cut -f10-)" "$(printf 'SB\tSA\tSC\tSD\tSE')"
for gone in GVCFBlock '<ID=NON_REF' '<ID=END,'; do
  ! grep -q "$gone" $d/out.vcf || fail "header keeps $gone"
done
bcftools view $d/out.vcf >/dev/null 2>"$tmp/err" || fail "bcftools view refuses the output"
valid $d/out.vcf

# ---- 2. Sites of two inputs: spanning deletions, deletion ends, trimming, DP 0.
d=$tmp/sites; mkdir -p $d
cat >$d/a.body <<'E'
#SAMPLES A
500 ACGT A,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
700 CAGAG CAG,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
800 ATT A,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
900 ACC GCC,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
1000 C T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
1200 G T,<NON_REF> . GT:DP:GQ:PL 0/1:0:99:900,0,900,950,950,990
1300 C T,<NON_REF> . GT:DP:PL 1:10:90,0,990
1999 ACGT A,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
E
cat >$d/b.body <<'E'
#SAMPLES B
502 G T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
702 G T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
703 A C,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
802 T C,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
900 A T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
1000 CTT C,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
1200 G T,<NON_REF> . GT:DP:GQ:PL 0/1:0:99:900,0,900,950,950,990
1300 C T,<NON_REF> . GT:DP:PL 0|1:10:900,0,900,950,950,990
2001 G T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
E
fixture $d
joint $d $d/out.vcf -v $d/a.g.vcf.gz -v $d/b.g.vcf.gz
expect "star inside a called deletion" "$(site $d/out.vcf 502 5)" "T,*"
expect "CAGAG/CAG spans two bases past its start" "$(site $d/out.vcf 702 5)" "T,*"
expect "CAGAG/CAG ends at p + 3" "$(site $d/out.vcf 703 5)" "C"
expect "ATT/A spans p + 2" "$(site $d/out.vcf 802 5)" "C,*"
expect "ACC/GCC,TCC trimmed: REF" "$(site $d/out.vcf 900 4)" "A"
expect "ACC/GCC,TCC trimmed: ALT" "$(site $d/out.vcf 900 5)" "G,T"
expect "CTT/TTT,C untrimmed: REF" "$(site $d/out.vcf 1000 4)" "CTT"
expect "CTT/TTT,C untrimmed: ALT" "$(site $d/out.vcf 1000 5)" "TTT,C"
expect "a site of depth 0 is not written" "$(site $d/out.vcf 1200 2)" "none"
expect "haploid GT from GT 1" "$(fmt $d/out.vcf 1300 A GT)" "1"
expect "haploid PL" "$(fmt $d/out.vcf 1300 A PL)" "90,0"
expect "phased 0|1 counts as diploid" "$(fmt $d/out.vcf 1300 B GT)" "0/1"
expect "star after a deletion" "$(site $d/out.vcf 2001 5)" "T,*"
valid $d/out.vcf
# Shards of 2000 bases: the deletion at 1999 is called by the shard before the one of
# 2001, and each site is written once.
"$driver" -t 3 --traverse_param 2000/500 -r $d/ref.fa --algo ZAVAdaziv -v $d/a.g.vcf.gz -v $d/b.g.vcf.gz \
  $d/sharded.vcf 2>"$tmp/err" || fail "sharded run"
diff <(grep -v '^##' $d/out.vcf) <(grep -v '^##' $d/sharded.vcf) >/dev/null || fail "shards of 2000 differ"
"$driver" -r $d/ref.fa --shard c1:2001-3000 --algo ZAVAdaziv -v $d/a.g.vcf.gz -v $d/b.g.vcf.gz $d/part.vcf \
  2>"$tmp/err" || fail "--shard run"
expect "a --shard run sees the deletion before its start" "$(site $d/part.vcf 2001 5)" "T,*"
expect "a --shard run writes no site before its start" "$(site $d/part.vcf 1999 2)" "none"

# The deletion at 500 too weak to call: no star at 502.
d2=$tmp/weakdel; mkdir -p $d2
sed 's/^500 .*/500 ACGT A,<NON_REF> . GT:AD:DP:GQ:PL 0\/0:20,0,0:20:3:0,3,30,40,50,90/' $d/a.body >$d2/a.body
cp $d/b.body $d2/b.body
fixture $d2
joint $d2 $d2/out.vcf -v $d2/a.g.vcf.gz -v $d2/b.g.vcf.gz
expect "no star without a called deletion" "$(site $d2/out.vcf 502 5)" "T"

# A chain over the shard edge at 2000: B's deletion at 1990 is called; at 1994 C's long
# REF reaches into the next shard and B's running deletion is a "*" there, kept because
# 1994 lies inside the called deletion, so it spans on to 2003 and keeps B's "*" at
# 2001. The next shard must look back past 1994 to 1990 to know that.
d=$tmp/edge; mkdir -p $d
cat >$d/b.body <<'E'
#SAMPLES B
1990 ACGTTG A,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
2001 A *,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
E
cat >$d/c.body <<'E'
#SAMPLES C
1994 TGAACCCAGT AGAACCCAGT,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
E
cat >$d/d.body <<'E'
#SAMPLES D
2001 A T,<NON_REF> . GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:900,0,900,950,950,990
E
fixture $d
ins="-v $d/b.g.vcf.gz -v $d/c.g.vcf.gz -v $d/d.g.vcf.gz"
joint $d $d/out.vcf $ins
expect "unsharded: the star kept at 1994 spans 2001" "$(site $d/out.vcf 2001 5)" "T,*"
for tp in 2000/500 1000/500 1994/500 1995/500; do
  "$driver" -t 3 --traverse_param $tp -r $d/ref.fa --algo ZAVAdaziv $ins $d/sharded.vcf 2>"$tmp/err" || fail "shards $tp"
  diff <(grep -v '^##' $d/out.vcf) <(grep -v '^##' $d/sharded.vcf) >/dev/null || fail "shards $tp differ from one run"
done
"$driver" -r $d/ref.fa --shard c1:2001-3000 --algo ZAVAdaziv $ins $d/part.vcf 2>"$tmp/err" || fail "--shard run"
expect "a --shard run from 2001 follows the chain back" "$(site $d/part.vcf 2001 5)" "T,*"

# ---- 3. Pruning by summed evidence, ties kept in merged order.
d=$tmp/prune; mkdir -p $d
alts=(A C T GA)
homref=(500 100 500 0)
for i in 0 1 2 3; do
  pl="${homref[$i]},0,900,${homref[$i]},900,990"
  [ "${homref[$i]}" = 0 ] && pl="0,20,900,20,900,990"
  printf '#SAMPLES P%d\n300 G %s,<NON_REF> . GT:DP:PL 0/1:20:%s\n' $i "${alts[$i]}" "$pl" >$d/p$i.body
done
printf '#SAMPLES Q0\n400 G A,<NON_REF> . GT:DP:PL 0/1:20:200,0,900,200,900,990\n' >$d/q0.body
printf '#SAMPLES Q1\n400 G T,<NON_REF> . GT:DP:PL 0/1:20:200,0,900,200,900,990\n' >$d/q1.body
fixture $d
joint $d $d/two.vcf --max_alt_alleles 2 $(for i in 0 1 2 3; do echo -v $d/p$i.g.vcf.gz; done)
expect "sums [-500,-100,-500,0] keep the first and the third" "$(site $d/two.vcf 300 5)" "A,T"
joint $d $d/one.vcf --max_alt_alleles 1 -v $d/q0.g.vcf.gz -v $d/q1.g.vcf.gz
expect "a tie at the threshold keeps the first" "$(site $d/one.vcf 400 5)" "A"
joint $d $d/all.vcf --max_alt_alleles 0 -v $d/q0.g.vcf.gz -v $d/q1.g.vcf.gz
expect "0 disables pruning" "$(site $d/all.vcf 400 5)" "A,T"

# ---- 4. Reference-only positions: the -0.09 rule and emit modes.
d=$tmp/blocks; mkdir -p $d
printf '#SAMPLES R1\n10 A <NON_REF> END=20 GT:DP:PL 0/0:5:0,0,0\n30 A <NON_REF> END=40 GT:DP:PL 0/0:5:0,3,30\n' >$d/r.body
fixture $d
joint $d $d/variant.vcf -v $d/r.g.vcf.gz
expect "variant mode writes no reference site" "$(grep -vc '^#' $d/variant.vcf || true)" "0"
joint $d $d/all.vcf --emit_mode ALL -v $d/r.g.vcf.gz
expect "mode all: uninformative placeholder with QUAL ." "$(site $d/all.vcf 15 6)" "."
expect "mode all: every covered position" "$(grep -vc '^#' $d/all.vcf)" "22"
joint $d $d/conf.vcf --emit_mode confident -v $d/r.g.vcf.gz
expect "confident drops uninformative placeholders" "$(site $d/conf.vcf 15 2)" "none"
expect "confident keeps informative ones" "$(site $d/conf.vcf 35 2)" "35"

# ---- 5. Breakends joined when their haplotypes agree on >= 20 bases.
d=$tmp/bnd; mkdir -p $d
common25=ACGTTGCAAGCTTAGCCATGGATCC
common19=${common25:6}
long15=GGGGGGGGGGGGGGG
mk_bnd() {  # mk_bnd DIR SHORT_HAP LONG_HAP
  printf '#SAMPLES BA\n1500 A AC.,<NON_REF> BNDHAP=%s|%dM,. GT:DP:PL 0/1:20:900,0,900,950,950,990\n' "$2" ${#2} >$1/a.body
  printf '#SAMPLES BB\n1500 A ACGT.,<NON_REF> BNDHAP=%s|%dM,. GT:DP:PL 0/1:20:900,0,900,950,950,990\n' "$3" ${#3} >$1/b.body
}
mk_bnd $d "TTTTT$common25" "$long15$common25"
fixture $d
joint $d $d/out.vcf -v $d/a.g.vcf.gz -v $d/b.g.vcf.gz
expect "25 agreeing bases join" "$(site $d/out.vcf 1500 5)" "ACGT."
site $d/out.vcf 1500 8 | grep -q "BNDHAP=$common25|25M" || fail "joined BNDHAP: $(site $d/out.vcf 1500 8)"
valid $d/out.vcf
d=$tmp/bnd19; mkdir -p $d
mk_bnd $d "TTTTT$common19" "$long15$common25"
fixture $d
joint $d $d/out.vcf -v $d/a.g.vcf.gz -v $d/b.g.vcf.gz
expect "19 agreeing bases stay apart, longest first" "$(site $d/out.vcf 1500 5)" "ACGT.,AC."
d=$tmp/bndplain; mkdir -p $d
printf '#SAMPLES BC\n1500 A AC.,<NON_REF> . GT:DP:PL 0/1:20:900,0,900,950,950,990\n' >$d/a.body
fixture $d
joint $d $d/out.vcf -v $d/a.g.vcf.gz
expect "a breakend without BNDHAP is an ordinary allele" "$(site $d/out.vcf 1500 5)" "AC."

# ---- 6. Inputs, options and their errors.
d=$tmp/reindex
run_err() {  # run_err EXPECTED_TEXT ARGS...: must fail and print the text
  local want=$1
  shift
  if "$driver" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null; then fail "accepted: $*"; fi
  grep -qF -- "$want" "$tmp/err" || fail "no '$want' for $*"
}
run_err "ZAVAdaziv: missing output file" -r $d/ref.fa --algo ZAVAdaziv
run_err "ZAVAdaziv: missing input vcf files" -r $d/ref.fa --algo ZAVAdaziv $tmp/x.vcf
run_err "ZAVAdaziv: Missing reference" --algo ZAVAdaziv -v $d/a.g.vcf.gz $tmp/x.vcf
run_err "ZAVAdaziv: unknown emit mode gvcf" -r $d/ref.fa --algo ZAVAdaziv --emit_mode gvcf -v $d/a.g.vcf.gz $tmp/x.vcf
run_err "ZAVAdaziv: invalid max_alt_alleles -1" -r $d/ref.fa --algo ZAVAdaziv --max_alt_alleles -1 -v $d/a.g.vcf.gz $tmp/x.vcf
run_err "ZAVAdaziv: --merge must not have input reference or bam files" -r $d/ref.fa --algo ZAVAdaziv --merge $tmp/x.vcf $tmp/y.vcf
run_err "ZAVAdaziv: no partial files for merge" --algo ZAVAdaziv --merge $tmp/x.vcf
# Not a gVCF.
mkdir -p $tmp/plain && printf '#SAMPLES V\n#PLAIN\n100 A T . GT:PL 0/1:30,0,30\n' >$tmp/plain/v.body && fixture $tmp/plain
run_err "Input file $tmp/plain/v.g.vcf.gz is not a gvcf file" -r $d/ref.fa --algo ZAVAdaziv -v $tmp/plain/v.g.vcf.gz $tmp/x.vcf
grep -qF "ZAVAdaziv: Failed to open some input vcf files" "$tmp/err" || fail "no collective open error"
# S1, S2, S1: duplicate lines, then the error; or S1:1 with --uniquify_samples.
d=$tmp/dups; mkdir -p $d
for s in 1 2; do printf '#SAMPLES S%d\n100 A T,<NON_REF> . GT:DP:PL 0/1:20:900,0,900,950,950,990\n' $s >$d/s$s.body; done
fixture $d
cp $d/s1.g.vcf.gz $d/s1b.g.vcf.gz && cp $d/s1.g.vcf.gz.tbi $d/s1b.g.vcf.gz.tbi
run_err "ZAVAdaziv: Duplicate sample names" -r $d/ref.fa --algo ZAVAdaziv $tmp/x.vcf $d/s1.g.vcf.gz $d/s2.g.vcf.gz $d/s1b.g.vcf.gz
expect "duplicate lines" "$(grep -c 'is a duplicate' $tmp/err)" "2"
grep -qF "ZAVAdaziv: sample name S1 in $d/s1b.g.vcf.gz is a duplicate" $tmp/err || fail "duplicate line names the input"
joint $d $d/u.vcf --uniquify_samples -v $d/s1.g.vcf.gz -v $d/s2.g.vcf.gz -v $d/s1b.g.vcf.gz
expect "uniquified samples" "$(grep '^#CHROM' $d/u.vcf | cut -f10-)" "$(printf 'S1\tS2\tS1:1')"
# The same path twice: one warning, then the duplicate samples.
run_err "Warning: ZAVAdaziv: input file $d/s1.g.vcf.gz specified more than once" -r $d/ref.fa --algo ZAVAdaziv -v $d/s1.g.vcf.gz -v $d/s1.g.vcf.gz $tmp/x.vcf
expect "one warning per path" "$(grep -c 'specified more than once' $tmp/err)" "1"
# Paths from standard input: inputs after the output, then "-".
printf '%s\r\n' $d/s2.g.vcf.gz >$tmp/list
"$driver" -t 2 -r $d/ref.fa --algo ZAVAdaziv $d/stdin.vcf $d/s1.g.vcf.gz - <$tmp/list 2>"$tmp/err" || fail "stdin list"
"$driver" -t 2 -r $d/ref.fa --algo ZAVAdaziv -v $d/s1.g.vcf.gz -v $d/s2.g.vcf.gz $d/v.vcf 2>"$tmp/err" || fail "-v list"
diff <(grep -v '^##' $d/stdin.vcf) <(grep -v '^##' $d/v.vcf) >/dev/null || fail "standard-input list differs from -v"
printf '%s\n\n%s\n' $d/s2.g.vcf.gz $d/s1b.g.vcf.gz >$tmp/list
if "$driver" -r $d/ref.fa --algo ZAVAdaziv $d/x.vcf - <$tmp/list 2>"$tmp/err"; then fail "blank line accepted"; fi
grep -qF "blank line 2" $tmp/err || fail "blank line not named"
# Malformed PL: the input, contig:position and key.
d=$tmp/short; mkdir -p $d
printf '#SAMPLES SP\n100 A T,<NON_REF> . GT:DP:PL 0/1:20:900,0,900\n' >$d/s.body
fixture $d
run_err "ZAVAdaziv: $d/s.g.vcf.gz: c1:100: PL" -r $d/ref.fa --algo ZAVAdaziv -v $d/s.g.vcf.gz $tmp/x.vcf
printf '#SAMPLES SP\n100 A T,<NON_REF> . GT:AD:DP:PL 0/1:3,4:20:900,0,900,950,950,990\n' >$d/s.body
fixture $d
run_err "ZAVAdaziv: $d/s.g.vcf.gz: c1:100: AD" -r $d/ref.fa --algo ZAVAdaziv -v $d/s.g.vcf.gz $tmp/x.vcf
for bad in "GT:DP:PL 0/1:20:900,x,900,950,950,990=PL" "GT:DP:SAC:PL 0/1:20:1,2,3:900,0,900,950,950,990=SAC"; do
  printf '#SAMPLES SP\n100 A T,<NON_REF> . %s\n' "${bad%=*}" >$d/s.body
  fixture $d
  run_err "ZAVAdaziv: $d/s.g.vcf.gz: c1:100: ${bad##*=}" -r $d/ref.fa --algo ZAVAdaziv -v $d/s.g.vcf.gz $tmp/x.vcf
done
# A 40-ploid sample at a site where another input brings nine more ALTs: ten billion
# merged genotypes, refused at once and named instead of walked.
gt40=$(printf '0%.0s/' $(seq 39))0
pl41=$(seq -s, 0 40)
printf '#SAMPLES SP\n100 A T . GT:PL %s:%s\n' "$gt40" "$pl41" >$d/s.body
printf '#SAMPLES SQ\n100 A C,G,AT,CA,CG,CT,CC,CAA,CAT,<NON_REF> . GT:PL 0/1:%s\n' "$(printf '5%.0s,' $(seq 65))5" >$d/q.body
fixture $d
run_err "ZAVAdaziv: $d/s.g.vcf.gz: c1:100: GT ploidy 40 over the 11 merged alleles" -r $d/ref.fa --algo ZAVAdaziv \
  -v $d/s.g.vcf.gz -v $d/q.g.vcf.gz $tmp/x.vcf
rm -f $d/q.body $d/q.g.vcf.gz*
[ ! -e $tmp/x.vcf ] || fail "a failed run left its output"

# ---- 7. Generated set: bcftools, threads, shard sizes, --shard runs joined by --merge.
d=$tmp/gen; mkdir -p $d
python3 "$here/lib/gvcf_fixture.py" --random $d 3 20261219
for f in $d/S*.g.vcf; do bgzip -f $f && tabix -f -p vcf $f.gz; done
samtools faidx $d/ref.fa
ins="-v $d/S1.g.vcf.gz -v $d/S2.g.vcf.gz -v $d/S3.g.vcf.gz"
body() { grep -v '^##GalvorinCommandLine' "$1"; }  # all but the command-line record
"$driver" -t 8 -r $d/ref.fa --algo ZAVAdaziv $ins $d/t8.vcf.gz 2>"$tmp/err" || fail "t8"
"$driver" -t 1 -r $d/ref.fa --algo ZAVAdaziv $ins $d/t1.vcf.gz 2>"$tmp/err" || fail "t1"
bcftools view $d/t8.vcf.gz >/dev/null 2>"$tmp/err" || fail "bcftools view of the generated output"
bgzip -dc $d/t8.vcf.gz >$d/t8.vcf
valid $d/t8.vcf.gz
n=$(grep -vc '^#' $d/t8.vcf)
[ "$n" -gt 1000 ] || fail "only $n sites from the generated set"
diff <(body $d/t8.vcf) <(bgzip -dc $d/t1.vcf.gz | body /dev/stdin) >/dev/null || fail "-t 1 differs from -t 8"
for size in 10000 1000000; do
  "$driver" -t 8 --traverse_param $size/1000 -r $d/ref.fa --algo ZAVAdaziv $ins $d/s$size.vcf 2>"$tmp/err" || fail "shard $size"
  diff <(body $d/t8.vcf) <(body $d/s$size.vcf) >/dev/null || fail "shard size $size differs"
done
"$driver" -t 4 --traverse_param 10000/1000 -r $d/ref.fa --shard r1:1-123457 --algo ZAVAdaziv $ins $d/pA.vcf.gz 2>"$tmp/err" || fail "shard A"
"$driver" -t 4 --traverse_param 10000/1000 -r $d/ref.fa --shard r1:123458-300000 --shard r2 --algo ZAVAdaziv $ins $d/pB.vcf.gz 2>"$tmp/err" || fail "shard B"
"$driver" --algo ZAVAdaziv --merge $d/joined.vcf.gz $d/pA.vcf.gz $d/pB.vcf.gz 2>"$tmp/err" || fail "merge"
diff <(body $d/t8.vcf) <(bgzip -dc $d/joined.vcf.gz | body /dev/stdin) >/dev/null || fail "--shard runs joined differ"
# Dense overlapping deletions: whatever the shard edges cut, sharded runs equal the
# unsharded one (a "*" kept at a look-back position by a still earlier call included).
for seed in 1 2 4; do
  dd=$tmp/dense$seed; mkdir -p $dd
  python3 "$here/lib/gvcf_fixture.py" --dense $dd 6 $seed
  for f in $dd/D*.g.vcf; do bgzip -f $f && tabix -f -p vcf $f.gz; done
  samtools faidx $dd/ref.fa
  dins=$(for f in $dd/D*.g.vcf.gz; do echo -v $f; done)
  "$driver" -t 4 -r $dd/ref.fa --algo ZAVAdaziv $dins $dd/one.vcf 2>"$tmp/err" || fail "dense $seed"
  [ "$(grep -v '^#' $dd/one.vcf | cut -f5 | grep -c '\*')" -gt 100 ] || fail "dense $seed: too few sites with *"
  for tp in 100/50 137/50 61/20; do
    "$driver" -t 4 --traverse_param $tp -r $dd/ref.fa --algo ZAVAdaziv $dins $dd/s.vcf 2>"$tmp/err" || fail "dense $seed $tp"
    diff <(body $dd/one.vcf) <(body $dd/s.vcf) >/dev/null || fail "dense set $seed: shards $tp differ from one run"
  done
done
# Every site once, in order.
bcftools query -f '%CHROM\t%POS\n' $d/t8.vcf.gz | sort -c -k1,1 -k2,2n -u 2>/dev/null || fail "sites repeated or out of order"

# ---- 8. 120 renamed copies: progress lines, and the same output from a list.
d=$tmp/many; mkdir -p $d
list=()
for i in $(seq 1 120); do
  echo "N$i" >$d/name
  bcftools reheader -s $d/name $tmp/dups/s1.g.vcf.gz -o $d/in$i.g.vcf.gz
  tabix -p vcf $d/in$i.g.vcf.gz
  list+=($d/in$i.g.vcf.gz)
done
"$driver" -t 4 -r $tmp/dups/ref.fa --algo ZAVAdaziv $d/args.vcf "${list[@]}" 2>"$tmp/err" || fail "120 inputs"
for l in "Preparing input files" "Merging input headers" "Input files ready"; do grep -qx "$l" "$tmp/err" || fail "no '$l'"; done
printf '%s\n' "${list[@]}" >$d/list
"$driver" -t 4 -r $tmp/dups/ref.fa --algo ZAVAdaziv $d/stdin.vcf - <$d/list 2>"$tmp/err" || fail "120 inputs from a list"
diff <(body $d/args.vcf) <(body $d/stdin.vcf) >/dev/null || fail "list run differs"
"$driver" -t 3 -r $tmp/dups/ref.fa --algo ZAVAdaziv $d/seven.vcf "${list[@]:0:7}" 2>"$tmp/err" || fail "7 inputs"
expect "7 inputs on 3 threads keep their order" "$(grep '^#CHROM' $d/seven.vcf | cut -f10- | tr '\t' ' ')" "N1 N2 N3 N4 N5 N6 N7"
expect "120 samples" "$(grep '^#CHROM' $d/args.vcf | awk -F'\t' '{print NF - 9}')" "120"
echo "joint genotyping: all checks passed"
