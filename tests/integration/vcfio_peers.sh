#!/usr/bin/env bash
# Our VCF writers, reader cache and sorter against bgzip, tabix, bcftools and an
# awk + LC_ALL=C sort oracle, on seeded generated data.
# Usage: vcfio_peers.sh <driver> <build-dir>
set -euo pipefail
build=$2
tool=$build/tests/readdata_tests
for t in bgzip tabix bcftools python3 awk sort cmp; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"' EXIT
mkdir "$tmp/work"

run() {  # run <command words...>
  GALVORIN_VCFIO_TOOL="$*" "$tool" --gtest_filter=VcfIoPeerTool.Command >"$tmp/log" 2>"$tmp/err"
}
fail() { echo "FAIL: $*"; tail -20 "$tmp/log" "$tmp/err" 2>/dev/null; exit 1; }
empty_dir() { [ -z "$(ls -A "$1")" ] || fail "temporary files left in $1: $(ls -A "$1" | head)"; }

# A sorted 4-sample VCF: SNPs, deletions and some gVCF-style records with END.
python3 - "$tmp/input.vcf" <<'PY'
import random, sys
rng = random.Random(20261219)
contigs = [("chr1", 400000), ("chr2", 200000), ("chr10", 90000)]
out = ["##fileformat=VCFv4.2"]
for c, n in contigs:
    out.append("##contig=<ID=%s,length=%d>" % (c, n))
