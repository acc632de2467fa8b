#!/usr/bin/env bash
# Compares the FASTA reader and the interval lists with samtools faidx, bedtools and
# picard BedToIntervalList on seeded generated data.
# Usage: reference_peers.sh <driver> <build-dir>
set -euo pipefail

build=$(cd "$2" && pwd)
tests_bin="$build/tests/readdata_tests"
[ -x "$tests_bin" ] || { echo "missing $tests_bin" >&2; exit 1; }
for tool in samtools bedtools python3; do
  command -v "$tool" >/dev/null || { echo "missing peer tool $tool" >&2; exit 1; }
done
picard=""
if command -v PicardCommandLine >/dev/null; then picard=PicardCommandLine
elif command -v picard-tools >/dev/null; then picard=picard-tools
else echo "missing picard" >&2; exit 1; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Reference: several contigs, soft-masked runs, N runs; the same sequence with LF and
# CRLF line ends. Regions: 500 random 1-based ranges, some past the contig ends.
python3 - <<'PY'
import random
rng = random.Random(20261219)
contigs = [("chr1", 250000), ("chr2", 120061), ("chrM", 16571), ("tiny", 7), ("chrUn_x", 61)]
seqs = []
for name, n in contigs:
    s = [rng.choice("ACGT") for _ in range(n)]
    for _ in range(n // 5000 + 1):
        a = rng.randrange(n); b = min(n, a + rng.randrange(1, 400))
        for i in range(a, b): s[i] = s[i].lower()
        a = rng.randrange(n); b = min(n, a + rng.randrange(1, 100))
        for i in range(a, b): s[i] = "N"
    seqs.append((name, "".join(s)))
for fname, eol in (("lf.fa", "\n"), ("crlf.fa", "\r\n")):
    with open(fname, "w", newline="") as f:
        for name, s in seqs:
            f.write(">" + name + " generated" + eol)
            for i in range(0, len(s), 60): f.write(s[i:i + 60] + eol)
with open("regions.txt", "w") as f:
    for _ in range(500):
        name, s = rng.choice(seqs)
        a = rng.randrange(1, len(s) + 1)
        b = min(a + rng.randrange(0, 3000), len(s) + rng.randrange(0, 2) * 50)
        f.write("%s:%d-%d\n" % (name, a, b))
with open("genome.txt", "w") as g, open("a.bed", "w") as bed:
    for name, n in contigs:
        g.write("%s\t%d\n" % (name, n))
    # Intervals kept 100 bases away from contig ends so that padding by 50 never clamps.
    for i in range(800):
        name, n = rng.choice(contigs[:3])
        a = rng.randrange(100, n - 400); b = a + rng.randrange(1, 300)
        bed.write("%s\t%d\t%d\tt%d\n" % (name, a, b, i))
PY

for fa in lf crlf; do
  samtools faidx "$fa.fa"
  # samtools clamps ends past the contig and prints the bases 60 per line.
  samtools faidx -r regions.txt "$fa.fa" 2>/dev/null |
    python3 -c '
import sys
name = None; seq = []
def flush():
    if name is not None: print(name + "\t" + "".join(seq).upper())
for line in sys.stdin:
    line = line.rstrip("\r\n")
    if line.startswith(">"):
        flush(); name = line[1:]; seq = []
    else: seq.append(line)
flush()' > "$fa.expected.tsv"
  [ "$(wc -l < "$fa.expected.tsv")" -eq 500 ] || { echo "samtools gave $(wc -l < "$fa.expected.tsv") regions for $fa" >&2; exit 1; }
done

bedtools slop -i a.bed -g genome.txt -b 50 | sort -k1,1 -k2,2n | bedtools merge > padded_merged.bed
samtools dict lf.fa > lf.dict 2>/dev/null
"$picard" BedToIntervalList I=a.bed O=a.interval_list SD=lf.dict >picard.log 2>&1 || { cat picard.log >&2; exit 1; }
grep -q '^@HD' a.interval_list || { echo "picard wrote no interval list" >&2; exit 1; }

out=$(GALVORIN_PEER_DIR="$work" "$tests_bin" --gtest_filter='PeerOutputs.*' 2>&1) || { echo "$out" >&2; exit 1; }
echo "$out" | tail -3
# A skipped comparison must not pass for a successful one.
if echo "$out" | grep -q SKIPPED; then echo "peer comparisons were skipped" >&2; exit 1; fi
echo "$out" | grep -q '\[  PASSED  \] 3 tests' || { echo "expected 3 peer comparisons" >&2; exit 1; }
