#!/usr/bin/env bash
# The feature assembler and the haplotype BAM on seeded single-end reads from planted
# haplotypes (tests/integration/lib/feature_reads.py):
#  - collected base counts per position (soft-clip extension off) equal samtools
#    mpileup's with the same read selection (-B -A -x -Q 16 -q 20 --ff 0);
#  - the feature assembler returns every planted haplotype's window sequence, its
#    haplotypes in haplotypeLess order;
#  - the haplotype BAM of all regions through 2 shards (the edge region written by
#    both) passes samtools quickcheck, has the expected header, tags, flags and order,
#    our index agrees with samtools index, and its records equal a one-shard run's;
#  - `asmtool assemble --mode fg` runs the same as `asmtool features`.
# Usage: feature_assembler.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
asmtool=$build/tests/asmtool
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/tests/integration/lib/feature_reads.py" d --seed 26 --regions 30
samtools view -b -o d/reads.bam d/reads.sam
samtools index d/reads.bam
samtools faidx d/ref.fa

# 1. Base counts beside samtools mpileup.
"$asmtool" features -r d/ref.fa -i d/reads.bam --regions d/regions.txt --no-extend --counts > ours.txt
while read -r region; do
  samtools mpileup -B -A -x -Q 16 -q 20 --ff 0 -d 0 -f d/ref.fa -r "$region" d/reads.bam 2>/dev/null \
    | sed "s/^/$region\t/"
done < d/regions.txt > peer.txt
$py - ours.txt peer.txt <<'PY' || fail "base counts differ from samtools mpileup"
import sys
ours, region = {}, None
for line in open(sys.argv[1]):
    if line.startswith("# "):
        region = line[2:].strip()
        continue
    f = line.split("\t")
    ours[(region, int(f[0]))] = tuple(int(x) for x in f[1:5])
peer = {}
for line in open(sys.argv[2]):
    region, c, pos, refb, depth, bases = line.rstrip("\n").split("\t")[:6]
    n = {"A": 0, "C": 0, "G": 0, "T": 0}
    i = 0
    while i < len(bases):
        ch = bases[i]
        if ch == "^":
            i += 2
            continue
        if ch in "+-":
            j = i + 1
            while bases[j].isdigit():
                j += 1
            i = j + int(bases[i + 1:j])
            continue
        if ch in ".,":
            n[refb.upper()] += 1
        elif ch.upper() in n:
            n[ch.upper()] += 1
        i += 1
    peer[(region, int(pos))] = (n["A"], n["C"], n["G"], n["T"])
bad = 0
for k, v in ours.items():
    w = peer.get(k, (0, 0, 0, 0))
    if v != w:
        bad += 1
        if bad < 10:
            print("%s:%d ours %s mpileup %s" % (k[0], k[1], v, w), file=sys.stderr)
covered = sum(1 for v in ours.values() if sum(v))
if bad or covered < 5000:
    sys.exit("%d positions differ, %d covered" % (bad, covered))
print("base counts: %d positions equal mpileup" % len(ours))
PY

# 2. Planted haplotypes from the feature assembler.
"$asmtool" features -r d/ref.fa -i d/reads.bam --regions d/regions.txt > fg.txt
$py - fg.txt d/planted.txt <<'PY' || fail "feature assembler haplotypes"
import sys
got, region = {}, None
for line in open(sys.argv[1]):
    if line.startswith("# "):
        region = line[2:].strip()
        got[region] = []
        continue
    i, rest = line.split(" : ", 1)
    fields = dict(x.split("=", 1) for x in rest.strip().split(","))
    got[region].append((fields["bases"], fields["isRef"] == "t", int(fields["score"].split("*")[0])))
missing = 0
for line in open(sys.argv[2]):
    f = line.rstrip("\n").split("\t")
    haps = got[f[0]]
    seqs = [h[0] for h in haps]
    for w in f[1:]:
        if w not in seqs:
            missing += 1
            print("%s: planted haplotype not assembled: %s" % (f[0], w), file=sys.stderr)
    # reference first, then by score (millionths here are thousandths), then length, bytes
    if not haps[0][1]:
        sys.exit("%s: the reference haplotype is not first" % f[0])
    rest = haps[1:]
    keys = [(-s, len(b), b) for b, _, s in rest]
    if keys != sorted(keys):
        sys.exit("%s: haplotypes out of order: %s" % (f[0], keys))
if missing:
    sys.exit("%d planted haplotypes missing" % missing)
print("planted haplotypes: all %d regions" % len(got))
PY

# 2b. Trimming the assembled regions: the active region lies in the region, the padded
# one around it, and every trimmed haplotype is a piece of an assembled one.
"$asmtool" features -r d/ref.fa -i d/reads.bam --regions d/regions.txt --trim --protect-indels > trim.txt
# The assemble command's fg mode is the same run.
"$asmtool" assemble --mode fg -r d/ref.fa -i d/reads.bam --regions d/regions.txt --trim --protect-indels > trim_fg.txt
cmp -s trim.txt trim_fg.txt || fail "assemble --mode fg differs from features"
$py - trim.txt <<'PY' || fail "trimming"
import re, sys
region = None
haps, trimmed, seen = [], [], 0
def check():
    for t in trimmed:
        assert any(t in h for h in haps), (region, t)
