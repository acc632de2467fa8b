#!/usr/bin/env bash
# Reads simulated with wgsim from a seeded random reference, aligned with bwa mem,
# sorted and indexed with samtools; our BAM reader must decode every record as
# samtools view prints it, count 1,000 random regions as samtools view -c does and
# read the index counts samtools idxstats reports.
# Usage: bam_reader.sh <driver> <build-dir>
set -euo pipefail
build=$(cd "$2" && pwd)
tests="$build/tests/readdata_tests"
for tool in wgsim bwa samtools python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
[ -x "$tests" ] || { echo "missing $tests"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

python3 - <<'EOF'
import random
rng = random.Random(6061)
with open("ref.fa", "w") as f:
    for name, n in (("chrA", 300000), ("chrB", 120000), ("chrC", 5000)):
        seq = "".join(rng.choice("ACGT") for _ in range(n))
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write(seq[i:i + 60] + "\n")
EOF
wgsim -S 11 -N 30000 -1 100 -2 100 -e 0.01 -r 0.002 -R 0.2 -X 0.3 ref.fa r1.fq r2.fq >/dev/null 2>&1
# Pairs of random sequence that align nowhere: unplaced unmapped reads.
python3 - <<'EOF'
import random
rng = random.Random(77)
with open("r1.fq", "a") as a, open("r2.fq", "a") as b:
    for i in range(300):
        for f in (a, b):
            s = "".join(rng.choice("ACGT") for _ in range(100))
            f.write("@junk%d\n%s\n+\n%s\n" % (i, s, "I" * 100))
EOF
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 4 -R '@RG\tID:g1\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null > aln.sam
samtools sort -@2 -o sim.bam aln.sam 2>/dev/null
samtools index sim.bam
samtools view sim.bam > view.txt
samtools idxstats sim.bam > idxstats.txt

python3 - <<'EOF' > regions.in
import random
rng = random.Random(1000)
lens = {"chrA": 300000, "chrB": 120000, "chrC": 5000}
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
