#!/usr/bin/env bash
# CRAM output of ReadWriter: samtools reads back the records of the input BAM (MD/NM
# regenerated, so tags compare without them) for versions 3.0 and 2.1, embed_ref and
# no_ref (both read without a reference), compressors and levels 1, 5, 9; over a
# fixture of every record shape our CRAM decodes under samtools exactly as samtools'
# own CRAM of the same BAM; our reader gives the records back; a file of unplaced reads
# without @SQ lines and mapped reads without bases read back exactly as written; htsjdk
# validates and converts it; quickcheck passes; @SQ M5 equals samtools dict's (also from
# a lower-case FASTA); our .crai equals samtools index's and region counts through our .bai equal
# samtools'; -t 1 and -t 8 write the same containers, the same run the same bytes
# (the file id is the output's name); disjoint --shard runs joined
# hold the unsharded records; bad option values and unwritable outputs end non-zero
# and leave no output behind.
# Usage: cram_outputs.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3
for tool in samtools picard-tools; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
run() { "$driver" "$@" >run.log 2>&1 || { bad "driver $*"; tail -3 run.log; }; }
# Records without MD/NM (CRAM decoders regenerate them) and with =/X folded into M
# (CRAM keeps match operations as M).
strip() {
  $py -c '
import re, sys
def cig(c):
    if c == "*": return c
    out = []
    for n, o in re.findall(r"(\d+)([MIDNSHP=X])", c):
        o = "M" if o in "=X" else o
        if out and out[-1][1] == o: out[-1][0] += int(n)
        else: out.append([int(n), o])
    return "".join("%d%s" % (n, o) for n, o in out)
for l in sys.stdin:
    f = l.rstrip("\n").split("\t")
    f[5] = cig(f[5])
    print("\t".join(f[:11] + [t for t in f[11:] if t[:3] not in ("MD:", "NM:")]))'
}
same() { $py "$src/tests/integration/lib/sam_compare.py" "$1" "$2" >cmp.txt || { bad "$3"; head -4 cmp.txt; }; }

bash "$src/scripts/data/make_bam.sh" "$tmp/data" 3000 5353 --lengths 200000,60000,4000 >/dev/null
ref=data/ref.fa
samtools view data/reads.bam | strip >bam.sam

# --- options: every variant reads back under samtools as the input's records
while read -r name opts noref; do
  run -t 8 -r $ref -i data/reads.bam --algo ReadWriter ${opts:+--cram_write_options $opts} "$name.cram"
  samtools quickcheck "$name.cram" || bad "quickcheck $name"
  if [ "$noref" = 1 ]; then
    REF_PATH=/nonexistent REF_CACHE=/nonexistent samtools view "$name.cram" | strip >"$name.sam"
  else
    samtools view -T $ref "$name.cram" | strip >"$name.sam"
  fi
  same "$name.sam" bam.sam "$name: records differ from the BAM's"
done <<'EOF'
v30
v21 version=2.1
emb embed_ref=1 1
noref no_ref=1 1
noref21 no_ref=1,version=2.1 1
bz compressor=gzip+bzip2
all compressor=gzip+bzip2+lzma+rans
l1 compression_level=1
l9 compression_level=9,version=2.1
EOF
samtools view -H v21.cram | head -1 | grep -q "VN" || bad "v21 header"
# Without a reference to regenerate them, MD and NM are stored as they were.
REF_PATH=/nonexistent REF_CACHE=/nonexistent samtools view noref.cram >noref.full
samtools view data/reads.bam >bam.full
same noref.full bam.full "no_ref: MD/NM not kept"
[ "$(head -c 6 v21.cram | tail -c 2 | od -An -tu1 | tr -s ' ')" = " 2 1" ] || bad "version 2.1 file definition"

# --- our reader gives the records back; the walkers' reference caches are dropped when
# they end and counted in the exit report
cram_dumpstat=1 "$driver" -t 4 -r $ref -i v30.cram --algo ReadWriter back.bam >run.log 2>&1 || bad "driver reading v30.cram"
gets=$(grep -a "^CramRef stat: total " run.log | grep -a ", $ref\$" | sed 's/^CramRef stat: total \([0-9]*\)\/.*/\1/' || true)
[ -n "$gets" ] && [ "$gets" -gt 0 ] || { bad "no reference cache use reported at exit"; grep -a "stat" run.log | head -3; }
samtools view back.bam | strip >back.sam
same back.sam bam.sam "our reader: records differ"

