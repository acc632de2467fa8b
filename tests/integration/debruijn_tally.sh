#!/usr/bin/env bash
# The multi-k-mer assembler's de Bruijn graph of a simulated region against an
# independent count: a Python script cuts each read overlapping the region into segments
# (at N and at base quality below 10, keeping those of at least k bases), adds the
# reference window once, and tallies every (k+1)-mer; each edge's multiplicity must
# equal the tally of the (k+1)-mer it spells, and every tallied (k+1)-mer must be an edge.
# Usage: debruijn_tally.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
asm="$build/tests/asmtool"
py=/usr/bin/python3; [ -x $py ] || py=python3
$py -c 'import pysam' 2>/dev/null || { echo "SKIP: pysam not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" data 4000 24 --contigs 1 --length 20000 >/dev/null
contig=$(cut -f1 data/ref.fa.fai | head -1)
# Seeded damage, so that reads are cut: some bases become N, some qualities drop below 10.
$py - data/reads.bam noisy.bam <<'PY'
import random, sys
import pysam
rng = random.Random(5)
with pysam.AlignmentFile(sys.argv[1]) as i, pysam.AlignmentFile(sys.argv[2], "wb", template=i) as o:
    for r in i:
        if r.query_sequence and rng.random() < 0.5:
            s, q = list(r.query_sequence), list(r.query_qualities)
            for _ in range(rng.randint(1, 4)):
                p = rng.randrange(len(s))
                if rng.random() < 0.5:
                    s[p] = "N"
                else:
                    q[p] = rng.randint(2, 10)  # 10 itself is kept
            r.query_sequence = "".join(s)
            r.query_qualities = pysam.qualitystring_to_array("".join(chr(x + 33) for x in q))
        o.write(r)
PY
samtools index noisy.bam
for region in "$contig:9001-9300" "$contig:15001-15300"; do
  for k in 10 25; do
    "$asm" kgraph -r data/ref.fa -i noisy.bam --region "$region" -k $k --stage debruijn > g.dot
    $py - data/ref.fa noisy.bam "$region" $k g.dot <<'PY'
import re, sys, collections
import pysam
ref, bam, region, k, dot = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
contig, span = region.rsplit(":", 1)
beg, end = (int(x) for x in span.split("-"))
beg -= 1
segments = [pysam.FastaFile(ref).fetch(contig, beg, end)]
reads = 0
for r in pysam.AlignmentFile(bam).fetch(contig, beg, end):
    if r.is_unmapped or r.is_secondary or r.is_supplementary or r.reference_end is None:
        continue
    if r.reference_end <= beg or r.reference_start >= end:
        continue
    reads += 1
    s, q = r.query_sequence, r.query_qualities
    good = [b != "N" and qq >= 10 for b, qq in zip(s, q)]
    i = 0
    while i < len(s):
        if not good[i]:
            i += 1
            continue
        j = i
        while j < len(s) and good[j]:
            j += 1
        if j - i >= k:
            segments.append(s[i:j])
        i = j
tally = collections.Counter(seg[p:p + k + 1] for seg in segments for p in range(len(seg) - k))
edge = re.compile(r'^\tMV_\d+_([ACGTN]+) -> MV_\d+_([ACGTN]+) \[(?:style=dotted,color=grey,)?label="(\d+)/\d+"\];$')
graph = {}
for line in open(dot):
    m = edge.match(line)
    if not m:
        continue
    a, b, n = m.group(1), m.group(2), int(m.group(3))
    if len(a) != k or a[1:] != b[:-1]:
        sys.exit("edge %s -> %s does not step one base" % (a, b))
    key = a + b[-1]
    if key in graph:
        sys.exit("two edges spell %s" % key)
    graph[key] = n
wrong = [(x, graph.get(x), tally.get(x)) for x in set(graph) | set(tally) if graph.get(x) != tally.get(x)]
for w in sorted(wrong)[:10]:
    print("  %s: graph %s, tally %s" % w, file=sys.stderr)
if wrong:
    sys.exit("%s k=%d: %d of %d (k+1)-mers differ" % (region, k, len(wrong), len(tally)))
print("%s k=%d: %d reads, %d segments, %d edges equal the tally (total %d)"
      % (region, k, reads, len(segments), len(graph), sum(tally.values())))
PY
  done
done