out += ['##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\tS3"]
for c, n in contigs:
    pos = 0
    while True:
        pos += rng.randrange(1, 60)
        if pos >= n - 100:
            break
        k = rng.randrange(20)
        ref = "".join(rng.choice("ACGT") for _ in range(1 if k < 14 else rng.randrange(2, 40)))
        info = "DP=%d" % rng.randrange(1, 99)
        alt = "T" if ref[0] != "T" else "G"
        if k == 19:
            info += ";END=%d" % (pos + rng.randrange(0, 300))
            alt = "<NON_REF>"
            ref = ref[0]
        gts = "\t".join("%s:%d" % (rng.choice(["0/0", "0/1", "1/1", "./."]), rng.randrange(50)) for _ in range(4))
        out.append("%s\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:DP\t%s" % (c, pos, ref, alt, rng.randrange(10, 90), info, gts))
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
bgzip -c "$tmp/input.vcf" >"$tmp/input.vcf.gz"
tabix -p vcf "$tmp/input.vcf.gz"

# 1. Shard clones joined by byte and BGZF block copy equal the single-writer output.
for ext in vcf vcf.gz; do
  run vcf-join "$tmp/input.vcf.gz" "$tmp/single.$ext" 0 1 "$tmp/work" || fail "single writer $ext"
  run vcf-join "$tmp/input.vcf.gz" "$tmp/many.$ext" 997 37 "$tmp/work" || fail "37 clones $ext"
  empty_dir "$tmp/work"
done
bgzip -t "$tmp/many.vcf.gz" || fail "bgzip -t of the joined output"
cmp <(bgzip -dc "$tmp/single.vcf.gz") <(bgzip -dc "$tmp/many.vcf.gz") || fail "37-clone join differs (bgzf)"
cmp "$tmp/single.vcf" "$tmp/many.vcf" || fail "37-clone join differs (plain)"
cmp <(grep -v '^#' "$tmp/many.vcf") <(grep -v '^#' "$tmp/input.vcf") || fail "joined records differ from input"
[ -s "$tmp/many.vcf.gz.tbi" ] && [ -s "$tmp/many.vcf.idx" ] || fail "indexes missing"
# Our .tbi answers tabix queries like tabix's own index.
for r in chr1:1-5000 chr1:123456-130000 chr2:1000-1000 chr10:50000-90000 chr2:199000-200000; do
  cmp <(tabix "$tmp/many.vcf.gz" $r) <(tabix "$tmp/input.vcf.gz" $r) || fail "tabix query $r on our index"
done

# 2. VCFCache windows from 8 threads (one clone each) equal tabix answers.
python3 - "$tmp/windows" <<'PY'
import random, sys
rng = random.Random(7)
lens = {"chr1": 400000, "chr2": 200000, "chr10": 90000}
out = []
for c in ["chr1", "chr2", "chr10"]:
    a = 0
    for i in range(333 if c != "chr10" else 334):
        r = rng.random()
        if r < 0.1:
            a = rng.randrange(lens[c])           # jump (forward or back)
        else:
            a = min(lens[c] - 1, a + rng.randrange(0, 3000))
        b = a + 1 + rng.randrange(4000)
        out.append("%s %d %d" % (c, a, b))
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
awk '{printf "%d\t%s:%d-%d\n", NR-1, $1, $2+1, $3}' "$tmp/windows" | while IFS=$'\t' read -r i region; do
  printf '%s\t%s\n' "$i" "$(tabix "$tmp/input.vcf.gz" "$region" | cut -f2 | paste -sd, -)"
done >"$tmp/windows.tabix"
for f in many.vcf.gz many.vcf; do
  run cache-windows "$tmp/$f" "$tmp/windows" 8 "$tmp/windows.ours" || fail "cache windows on $f"
  cmp "$tmp/windows.ours" "$tmp/windows.tabix" || fail "cache windows on $f differ from tabix"
done

# Lines longer than MAX_VCF_RECORD_SIZE fail with their message; shorter long lines grow
# the blocks.
python3 - "$tmp/long.vcf" <<'PY'
import sys
rows = ["##fileformat=VCFv4.2", "##contig=<ID=chr1,length=1000>", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
rows += ["chr1\t10\t.\tA\tC\t.\t.\tDP=1", "chr1\t20\t.\tA\tC\t.\t.\tX=" + "x" * 40000, "chr1\t30\t.\tA\tC\t.\t.\tDP=2"]
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY
bgzip -f "$tmp/long.vcf" && tabix -p vcf "$tmp/long.vcf.gz"
printf 'chr1 0 1000\n' >"$tmp/longwin"
MAX_VCF_RECORD_SIZE=64K run cache-windows "$tmp/long.vcf.gz" "$tmp/longwin" 1 "$tmp/longout" || fail "40 kB line with 64K records"
[ "$(cut -f2 "$tmp/longout")" = "10,20,30" ] || fail "long line windows: $(cat "$tmp/longout")"
if MAX_VCF_RECORD_SIZE=32K run cache-windows "$tmp/long.vcf.gz" "$tmp/longwin" 1 "$tmp/longout"; then
  fail "a 40 kB line was read with MAX_VCF_RECORD_SIZE=32K"
fi
grep -q "Cannot handle vcf lines longer than .* in file $tmp/long.vcf.gz" "$tmp/log" || fail "no long-line message"

# 3. gVCF: random cuts (outside calls) rejoin byte-identical; with cuts anywhere, even
# inside a deletion, every position is still covered exactly once.
run gvcf-sim "$tmp/whole.g.vcf.gz" 5 0 "$tmp/work" || fail "unsharded gvcf"
run gvcf-sim "$tmp/cut.g.vcf.gz" 5 300 "$tmp/work" || fail "sharded gvcf"
run gvcf-sim "$tmp/any.g.vcf.gz" 5 -300 "$tmp/work" || fail "sharded gvcf, cuts anywhere"
empty_dir "$tmp/work"
bgzip -t "$tmp/cut.g.vcf.gz" || fail "bgzip -t gvcf"
cmp <(bgzip -dc "$tmp/whole.g.vcf.gz") <(bgzip -dc "$tmp/cut.g.vcf.gz") || fail "sharded gvcf differs"
for g in whole cut any; do bgzip -dc "$tmp/$g.g.vcf.gz" | awk -F'\t' '
  /^##contig/ { match($0, /ID=[^,>]+/); id = substr($0, RSTART + 3, RLENGTH - 3);
                match($0, /length=[0-9]+/); len[id] = substr($0, RSTART + 7, RLENGTH - 7); next }
  /^#/ { next }
  { end = $2 + length($4) - 1
    if (match($8, /(^|;)END=[0-9]+/)) { s = substr($8, RSTART, RLENGTH); sub(/.*END=/, "", s); end = s }
    if ($2 != next_pos[$1] + 1) { print "gap or overlap at " $1 ":" $2 " after " next_pos[$1]; bad = 1; exit 1 }
    next_pos[$1] = end }
  END { if (bad) exit 1
        for (c in len) if (next_pos[c] != len[c]) { print c " covered to " next_pos[c] " of " len[c]; exit 1 } }' \
  || fail "gvcf coverage of $g"; done
[ "$(bcftools view -H "$tmp/cut.g.vcf.gz" | wc -l)" -gt 100 ] || fail "bcftools cannot read the gvcf"

# 4. Sample split: group columns equal bcftools view -s; main is sites-only with RECID.
run split "$tmp/input.vcf.gz" "$tmp/main.vcf" "$tmp/work" "$tmp/g02.vcf=0,2" "$tmp/g1.vcf.gz=1" || fail "split"
empty_dir "$tmp/work"
cmp <(bcftools view -s S0,S2 "$tmp/input.vcf.gz" | grep -v '^#' | cut -f 9-) <(grep -v '^#' "$tmp/g02.vcf" | cut -f 9-) \
  || fail "group S0,S2 differs from bcftools view -s"
cmp <(bcftools view -s S1 "$tmp/input.vcf.gz" | grep -v '^#' | cut -f 9-) <(bgzip -dc "$tmp/g1.vcf.gz" | grep -v '^#' | cut -f 9-) \
  || fail "group S1 differs from bcftools view -s"
[ "$(bcftools query -l "$tmp/g02.vcf" | paste -sd,)" = "S0,S2" ] || fail "group sample names"
[ "$(bcftools query -l "$tmp/main.vcf" | wc -l)" = 0 ] || fail "main output has samples"
cmp <(grep -v '^#' "$tmp/main.vcf" | cut -f 1-7) <(grep -v '^#' "$tmp/input.vcf" | cut -f 1-7) || fail "main site columns"
paste <(grep -v '^#' "$tmp/main.vcf" | cut -f 8) <(grep -v '^#' "$tmp/input.vcf" | cut -f 8) \
  | awk -F'\t' '$1 != "RECID=" NR-1 ";" $2 { print "line " NR ": " $0; exit 1 }' || fail "main INFO"
paste <(grep -v '^#' "$tmp/g02.vcf" | cut -f 1-8) <(grep -v '^#' "$tmp/main.vcf" | cut -f 1,2) \
  | awk -F'\t' '$1 != $9 || $2 != $10 || $3$4$5$6$7 != "....." || $8 != "RECID=" NR-1 { print "line " NR ": " $0; exit 1 }' \
  || fail "group site columns"
bcftools view -H "$tmp/g1.vcf.gz" chr2:1000-50000 >/dev/null || fail "group output index"

# 5. Sorter: shuffled inputs sorted in .fai contig order equal the awk + sort oracle.
printf 'chr2\t200000\nchr10\t90000\nchr1\t400000\n' >"$tmp/ref.fai"
python3 - "$tmp/input.vcf" "$tmp/shuf" <<'PY'
import random, sys
rng = random.Random(11)
lines = [l for l in open(sys.argv[1]) if not l.startswith("#")]
lines += ["chrUn\t5\t.\tA\tC\t.\t.\t.\n", "#header\tline\n", "notab\n"]
lines += [lines[i] for i in range(0, 2000, 7)]  # duplicates stay
rng.shuffle(lines)
for k in range(3):
    open("%s%d" % (sys.argv[2], k), "w").writelines(lines[k::3])
PY
oracle() {
  awk -F'\t' 'NR==FNR { idx[$1] = NR; next } !/^#/ && ($1 in idx) { print idx[$1] "\t" $2 "\t" $0 }' \
    "$tmp/ref.fai" "$tmp/shuf0" "$tmp/shuf1" "$tmp/shuf2" | LC_ALL=C sort -t $'\t' -k1,1n -k2,2n -k3 | cut -f 3-
}
oracle >"$tmp/oracle"
for out in sorted.vcf sorted.vcf.gz; do
  run sort "$tmp/$out" "$tmp/work" 8 "$tmp/ref.fai" "$tmp/shuf0" "$tmp/shuf1" "$tmp/shuf2" || fail "sort $out"
  empty_dir "$tmp/work"
  case $out in *.gz) text() { bgzip -dc "$1"; } ;; *) text() { cat "$1"; } ;; esac
  cmp <(text "$tmp/$out" | grep -v '^#') "$tmp/oracle" || fail "sorted $out differs from the oracle"
