#!/usr/bin/env bash
# Vadeduzode gVCF cut anywhere: a simulated 1 Mb donor (30x, SNVs and 1-60 bp indels)
# is called whole, then as --shard runs cut at every 10 kb and at seeded random
# positions (some in the middle of active regions, some a base before one's end, so
# that a part lies inside a region, some at a call) and joined with --merge; the
# joined data lines equal the whole run's, blocks and GQ bands included,
# and every base lies in exactly one record (scripts/check/check_gvcf_coverage.py). The
# whole run does not change with --traverse_param 5000/100 or 10000/100, nor do cut
# runs at those step sizes. The activity-before-gap case: a deletion 115 bases into a
# contig is called at a small step as at the default one. One walker (the default 1 Mb
# cut) and four (the finer cut the driver picks) give the same VCF and gVCF; with a
# haplotype BAM the cut stays the default one.
# Usage: vadeduzode_gvcf_shards.sh <driver> <build-dir> [random-cuts (50)]
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
nrandom=${3:-50}
for t in bwa samtools bcftools python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
# GVCF_SHARDS_DIR keeps the data and outputs in that folder for a look.
# shellcheck source=lib/work_dir.sh
source "$src/tests/integration/lib/work_dir.sh"
enter_work_dir GVCF_SHARDS_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

BWA_THREADS=$jobs bash "$src/scripts/data/make_germline_data.sh" data A --lengths 700000,300000 --seed 46 \
  --donor-seed 3 --snv-share 0.6 --min-gap 60 >/dev/null
ref=data/ref.fa bam=data/A.bam
body() { bcftools view -H "$1"; }
run() {  # output, extra options...
  local out=$1
  shift
  "$driver" -t 4 -r $ref -i $bam "$@" --algo Vadeduzode --emit_mode gvcf "$out" 2>"$out.err" \
    || { cat "$out.err"; fail "run $out $*"; }
}

run whole.g.vcf.gz
python3 "$src/scripts/check/check_gvcf_coverage.py" whole.g.vcf.gz --fai $ref.fai >cover.txt || { cat cover.txt; fail "coverage of the whole run"; }
for tp in 5000/100 10000/100; do
  run tp.g.vcf.gz --traverse_param $tp
  cmp <(body whole.g.vcf.gz) <(body tp.g.vcf.gz) || fail "--traverse_param $tp differs from the default shards"
done
# One walker keeps the default cut (a shard per contig); four walkers get the finer
# one (96 KiB shards, so none idles at the end: 8 + 4), in both modes: the same data
# lines.
run t1.g.vcf.gz -t 1
cmp <(body whole.g.vcf.gz) <(body t1.g.vcf.gz) || fail "the finer cut of -t 4 differs from the default cut in gVCF mode"
for t in 1 4; do
  "$driver" --progress 2 -t $t -r $ref -i $bam --algo Vadeduzode vcf.t$t.vcf.gz 2>vcf.t$t.err \
    || { cat vcf.t$t.err; fail "VCF run at -t $t"; }
done
shards() { grep -c " finished in " "$1" || true; }
[ "$(shards vcf.t1.err)" -eq 2 ] && [ "$(shards vcf.t4.err)" -eq 12 ] \
  || fail "shards: $(shards vcf.t1.err) at -t 1 (want 2), $(shards vcf.t4.err) at -t 4 (want 12)"
[ "$(body vcf.t1.vcf.gz | wc -l)" -gt 200 ] || fail "too few VCF calls"
cmp <(body vcf.t1.vcf.gz) <(body vcf.t4.vcf.gz) || fail "the finer cut of -t 4 differs from the default cut in VCF mode"
# The haplotype BAM comes in shard order, so a run that writes one keeps the default cut.
"$driver" --progress 2 -t 4 -r $ref -i $bam --algo Vadeduzode --bam_output hap.t4.bam hap.t4.vcf.gz 2>hap.t4.err \
  || { cat hap.t4.err; fail "VCF run with --bam_output"; }
[ "$(shards hap.t4.err)" -eq 2 ] || fail "shards with --bam_output: $(shards hap.t4.err) (want 2)"

# Cut positions (0-based: a part ends after position c), per contig: the 10 kb grid,
# the middle of seeded active regions (from a variant-mode dbgloc run), seeded call
# positions and the base after them, and seeded plain positions.
dbgloc='*' "$driver" -t 4 -r $ref -i $bam --algo Vadeduzode regions.vcf.gz 2>&1 >/dev/null \
  | sed -n 's/^@\([^:]*\):\([0-9]*\)-\([0-9]*\) .*/\1 \2 \3/p' >regions.txt
[ -s regions.txt ] || fail "no active region"
body whole.g.vcf.gz | awk '$5 != "<NON_REF>" { print $1, $2 }' >calls.txt
[ "$(wc -l <calls.txt)" -gt 200 ] || fail "too few calls: $(wc -l <calls.txt)"
python3 - "$ref.fai" regions.txt calls.txt "$nrandom" >cuts.txt <<'EOF'
import random, sys
fai, regions, calls, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
lengths = [(l.split()[0], int(l.split()[1])) for l in open(fai)]
rng = random.Random(46)
cuts = set()
for c, length in lengths:
    cuts.update((c, p) for p in range(10000, length, 10000))
