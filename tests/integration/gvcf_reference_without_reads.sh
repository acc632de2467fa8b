#!/usr/bin/env bash
# Reference without reads: a small simulated donor (two contigs, 30x) is called on its
# own reference and on that reference with 20 Mb more without reads: a contig "void"
# of its own, and 3 Mb of sequence after the end of the second read contig (the reads
# end long before the contig does). Vadeduzode and Lumenvar in gVCF mode write the
# same records on the read part of the reference, one block for "void" (END at its
# length, DP 0, REF its first base) and a block or two after the last read; in VCF
# mode the records are the same. Cut by --shard inside both stretches and joined, the
# gVCF equals the whole run, and every base lies in one record. The peak memory of the
# larger reference stays within 1.3x (it was 30x with a block entry per position).
# Usage: gvcf_reference_without_reads.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
# NOREADS_DIR keeps the data and outputs in that folder for a look.
# shellcheck source=lib/work_dir.sh
source "$src/tests/integration/lib/work_dir.sh"
enter_work_dir NOREADS_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data A --lengths 200000,100000 --seed 99 \
  --donor-seed 4 >/dev/null
ref=data/ref.fa bam=data/A.bam
read -r c1 n1 < <(sed -n 1p $ref.fai | cut -f1,2)
read -r c2 n2 < <(sed -n 2p $ref.fai | cut -f1,2)
# The larger reference: the second contig 3 Mb longer, then "void" of 17 Mb.
python3 - $ref big.fa "$c2" <<'EOF'
import random, sys
src, out, longer = sys.argv[1], sys.argv[2], sys.argv[3]
rng = random.Random(99)
names, seqs = [], {}
for line in open(src):
    line = line.strip()
    if line.startswith(">"):
        names.append(line[1:].split()[0])
        seqs[names[-1]] = []
    else:
        seqs[names[-1]].append(line)
seqs = {n: "".join(s) for n, s in seqs.items()}
seqs[longer] += "".join(rng.choices("ACGT", k=3000000))
names.append("void")
seqs["void"] = "".join(rng.choices("ACGT", k=17000000))
with open(out, "w") as f:
    for n in names:
        s = seqs[n]
        f.write(">%s\n" % n + "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
EOF
samtools faidx big.fa
{ samtools view -H $bam | grep -v '^@SQ'; awk '{ print "@SQ\tSN:" $1 "\tLN:" $2 }' big.fa.fai; } >big.sam
samtools reheader big.sam $bam >big.bam
samtools index big.bam
voidBase=$(samtools faidx big.fa void:1-1 | sed -n 2p)
read -r _ bigN2 < <(sed -n 2p big.fa.fai | cut -f1,2)

body() { bcftools view -H "$1"; }
run() {  # reference, reads, output, algorithm, mode, extra options...
  local r=$1 b=$2 out=$3 algo=$4 mode=$5
  shift 5
  /usr/bin/time -f '%M' -o "$out.mem" "$driver" -t 4 -r "$r" -i "$b" "$@" --algo "$algo" --emit_mode "$mode" "$out" \
    2>"$out.err" || { cat "$out.err"; fail "$algo $mode on $b $*"; }
}

for algo in Vadeduzode Lumenvar; do
  run $ref $bam $algo.base.g.vcf.gz $algo gvcf
  run big.fa big.bam $algo.big.g.vcf.gz $algo gvcf
  python3 "$src/scripts/check/check_gvcf_coverage.py" $algo.big.g.vcf.gz --fai big.fa.fai >$algo.cover.txt \
    || { cat $algo.cover.txt; fail "$algo: coverage of the larger reference"; }
  # The first contig whole, the second up to its last record on the reads' reference
  # (whose block ends at the old contig end and goes on in the larger reference).
  body $algo.base.g.vcf.gz | awk -v c=$c2 '$1 != c' >$algo.base.c1.txt
  body $algo.big.g.vcf.gz | awk -v c=$c1 '$1 == c' >$algo.big.c1.txt
  cmp -s $algo.base.c1.txt $algo.big.c1.txt || fail "$algo: the records on $c1 differ with the larger reference"
  [ "$(wc -l <$algo.base.c1.txt)" -gt 1000 ] || fail "$algo: too few records on $c1"
  body $algo.base.g.vcf.gz | awk -v c=$c2 '$1 == c' | sed '$d' >$algo.base.c2.txt
  body $algo.big.g.vcf.gz | awk -v c=$c2 '$1 == c' | head -n "$(wc -l <$algo.base.c2.txt)" >$algo.big.c2.txt
  cmp -s $algo.base.c2.txt $algo.big.c2.txt || fail "$algo: the records on $c2 before its last block differ"
  # The 3 Mb after the reads' end of the second contig: the last block there goes on,
  # or one or two blocks follow it; the last one without depth, ending at the new end.
  extra=$(( $(body $algo.big.g.vcf.gz | awk -v c=$c2 '$1 == c' | wc -l) - $(wc -l <$algo.base.c2.txt) - 1 ))
  [ "$extra" -le 2 ] || fail "$algo: $extra more records on $c2 with 3 Mb more without reads (want at most 2)"
  body $algo.big.g.vcf.gz | awk -v c=$c2 '$1 == c' | tail -1 \
    | grep -q "END=$bigN2	GT:DP:GQ:MIN_DP:PL	0/0:0:0:0:0,0,0$" || fail "$algo: the last block of $c2"
  want="void	1	.	$voidBase	<NON_REF>	.	.	END=17000000	GT:DP:GQ:MIN_DP:PL	0/0:0:0:0:0,0,0"
  [ "$(body $algo.big.g.vcf.gz | grep '^void')" = "$want" ] || fail "$algo: the block of void: $(body $algo.big.g.vcf.gz | grep '^void' | head -3)"
  base=$(cat $algo.base.g.vcf.gz.mem) big=$(cat $algo.big.g.vcf.gz.mem)
  [ $((big * 10)) -le $((base * 13)) ] || fail "$algo: peak memory $big kB with the larger reference, $base kB without"
done

run $ref $bam base.vcf.gz Vadeduzode variant
run big.fa big.bam big.vcf.gz Vadeduzode variant
[ "$(body base.vcf.gz | wc -l)" -gt 50 ] || fail "too few VCF calls"
cmp -s <(body base.vcf.gz) <(body big.vcf.gz) || fail "VCF records differ with the larger reference"

# Parts cut inside both stretches (and in the reads), joined: the whole run's records.
cuts="$c1:1-150000 $c1:150001-$n1 $c2:1-$((n2 + 5000)) $c2:$((n2 + 5001))-$((n2 + 1200000)) $c2:$((n2 + 1200001))-$bigN2"
cuts="$cuts void:1-1 void:2-8000000 void:8000001-17000000"
i=0
for part in $cuts; do
  i=$((i + 1))
  run big.fa big.bam p$i.g.vcf.gz Vadeduzode gvcf --shard "$part"
done
"$driver" --algo Vadeduzode --merge joined.g.vcf.gz p*.g.vcf.gz 2>merge.err || { cat merge.err; fail "--merge"; }
cmp -s <(body Vadeduzode.big.g.vcf.gz) <(body joined.g.vcf.gz) || fail "the joined --shard parts differ from the whole run"
echo "OK: Vadeduzode and Lumenvar on 20 Mb more reference without reads: the same records, one block for void," \
  "$i joined parts equal the whole run"