# --- a file of unplaced reads only, without @SQ lines, and mapped reads without bases
# (SEQ '*', also under a CIGAR of no read bases): samtools and our reader give back
# exactly the records written, nothing made up
c1=$(head -1 $ref.fai | cut -f1)
while read -r name body; do
  { printf '@HD\tVN:1.6\tSO:coordinate\n'
    [ "$name" = unplaced ] || printf '@SQ\tSN:%s\tLN:%s\n' "$c1" "$(head -1 $ref.fai | cut -f2)"
    printf '@RG\tID:r\tSM:s\n'
    printf "$body" | sed "s/C1/$c1/g"
  } | samtools view -b -o "$name.in.bam" -
  samtools index "$name.in.bam"
  samtools view "$name.in.bam" >"$name.in.sam"
  run -r $ref -i "$name.in.bam" --algo ReadWriter "$name.cram"
  samtools view -T $ref "$name.cram" >"$name.peer.sam"
  same "$name.peer.sam" "$name.in.sam" "$name: samtools reads other records from our CRAM"
  run -r $ref -i "$name.cram" --algo ReadWriter "$name.back.bam"
  samtools view "$name.back.bam" >"$name.back.sam"
  same "$name.back.sam" "$name.in.sam" "$name: our reader reads other records from our CRAM"
done <<'EOF'
unplaced r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:r\nr2\t4\t*\t0\t0\t*\t*\t0\t0\tACGTA\t*\tRG:Z:r\tXY:i:5\n
noseq n1\t0\tC1\t100\t30\t10M\t*\t0\t0\t*\t*\tRG:Z:r\nn2\t0\tC1\t200\t30\t5S10M\t*\t0\t0\t*\t*\tRG:Z:r\nn3\t0\tC1\t220\t30\t5H\t*\t0\t0\t*\t*\tRG:Z:r\nn4\t16\tC1\t250\t30\t3D\t*\t0\t0\t*\t*\tRG:Z:r\nn5\t4\tC1\t260\t0\t*\t*\t0\t0\t*\t*\tRG:Z:r\n
EOF

# --- htsjdk validates and converts it
picard-tools ValidateSamFile I=v30.cram R=$ref MODE=SUMMARY >val.txt 2>&1 || true
grep -q "ERROR" val.txt && { bad "ValidateSamFile found errors"; grep ERROR val.txt | head -3; }
grep -q "No errors found\|WARNING" val.txt || { bad "ValidateSamFile did not run"; tail -3 val.txt; }
picard-tools SamFormatConverter I=v30.cram O=pic.bam R=$ref VALIDATION_STRINGENCY=SILENT QUIET=true VERBOSITY=ERROR \
  >/dev/null 2>&1 || bad "SamFormatConverter"
samtools view pic.bam | strip >pic.sam
same pic.sam bam.sam "htsjdk: records differ"

# --- @SQ M5 as samtools dict computes it, also from a lower-case FASTA
samtools dict $ref | grep '^@SQ' | sed 's/.*\(SN:[^\t]*\).*\(M5:[0-9a-f]*\).*/\1 \2/' >m5.want
samtools view -H v30.cram | grep '^@SQ' | sed 's/.*\(SN:[^\t]*\).*\(M5:[0-9a-f]*\).*/\1 \2/' >m5.got
cmp -s m5.want m5.got || bad "M5 differs from samtools dict's"
tr 'ACGT' 'acgt' <$ref >lc.fa
samtools faidx lc.fa
run -t 4 -r lc.fa -i data/reads.bam --algo ReadWriter lc.cram
samtools view -H lc.cram | grep '^@SQ' | sed 's/.*\(SN:[^\t]*\).*\(M5:[0-9a-f]*\).*/\1 \2/' >m5.lc
cmp -s m5.want m5.lc || bad "M5 of a lower-case FASTA differs"
samtools view -T lc.fa lc.cram | strip >lc.sam
same lc.sam bam.sam "lower-case reference: records differ"

# --- the index: rows as samtools index writes them; regions through our .bai
cp v30.cram peer.cram
samtools index peer.cram
zcat peer.cram.crai | cmp -s - <(zcat v30.cram.crai) || bad ".crai differs from samtools index's"
$py - "$ref.fai" >regions.txt <<'PY'
import random, sys
rng = random.Random(53)
refs = [l.split("\t")[:2] for l in open(sys.argv[1])]
for _ in range(20):
    name, length = rng.choice(refs)
    b = rng.randint(1, int(length))
    print("%s:%d-%d" % (name, b, min(int(length), b + rng.choice([0, 100, 5000, 60000]))))
