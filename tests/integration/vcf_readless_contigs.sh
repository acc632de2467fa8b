#!/usr/bin/env bash
# Contigs and stretches without reads among contigs with calls: the VCF callers hand the
# merger nothing for a shard that wrote nothing, so what such shards leave out must not
# change the output or its index. Reads on three contigs (no reads in the middle
# 150 kb of chr1) and 60 read-less scaffolds placed first, between every two contigs
# with reads and last. Per caller and mode (VCF; gVCF, whose read-less contigs are
# reference blocks), at -t 1, -t 4 and -t 8 with small shards:
#   - the records are those of -t 1, and the gVCF states every base exactly once;
#   - the .tbi answers like one tabix builds: every contig queried whole, and windows
#     across the read-less stretch and across each contig's ends, give the records of
#     the text; no contig is listed twice and none without records in a VCF;
#   - --shard parts cut inside the read-less stretch, one part of read-less scaffolds
#     only, one of a scaffold and a contig with reads, joined with --merge: the
#     records of the whole run, with an index that answers as tabix's; each part's
#     index lists every contig the part was cut over, records or not.
# Usage: vcf_readless_contigs.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools tabix python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
# READLESS_DIR keeps the data and outputs in that folder for a look.
# shellcheck source=lib/work_dir.sh
source "$src/tests/integration/lib/work_dir.sh"
enter_work_dir READLESS_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$src/scripts/data/make_bam.sh" data 20000 11 >/dev/null
# Reads of chr1 150,001-300,000 left out: a read-less stretch inside a contig with calls.
# 20 scaffolds before chr1, 10 between each two contigs, 20 after chr3.
python3 - data/ref.fa ref.fa <<'EOF'
import random, sys
rng = random.Random(5)
seqs, names = {}, []
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith(">"):
        names.append(line[1:].split()[0]); seqs[names[-1]] = []
    else:
        seqs[names[-1]].append(line)
order, k = [], 0
def scaffolds(n):
    global k
    for _ in range(n):
        name = "scaf%d" % k; k += 1
        seqs[name] = ["".join(rng.choices("ACGT", k=rng.randint(100, 3000)))]
        order.append(name)
scaffolds(20)
for i, n in enumerate(names):
    order.append(n)
    scaffolds(10 if i + 1 < len(names) else 20)
