#!/usr/bin/env bash
# CRAM records decoded by the engine (cram_inspect view) against samtools view, over a
# scripts/data/make_bam.sh BAM and a SAM of awkward records (scripts/data/make_odd_sam.py), each
# written by samtools as 3.0, 2.1, 2.0, with bzip2+lzma, embed_ref, no_ref, lossy_names,
# store_md/store_nm, 100 records per slice and multi-reference slices, and by picard
# (htsjdk): columns 1-11 equal, tags as sets (NM of spliced reads as samtools calmd
# has it). Then 200 random regions, a reference with one changed base (the MD5
# lines, and --ignore-md5), a missing reference, 3.1 refused at open, cut files, a flipped
# CRC-checked byte, an unknown codec id and seeded random damage.
# Usage: cram_records.sh <driver> <build-dir>
set -euo pipefail
build=$(cd "$2" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
inspect="$build/tests/cram_inspect"
py=/usr/bin/python3
for tool in bwa samtools picard-tools; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -x "$inspect" ] || { echo "missing $inspect"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" "$tmp/data" 3000 5151 --lengths 200000,60000,4000 >/dev/null
ref=data/ref.fa
$py "$src/scripts/data/make_odd_sam.py" "$ref" odd.sam --records 3000 --seed 17
samtools sort -o odd.bam odd.sam 2>/dev/null
fail=0
check() {  # name: compare our records with samtools view's
  local n=$1
  if ! "$inspect" view -r "$ref" "fx/$n.cram" >"fx/$n.ours" 2>"fx/$n.err"; then
    echo "FAIL $n: cram_inspect view failed: $(head -c 300 "fx/$n.err")"
    fail=1
    return
  fi
  samtools view --no-PG -T "$ref" "fx/$n.cram" >"fx/$n.peer"
  samtools calmd --no-PG --reference "$ref" "fx/$n.cram" "$ref" 2>/dev/null | grep -v "^@" >"fx/$n.calmd" || true
  if ! $py "$src/tests/integration/lib/sam_compare.py" "fx/$n.ours" "fx/$n.peer" "fx/$n.calmd" >"fx/$n.cmp"; then
    echo "FAIL $n:"
    cat "fx/$n.cmp"
    fail=1
  fi
}
mkdir fx
for input in reads odd; do
  bam=data/reads.bam
  [ $input = odd ] && bam=odd.bam
  flavours=("v30:" "v21:version=2.1" "v20:version=2.0" "bzlz:use_bzip2=1,use_lzma=1" "emb:embed_ref=1"
            "noref:no_ref=1" "lossy:lossy_names=1" "md:store_md=1,store_nm=1" "sps:seqs_per_slice=100"
            "multi:seqs_per_slice=1000,multi_seq_per_slice=1")
  for f in "${flavours[@]}"; do
    name=${input}_${f%%:*}
    opts=()
    for o in $(echo "${f#*:}" | tr ',' ' '); do opts+=(--output-fmt-option "$o"); done
    samtools view -C --no-PG -T "$ref" "${opts[@]}" -o "fx/$name.cram" "$bam"
    check "$name"
  done
  picard-tools SamFormatConverter I="$bam" O="fx/${input}_picard.cram" R="$ref" VALIDATION_STRINGENCY=SILENT QUIET=true VERBOSITY=ERROR >/dev/null 2>&1
  check "${input}_picard"
done
# Mates in one slice and across slices, multi-reference slices and SEQ '*' records must
# really be in the fixtures.
n=$(samtools view -T "$ref" fx/odd_v30.cram | awk '$10 == "*"' | wc -l)
[ "$n" -gt 0 ] || { echo "FAIL: no SEQ '*' record"; fail=1; }
n=$("$inspect" blocks fx/odd_multi.cram | grep -c "slice landmark=[0-9]* ref=-2" || true)
[ "$n" -gt 0 ] || { echo "FAIL: no multi-reference slice"; fail=1; }
n=$(samtools view -T "$ref" -f 1 fx/odd_sps.cram | awk '$7 == "=" && $8 - $4 > 20000' | wc -l)
[ "$n" -gt 0 ] || { echo "FAIL: no mates across slices"; fail=1; }

# Regions: the records samtools view prints for 200 random regions (file order, all fields).
for n in odd_v30 reads_v30; do samtools index "fx/$n.cram"; done
$py - "$ref.fai" >regions.txt <<'PY'
import random, sys
rng = random.Random(23)
refs = [l.split("\t")[:2] for l in open(sys.argv[1])]
for _ in range(100):
    name, length = rng.choice(refs)
    length = int(length)
    if rng.random() < 0.05:
        print(name)
        continue
    b = rng.randint(1, length)
    print("%s:%d-%d" % (name, b, min(length, b + rng.choice([0, 1, 50, 500, 5000, 50000]))))
PY
bad=0
for n in odd_v30 reads_v30; do
  while read -r r; do
    a=$("$inspect" view -r "$ref" "fx/$n.cram" "$r" | md5sum)
    b=$(samtools view --no-PG -T "$ref" "fx/$n.cram" "$r" | md5sum)
    [ "$a" = "$b" ] || { bad=$((bad + 1)); echo "FAIL region $r of $n"; }
  done <regions.txt
done
[ $bad = 0 ] || fail=1

# A reference with one base changed: the three MD5 lines and a failure; --ignore-md5 reads on.
mkdir badref
$py - "$ref" badref/ref.fa <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
l = lines[20]
lines[20] = l[:5] + ("A" if l[5] != "A" else "C") + l[6:]
open(sys.argv[2], "w").write("\n".join(lines))
PY
samtools faidx badref/ref.fa
if "$inspect" view -r badref/ref.fa fx/reads_v30.cram >/dev/null 2>md5.err; then
  echo "FAIL: changed reference accepted"; fail=1
fi
grep -q "^ERROR: md5sum reference mismatch for ref 0 pos " md5.err && grep -q "^CRAM: [0-9a-f]\{32\}$" md5.err &&
  grep -q "^Ref : [0-9a-f]\{32\}$" md5.err && grep -q "fx/reads_v30.cram" md5.err ||
  { echo "FAIL: md5 lines"; cat md5.err; fail=1; }
[ "$("$inspect" view --ignore-md5 -r badref/ref.fa fx/reads_v30.cram | wc -l)" = "$(samtools view -c -T "$ref" fx/reads_v30.cram)" ] ||
  { echo "FAIL: --ignore-md5"; fail=1; }

expect_error() {  # label, pattern, file, extra args...
  local label=$1 pattern=$2 file=$3
  shift 3
  if "$inspect" view "$@" "$file" >/dev/null 2>err.txt; then
    echo "FAIL $label: accepted"; fail=1
  elif ! grep -q -- "$pattern" err.txt || ! grep -q -- "$(basename "$file")" err.txt; then
    echo "FAIL $label: unexpected message:"; cat err.txt; fail=1
  fi
}
expect_error "no reference" "CramRef: missing reference" fx/reads_v30.cram
samtools view -C --no-PG -T "$ref" --output-fmt-option version=3.1 -o fx/v31.cram data/reads.bam 2>/dev/null
expect_error "3.1 at open" "CRAM version 3.1 is not supported" fx/v31.cram -r "$ref"
size=$(stat -c %s fx/reads_v21.cram)
head -c $((size - 100)) fx/reads_v21.cram >cut_inside.cram
expect_error "cut inside" "corrupted or truncated" cut_inside.cram -r "$ref"
head -c $((size - 30)) fx/reads_v21.cram >cut_boundary.cram
expect_error "cut at a container" "ends without its EOF container" cut_boundary.cram -r "$ref"
# A byte inside the first data container's blocks (3.0: CRC32-checked).
"$inspect" blocks fx/reads_v30.cram >blocks.txt
off=$(awk '/^container/ {sub("offset=", "", $2); print $2; exit}' blocks.txt)
$py - fx/reads_v30.cram crc.cram $((off + 400)) <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[int(sys.argv[3])] ^= 0x55
open(sys.argv[2], "wb").write(d)
PY
expect_error "block CRC" "CRC32" crc.cram -r "$ref"
# The BF series' codec id replaced in the first compression header (2.1: no CRC): by
# 12, which names no codec, and by GOLOMB (2), which cannot read EXTERNAL's parameters.
"$inspect" blocks fx/reads_v21.cram >blocks.txt
off=$(awk '/^container/ {sub("offset=", "", $2); print $2; exit}' blocks.txt)
for id in 12 2; do
  $py - fx/reads_v21.cram codec$id.cram "$off" $id <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.index(b"BF", int(sys.argv[3]))
d[at + 2] = int(sys.argv[4])
open(sys.argv[2], "wb").write(d)
PY
done
expect_error "codec id 12" "Unimplemented codec of type (unknown)" codec12.cram -r "$ref"
expect_error "codec id 2" "Malformed golomb header stream" codec2.cram -r "$ref"
$py "$src/tests/integration/lib/cram_damage.py" "$inspect" "$ref" fx/odd_v21.cram 150 3 || fail=1
$py "$src/tests/integration/lib/cram_damage.py" "$inspect" "$ref" fx/odd_v30.cram 100 4 || fail=1

[ $fail = 0 ] && echo "cram_records: all passed"
exit $fail