# Sorted: the listing comes in the order the threads finish the regions.
spans = sorted((l.split()[0], int(l.split()[1]), int(l.split()[2])) for l in open(regions))
regs = [(c, (s + e) // 2) for c, s, e in spans]
calls = [(l.split()[0], int(l.split()[1])) for l in open(calls)]
cuts.update(rng.sample(regs, n // 2))
# A part that lies inside a region the part before it calls whole states nothing.
for c, s, e in rng.sample(spans, n // 4):
    cuts.update([(c, (s + e) // 2), (c, e - 1)])
for c, p in rng.sample(calls, n // 4):
    cuts.update([(c, p - 1), (c, p)])
cuts.update((c, rng.randrange(1, length)) for c, length in rng.sample(lengths * 8, n - n // 2 - n // 4))
size = dict(lengths)
for c, length in lengths:
    last = 0
    for p in sorted(p for cc, p in cuts if cc == c and 0 < p < length):
        print("%s:%d-%d" % (c, last + 1, p))
        last = p
    print("%s:%d-%d" % (c, last + 1, length))
EOF
nparts=$(wc -l <cuts.txt)
[ "$nparts" -gt 150 ] || fail "only $nparts parts"

split_and_join() {  # name, cut list, extra options...
  local name=$1 list=$2
  shift 2
  rm -rf $name && mkdir -p $name
  awk '{ printf "%s %04d\n", $0, NR }' $list | xargs -P $jobs -n 2 sh -c \
    "\"$driver\" -t 2 -r $ref -i $bam $* --shard \$0 --algo Vadeduzode --emit_mode gvcf $name/p\$1.g.vcf.gz 2>$name/p\$1.err || { cat $name/p\$1.err; exit 255; }" \
    || fail "a --shard run of $name"
  "$driver" --algo Vadeduzode --merge $name/joined.g.vcf.gz $name/p*.g.vcf.gz 2>$name/merge.err \
    || { cat $name/merge.err; fail "--merge of $name"; }
  python3 "$src/scripts/check/check_gvcf_coverage.py" $name/joined.g.vcf.gz --fai $ref.fai >$name/cover.txt \
    || { cat $name/cover.txt; fail "coverage of the joined $name parts"; }
  diff <(body whole.g.vcf.gz) <(body $name/joined.g.vcf.gz) >$name/diff.txt \
    || { head -20 $name/diff.txt; fail "$name: the joined parts differ from the whole run in $(grep -c '^[<>]' $name/diff.txt) lines"; }
}
split_and_join cut cuts.txt
# At the small step sizes every second cut, to keep the run short.
awk -F'[:-]' '{ if (c == $1 && n % 2) { print c ":" s "-" $3; c = "" } else { if (c != "") print c ":" s "-" e; c = $1; s = $2; e = $3 }; n++ }
  END { if (c != "") print c ":" s "-" e }' cuts.txt >halfcuts.txt
split_and_join cut5k halfcuts.txt --traverse_param 5000/100
split_and_join cut10k halfcuts.txt --traverse_param 10000/100

# A deletion 115 bases into a contig: at a step of 100 no gap may claim the bases
# before activity there is decided.
python3 - <<'EOF'
import random
rng = random.Random(115)
seq = "".join(rng.choice("ACGT") for _ in range(3000))
open("del.fa", "w").write(">d1\n" + "\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + "\n")
alt = seq[:115] + seq[121:]
qual = "I" * 100
with open("del.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:d1\tLN:3000\n@RG\tID:g\tSM:D\n")
    reads = []
    for i, s in enumerate(range(0, 400, 7)):
        # reads of the allele with the 6-base deletion after position 115 (1-based)
        r = alt[s:s + 100]
        if s + 100 <= 115:
            cigar = "100M"
        elif s >= 115:
            reads.append((s + 6, "r%d" % i, "100M", r))
            continue
        else:
            cigar = "%dM6D%dM" % (115 - s, 100 - (115 - s))
        reads.append((s, "r%d" % i, cigar, r))
    for s, name, cigar, r in sorted(reads):
        f.write("%s\t0\td1\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tRG:Z:g\n" % (name, s + 1, cigar, r, qual))
EOF
samtools faidx del.fa
samtools view -b -o del.bam del.sam && samtools index del.bam
for tp in default 1000000/100; do
  opts=()
  [ $tp = default ] || opts=(--traverse_param $tp)
  "$driver" -r del.fa -i del.bam "${opts[@]}" --algo Vadeduzode --emit_mode gvcf del.${tp//\//_}.g.vcf.gz 2>/dev/null \
    || fail "deletion run $tp"
  bcftools view -H del.${tp//\//_}.g.vcf.gz | awk '$2 == 115 && length($4) == 7' | grep -c . >/dev/null \
    || { bcftools view -H del.${tp//\//_}.g.vcf.gz | head -5; fail "$tp: no deletion at d1:115"; }
done
cmp <(body del.default.g.vcf.gz) <(body del.1000000_100.g.vcf.gz) || fail "the small step changes the deletion gVCF"
echo "OK: $nparts --shard parts joined at three step sizes equal the whole run; $(wc -l <calls.txt) calls"