with open(sys.argv[2], "w") as f:
    for n in order:
        s = "".join(seqs[n])
        f.write(">%s\n" % n + "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
EOF
samtools faidx ref.fa
# As text, so that the records name their contigs in the new header's numbering.
{ samtools view -H data/reads.bam | grep -v '^@SQ'; awk '{ print "@SQ\tSN:" $1 "\tLN:" $2 }' ref.fa.fai
  samtools view data/reads.bam | awk -F'\t' '$3 != "chr1" || $4 <= 150000 || $4 > 300000'; } \
  | samtools sort -o reads.bam -
samtools index reads.bam
n1=$(awk '$1 == "chr1" { print $2 }' ref.fa.fai)

body() { zcat "$1" | awk '!/^#/'; }
# The index answers as the text says: each contig of the reference whole, and windows
# across the read-less stretch and around each contig's ends.
check_index() {  # output, label
  local out=$1 what=$2 c len
  local listed
  listed=$(tabix -l "$out")
  [ "$(echo "$listed" | sort | uniq -d)" = "" ] || fail "$what: a contig listed twice in the index"
  while read -r c len _; do
    cmp -s <(tabix "$out" "$c") <(body "$out" | awk -v c="$c" '$1 == c') \
      || fail "$what: the index gives other records of $c than the file holds"
  done <ref.fa.fai
  local w from to
  for w in "chr1:140001-160000" "chr1:290001-310000" "chr1:149001-301000" "chr1:$((n1 - 5000))-$n1" \
    "chr2:1-5000" "chr3:1-2000" "scaf0:1-100" "scaf40:50-60"; do
    c=${w%%:*} from=${w#*:} to=${from#*-} from=${from%-*}
    cmp -s <(tabix "$out" "$w") <(body "$out" | awk -v c="$c" -v a="$from" -v b="$to" '
        $1 == c { e = $2 + length($4) - 1
                  if (match($8, /(^|;)END=[0-9]+/)) { s = substr($8, RSTART, RLENGTH); sub(/.*END=/, "", s); e = s + 0 }
                  if ($2 <= b && e >= a) print }') || fail "$what: the index gives other records in $w"
  done
}

for algo in Vadeduzode Vudazered; do
  modes="variant"
  [ $algo = Vadeduzode ] && modes="variant gvcf"
  for mode in $modes; do
    sfx=vcf.gz
    [ $mode = gvcf ] && sfx=g.vcf.gz
    for t in "1" "4" "8 --traverse_param 20000/100"; do
      out=$algo.$mode.t${t%% *}.$sfx
      # shellcheck disable=SC2086
      "$driver" -t $t -r ref.fa -i reads.bam --algo $algo --emit_mode $mode $out 2>$out.err \
        || { cat $out.err; fail "$algo $mode -t $t"; }
      check_index $out "$algo $mode -t $t"
      cmp -s <(body $out) <(body $algo.$mode.t1.$sfx) || fail "$algo $mode: -t $t records differ from -t 1"
    done
    one=$algo.$mode.t1.$sfx
    [ "$(body $one | grep -c '^chr')" -gt 20 ] || fail "$algo $mode: too few records on the contigs with reads"
    if [ $mode = gvcf ]; then
      python3 "$src/scripts/check/check_gvcf_coverage.py" $one --fai ref.fa.fai >$algo.cover.txt \
        || { cat $algo.cover.txt; fail "$algo gvcf: not every base stated once"; }
      [ "$(body $one | grep -c '^scaf')" -ge 60 ] || fail "$algo gvcf: a read-less scaffold without its block"
    else
      [ "$(body $one | grep -c '^scaf')" = 0 ] || fail "$algo $mode: records on read-less scaffolds"
      [ "$(tabix -l $one | tr '\n' ' ')" = "chr1 chr2 chr3 " ] \
        || fail "$algo $mode: the index lists $(tabix -l $one | tr '\n' ' ')"
    fi

    # --shard parts: cuts in the read-less stretch, a part of scaffolds only, a part
    # from a scaffold into a contig with reads.
    rm -f part.*
    i=0
    for p in "scaf0 scaf1 scaf2" "scaf3 scaf4 scaf5 scaf6 scaf7 scaf8 scaf9 scaf10 scaf11 scaf12 scaf13 scaf14 scaf15 scaf16 scaf17 scaf18 scaf19 chr1:1-200000" \
      "chr1:200001-250000" "chr1:250001-$n1 scaf20" \
      "$(for s in $(seq 21 29); do printf 'scaf%d ' $s; done)chr2 scaf30" \
      "$(for s in $(seq 31 39); do printf 'scaf%d ' $s; done)chr3 $(for s in $(seq 40 59); do printf 'scaf%d ' $s; done)"; do
      i=$((i + 1))
      args=()
      for r in $p; do args+=(--shard "$r"); done
      "$driver" -t 4 -r ref.fa -i reads.bam "${args[@]}" --algo $algo --emit_mode $mode part.$i.$sfx 2>part.$i.err \
        || { cat part.$i.err; fail "$algo $mode part $i"; }
      # A part's index lists every contig it was cut over, records or not.
      want=$(for r in $p; do echo "${r%%:*}"; done | tr '\n' ' ')
      [ "$(tabix -l part.$i.$sfx | tr '\n' ' ')" = "$want" ] \
        || fail "$algo $mode part $i: its index lists $(tabix -l part.$i.$sfx | tr '\n' ' '), not $want"
    done
    joined=$algo.$mode.joined.$sfx
    # shellcheck disable=SC2046
    "$driver" -t 4 --algo $algo --merge $joined $(for k in $(seq 1 $i); do echo part.$k.$sfx; done) 2>merge.err \
      || { cat merge.err; fail "$algo $mode --merge"; }
    cmp -s <(body $joined) <(body $one) || fail "$algo $mode: the joined parts differ from the whole run"
    check_index $joined "$algo $mode joined"
  done
done
echo "OK: Vadeduzode (VCF, gVCF) and Vudazered among 60 read-less scaffolds and a read-less stretch:" \
  "the records of -t 1 and an index that answers as the text at -t 1/4/8 and joined from parts"