done
tabix "$tmp/sorted.vcf.gz" chr10:1-90000 | cmp - <(grep -P '^chr10\t' "$tmp/oracle") || fail "tabix on sorted output"
# Without a temporary directory the private one beside the output is removed again.
mkdir "$tmp/beside"
run sort "$tmp/beside/s.vcf" - 0 "$tmp/ref.fai" "$tmp/shuf0" || fail "sort without temp dir"
[ "$(ls "$tmp/beside" | paste -sd,)" = "s.vcf,s.vcf.idx" ] || fail "left beside output: $(ls "$tmp/beside")"
# A failing bucket ends the sort with its error, without hanging.
python3 -c "import sys; sys.stdout.write('chr1\t7\t.\tA\tC\t.\t.\tX=' + 'x' * 1100000 + '\n')" >"$tmp/huge"
if timeout 120 env GALVORIN_VCFIO_TOOL="sort $tmp/bad.vcf $tmp/work 8 $tmp/ref.fai $tmp/shuf0 $tmp/huge" \
    "$tool" --gtest_filter=VcfIoPeerTool.Command >"$tmp/log" 2>&1; then
  fail "sort of a line longer than VCF_MAX_LEN succeeded"
fi
[ $? -ne 124 ] || fail "sort with a failing bucket hung"
grep -q "is corrupted" "$tmp/log" || fail "no corrupted-chunk message"
empty_dir "$tmp/work"