PY
mkdir bai && cp v30.cram v30.cram.bai bai/
while read -r r; do
  run -t 2 -r $ref -i bai/v30.cram --interval "$r" --algo ReadWriter region.bam
  a=$(samtools view -c region.bam)
  b=$(samtools view -c -T $ref peer.cram "$r")
  [ "$a" = "$b" ] || bad "region $r: $a reads through our .bai, $b through samtools' .crai"
done <regions.txt

# --- -t 1 and -t 8 write the same containers (the headers differ only in @PG CL)
run -t 1 -r $ref -i data/reads.bam --algo ReadWriter t30.cram
o1=$(zcat t30.cram.crai | head -1 | cut -f4)
o8=$(zcat v30.cram.crai | head -1 | cut -f4)
cmp -s <(tail -c +$((o1 + 1)) t30.cram) <(tail -c +$((o8 + 1)) v30.cram) || bad "-t 1 and -t 8 containers differ"
# The header container is compressed, so the containers may start elsewhere.
rows() { zcat "$1" | awk -v o="$2" 'BEGIN { OFS = "\t" } { $4 -= o; print }'; }
cmp -s <(rows t30.cram.crai "$o1") <(rows v30.cram.crai "$o8") || bad "-t 1 and -t 8 index rows differ"
# The same run again writes the same bytes: the file id is the output's own name, not
# the temporary one it was written under.
cp t30.cram t30.first.cram
run -t 1 -r $ref -i data/reads.bam --algo ReadWriter t30.cram
cmp -s t30.first.cram t30.cram || bad "the same -t 1 run wrote other bytes"
id=$(head -c 26 t30.cram | tail -c 20 | tr -d '\0')
[ "$id" = t30.cram ] || bad "file id '$id', want t30.cram"

# --- disjoint --shard runs joined hold the unsharded records
run -t 4 -r $ref -i data/reads.bam --shard chr1:1-123456 --shard chr3 --algo ReadWriter partA.cram
run -t 4 -r $ref -i data/reads.bam --shard chr1:123457-200000 --shard chr2,NO_COOR --algo ReadWriter partB.cram
samtools cat -o joined.cram partA.cram partB.cram
[ "$(samtools sort -O sam -o - --reference $ref joined.cram | grep -v '^@' | strip | sort | md5sum)" = \
  "$(sort bam.sam | md5sum)" ] || bad "joined shard runs differ"

# --- 200 small contigs with a few reads each: one container per contig, records as
# the BAM's under samtools, samtools index agrees, -t 1 and -t 8 write the same containers
bash "$src/scripts/data/make_bam.sh" "$tmp/small" 1000 119 --lengths "$(printf '2500%.0s,' $(seq 199))2500" >/dev/null
samtools view small/reads.bam | strip >small.sam
for t in 1 8; do
  run -t $t -r small/ref.fa -i small/reads.bam --algo ReadWriter "small$t.cram"
  samtools quickcheck "small$t.cram" || bad "quickcheck small$t"
  samtools view -T small/ref.fa "small$t.cram" | strip >"small$t.sam"
  same "small$t.sam" small.sam "200 contigs, -t $t: records differ from the BAM's"
done
cp small8.cram smallpeer.cram
samtools index smallpeer.cram
zcat smallpeer.cram.crai | cmp -s - <(zcat small8.cram.crai) || bad "200 contigs: .crai differs from samtools index's"
[ "$(zcat small8.cram.crai | cut -f1 | sort -u | wc -l)" = "$(zcat small8.cram.crai | wc -l)" ] ||
  bad "200 contigs: a contig spread over several containers"
s1=$(zcat small1.cram.crai | head -1 | cut -f4)
s8=$(zcat small8.cram.crai | head -1 | cut -f4)
cmp -s <(tail -c +$((s1 + 1)) small1.cram) <(tail -c +$((s8 + 1)) small8.cram) || bad "200 contigs: -t 1 and -t 8 differ"

