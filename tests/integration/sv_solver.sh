#!/usr/bin/env bash
# SVSolver on seeded single breakends (scripts/data/make_breakends.py): every planted
# junction (deletions, translocations, inversions; inserted bases, microhomology) is
# paired with its true mate and each mate-bracket allele names the mate's position and
# side; the decoys (tandem repeats, a reference rejoin, AD 10,2, no BNDHAP, SNVs) and
# every other record are byte-identical to the input; bcftools and tabix read the output;
# BNDOVL has one value per ALT; the pairs are symmetric; -t 1 and -t 8 agree.
# Usage: sv_solver.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$src/scripts/data/make_breakends.py" . --seed 11 --junctions 90
samtools faidx ref.fa
bgzip -c bnd.vcf >bnd.vcf.gz && tabix -p vcf bnd.vcf.gz
"$driver" -t 8 -r ref.fa --algo SVSolver --vcf bnd.vcf.gz out.vcf.gz 2>err8.txt || { cat err8.txt >&2; fail "SVSolver -t 8"; }
"$driver" -t 1 -r ref.fa --algo SVSolver --vcf bnd.vcf.gz --dump_matches out1.vcf 2>err1.txt || { cat err1.txt >&2; fail "SVSolver -t 1"; }
cmp -s <(zcat out.vcf.gz | grep -v '^##GalvorinCommandLine') <(grep -v '^##GalvorinCommandLine' out1.vcf) || fail "-t 1 and -t 8 differ"
bcftools view out.vcf.gz >/dev/null 2>bcf.err || { cat bcf.err >&2; fail "bcftools cannot read the output"; }
[ "$(tabix -l out.vcf.gz | tr '\n' ' ')" = "chr1 chr2 " ] || fail "tabix index"
# Every ranked adjacency is dumped: at least one line per assigned pair.
[ "$(grep -cP '^\d+\t-?\d+\tchr\d:\d+:[LR]\t' err1.txt)" -ge "$(wc -l <truth.tsv | awk '{print $1/2}')" ] || fail "dump_matches"
$py - <<'PY' || fail "pairing"
import gzip, re
truth = {}
for l in open("truth.tsv"):
    c, p, mc, mp, ms = l.split()
    truth[(c, int(p))] = (mc, int(mp), int(ms))
inp = {}
for l in open("bnd.vcf"):
    if not l.startswith("#"):
        f = l.split("\t")
        inp[(f[0], int(f[1]))] = l
out = {}
for l in gzip.open("out.vcf.gz", "rt"):
    if not l.startswith("#"):
        f = l.split("\t")
        out[(f[0], int(f[1]))] = l
assert set(out) == set(inp), "records lost or added"
bad = []
for key, line in out.items():
    f = line.rstrip("\n").split("\t")
    if key not in truth:
        if line != inp[key]:
            bad.append("changed: %s:%d" % key)
        continue
    mc, mp, ms = truth[key]
    bracket = "[" if ms == 0 else "]"
    m = re.search(r"([\[\]])([^:\[\]]+):(\d+)([\[\]])", f[4])
    if not m:
        bad.append("unpaired: %s:%d" % key)
        continue
    if (m.group(2), int(m.group(3)), m.group(1), m.group(4)) != (mc, mp, bracket, bracket):
        bad.append("%s:%d names %s, expected %s%s:%d%s" % (key + (m.group(0), bracket, mc, mp, bracket)))
    ovl = re.search(r"BNDOVL=([^;\t]+)", f[7])
    if not ovl or len(ovl.group(1).split(",")) != len(f[4].split(",")):
        bad.append("%s:%d: BNDOVL does not have one value per ALT" % key)
    back = out[(mc, mp)].split("\t")[4]
    if "%s:%d" % key not in back:
        bad.append("%s:%d: its mate does not name it back" % key)
if bad:
    raise SystemExit("\n".join(bad[:20]) + "\n%d problems" % len(bad))
print("SVSolver: %d breakends paired with their true mates; %d other records unchanged" % (len(truth), len(out) - len(truth)))
PY
# Option errors.
expect() {
  local want=$1; shift
  if "$driver" "$@" >/dev/null 2>e.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" e.txt || { cat e.txt >&2; fail "expected \"$want\""; }
}
expect "SVSolver: min_match must be at least 1" -r ref.fa --algo SVSolver --vcf bnd.vcf.gz --min_match 0 x.vcf
expect "SVSolver: max_overlap must not be negative" -r ref.fa --algo SVSolver --vcf bnd.vcf.gz --max_overlap -1 x.vcf
expect "SVSolver: min_support takes a whole number" -r ref.fa --algo SVSolver --vcf bnd.vcf.gz --min_support 2x x.vcf
expect "SVSolver: missing output file" -r ref.fa --algo SVSolver --vcf bnd.vcf.gz
expect "SVSolver: Missing reference" --algo SVSolver --vcf bnd.vcf.gz x.vcf
echo "sv_solver: ok"