# 6. Thousands of chunks under a low open-file limit: the merge runs in passes of
#    bounded width, for plain and compressed outputs alike.
python3 - "$tmp/many_in" <<'PY'
import random, sys
rng = random.Random(16)
names = ["chr2", "chr10", "chr1"]
with open(sys.argv[1], "w") as f:
    for i in range(9000):
        c = rng.choice(names)
        f.write("%s\t%d\t.\t%s\tC\t.\t.\tN=%d\n" % (c, rng.randrange(1, 90000), rng.choice("ACGT") * rng.randrange(1, 4), i))
PY
awk -F'\t' 'NR==FNR { idx[$1] = NR; next } { print idx[$1] "\t" $2 "\t" $0 }' "$tmp/ref.fai" "$tmp/many_in" \
  | LC_ALL=C sort -t $'\t' -k1,1n -k2,2n -k3 | cut -f 3- >"$tmp/many_oracle"
for out in many.vcf many.vcf.gz; do
  # One worker per bucket at most; 3 records a chunk makes 3,000 chunks.
  (ulimit -n 256; GALVORIN_SORT_CHUNK_RECORDS=3 run sort "$tmp/$out" "$tmp/work" 2 "$tmp/ref.fai" "$tmp/many_in") \
    || fail "sort of 3000 chunks into $out under ulimit -n 256"
  empty_dir "$tmp/work"
  case $out in *.gz) text() { bgzip -dc "$1"; } ;; *) text() { cat "$1"; } ;; esac
  cmp <(text "$tmp/$out" | grep -v '^#') "$tmp/many_oracle" || fail "3000-chunk $out differs from the oracle"
done
[ "$(bcftools index -n "$tmp/many.vcf.gz")" = 9000 ] || fail "bcftools index -n on the sorted output's .tbi"
cmp <(tabix "$tmp/many.vcf.gz" chr1:1000-30000) <(awk -F'\t' '$1 == "chr1" && $2 + length($4) > 1000 && $2 <= 30000' "$tmp/many_oracle") \
  || fail "tabix on the 3000-chunk output"

# 7. Memory: with 16 KiB lines the sort stays within twice its chunk budget (32 MiB).
python3 - "$tmp/long_in" <<'PY'
import random, sys
rng = random.Random(1616)
with open(sys.argv[1], "w") as f:
    for i in range(8000):
        f.write("chr1\t%d\t.\tA\tC\t.\t.\tX=%s\n" % (rng.randrange(1, 400000), "x" * 16384))
