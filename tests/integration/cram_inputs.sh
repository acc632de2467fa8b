#!/usr/bin/env bash
# CRAM inputs read by the driver as BAM inputs are: ReadWriter over CRAMs written by
# samtools (3.0, 2.1, embed_ref) and picard from a scripts/data/make_bam.sh BAM gives the
# records ReadWriter gives from the BAM itself (tags as sets: decoding adds MD/NM),
# -t 1 and -t 8 alike; 40 random --interval regions count what samtools view counts;
# our .crai rows equal samtools index's; a .bai derived from them reads as the .crai
# (also preferred with cram_index_crai_first=0); a plain-text .crai reads as the gzip one;
# the level-2 rebuild writes samtools index's .crai; --cram_read_options; no index,
# damaged files, a cut file and a CRAM 3.1 file end non-zero naming the file; a table of damaged files
# reads what samtools reads or ends non-zero naming the file; chained mates and pairs
# with odd mate fields read as samtools reads them, and survive our own CRAM.
# Usage: cram_inputs.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
inspect="$(cd "$2" && pwd)/tests/cram_inspect"
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3
for tool in bwa samtools picard-tools; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" "$tmp/data" 3000 5252 --lengths 200000,60000,4000 >/dev/null
ref=data/ref.fa
fail=0
run() { "$driver" -r "$ref" "$@" >run.log 2>&1 || { echo "FAIL: driver $*"; tail -3 run.log; fail=1; }; }
records() { samtools view "$1" >"$2"; }
run -t 4 -i data/reads.bam --algo ReadWriter from_bam.bam
records from_bam.bam from_bam.sam
mkdir fx
samtools view -C --no-PG -T "$ref" -o fx/v30.cram data/reads.bam
samtools view -C --no-PG -T "$ref" --output-fmt-option version=2.1 -o fx/v21.cram data/reads.bam
samtools view -C --no-PG -T "$ref" --output-fmt-option embed_ref=1 -o fx/emb.cram data/reads.bam
picard-tools SamFormatConverter I=data/reads.bam O=fx/picard.cram R="$ref" VALIDATION_STRINGENCY=SILENT QUIET=true \
  VERBOSITY=ERROR >/dev/null 2>&1
for n in v30 v21 emb picard; do
  samtools index "fx/$n.cram"
  for t in 1 8; do
    run -t $t -i "fx/$n.cram" --algo ReadWriter "$n.t$t.bam"
    records "$n.t$t.bam" "$n.t$t.sam"
  done
  cmp -s "$n.t1.sam" "$n.t8.sam" || { echo "FAIL $n: -t 1 and -t 8 differ"; fail=1; }
  $py "$src/tests/integration/lib/sam_compare.py" "$n.t1.sam" from_bam.sam >cmp.txt ||
    { echo "FAIL $n:"; cat cmp.txt; fail=1; }
done

# Regions through the .crai, as samtools counts them.
$py - "$ref.fai" >regions.txt <<'PY'
import random, sys
rng = random.Random(29)
refs = [l.split("\t")[:2] for l in open(sys.argv[1])]
for _ in range(20):
    name, length = rng.choice(refs)
    b = rng.randint(1, int(length))
    print("%s:%d-%d" % (name, b, min(int(length), b + rng.choice([0, 100, 5000, 60000]))))
PY
for n in v30 v21; do
  while read -r r; do
    run -t 2 -i "fx/$n.cram" --interval "$r" --algo ReadWriter region.bam
    a=$(samtools view -c region.bam)
    b=$(samtools view -c -T "$ref" "fx/$n.cram" "$r")
    [ "$a" = "$b" ] || { echo "FAIL $n region $r: $a reads, samtools $b"; fail=1; }
  done <regions.txt
done

# The .crai rows we build (a row per slice, per reference run in multi-reference
# slices) equal samtools index's.
samtools view -C --no-PG -T "$ref" --output-fmt-option seqs_per_slice=700 --output-fmt-option multi_seq_per_slice=1 \
  -o fx/multi.cram data/reads.bam
samtools index fx/multi.cram
for n in v30 v21 emb picard multi; do
  "$inspect" index -r "$ref" "fx/$n.cram" >"$n.rows" || { echo "FAIL: index rows of $n"; fail=1; }
  zcat "fx/$n.cram.crai" | cmp -s - "$n.rows" || { echo "FAIL: index rows of $n differ from samtools index"; fail=1; }
