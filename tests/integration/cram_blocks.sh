#!/usr/bin/env bash
# The CRAM block layer on files written by samtools (versions 2.0, 2.1 and 3.0; bzip2,
# lzma, levels 0/1/9, embed_ref, no_ref, several slices per container) and by picard
# (htsjdk) from a scripts/data/make_bam.sh BAM: cram_inspect must read every container and
# decompress every block, print the header text samtools view -H --no-PG prints, find
# the containers at the offsets of the .crai that samtools index writes, read the
# same from a pipe, and report flipped CRC bytes, a missing EOF container, a cut file
# and version 4 as such; then
# cram_htslib_peer_tests compares every decompressed block with htslib's.
# Usage: cram_blocks.sh <driver> <build-dir>
set -euo pipefail
build=$(cd "$2" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
inspect="$build/tests/cram_inspect"
peer="$build/tests/cram_htslib_peer_tests"
for tool in bwa samtools python3 picard-tools; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -x "$inspect" ] || { echo "missing $inspect"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" "$tmp/data" 8000 5051 --lengths 200000,60000,4000 >/dev/null
ref=data/ref.fa
mkdir fx
view() { samtools view -C -T "$ref" "$@" data/reads.bam; }
view -o fx/v30.cram
view --output-fmt-option version=2.1 -o fx/v21.cram
view --output-fmt-option version=2.0 -o fx/v20.cram
view --output-fmt-option use_bzip2=1 --output-fmt-option use_lzma=1 -o fx/bzip2_lzma.cram
view --output-fmt-option use_lzma=1 --output-fmt-option use_rans=0 -o fx/lzma.cram
view --output-fmt-option level=0 -o fx/level0.cram
view --output-fmt-option level=1 -o fx/level1.cram
view --output-fmt-option level=9 -o fx/level9.cram
view --output-fmt-option embed_ref=1 -o fx/embed_ref.cram
view --output-fmt-option no_ref=1 -o fx/no_ref.cram
view --output-fmt-option seqs_per_slice=700 --output-fmt-option slices_per_container=3 -o fx/slices.cram
picard-tools SamFormatConverter I=data/reads.bam O=fx/picard.cram R="$ref" QUIET=true VERBOSITY=ERROR >/dev/null 2>&1

fail=0
for f in fx/*.cram; do
  n=$(basename "$f" .cram)
  if ! "$inspect" blocks "$f" > "$n.txt" 2> "$n.err"; then
    echo "$n: cram_inspect failed: $(cat "$n.err")"; fail=1; continue
  fi
  tail -n 1 "$n.txt" | grep -q ' eof=1$' || { echo "$n: no clean end: $(tail -n 1 "$n.txt")"; fail=1; }
  samtools view -H --no-PG "$f" > "$n.samtools.h"
  sed -n '/^header [0-9]* bytes$/,/^end of header$/p' "$n.txt" | sed '1d;$d' > "$n.ours.h"
  cmp -s "$n.ours.h" "$n.samtools.h" || { echo "$n: header text differs from samtools view -H"; fail=1; }
  samtools index "$f"
  zcat "$f.crai" | cut -f4 | sort -un > "$n.crai.offsets"
  grep '^container ' "$n.txt" | grep -v ' eof$' | sed 's/.*offset=\([0-9]*\).*/\1/' | sort -un > "$n.our.offsets"
  cmp -s "$n.crai.offsets" "$n.our.offsets" || { echo "$n: container offsets differ from the .crai's"; fail=1; }
  printf '%-12s %s, %s containers in the .crai\n' "$n" "$(tail -n 1 "$n.txt")" "$(wc -l < "$n.crai.offsets")"
done
grep -q 'method=BZIP2' bzip2_lzma.txt && grep -q 'method=LZMA' lzma.txt || { echo "bzip2/lzma blocks missing"; fail=1; }
grep -q 'method=RANS1' v30.txt || { echo "no order-1 rANS block in v30"; fail=1; }
[ "$(grep -c '^ slice ' slices.txt)" -gt "$(grep -c '^container ' slices.txt)" ] || { echo "no container with several slices"; fail=1; }
grep -q 'embedded_ref=[0-9]' embed_ref.txt || { echo "embed_ref slices name no reference block"; fail=1; }

# The same file from a pipe (standard input, no seeking) reads the same.
cat fx/v30.cram | "$inspect" blocks - > pipe.txt 2> pipe.err || { echo "pipe: $(cat pipe.err)"; fail=1; }
cmp -s pipe.txt v30.txt || { echo "pipe: differs from the file read"; fail=1; }

# Damage: the first data container's reference id byte (container header CRC) and a
# byte of its RAW compression-header block (block CRC); both read with --ignore-crc32.
first=$(grep -m1 '^container ' v30.txt | sed 's/.*offset=\([0-9]*\).*/\1/')
flip() {  # file offset out
  python3 - "$1" "$2" "$3" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[2])] ^= 0x01
open(sys.argv[3], "wb").write(data)
PY
}
flip fx/v30.cram $((first + 4)) hdr_flip.cram
flip fx/v30.cram $((first + 40)) blk_flip.cram
for case in "hdr_flip:Container header CRC32 failure" "blk_flip:Block CRC32 failure"; do
  f=${case%%:*}; msg=${case#*:}
  if "$inspect" blocks $f.cram > /dev/null 2> $f.err; then echo "$f: read without complaint"; fail=1; fi
  grep -qx "$msg" $f.err || { echo "$f: expected '$msg', got: $(cat $f.err)"; fail=1; }
  "$inspect" blocks --ignore-crc32 $f.cram > /dev/null 2> $f.ign.err || { echo "$f: --ignore-crc32 failed: $(cat $f.ign.err)"; fail=1; }
done
# No EOF container: a warning and eof=2; cut inside a container: an error.
size=$(stat -c %s fx/v30.cram)
head -c $((size - 38)) fx/v30.cram > noeof.cram
"$inspect" blocks noeof.cram > noeof.txt 2> noeof.err || { echo "noeof: failed"; fail=1; }
grep -q 'eof=2$' noeof.txt && grep -q 'may be truncated' noeof.err || { echo "noeof: no truncation warning"; fail=1; }
head -c $((size / 2)) fx/v30.cram > cut.cram
if "$inspect" blocks cut.cram > /dev/null 2> cut.err; then echo "cut: read without complaint"; fail=1; fi
grep -q 'corrupted or truncated file' cut.err || { echo "cut: $(cat cut.err)"; fail=1; }
python3 -c "import sys; d=bytearray(open('fx/v30.cram','rb').read()); d[4]=4; open('v4.cram','wb').write(d)"
if "$inspect" blocks v4.cram > /dev/null 2> v4.err; then echo "v4: opened"; fail=1; fi
grep -q 'Expected 1.x, 2.x or 3.x, got 4.0' v4.err || { echo "v4: $(cat v4.err)"; fail=1; }

if [ -x "$peer" ]; then
  out=$(GALVORIN_CRAM_FIXTURES="$tmp/fx" "$peer" 2>&1) || { echo "$out"; fail=1; }
  echo "$out" | grep -E 'bytes equal|PASSED|FAILED'
  echo "$out" | grep -q SKIPPED && { echo "peer test skipped"; fail=1; }
fi
exit $fail
