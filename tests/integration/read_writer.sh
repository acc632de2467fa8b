#!/usr/bin/env bash
# ReadWriter output against samtools: quickcheck, record identity with the input,
# thread-count independence, our BAI against samtools index (idxstats and view -c over
# 1,000 random regions with either index), the output header, --shard runs joined,
# --interval, --read_flag_mask, and the refused outputs.
# Usage: read_writer.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
layout="python3 $src/tests/integration/lib/bam_layout.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }

bash "$src/scripts/data/make_bam.sh" data 15000 11 >/dev/null
ref=data/ref.fa
in=data/reads.bam

# --- one job, two thread counts
run -t 8 -r $ref -i $in --algo ReadWriter out8.bam
grep -q "^output file size: $(stat -c %s out8.bam)\$" err.txt || fail "output file size metric"
run -t 1 -r $ref -i $in --algo ReadWriter out1.bam
samtools quickcheck -v out8.bam out1.bam || fail "quickcheck"
[ -s out8.bam.bai ] || fail "no index written"
[ "$(samtools view $in | md5sum)" = "$(samtools view out8.bam | md5sum)" ] || fail "records differ from the input"
# The header records the command line (-t differs); everything behind it is identical.
h1=$($layout header-end out1.bam)
h8=$($layout header-end out8.bam)
cmp <(tail -c +$((h1 + 1)) out1.bam) <(tail -c +$((h8 + 1)) out8.bam) || fail "-t 1 and -t 8 record blocks differ"
$layout bai-shifted out1.bam.bai "$h1" out8.bam.bai "$h8" || fail "-t 1 and -t 8 indexes differ"

# --- small steps resume windows from earlier offsets: the same reads, none refused
run -t 8 -r $ref -i $in --traverse_param 10000/100 --algo ReadWriter steps.bam
[ "$(samtools view $in | md5sum)" = "$(samtools view steps.bam | md5sum)" ] || fail "--traverse_param 10000/100 records"

# --- our index against samtools index of the same file
cp out8.bam peer.bam
samtools index peer.bam
diff <(samtools idxstats out8.bam) <(samtools idxstats peer.bam) || fail "idxstats differ"
python3 - "$ref.fai" > regions.txt <<'PY'
import random, sys
rng = random.Random(8)
contigs = [(l.split('\t')[0], int(l.split('\t')[1])) for l in open(sys.argv[1])]
for _ in range(1000):
    name, length = rng.choice(contigs)
    s = rng.randint(1, length)
    e = min(length, s + rng.choice([0, 1, 50, 500, 5000, 50000, 400000]))
    print('%s:%d-%d' % (name, s, e))
PY
while read -r g; do
  a=$(samtools view -c -X out8.bam out8.bam.bai "$g")
  b=$(samtools view -c -X out8.bam peer.bam.bai "$g")
  [ "$a" = "$b" ] || fail "view -c $g: $a with our index, $b with samtools'"
done < regions.txt

# --- header
samtools view -H out8.bam > hdr.txt
[ "$(head -1 hdr.txt)" = "$(printf '@HD\tVN:1.5\tSO:coordinate')" ] || fail "@HD line: $(head -1 hdr.txt)"
diff <(grep -P '^@(SQ|RG)\t' hdr.txt) <(samtools view -H $in | grep -P '^@(SQ|RG)\t') || fail "@SQ/@RG lines"
cmdline="$driver -t 8 -r $ref -i $in --algo ReadWriter out8.bam"
expect=$(printf '@PG\tID:galvorin-ReadWriter\tCL:%s\tPN:galvorin-ReadWriter\tPP:samtools\tVN:galvorin-genomics-201808.05' "$cmdline")
grep -qxF "$expect" hdr.txt || { grep galvorin hdr.txt >&2; fail "our @PG line"; }
grep -qP '^@PG\tID:bwa\t' hdr.txt || fail "bwa @PG line missing"
grep -qP '^@PG\tID:samtools\t.*\tPP:bwa\t' hdr.txt || fail "samtools @PG line not chained to bwa"