done

# A plain-text .crai is an index too.
cp fx/v30.cram plain.cram
zcat fx/v30.cram.crai >plain.cram.crai
run -t 2 -i plain.cram --algo ReadWriter plain.bam
records plain.bam plain.sam
cmp -s plain.sam v30.t1.sam || { echo "FAIL: plain-text .crai"; fail=1; }

# A .bai derived from the .crai (slice virtual offsets: container offset << 16 | slice
# number) positions regions as the .crai does: small slices, three to a container, so
# that slice numbers other than 0 are sought. With both present the .crai wins unless
# cram_index_crai_first=0 (an unreadable .bai shows which one was taken).
samtools view -C --no-PG -T "$ref" --output-fmt-option seqs_per_slice=300 --output-fmt-option slices_per_container=3 \
  -o fx/small.cram data/reads.bam
samtools index fx/small.cram
contigs=$(grep -c . "$ref.fai")
mkdir bai
for n in v30 small; do
  cp "fx/$n.cram" "bai/$n.cram"
  "$inspect" bai "fx/$n.cram" "$contigs" "bai/$n.cram.bai" || { echo "FAIL: .bai from the .crai of $n"; fail=1; }
  run -t 4 -i "bai/$n.cram" --algo ReadWriter "bai/$n.bam"
  records "bai/$n.bam" "bai/$n.sam"
  run -t 4 -i "fx/$n.cram" --algo ReadWriter "crai.$n.bam"
  records "crai.$n.bam" "crai.$n.sam"
  cmp -s "bai/$n.sam" "crai.$n.sam" || { echo "FAIL $n: reads through the .bai differ from the .crai's"; fail=1; }
  while read -r r; do
    run -t 2 -i "bai/$n.cram" --interval "$r" --algo ReadWriter region.bam
    a=$(samtools view -c region.bam)
    b=$(samtools view -c -T "$ref" "fx/$n.cram" "$r")
    [ "$a" = "$b" ] || { echo "FAIL $n region $r by .bai: $a reads, samtools $b"; fail=1; }
  done <regions.txt
done
cp fx/small.cram both.cram
cp fx/small.cram.crai both.cram.crai
printf 'not an index' >both.cram.bai
run -t 2 -i both.cram --interval chr2 --algo ReadWriter both.bam
if cram_index_crai_first=0 "$driver" -r "$ref" -i both.cram --algo ReadWriter both.bam >both.log 2>&1 ||
  ! grep -q "both.cram.bai" both.log; then
  echo "FAIL: cram_index_crai_first=0 did not take the .bai"; tail -2 both.log; fail=1
fi
cp bai/small.cram.bai both.cram.bai
printf 'not an index' >both.cram.crai
cram_index_crai_first=0 run -t 2 -i both.cram --algo ReadWriter both.bam
records both.bam both.sam
cmp -s both.sam crai.small.sam || { echo "FAIL: cram_index_crai_first=0 with a good .bai"; fail=1; }

# The level-2 rebuild (the whole file read once) writes the .crai samtools index
# writes and the .bai derived from it. With cram_check_record_counter set, a file
# whose second part counts its records from 0 again is refused (no .crai left
# behind); without it the same file indexes as samtools indexes it.
mkdir rb
for n in v30 v21 emb picard multi small; do
  cp "fx/$n.cram" "rb/$n.cram"
  "$inspect" rebuild -r "$ref" "rb/$n.cram" >/dev/null || { echo "FAIL: rebuild of $n"; fail=1; }
  zcat "fx/$n.cram.crai" | cmp -s - <(zcat "rb/$n.cram.crai") || { echo "FAIL: rebuilt .crai of $n differs"; fail=1; }
done
cmp -s rb/small.cram.bai bai/small.cram.bai || { echo "FAIL: rebuilt .bai differs from the derived one"; fail=1; }
samtools view -C --no-PG -T "$ref" -o part1.cram data/reads.bam chr1
samtools view -C --no-PG -T "$ref" -o part2.cram data/reads.bam chr2
samtools index part2.cram
$py - part1.cram part2.cram joined.cram <<'PY'
import gzip, sys
first = open(sys.argv[1], "rb").read()[:-38]  # without its EOF container
second = open(sys.argv[2], "rb").read()
data = min(int(l.split()[3]) for l in gzip.open(sys.argv[2] + ".crai", "rt"))
open(sys.argv[3], "wb").write(first + second[data:])
PY
samtools index joined.cram
cp joined.cram counted.cram
if cram_check_record_counter=1 "$inspect" rebuild -r "$ref" counted.cram >counted.log 2>&1 ||
  ! grep -q "counted.cram counts its records from 0" counted.log || [ -e counted.cram.crai ]; then
  echo "FAIL: record counters that restart were indexed"; cat counted.log; fail=1
