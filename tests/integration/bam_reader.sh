#!/usr/bin/env bash
# Reads simulated by scripts/data/make_bam.sh (seeded genome with a tiny contig, paired reads
# with substitutions, indels and pairs that align nowhere, bwa mem, samtools sort and
# index); our BAM reader must decode every record as samtools view prints it, count
# 1,000 random regions as samtools view -c does and read the index counts samtools
# idxstats reports.
# Usage: bam_reader.sh <driver> <build-dir>
set -euo pipefail
build=$(cd "$2" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tests="$build/tests/readdata_tests"
for tool in bwa samtools python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -x "$tests" ] || { echo "missing $tests"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

bash "$src/scripts/data/make_bam.sh" "$tmp" 30000 6061 --lengths 300000,120000,5000
mv reads.bam sim.bam
mv reads.bam.bai sim.bam.bai
samtools view sim.bam > view.txt
samtools idxstats sim.bam > idxstats.txt

python3 - <<'EOF' > regions.in
import random
rng = random.Random(1000)
lens = {c: int(n) for c, n in (line.split("\t")[:2] for line in open("ref.fa.fai"))}
names = sorted(lens)
for _ in range(1000):
    c = rng.choice(names)
    beg = rng.randrange(lens[c])
    end = min(lens[c], beg + 1 + rng.choice((1, 50, 500, 5000, 60000)))
    print(c, beg, end)
EOF
while read -r c beg end; do
  printf '%s %s %s %s\n' "$c" "$beg" "$end" "$(samtools view -c sim.bam "$c:$((beg + 1))-$end")"
done < regions.in > regions.txt

out=$(GALVORIN_BAM_ACCEPT_DIR="$tmp" "$tests" --gtest_filter='BamAcceptance.*' 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -E "regions with|PASSED|SKIPPED"
echo "$out" | grep -q "\[  PASSED  \] 3 tests" || { echo "$out"; exit 1; }
echo "$out" | grep -q "SKIPPED" && { echo "acceptance tests were skipped"; exit 1; }
exit 0
