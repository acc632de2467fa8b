#!/usr/bin/env bash
# DadarAdodivoze's score-info file against the field's tools and an independent pysam
# replay: bgzip -t, the exact header, line shape and order, region counts through our
# .tbi against tabix's own index and an awk count, -t 1 / -t 8 identity, --shard runs
# joined, the plain-text form with its .idx, and the command-line errors.
# Usage: score_info.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
replay="/usr/bin/python3 $src/scripts/compare/score_info_replay.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
data() { zcat "$1" | grep -v '^#' || true; }

python3 "$src/scripts/data/make_far_pairs.py" --pairs 20000 --seed 5 > reads.sam
samtools sort -o in.bam reads.sam 2>/dev/null
samtools index in.bam

# --- the default file, two thread counts
run -t 8 -i in.bam --algo DadarAdodivoze score.txt.gz
run -t 1 -i in.bam --algo DadarAdodivoze score1.txt.gz
bgzip -t score.txt.gz || fail "bgzip -t"
[ -s score.txt.gz.tbi ] || fail "no .tbi written"
cmp <(zcat score.txt.gz) <(zcat score1.txt.gz) || fail "-t 1 and -t 8 differ"
n=$(data score.txt.gz | wc -l)
[ "$n" -gt 1000 ] || fail "only $n lines"

# Header: one contig line per @SQ, in header order, then the record of the reads and
# lines the file was made from, nothing else.
reads=$(( $(samtools view -c in.bam) - $(samtools view -c in.bam "*") ))
{
  echo '##fileformat=VCFv4.2'
  samtools view -H in.bam | awk -F'\t' '$1=="@SQ"{sub("SN:","",$2); sub("LN:","",$3);
    printf "##contig=<ID=%s,length=%s,assembly=unknown>\n", $2, $3}'
  printf '##GalvorinScoreInfo=reads=%s;fingerprint=X;lines=%s;reduce=1;fixmate=0;pair_start_dist_thr=600\n' "$reads" "$n"
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
} > header.expected
cmp header.expected <(zcat score.txt.gz | grep '^#' | sed 's/fingerprint=[0-9a-f]\{16\};/fingerprint=X;/') ||
  fail "header differs"

bad=$(data score.txt.gz | grep -cvP '^[^\t]+\t[0-9]+(\t\*){5}\t(-?[0-9]*;){5}' || true)
[ "$bad" = 0 ] || fail "$bad lines of the wrong shape"
# Sorted: contig in header order, then POS.
samtools view -H in.bam | awk -F'\t' '$1=="@SQ"{sub("SN:","",$2); print $2}' > order.txt
data score.txt.gz | awk -F'\t' 'NR==FNR{rank[$1]=NR; next}
  { r=rank[$1]; if (r < pr || (r == pr && $2+0 < pp)) { print "unsorted at line " FNR; exit 1 } pr=r; pp=$2+0 }' \
  order.txt - || fail "lines not sorted"

# --- region counts: our index, tabix's index of a copy, awk
cp score.txt.gz copy.txt.gz
tabix -p vcf copy.txt.gz
data score.txt.gz > lines.txt
python3 - <<'PY' > regions.txt
import random
rng = random.Random(27)
lengths = {"chr1": 200000, "chr2": 120000, "chr3": 60000}
for _ in range(80):
    c = rng.choice(sorted(lengths))
    s = rng.randint(1, lengths[c])
    e = min(lengths[c], s + rng.choice([0, 1, 100, 1000, 20000, 200000]))
    print(c, s, e)
PY
while read -r c s e; do
  ours=$(tabix score.txt.gz "$c:$s-$e" | wc -l)
  peer=$(tabix copy.txt.gz "$c:$s-$e" | wc -l)
  count=$(awk -F'\t' -v c="$c" -v s="$s" -v e="$e" '$1==c && $2>=s && $2<=e' lines.txt | wc -l)
  [ "$ours" = "$peer" ] && [ "$ours" = "$count" ] || fail "$c:$s-$e: ours $ours, tabix $peer, awk $count"
done < regions.txt

# --- the independent replay, three ways
check_replay() {  # file, replay options...
  local f=$1; shift
  cmp <(data "$f" | sort) <($replay in.bam "$@" | sort) || fail "replay differs for $f ($*)"
}
check_replay score.txt.gz
run -t 8 -i in.bam --algo DadarAdodivoze --score_info_reduce 0 reduce0.txt.gz
check_replay reduce0.txt.gz --reduce 0
run -t 8 -i in.bam --algo DadarAdodivoze --fun fixmate fixmate.txt.gz
check_replay fixmate.txt.gz --fixmate
run -t 8 -i in.bam --algo DadarAdodivoze --readahead 250 --pair_start_dist_thr 300 short.txt.gz
check_replay short.txt.gz --readahead 250 --thr 300
[ "$(data reduce0.txt.gz | wc -l)" -gt "$n" ] || fail "--score_info_reduce 0 adds no lines"