fi
"$inspect" rebuild -r "$ref" counted.cram >/dev/null && zcat joined.cram.crai | cmp -s - <(zcat counted.cram.crai) ||
  { echo "FAIL: rebuild without the record-counter check"; fail=1; }

# Read options: decode_md=0 adds no MD; an empty value is 1; unknown keys (sorted, all at
# once, after the help) and compressor in read mode end the run with exit 1.
run -t 2 -i fx/v30.cram --cram_read_options decode_md=0 --algo ReadWriter nomd.bam
n=$(samtools view nomd.bam | grep -c "MD:Z:" || true)
m=$(samtools view data/reads.bam | grep -c "MD:Z:" || true)
[ "$n" = 0 ] && [ "$m" -gt 0 ] || { echo "FAIL decode_md=0: $n MD tags"; fail=1; }
run -t 2 -i fx/v30.cram --cram_read_options decode_md,ignore_md5=1,bam_compression=9 --algo ReadWriter md.bam
records md.bam md.sam
cmp -s md.sam v30.t1.sam || { echo "FAIL: decode_md with an empty value"; fail=1; }
for opts in "zz=1,compressor=rans,aa" "compressor=rans"; do
  if "$driver" -r "$ref" -i fx/v30.cram --cram_read_options "$opts" --algo ReadWriter bad.bam >opt.log 2>&1; then
    echo "FAIL options $opts: accepted"; fail=1
  else
    status=$?
    want="cram_read_options: Unknown option keys: $([ "$opts" = compressor=rans ] && echo compressor || echo "aa, compressor, zz")"
    [ $status = 1 ] && grep -q "^supported cram read options" opt.log && grep -q "$want" opt.log ||
      { echo "FAIL options $opts (exit $status):"; tail -3 opt.log; fail=1; }
  fi
done