PY
budget=$((32 << 20))
GALVORIN_SORT_CHUNK_BYTES=$budget /usr/bin/time -v -o "$tmp/time" env GALVORIN_VCFIO_TOOL="sort $tmp/long.vcf $tmp/work 1 $tmp/ref.fai $tmp/long_in" \
  "$tool" --gtest_filter=VcfIoPeerTool.Command >"$tmp/log" 2>"$tmp/err" || fail "sort of 16 KiB lines"
rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time")
[ "$rss" -lt $((2 * budget / 1024)) ] || fail "peak RSS ${rss} KiB of a sort with a $((budget >> 20)) MiB budget"
cmp <(grep -v '^#' "$tmp/long.vcf") <(LC_ALL=C sort -t $'\t' -k2,2n -k3 "$tmp/long_in") || fail "16 KiB-line sort differs"
echo "peak RSS of the 16 KiB-line sort: ${rss} KiB (budget $((budget >> 10)) KiB)"
empty_dir "$tmp/work"

# 8. Parse and rewrite keeps what bcftools reads of the real-world corner cases:
#    symbolic, breakend and '*' alleles, long INFO, many samples, missing values.
python3 - "$tmp/corner.vcf" <<'PY'
import sys
samples = ["S%d" % i for i in range(40)]
head = ["##fileformat=VCFv4.2", "##contig=<ID=chr1,length=400000>", "##contig=<ID=chr2,length=200000>",
        '##ALT=<ID=DEL,Description="Deletion">', '##ALT=<ID=*,Description="Any other allele">',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End">',
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">',
        '##INFO=<ID=LONG,Number=1,Type=String,Description="Long">',
        '##INFO=<ID=DB,Number=0,Type=Flag,Description="Flag">',
        '##INFO=<ID=AF,Number=A,Type=Float,Description="Freq">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Depths">',
        '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples)]
def row(pos, ref, alt, info, fmt, cols):
    return "chr1\t%d\t.\t%s\t%s\t.\t.\t%s\t%s\t%s" % (pos, ref, alt, info, fmt, "\t".join(cols))
n = len(samples)
recs = [
    row(100, "A", "<DEL>", "SVTYPE=DEL;END=900", "GT", ["0/1"] * n),
    row(200, "A", "C,<*>", "AF=0.5,0.1", "GT:AD", ["0/1:3,4,0"] * n),
    row(300, "G", "G]chr2:198982],A[chr2:100[", "SVTYPE=BND", "GT", ["1/2"] * n),
    row(400, "AT", "A,*", "DB", "GT:AD:DP", ["0/1:3,4,1:9", "./.", "0/2:1,1", "."] * (n // 4)),
    row(500, "C", "T", "LONG=" + "x" * 40000, "GT:DP", ["0/0:10"] * n),
    row(600, "A", "<DUP:TANDEM>,<INS>", ".", "GT", ["./."] * n),
]
open(sys.argv[1], "w").write("\n".join(head + recs) + "\n")
PY
run rewrite "$tmp/corner.vcf" "$tmp/corner_out.vcf" || fail "parse and rewrite"
# The record model keeps INFO keys in byte-wise order, so INFO is compared per key.
q='%CHROM\t%POS\t%REF\t%ALT\t%INFO/END\t%INFO/SVTYPE\t%INFO/LONG\t%INFO/DB\t%INFO/AF\n'
cmp <(bcftools query -f "$q" "$tmp/corner.vcf") <(bcftools query -f "$q" "$tmp/corner_out.vcf") \
  || fail "bcftools query of the rewrite differs from the input's"
# A sample column that is only "." comes back as the model's missing genotype "./.".
cmp <(bcftools query -f '[%GT:%AD:%DP\t]\n' "$tmp/corner.vcf" | sed 's/\(^\|\t\)\.:/\1.\/.:/g') \
  <(bcftools query -f '[%GT:%AD:%DP\t]\n' "$tmp/corner_out.vcf") \
  || fail "sample values of the rewrite differ"
bcftools view "$tmp/corner_out.vcf" 2>"$tmp/err" >/dev/null && ! grep -qi "invalid\|error" "$tmp/err" \
  || fail "bcftools complains about the rewrite: $(head -3 "$tmp/err")"

echo "vcfio peers: all checks passed"
