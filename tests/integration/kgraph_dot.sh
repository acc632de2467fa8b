#!/usr/bin/env bash
# Every stage of the assembly graphs of a ~60x simulated region is well-formed Graphviz
# (dot -Tcanon), deterministic, and the debug dumps on standard error parse too.
# Usage: kgraph_dot.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
asm="$build/tests/asmtool"
command -v dot >/dev/null || { echo "SKIP: graphviz dot not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" data 6000 24 --contigs 1 --length 20000 >/dev/null
contig=$(cut -f1 data/ref.fa.fai | head -1)
region="$contig:9001-9300"
depth=$(samtools depth -a -r "$region" data/reads.bam | awk '{s+=$3} END {print int(s/NR)}')
[ "$depth" -ge 50 ] || { echo "FAIL: region depth $depth, wanted about 60" >&2; exit 1; }
for stage in raw pruned recovered unreferenced seq trimmed simplified; do
  "$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage $stage > $stage.dot
  "$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage $stage > $stage.again.dot
  cmp $stage.dot $stage.again.dot || { echo "FAIL: $stage differs between two runs" >&2; exit 1; }
  [ $stage = simplified ] || grep -q -- '->' $stage.dot || { echo "FAIL: $stage has no edges" >&2; exit 1; }
  dot -Tcanon $stage.dot > /dev/null || { echo "FAIL: $stage is not valid dot" >&2; exit 1; }
done
# Pruning only removes from the k-mer graph; recovery only adds edges (and head vertices).
[ "$(grep -c -- '->' pruned.dot)" -le "$(grep -c -- '->' raw.dot)" ]
[ "$(grep -c -- '->' recovered.dot)" -ge "$(grep -c -- '->' pruned.dot)" ]
[ "$(grep -c 'label=' recovered.dot)" -ge "$(grep -c 'label=' pruned.dot)" ]
if "$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage recovered --no-recover \
  > /dev/null 2>&1; then
  echo "FAIL: recovered stage accepted without recovery" >&2; exit 1
fi
# Bit 4 dumps every stage to standard error, each after its name line; split and check each.
"$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage trimmed --debug 4 \
  > out.dot 2> dumps.txt
cmp out.dot trimmed.dot
# A region whose reads show no variant simplifies to one vertex spelling the reference.
if ! grep -q -- '->' simplified.dot; then
  want=$(samtools faidx data/ref.fa "$region" | tail -n +2 | tr -d '\n')
  got=$(sed -n 's/.*label="\([ACGTN]*\)".*/\1/p' simplified.dot)
  [ "$got" = "$want" ] || { echo "FAIL: the one simplified vertex is not the reference" >&2; exit 1; }
fi
# Simplification only shrinks the sequence graph.
[ "$(grep -c 'shape=box' simplified.dot)" -le "$(grep -c 'shape=box' trimmed.dot)" ]
awk '/\.dot$/ {f = sprintf("dump_%02d.dot", n++); next} {print > f}' dumps.txt
n=$(ls dump_*.dot | wc -l)
[ "$n" -eq 7 ] || { echo "FAIL: $n dumps on standard error, wanted 7" >&2; exit 1; }
for f in dump_*.dot; do dot -Tcanon "$f" > /dev/null || { echo "FAIL: $f is not valid dot" >&2; exit 1; }; done
# The multi-k-mer assembler's path graph of the region, at k and after five fix-ups:
# its text dump has the header of its size and passes its own list check (quiet).
for steps in 0 5; do
  "$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage pathgraph --steps $steps \
    > pg.txt 2> pg.err || { cat pg.err >&2; echo "FAIL: path graph after $steps fix-ups" >&2; exit 1; }
  head -1 pg.txt | grep -Eq "^PathGraph_K$((25 + steps))_KC[0-9]+_EC[0-9]+_RS[0-9]+_RE[0-9]+[{]$" \
    || { head -1 pg.txt >&2; echo "FAIL: path graph header" >&2; exit 1; }
  [ "$(tail -1 pg.txt)" = "}" ] || { echo "FAIL: path graph dump not closed" >&2; exit 1; }
  [ ! -s pg.err ] || { cat pg.err >&2; echo "FAIL: the path graph check reported errors" >&2; exit 1; }
done
grep -q '^P0\[' pg.txt || { echo "FAIL: the path graph has no first path" >&2; exit 1; }

# Bad input: a clear error naming the file, non-zero exit.
if "$asm" kgraph -r data/ref.fa -i missing.bam --region "$region" -k 25 > /dev/null 2> err.txt; then
  echo "FAIL: missing BAM accepted" >&2; exit 1
fi
grep -q missing.bam err.txt || { cat err.txt >&2; echo "FAIL: error does not name the file" >&2; exit 1; }
if "$asm" kgraph -r data/ref.fa -i data/reads.bam --region "$region" -k 25 --stage bogus > /dev/null 2>&1; then
  echo "FAIL: unknown stage accepted" >&2; exit 1
fi
echo "kgraph: $(grep -c -- '->' raw.dot) raw edges at depth $depth, every stage and dump parses"