# --- disjoint --shard runs, joined, hold the same reads as the whole run
run -t 4 -r $ref -i $in --shard chr1:1-123456 --shard chr3:1-100000 --algo ReadWriter partA.bam
run -t 4 -r $ref -i $in --shard chr1:123457-400000 --shard chr2 --shard chr3:100001-266668,NO_COOR \
  --algo ReadWriter partB.bam
samtools quickcheck -v partA.bam partB.bam || fail "quickcheck of shard runs"
samtools view -H partA.bam | grep -q 'CL:.* --algo ReadWriter GALVORIN_SHARDED_BAM_OUTPUT' || fail "sharded @PG CL"
samtools cat -o joined.bam partA.bam partB.bam
[ "$(samtools sort -O sam -o - out8.bam | grep -v '^@' | md5sum)" = \
  "$(samtools sort -O sam -o - joined.bam | grep -v '^@' | md5sum)" ] || fail "joined shard runs differ"

# --- intervals: every overlapping read once, as samtools' multi-region view
regions="chr1:20001-60000 chr1:60500-61000 chr2:100-5000"
run -t 4 -r $ref -i $in --interval chr1:20001-60000,chr1:60500-61000,chr2:100-5000 --algo ReadWriter iv.bam
[ "$(samtools view iv.bam | md5sum)" = "$(samtools view -M $in $regions | md5sum)" ] || fail "--interval reads"

# --- read flag mask
run -t 4 -r $ref -i $in --algo ReadWriter --read_flag_mask drop=REVERSE+UNMAP mask.bam
[ "$(samtools view -c mask.bam)" = "$(samtools view -c -F 0x14 $in)" ] || fail "--read_flag_mask count"

# --- compression level reaches the output; format names in any case
run -t 4 -r $ref -i $in --algo ReadWriter --bam_compression 1 --output_format BaM fast.bam
[ "$(samtools view fast.bam | md5sum)" = "$(samtools view $in | md5sum)" ] || fail "level 1 records"
[ "$(stat -c %s fast.bam)" -gt "$(stat -c %s out8.bam)" ] || fail "level 1 is not larger than the default"

# --- without pseudo-bins the index has no bin 37450, and still answers region queries
disable_bam_max_bin=1 run -t 4 -r $ref -i $in --algo ReadWriter nopseudo.bam
python3 - nopseudo.bam.bai <<'PY' || fail "pseudo-bin written with disable_bam_max_bin"
import struct, sys
d = open(sys.argv[1], 'rb').read(); p = 8
for _ in range(struct.unpack_from('<i', d, 4)[0]):
    nbin = struct.unpack_from('<i', d, p)[0]; p += 4
    for _ in range(nbin):
        b, n = struct.unpack_from('<Ii', d, p); p += 8 + 16 * n
        if b == 37450: sys.exit(1)
    p += 4 + 8 * struct.unpack_from('<i', d, p)[0]
PY
[ "$(samtools view -c -X nopseudo.bam nopseudo.bam.bai chr2:1000-90000)" = "$(samtools view -c out8.bam chr2:1000-90000)" ] ||
  fail "region count without pseudo-bins"

# --- refused outputs: non-zero exit and a message naming the problem
refuse() {
  local want=$1; shift
  if "$driver" "$@" 2>"$tmp/err.txt"; then fail "accepted: $*"; fi
  grep -q -- "$want" "$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "message '$want' for: $*"; }
}
refuse "Invalid compressor value zstd" -r $ref -i $in --algo ReadWriter --cram_write_options compressor=zstd out.cram
refuse "Invalid output_format sam" -r $ref -i $in --algo ReadWriter --output_format sam x.bam
refuse "Don't support using \"-\"" -r $ref -i $in --algo ReadWriter -
refuse "missing output file" -r $ref -i $in --algo ReadWriter
refuse "extra argument after output" -r $ref -i $in --algo ReadWriter a.bam b.bam
refuse "Missing bam input" -r $ref --algo ReadWriter a.bam
refuse "nodir/out.bam" -r $ref -i $in --algo ReadWriter "$tmp/nodir/out.bam"
[ -z "$(ls "$tmp" | grep -E '_[0-9]+_' || true)" ] || fail "shard part files left behind: $(ls "$tmp")"
echo "read_writer: all checks passed"
