#!/usr/bin/env bash
# CNV call from reads: a panel from five normals simulated by art_illumina and aligned
# with bwa mem (scripts/data/make_cnv_data.sh), then a sixth sample's BAM called against it
# writes the segment table, the tangent file and the read-count matrix; the segments
# cover every panel target in reference order, the table is the same on one thread and
# on eight and from run to run, and --debug 1 adds fnt.txt.
# Usage: cnv_call.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

data=$build/cnv_call_data
bash "$src/scripts/data/make_cnv_data.sh" "$data" 6 2 23 150000 300 >/dev/null 2>&1
cd "$tmp"
run() { "$driver" "$@" 2>log.txt || { cat log.txt >&2; fail "driver $*"; }; }

run -r "$data/ref.fa" -i "$data/N1.bam" -i "$data/N2.bam" -i "$data/N3.bam" -i "$data/N4.bam" -i "$data/N5.bam" \
  --algo CNV --target "$data/t.bed" --create_pon pon.h5
run -t 8 -r "$data/ref.fa" -i "$data/N6.bam" --algo CNV --pon pon.h5 --nperm 1000 T.seg
for f in T.seg T.seg.tn.tsv T.seg.targetWeights; do [ -s "$f" ] || fail "no $f"; done
head -1 T.seg | grep -qx $'Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call' || fail "header"
/usr/bin/python3 - T.seg T.seg.tn.tsv "$data/ref.fa.fai" <<'PY' || fail "segments do not follow the tangent file"
import sys
seg = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])][1:]
tn = [l.split('\t') for l in open(sys.argv[2]) if not l.startswith('contig')]
order = [l.split('\t')[0] for l in open(sys.argv[3])]
assert seg and all(r[0] == 'N6' and r[6] in ('+', '-', '0') for r in seg), seg[:3]
# Consecutive targets of the tangent file, contigs in reference order.
i = 0
for r in seg:
    n = int(r[4])
    first, last = tn[i], tn[i + n - 1]
    assert r[1] == first[0] == last[0] and r[2] == first[1] and r[3] == last[2], (r, first, last)
    i += n
assert i == len(tn), (i, len(tn))
contigs = [r[1] for r in seg]
assert sorted(set(contigs), key=order.index) == list(dict.fromkeys(contigs)), contigs
PY
cp T.seg first.seg
run -t 1 -r "$data/ref.fa" -i "$data/N6.bam" --algo CNV --pon pon.h5 --nperm 1000 T.seg
cmp T.seg first.seg || fail "-t 1 gives another table"
run -r "$data/ref.fa" -i "$data/N6.bam" --algo CNV --pon pon.h5 --nperm 1000 --debug 1 T.seg
cmp T.seg first.seg || fail "a second run gives another table"
[ -s T.segfnt.txt ] || fail "no fnt.txt at debug"
grep -q "^Total number of segments: $(($(wc -l <T.seg) - 1))\.$" log.txt || fail "segment count line: $(grep Total log.txt)"
echo "cnv_call: $(($(wc -l <T.seg) - 1)) segments"