for line in open(sys.argv[1]):
    if line.startswith("# "):
        check()
        region = line[2:].strip()
        c, b, e = re.fullmatch(r"(\w+):(\d+)-(\d+)", region).groups()
        b, e = int(b) - 1, int(e)
        haps, trimmed = [], []
    elif line.startswith("active "):
        m = re.fullmatch(r"active \w+:(\d+)-(\d+) padded \w+:(\d+)-(\d+)\n", line)
        assert m, line
        a0, a1, p0, p1 = map(int, m.groups())
        assert b <= a0 < a1 <= e and p0 <= a0 and a1 <= p1 and b <= p0 and p1 <= e, (region, line)
        seen += 1
    elif line.startswith("t "):
        trimmed.append(re.search(r"bases=([ACGTN]*)", line).group(1))
    else:
        haps.append(re.search(r"bases=([ACGTN]*)", line).group(1))
check()
assert seen >= 25, seen
PY

# 3. The haplotype BAM through 2 shards and through 1 (the two-shard one from the
# assemble command's fg mode).
"$asmtool" assemble --mode fg -r d/ref.fa -i d/reads.bam --regions d/regions.txt --hapbam two.bam --shards 2 > /dev/null
"$asmtool" features -r d/ref.fa -i d/reads.bam --regions d/regions.txt --hapbam one.bam --shards 1 > /dev/null
samtools quickcheck two.bam || fail "quickcheck"
[ -s two.bam.bai ] || fail "no index"
ls two.bam.shard* >/dev/null 2>&1 && fail "shard files left behind"
samtools view -H two.bam > header.txt
$py - header.txt <<'PY' || fail "header"
import sys
lines = open(sys.argv[1]).read().splitlines()
assert lines[0] == "@HD\tVN:1.5\tSO:coordinate", lines[0]
kinds = [l[:3] for l in lines[1:]]
assert kinds[:4] == ["@SQ", "@SQ", "@RG", "@RG"] and set(kinds[4:]) == {"@PG"}, kinds
assert any(l.startswith("@PG\tID:galvorin-asmtool") for l in lines), lines
assert lines[3] == "@RG\tID:s1\tSM:sample1" and lines[4] == "@RG\tID:s2\tSM:sample2", lines[3:5]
PY
samtools view two.bam > two.sam
samtools view one.bam > one.sam
cmp -s two.sam one.sam || fail "two-shard records differ from the one-shard run"
$py - two.sam <<'PY' || fail "records"
import re, sys
last = {}
order = []
n = haps = 0
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    tags = dict((t[:2], t[5:]) for t in f[11:])
    assert re.fullmatch(r"A\d+_\d+_H-?\d+", tags.get("ZH", "")), line
    key = (f[2], int(f[3]))
    if order and order[-1][0] == f[2]:
        assert key[1] >= order[-1][1], "position decreased at " + line
    order.append(key)
    if f[0] == "HAPLOTYPE":
        haps += 1
        assert f[1] == "64" and f[4] == "60" and "RG" not in tags, line
    else:
        assert re.fullmatch(r"A\d+_\d+_H-?\d+_R\d+", tags.get("ZR", "")), line
        assert tags.get("RG") in ("s1", "s2"), line
    consumed = sum(int(m) for m, op in re.findall(r"(\d+)([MIDNSHP=X])", f[5]) if op in "MIS=X")
    assert consumed == len(f[9]), "CIGAR does not consume SEQ: " + line
    n += 1
# a region both shards wrote appears once
ids = {}
for line in open(sys.argv[1]):
    f = line.split("\t")
    if f[0] == "HAPLOTYPE":
        continue
    zr = [t for t in f[11:] if t.startswith("ZR")][0]
    k = (f[0], zr.strip())
    assert k not in ids, "written twice: %s %s" % k
    ids[k] = 1
assert haps >= 60 and n > 2000, (haps, n)
print("haplotype BAM: %d records, %d haplotypes" % (n, haps))
PY
cp two.bam peer.bam
samtools index peer.bam
$py - <<'PY' > regions50.txt
import random
rng = random.Random(50)
for _ in range(50):
    c = rng.choice(["chr1", "chr2"])
    s = rng.randrange(1, 8000)
    print("%s:%d-%d" % (c, s, s + rng.randrange(1, 1500)))
PY
while read -r r; do
  a=$(samtools view -c two.bam "$r")
  b=$(samtools view -c peer.bam "$r")
  [ "$a" = "$b" ] || fail "region $r: our index counts $a, samtools index $b"
done < regions50.txt
# Picard's validation finds only what the haplotype BAM's layout explains: HAPLOTYPE
# records carry the first-segment bit without being paired and name themselves as
# mate (RNEXT "=", PNEXT their start); realigned reads keep mate fields that no longer
# describe a record of this file; the input's @RG lines (copied) have no PL here.
picard=/usr/share/java/picard.jar
if [ -f "$picard" ] && command -v java >/dev/null; then
  java -Xmx1g -jar "$picard" ValidateSamFile I=two.bam MODE=SUMMARY O=validate.txt IGNORE_WARNINGS=true \
    VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1 || true
  [ -s validate.txt ] || fail "ValidateSamFile wrote nothing"
  if grep '^ERROR:' validate.txt | grep -vE '^ERROR:(INVALID_FLAG_FIRST_OF_PAIR|INVALID_MATE_REF_INDEX|INVALID_UNPAIRED_MATE_REFERENCE|MISSING_PLATFORM_VALUE|MATE_NOT_FOUND|MISMATCH_FLAG_MATE_NEG_STRAND|MISMATCH_FLAG_MATE_UNMAPPED|MISMATCH_MATE_ALIGNMENT_START|MISMATCH_MATE_REF_INDEX|INVALID_INSERT_SIZE|MISMATCH_MATE_CIGAR_STRING|MATE_CIGAR_STRING_INVALID_PRESENCE)\b'; then
    fail "ValidateSamFile reports kinds the layout does not explain"
  fi
  grep '^ERROR:' validate.txt | sed 's/^/validate: /' || true
fi
echo "feature assembler and haplotype BAM: ok"