# --- every record shape, small slices: samtools decodes ours as its own CRAM
$py "$src/tests/integration/lib/cram_write_fixture.py" fx
samtools sort -o fx/reads.bam fx/reads.sam 2>/dev/null
samtools index fx/reads.bam
samtools faidx fx/ref.fa
samtools view -C -T fx/ref.fa -o fx/peer.cram fx/reads.bam
samtools view -T fx/ref.fa fx/peer.cram >fx/peer.sam
samtools view fx/reads.bam | strip >fx/bam.sam
for opts in reads_per_slice=50 reads_per_slice=50,version=2.1 reads_per_slice=7,embed_ref=1 reads_per_slice=50,no_ref=1; do
  run -t 8 -r fx/ref.fa -i fx/reads.bam --algo ReadWriter --cram_write_options $opts fx/ours.cram
  samtools view -T fx/ref.fa fx/ours.cram >fx/ours.sam
  if [[ $opts == *no_ref* ]]; then
    strip <fx/ours.sam >fx/ours.stripped
    same fx/ours.stripped fx/bam.sam "fixture $opts: records differ from the BAM's"
  else
    same fx/ours.sam fx/peer.sam "fixture $opts: records differ from samtools' CRAM"
  fi
  run -t 2 -r fx/ref.fa -i fx/ours.cram --algo ReadWriter fx/back.bam
  samtools view fx/back.bam | strip >fx/back.sam
  same fx/back.sam fx/bam.sam "fixture $opts: our reader differs"
done

# --- tags as users store them: MD/NM right, wrong, one of them, on SEQ '*' records and
# on unmapped ones, NM:C/Z/f, beside every other aux type: samtools and our reader give
# back every tag of the source as it was, adding only an MD/NM the source lacked
$py "$src/scripts/data/make_odd_sam.py" $ref odd.sam --records 3000 --seed 29 --md-nm
samtools sort odd.sam 2>/dev/null | samtools addreplacerg -R grpA -m orphan_only -o odd.bam -
samtools index odd.bam
samtools view odd.bam >odd.src
for f in v30: v21:version=2.1 emb:embed_ref=1 noref:no_ref=1; do
  n=odd_${f%%:*}
  opts=${f#*:}
  run -t 8 -r $ref -i odd.bam --algo ReadWriter ${opts:+--cram_write_options $opts} "$n.cram"
  samtools view -T $ref "$n.cram" >"$n.peer"
  $py "$src/tests/integration/lib/stored_tags_compare.py" odd.src "$n.peer" >cmp.txt || { bad "$n: samtools reads other tags"; head -4 cmp.txt; }
  run -t 2 -r $ref -i "$n.cram" --algo ReadWriter "$n.bam"
  samtools view "$n.bam" >"$n.ours"
  $py "$src/tests/integration/lib/stored_tags_compare.py" odd.src "$n.ours" >cmp.txt || { bad "$n: our reader gives other tags"; head -4 cmp.txt; }
done
n=$(grep -c "NM:Z:" odd.src || true)
m=$(awk '$10 == "*"' odd.src | grep -c "NM:i:" || true)
[ "$n" -gt 0 ] && [ "$m" -gt 0 ] || bad "odd fixture: $n NM:Z records, $m NM on SEQ '*'"

# --- bad values and unwritable outputs: non-zero, named, nothing left behind
for opts in version=2.0 version=1.0 compressor=zstd compression_level=12 reads_per_slice=0 bases_per_container=x \
  output_index_file=out.idx nosuchkey=1; do
  rm -f bad.cram*
  if "$driver" -t 2 -r $ref -i data/reads.bam --algo ReadWriter --cram_write_options $opts bad.cram >err.txt 2>&1; then
    bad "$opts accepted"
  fi
  grep -q "Error: " err.txt || bad "$opts: no error message"
  [ -z "$(ls bad.cram* 2>/dev/null)" ] || bad "$opts: left $(ls bad.cram*)"
done
if "$driver" -t 2 -r $ref -i data/reads.bam --algo ReadWriter nodir/x.cram >err.txt 2>&1; then bad "missing directory accepted"; fi
grep -q "nodir/x.cram" err.txt || bad "missing directory: message names no file"
if "$driver" -t 2 -r $ref -i data/reads.bam --algo ReadWriter --cram_write_options output_index_file= /dev/full \
  >err.txt 2>&1; then bad "a full device accepted"; fi
grep -q "No space left" err.txt || { bad "a full device: no reason given"; cat err.txt | tail -2; }

exit $fail