# --- disjoint --shard runs (cut on step boundaries) hold the whole run's lines
run -t 4 -i in.bam --shard chr1:1-100000 --shard chr3 --algo DadarAdodivoze partA.txt.gz
run -t 4 -i in.bam --shard chr1:100001-200000 --shard chr2 --algo DadarAdodivoze partB.txt.gz
[ "$(data partA.txt.gz | wc -l)" -gt 0 ] && [ "$(data partB.txt.gz | wc -l)" -gt 0 ] || fail "an empty shard run"
cmp <( (data partA.txt.gz; data partB.txt.gz) | sort) <(data score.txt.gz | sort) || fail "shard runs differ"
# The parts' records add up to the whole run's.
record() { zcat "$1" | sed -n 's/^##GalvorinScoreInfo=reads=\([0-9]*\);fingerprint=\([0-9a-f]*\);lines=\([0-9]*\);.*/\1 \2 \3/p'; }
python3 - "$(record score.txt.gz)" "$(record partA.txt.gz)" "$(record partB.txt.gz)" <<'PY' || fail "part records do not add up"
import sys
whole, a, b = ([int(v, 16) if i == 1 else int(v) for i, v in enumerate(x.split())] for x in sys.argv[1:])
assert whole[0] == a[0] + b[0] and whole[2] == a[2] + b[2], (whole, a, b)
assert whole[1] == (a[1] + b[1]) % 2**64, (whole, a, b)
PY
# Cut elsewhere, steps start at the cut: the replay of the same shards.
run -t 4 -i in.bam --shard chr1:1-123456 --shard chr2:1-7777 --algo DadarAdodivoze partC.txt.gz
cmp <(data partC.txt.gz | sort) <($replay in.bam --region chr1:1-123456 --region chr2:1-7777 | sort) ||
  fail "unaligned shard run differs from the replay"
[ -z "$(ls | grep -E '_[0-9]+_' || true)" ] || fail "temporary files left: $(ls)"

# --- plain text with a linear index
run -t 4 -i in.bam --algo DadarAdodivoze score.txt
[ -s score.txt.idx ] || fail "no .idx for a plain name"
[ ! -e score.txt.tbi ] || fail "a .tbi for a plain name"
cmp score.txt <(zcat score.txt.gz) || fail "plain text differs from the compressed file"

# --- errors
expect_error() {  # message, driver arguments...
  local msg=$1; shift
  if "$driver" "$@" 2>err.txt; then fail "succeeded: $*"; fi
  grep -qF -- "$msg" err.txt || { cat err.txt >&2; fail "no '$msg' for: $*"; }
}
expect_error "DadarAdodivoze: interval not supported." -i in.bam --interval chr1 --algo DadarAdodivoze e.txt.gz
expect_error "DadarAdodivoze: unknown function fix" -i in.bam --algo DadarAdodivoze --fun fix e.txt.gz
expect_error "DadarAdodivoze: missing output file" -i in.bam --algo DadarAdodivoze
expect_error "DadarAdodivoze: extra argument after output" -i in.bam --algo DadarAdodivoze a.txt b.txt
expect_error "DadarAdodivoze: cannot open file $tmp/no/e.txt, No such file or directory" \
  -i in.bam --algo DadarAdodivoze "$tmp/no/e.txt"
# --- a failed run (an input cut inside its records) keeps an earlier output whole and
# leaves no new one behind
head -c 200000 in.bam > cut.bam && cp in.bam.bai cut.bam.bai
cp score.txt.gz before.txt.gz
if "$driver" -t 4 -i cut.bam --algo DadarAdodivoze score.txt.gz 2>/dev/null; then fail "cut input accepted"; fi
cmp score.txt.gz before.txt.gz || fail "a failed run changed the earlier output"
if "$driver" -t 4 -i cut.bam --algo DadarAdodivoze fresh.txt.gz 2>/dev/null; then fail "cut input accepted"; fi
[ ! -e fresh.txt.gz ] || fail "a failed run left a new output behind"
"$driver" --help algo DadarAdodivoze > help.txt 2>&1 || true
grep -qF -- "--algo DadarAdodivoze --fun score_info [algo_options] score.txt[.gz]" help.txt || fail "usage text"
grep -qF -- "Function (default: score_info)" help.txt || fail "option help"
echo "score_info: $n lines, all checks passed"