expect_fail() {  # label, pattern, cram
  if "$driver" -r "$ref" -i "$3" --algo ReadWriter bad.bam >bad.log 2>&1; then
    echo "FAIL $1: exit 0"; fail=1
  elif ! grep -q -- "$2" bad.log || ! grep -q -- "$(basename "$3")" bad.log; then
    echo "FAIL $1:"; tail -3 bad.log; fail=1
  fi
}
cp fx/v30.cram noindex.cram
expect_fail "no index" "Failed to find index file for" noindex.cram
# A later CRAM version is refused at open, in one message naming it (not at its first
# slice, blaming the index).
samtools view -C --no-PG -T "$ref" --output-fmt-option version=3.1 -o v31.cram data/reads.bam 2>/dev/null
samtools index v31.cram
expect_fail "3.1" "Failed to open cram file v31.cram: CRAM version 3.1 is not supported" v31.cram
[ "$(grep -c "3\.1\|crai" bad.log)" = 1 ] || { echo "FAIL 3.1: not one message:"; tail -3 bad.log; fail=1; }
# A byte of the first slice flipped (CRC32-checked in 3.0); a cut in the middle of the last
# mapped container; a cut at the last container boundary (only the EOF container gone:
# a warning, then every read, as samtools reads it); a cut at an earlier container
# boundary, which the index tells (slices past the end).
size=$(stat -c %s fx/v21.cram)
$py - fx/v30.cram flipped.cram <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[len(d) // 3] ^= 0x5a
open(sys.argv[2], "wb").write(d)
PY
cp fx/v30.cram.crai flipped.cram.crai
expect_fail "flipped byte" "Failed to \(read\|rewind\) cram file" flipped.cram
head -c $((size - 2000)) fx/v21.cram >cut.cram
cp fx/v21.cram.crai cut.cram.crai
expect_fail "cut inside" "cut.cram" cut.cram
head -c $((size - 30)) fx/v21.cram >cutb.cram
cp fx/v21.cram.crai cutb.cram.crai
if "$driver" -t 4 -r "$ref" -i cutb.cram --algo ReadWriter cutb.bam >cutb.log 2>&1 &&
  grep -q "EOF container is absent in cutb.cram; the file may be truncated" cutb.log; then
  records cutb.bam cutb.sam
  cmp -s cutb.sam v21.t1.sam || { echo "FAIL no EOF container: reads differ from the whole file's"; fail=1; }
else
  echo "FAIL no EOF container: want a warning and the reads"; tail -3 cutb.log; fail=1
fi
last=$(zcat fx/v21.cram.crai | cut -f4 | sort -n | uniq | tail -1)
head -c "$last" fx/v21.cram >cutc.cram
cp fx/v21.cram.crai cutc.cram.crai
expect_fail "cut at a container" "does not fit cutc.cram: line .* names a slice ending at byte" cutc.cram
# Without -r: the message names the CRAM and the option that gives a reference.
if "$driver" -t 2 -i fx/v30.cram --algo ReadWriter noref.bam >noref.log 2>&1; then
  echo "FAIL no reference: exit 0"; fail=1
elif ! grep -q "CramRef: missing reference: fx/v30.cram is compressed against a reference FASTA; give it with -r" noref.log; then
  echo "FAIL no reference:"; tail -2 noref.log; fail=1
fi

# Damaged files, as a table: each either reads what samtools view reads (and samtools
# reads it without error) or ends non-zero naming the file. 2.1 has no block CRCs, so
# some flipped bytes there decode; a GZIP block failing its own check must not.
samtools view -C --no-PG -T "$ref" --output-fmt-option version=2.1 --output-fmt-option seqs_per_slice=300 \
  --output-fmt-option slices_per_container=3 -o fx/small21.cram data/reads.bam
samtools index fx/small21.cram
rows=0
for n in small small21; do
  mkdir "dmg.$n"
  $py "$src/tests/integration/lib/cram_damage_table.py" "fx/$n.cram" "dmg.$n"
  while read -r c; do
    f="dmg.$n/$c.cram"
    rows=$((rows + 1))
    cp "fx/$n.cram.crai" "$f.crai"
    ours=0 peer=0
    "$driver" -t 2 -r "$ref" -i "$f" --algo ReadWriter "dmg.$n/$c.bam" >"dmg.$n/$c.log" 2>&1 </dev/null || ours=$?
    samtools view -T "$ref" "$f" >"dmg.$n/$c.peer.sam" 2>/dev/null </dev/null || peer=$?
    if [ $ours != 0 ]; then
      grep -q "Error: .*$f" "dmg.$n/$c.log" || { echo "FAIL damaged $n/$c: exit $ours without naming the file"; tail -2 "dmg.$n/$c.log"; fail=1; }
    elif [ $peer != 0 ]; then
      echo "FAIL damaged $n/$c: read (exit 0) what samtools refuses"; fail=1
    else
      records "dmg.$n/$c.bam" "dmg.$n/$c.sam"
      $py "$src/tests/integration/lib/sam_compare.py" "dmg.$n/$c.sam" "dmg.$n/$c.peer.sam" >cmp.txt ||
        { echo "FAIL damaged $n/$c:"; cat cmp.txt; fail=1; }
    fi
  done <"dmg.$n/cases.txt"
done
[ $rows = 38 ] || { echo "FAIL: $rows damaged files, not 38"; fail=1; }

# Three or more records of one name at one start are chained mates in a samtools
# CRAM: the driver reads every mate field as samtools decodes it, the first three
# names also as they went in (what the last two stored does not survive samtools'
# decoding either: an unmapped mate has no template length, and at one start only
# first segments are positive). Our own CRAM of the same records chains no third
# record, keeps apart the two first segments at one start, and reads back, through
# samtools and through the driver, as they went in.
$py - "$ref" chains.sam <<'PY'
import sys
ref = {}
name = None
for line in open(sys.argv[1]):
    if line.startswith(">"):
        name = line[1:].split()[0]
        ref[name] = []
    else:
        ref[name].append(line.strip())
seq = "".join(ref["chr3"])
cases = [("three", 101, [(65, 50, 50), (129, 50, -50), (65, 50, 50)]),
         ("four", 301, [(129, 50, -50), (65, 50, 50), (129, 50, -50), (65, 50, 50)]),
         ("pair", 501, [(65, 50, 50), (129, 50, -50)]),
         ("unmapped_last", 701, [(65, 50, 50), (129, 50, -50), (69, 0, 50)]),
         ("first_segments", 901, [(65, 50, -50), (65, 50, 50), (129, 50, -50)])]
with open(sys.argv[2], "w") as out:
    out.write("@HD\tVN:1.6\tSO:coordinate\n")
    for n, l in ref.items():
        out.write("@SQ\tSN:%s\tLN:%d\n" % (n, len("".join(l))))
    out.write("@RG\tID:rg1\tSM:sample1\n")
    for n, pos, segs in cases:
        for flag, length, tlen in segs:
            bases = seq[pos - 1:pos - 1 + (length or 50)]
            out.write("\t".join(map(str, [n, flag, "chr3", pos, 60 if length else 0, "%dM" % length if length else "*",
                                          "=", pos, tlen, bases, "I" * len(bases), "RG:Z:rg1"])) + "\n")
PY
samtools view -b --no-PG -o chains.bam chains.sam && samtools index chains.bam
samtools view -C --no-PG -T "$ref" -o chains.cram chains.bam && samtools index chains.cram
run -t 2 -i chains.cram --algo ReadWriter chains.out.bam
samtools view -T "$ref" chains.cram >chains.peer.sam
records chains.out.bam chains.out.sam
$py "$src/tests/integration/lib/sam_compare.py" chains.out.sam chains.peer.sam >cmp.txt ||
  { echo "FAIL chained mates against samtools' decoding:"; cat cmp.txt; fail=1; }
# Columns 1-11 of a SAM text's records but those of the names matching $2.
but() { grep -v -E "^($2)	" "$1" | cut -f1-11; }
samtools view chains.bam >chains.in.sam
cmp -s <(but chains.out.sam "unmapped_last|first_segments") <(but chains.in.sam "unmapped_last|first_segments") ||
  { echo "FAIL chained mates: records read back differ from the BAM's"; fail=1; }
[ "$(sed -n 3p chains.out.sam | cut -f1,2,7-9)" = "three	65	=	101	50" ] ||
  { echo "FAIL chained mates: the third record of a chain has no mate"; fail=1; }
run -t 2 -i chains.bam --algo ReadWriter chains.ours.cram
samtools view -T "$ref" chains.ours.cram >chains.ours.sam
cmp -s <(cut -f1-11 chains.ours.sam) <(cut -f1-11 chains.in.sam) ||
  { echo "FAIL chained mates: our CRAM reads differently in samtools"; fail=1; }
run -t 2 -i chains.ours.cram --algo ReadWriter chains.back.bam
records chains.back.bam chains.back.sam
cmp -s <(cut -f1-11 chains.back.sam) <(cut -f1-11 chains.in.sam) ||
  { echo "FAIL chained mates: our CRAM reads back differently"; fail=1; }

# Seeded names of two or three records with mate fields that positions often do not
# give (scripts/data/make_mate_pairs.py): our CRAM reads back as the input, through the
# driver and through samtools; samtools' CRAM of it reads as samtools decodes it.
$py "$src/scripts/data/make_mate_pairs.py" "$ref" mates.sam --names 1500 --seed 7
samtools sort --no-PG -o mates.bam mates.sam 2>/dev/null && samtools index mates.bam
samtools view mates.bam | cut -f1-11 >mates.in.sam
run -t 2 -i mates.bam --algo ReadWriter mates.ours.cram
run -t 2 -i mates.ours.cram --algo ReadWriter mates.back.bam
cmp -s <(records mates.back.bam /dev/stdout | cut -f1-11) mates.in.sam ||
  { echo "FAIL odd mates: our CRAM reads back differently"; fail=1; }
cmp -s <(samtools view -T "$ref" mates.ours.cram | cut -f1-11) mates.in.sam ||
  { echo "FAIL odd mates: our CRAM reads differently in samtools"; fail=1; }
samtools view -C --no-PG -T "$ref" -o mates.cram mates.bam && samtools index mates.cram
run -t 2 -i mates.cram --algo ReadWriter mates.out.bam
records mates.out.bam mates.out.sam
samtools view -T "$ref" mates.cram >mates.peer.sam
$py "$src/tests/integration/lib/sam_compare.py" mates.out.sam mates.peer.sam >cmp.txt ||
  { echo "FAIL odd mates against samtools' decoding:"; cat cmp.txt; fail=1; }

[ $fail = 0 ] && echo "cram_inputs: all passed"
exit $fail
