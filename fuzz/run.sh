#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while from a small
# seed corpus: the record decoder for [seconds] (default 30), the BAM header reader,
# the BAI loader, the interval-file loaders, the recalibration-table reader, the
# joint genotyper's per-position merge, the tree-model reader, the CRAM block layer,
# CRAM record decoding and the .crai reader for half that each, and the damaged-input
# readers of the algorithms (score-info file, gVCF input, QualCal partial, model file,
# tranches file, copy-number text files, VEvez's call_stats and wiggle parts) for a
# sixth each. Without clang it says so and succeeds.
# Usage: fuzz/run.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
# The VCF targets get a shorter share each.
vcf_seconds=$(( seconds * 2 / 3 > 5 ? seconds * 2 / 3 : 5 ))
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzz targets not run"
  exit 0
fi
build=${GALVORIN_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DGALVORIN_FUZZ=ON -DGALVORIN_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${GALVORIN_FUZZ_JOBS:-6}" --target fuzz_bam_record fuzz_bam_header fuzz_bai \
  fuzz_interval_file fuzz_vcf_record fuzz_vcf_index fuzz_qcal_table fuzz_joint_site fuzz_tree_model \
  fuzz_score_info fuzz_gvcf_input fuzz_qcal_partial fuzz_model_file fuzz_cram_block fuzz_cram_record \
  fuzz_crai fuzz_tranches fuzz_cnv_text fuzz_text_parts

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/bam_header" "$work/bai" "$work/interval_file"
# Seeds: valid alignment blocks (core + data) with CIGAR, bases, qualities and aux.
python3 - "$work/corpus" <<'PY'
import os, struct, sys
out = sys.argv[1]
def block(name, cigar, seq, aux=b"", flag=0):
    nm = name.encode() + b"\0"
    cig = b"".join(struct.pack("<I", l << 4 | "MIDNSHP=XB".index(o)) for l, o in cigar)
    codes = ["=ACMGRSVTWYHKDBN".index(c) for c in seq] + [0]
    packed = bytes((codes[i] << 4) | codes[i + 1] for i in range(0, len(seq), 2))
    qual = bytes([30] * len(seq))
    core = struct.pack("<iiIIiiii", 0, 100, (4681 << 16) | (60 << 8) | len(nm),
                       (flag << 16) | len(cigar), len(seq), 0, 300, 250)
    return core + nm + cig + packed + qual + aux
seeds = [
    block("r1", [(10, "M")], "ACGTACGTAC", b"NMC\x02RGZg1\0"),
    block("r2", [(2, "S"), (5, "M"), (3, "I")], "ACGTNACGTA", b"XBBs\x02\0\0\0\x01\0\xff\xff", 16),
    block("r3", [(4, "M"), (2, "B"), (2, "M")], "ACGTAC", b"BIZNNNNNN\0BDZ!!!!!!\0XAAqXFf\0\0\xc0?"),
    block("r4", [], "", b"PGZbwa\0"),
]
for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed%d" % i), "wb") as f:
        f.write(s)
PY
# Seeds for the readers: a BAM start (header and one record, uncompressed), a small
# BAI, and one interval file of each kind.
python3 - "$work" <<'PY'
import os, struct, sys
out = sys.argv[1]
def put(kind, name, data):
    with open(os.path.join(out, kind, name), "wb") as f:
        f.write(data)
text = b"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@RG\tID:g\tSM:s\n"
contigs = b"".join(struct.pack("<i", len(n) + 1) + n + b"\0" + struct.pack("<I", l) for n, l in ((b"chr1", 1000), (b"chr2", 500)))
core = struct.pack("<iiIIiiii", 0, 100, (4681 << 16) | (60 << 8) | 3, 1, 4, -1, -1, 0)
record = core + b"r1\0" + struct.pack("<I", 4 << 4) + b"\x12\x48" + b"\x1e" * 4 + b"RGZg\0"
put("bam_header", "seed0", b"BAM\1" + struct.pack("<i", len(text)) + text + struct.pack("<i", 2) + contigs
    + struct.pack("<i", len(record)) + record)
chunk = struct.pack("<QQ", 0x10000, 0x20000)
ref = struct.pack("<i", 2) + struct.pack("<Ii", 4681, 1) + chunk + struct.pack("<Ii", 37450, 2) + chunk \
    + struct.pack("<QQ", 5, 0) + struct.pack("<i", 1) + struct.pack("<Q", 0x10000)
put("bai", "seed0", b"BAI\1" + struct.pack("<i", 2) + ref + struct.pack("<ii", 0, 0) + struct.pack("<Q", 3))
put("interval_file", "bed", b"chr1\t10\t20\tt1\t0\t+\nchr2\t5\t8\n")
put("interval_file", "picard", b"@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\nchr1\t1\t100\t+\tt1\nchr1\t50\t200\t-\tt2\n")
put("interval_file", "plain", b"chr1:1-100\nchr2\nchr1:5+10\n")
PY
run() {
  local target=$1 corpus=$2 time=$3
  echo "== $target ($time s)"
  # The readers' refusals go to standard error by design; only the fuzzer's summary
  # is kept (a finding still fails the run through the exit status).
  "$build/fuzz/$target" -max_total_time="$time" -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" 2>&1 | grep -a -E '^(stat::|Done|==|SUMMARY|    #)' | tail -n 12
  return "${PIPESTATUS[0]}"
}
half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
run fuzz_bam_record "$work/corpus" "$seconds"
run fuzz_bam_header "$work/bam_header" "$half"
run fuzz_bai "$work/bai" "$half"
run fuzz_interval_file "$work/interval_file" "$half"

# Recalibration tables: a small complete one (contexts, cycles, insertions) and one
# cut after its read-group section.
mkdir -p "$work/qcal_table"
python3 - "$work/qcal_table" <<'PY'
import os, sys
out = sys.argv[1]
head = ("#:GALVORIN_QCAL_TABLE.V1:5\n#:GALVORIN_QCAL_TABLE:2:2;\n#:GALVORIN_QCAL_TABLE:Arguments:a\n"
        "Argument\tValue\nmaximum_cycle_value\t20\nmismatches_context_size\t2\n\n"
        "#:GALVORIN_QCAL_TABLE:3:2\n#:GALVORIN_QCAL_TABLE:Quantized:q\nQualityScore\tCount\tQuantizedScore\n"
        "0\t0\t0\n1\t3\t1\n\n"
        "#:GALVORIN_QCAL_TABLE:6:2\n#:GALVORIN_QCAL_TABLE:RecalTable0:\nh\n"
        "g\tM\t20.0\t25.0\t1000\t10.00\ng\tI\t40.0\t45.0\t1000\t1.00\n\n")
tail = ("#:GALVORIN_QCAL_TABLE:6:2\n#:GALVORIN_QCAL_TABLE:RecalTable1:\nh\n"
        "g\t30\tM\t20.00\t500\t9.00\ng\t45\tI\t40.00\t1000\t1.00\n\n"
        "#:GALVORIN_QCAL_TABLE:8:3\n#:GALVORIN_QCAL_TABLE:RecalTable2:\nh\n"
        "g\t30\tAC\tContext\tM\t20.00\t200\t2.00\ng\t30\t-5\tCycle\tM\t20.00\t20\t1.00\n"
        "g\t45\tACG\tContext\tI\t40.00\t20\t0.00\n\n")
open(os.path.join(out, "full"), "w").write(head + tail)
open(os.path.join(out, "cut"), "w").write(head.replace("V1:5", "V1:3"))
PY
run fuzz_qcal_table "$work/qcal_table" "$half"

# VCF data lines: the first byte is the header's sample count; corner cases of the
# field's own test files (huge QUAL, POS at 2^31-1, END past it, symbolic and breakend
# alleles, empty and missing columns).
mkdir -p "$work/vcf"
python3 - "$work/vcf" <<'PY'
import os, sys
out = sys.argv[1]
lines = [
    b"\x01chr1\t100\t.\tA\tG,<NON_REF>\t.\t.\tDP=10;DB;AF=0.5,0.1\tGT:AD:DP\t0/1:3,4:.",
    b"\x00chr1\t5\trs1\tA\tC\t1e100\tq10;s50\tK=1;K=2,3",
    b"\x01chr1\t2147483647\t.\t" + b"A" * 200 + b"\tC\t.\t.\t.\tGT\t0/1",
    b"\x00chr1\t10\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=99999999999",
    b"\x02chr1\t10\t.\tA\t<*>,<DUP:TANDEM>,A[chr2:100[,*\t.\t.\t.\tGT:PL\t0/1:0,1,2\t./.",
    b"\x03chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t./.\t0/1:3,4\t0/1:3,4:",
    b"\x01chr1\t\t\t\t\t\t\t\t\t",
    b"\x00c\tx\t.",
]
for i, l in enumerate(lines):
    open(os.path.join(out, "line%d" % i), "wb").write(l)
PY

# Index seeds: a .tbi and an .idx our writers made (first byte: 1 = .tbi, 0 = .idx).
mkdir -p "$work/index"
if command -v bgzip >/dev/null 2>&1; then
  printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tC\t.\t.\t.\nchr1\t70000\t.\tA\tC\t.\t.\tEND=90000\n' >"$work/s.vcf"
  bgzip -c "$work/s.vcf" >"$work/s.vcf.gz"
  if command -v tabix >/dev/null 2>&1 && tabix -p vcf "$work/s.vcf.gz" 2>/dev/null; then
    { printf '\001'; bgzip -dc "$work/s.vcf.gz.tbi"; } >"$work/index/tbi"
  fi
fi
printf '\000' >"$work/index/idx"
run fuzz_vcf_record "$work/vcf" "$vcf_seconds"
run fuzz_vcf_index "$work/index" "$vcf_seconds"

# The joint genotyper's merge of one position: byte 0 inputs - 1 (2 bits), the ALT
# limit (2 bits) and variant mode; byte 1 sample columns per input (2 bits each);
# byte 2 ploidies - 1 of the first samples; then one data line per input. Seeds: a SNP
# against a longer deletion, a deletion running through the position beside a haploid
# sample and a reference block, and breakends with "*" and "<*:DEL>" at a limit of 2.
mkdir -p "$work/joint_site"
python3 - "$work/joint_site" <<'PY'
import os, sys
out = sys.argv[1]
def seed(name, inputs, maxalt, variant, counts, ploidies, lines):
    b0 = (inputs - 1) | (maxalt << 2) | (variant << 4)
    b1 = sum(c << (2 * i) for i, c in enumerate(counts))
    b2 = sum(((p - 1) & 3) << (2 * i) for i, p in enumerate(ploidies))
    open(os.path.join(out, name), "wb").write(bytes([b0, b1, b2]) + "\n".join(lines).encode())
v = "c1\t100\t.\t%s\t%s\t.\t.\t%s\t%s\t%s"
pl = "900,0,900,950,950,990"
seed("snp_del", 2, 0, 1, [1, 1], [2, 2], [v % ("C", "T,<NON_REF>", ".", "GT:AD:DP:GQ:PL", "0/1:10,10,0:20:99:" + pl),
     v % ("CTT", "C,<NON_REF>", "DP=20", "GT:AD:DP:GQ:PL:SAC", "0/1:10,10,0:20:99:%s:5,5,5,5,0,0" % pl)])
seed("running", 3, 1, 1, [1, 1, 1], [2, 1, 2], [
    "c1\t98\t.\tACGT\tA,<NON_REF>\t.\t.\t.\tGT:PL\t0/1:" + pl,
    v % ("G", "T,<NON_REF>", ".", "GT:PL", "1:90,0,990"),
    "c1\t90\t.\tA\t<NON_REF>\t.\t.\tEND=120\tGT:DP:GQ:MIN_DP:PL\t0/0:9:30:7:0,30,300"])
hap = "ACGTTGCAAGCTTAGCCATGGATCC"
seed("bnd", 2, 2, 0, [1, 2], [2, 2, 3], [
    v % ("A", "AC.,<NON_REF>", "BNDHAP=TTTTT%s|30M,." % hap, "GT:DP:PL", "0/1:20:" + pl),
    v % ("A", "ACGT.,*,<*:DEL>,<NON_REF>", "BNDHAP=GGGGG%s|30M,.,.,." % hap, "GT:AD:PL",
         "0/1:.:" + ",".join(["9"] * 15) + "\t0/0/1:.:.")])
PY
run fuzz_joint_site "$work/joint_site" "$half"

# Gradient-boosted tree model text: a numerical and a categorical tree per class, and a
# one-leaf tree with CRLF line ends.
mkdir -p "$work/tree_model"
python3 - "$work/tree_model" <<'PY'
import os, sys
out = sys.argv[1]
head = "tree\nversion=v3\nnum_class=2\nnum_tree_per_iteration=2\nmax_feature_idx=1\nobjective=multiclass num_class:2\n\n"
num = ("Tree=0\nnum_leaves=3\nnum_cat=0\nsplit_feature=0 1\nthreshold=0.5 -1\ndecision_type=2 10\n"
       "left_child=1 -1\nright_child=-2 -3\nleaf_value=0.1 -0.2 0.3\nshrinkage=1\n\n")
cat = ("Tree=1\nnum_leaves=2\nnum_cat=1\nsplit_feature=1\nthreshold=0\ndecision_type=1\nleft_child=-1\n"
       "right_child=-2\nleaf_value=1 -1\ncat_boundaries=0 2\ncat_threshold=10 2\n\n")
one = "Tree=1\nnum_leaves=1\nleaf_value=0.5\n\n"
open(os.path.join(out, "full"), "w").write(head + num + cat + "end of trees\n")
open(os.path.join(out, "crlf"), "w", newline="").write((head + num + one + "end of trees\n").replace("\n", "\r\n"))
PY
run fuzz_tree_model "$work/tree_model" "$half"

# The CRAM block layer: the first byte picks rANS (even) or a file (odd; bit 1: 2.1).
# Seeds: small samtools CRAMs of versions 3.0 and 2.1 without their file definition,
# and a hand-made order-0 rANS stream.
mkdir -p "$work/cram"
if command -v samtools >/dev/null 2>&1; then
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:100\n@RG\tID:g\tSM:s\nr1\t0\tc\t5\t60\t4M2I4M\t*\t0\t0\tACGTTTACGT\tIIIIIIIIII\tRG:Z:g\nr2\t4\t*\t0\t0\t*\t*\t0\t0\tNNAC\t####\n' >"$work/s.sam"
  for v in 3.0 2.1; do
    samtools view -C --no-PG --output-fmt-option no_ref=1 --output-fmt-option version=$v -o "$work/s$v.cram" "$work/s.sam" 2>/dev/null || continue
    lead=$([ $v = 3.0 ] && printf '\001' || printf '\003')
    { printf "$lead"; tail -c +27 "$work/s$v.cram"; } >"$work/cram/file$v"
  done
fi
printf '\000\000\024\000\000\000\011\000\000\000A\217\377\000\000\000\200\000\000\000\200\000\000\000\200\000\000\000\200\000' >"$work/cram/rans0"
run fuzz_cram_block "$work/cram" "$half"

# .crai indexes: rows of two references, a multi-reference slice's runs and the
# unplaced reads, plain and gzip-compressed.
mkdir -p "$work/crai"
printf '0\t1\t100\t300\t10\t40\n0\t100001\t100\t300\t50\t60\n1\t1\t100\t300\t50\t60\n1\t200001\t100\t900\t10\t80\n-1\t0\t0\t1500\t10\t30\n' \
  >"$work/crai/plain"
gzip -c "$work/crai/plain" >"$work/crai/gzip"
run fuzz_crai "$work/crai" "$half"

# CRAM records: the first byte picks a compression header (even) or a file read record
# by record (odd); bit 1: 2.1. Seeds: samtools CRAMs over a two-contig reference (plain,
# embedded reference, multi-reference slices) and their first compression header.
mkdir -p "$work/cram_record"
if command -v samtools >/dev/null 2>&1; then
  python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
c = "".join("ACGT"[(i * 7) % 4] for i in range(100))
d = "".join("ACGTN"[(i * 13) % 5] for i in range(5000))
open(w + "/r.fa", "w").write(">c\n%s\n>d\n%s\n" % (c, d))
lines = ["@HD\tVN:1.6\tSO:coordinate", "@SQ\tSN:c\tLN:100", "@SQ\tSN:d\tLN:5000", "@RG\tID:g\tSM:s"]
recs = [("p1", 99, "c", 5, "3S10M2I5M1D20M", "=", 50, 70, c[2:40], "RG:Z:g\tXA:i:5"),
        ("p1", 147, "c", 50, "30M", "=", 5, -70, c[49:79], "NM:i:0"),
        ("u1", 0, "d", 10, "5M100N20M2D10M", "*", 0, 0, d[9:14] + "RYKMN" + d[119:134] + d[136:146], "XB:B:s,1,-2"),
        ("s1", 2048, "d", 4000, "10H25M", "*", 0, 0, "*", "XZ:Z:text"),
        ("x1", 4, "*", 0, "*", "*", 0, 0, "NACGT", "")]
for n, f, r, p, cig, rn, pn, t, s, tags in recs:
    q = "*" if s == "*" else "I" * len(s)
    lines.append("\t".join([n, str(f), r, str(p), "60", cig, rn, str(pn), str(t), s, q] + ([tags] if tags else [])))
open(w + "/r.sam", "w").write("\n".join(lines) + "\n")
PY
  samtools faidx "$work/r.fa"
  i=0
  for opts in "version=3.0" "version=2.1" "embed_ref=1" "seqs_per_slice=2,multi_seq_per_slice=1"; do
    i=$((i + 1))
    args=()
    for o in ${opts//,/ }; do args+=(--output-fmt-option "$o"); done
    samtools view -C --no-PG -T "$work/r.fa" "${args[@]}" -o "$work/r$i.cram" "$work/r.sam" 2>/dev/null || continue
    lead=$([ "$opts" = version=2.1 ] && printf '\003' || printf '\001')
    { printf "$lead"; tail -c +27 "$work/r$i.cram"; } >"$work/cram_record/file$i"
  done
  # The compression header of the first data container of the 3.0 file.
  python3 - "$work/r1.cram" "$work/cram_record/header" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
# Past the file definition and the header container: the first data container's
# compression-header block starts after its container header; a block found by its
# content type byte (1) and a raw method (0) is close enough for a seed.
at = d.find(b"\x00\x01\x00", 26 + 200)
open(sys.argv[2], "wb").write(b"\x00" + d[at + 3 + 2:at + 600])
PY
fi
run fuzz_cram_record "$work/cram_record" "$half"

# The algorithms' damaged-input readers, a few seconds each.
small=$(( seconds / 6 > 2 ? seconds / 6 : 2 ))
mkdir -p "$work/score_info" "$work/gvcf_input" "$work/qcal_partial" "$work/model_file"
printf '10;20;30;65;5;read/1\n-3;250;1200;161;7;q\n1;;3;4;5;a;b\n' >"$work/score_info/lines"
printf 'reads=5831;fingerprint=7cd56f82eab4c955;lines=896;reduce=1;fixmate=0;pair_start_dist_thr=600' \
  >"$work/score_info/record"
printf 'chr1\t5\t*\t*\t*\t*\t*\t1;2;3;4;5;r\r\n' >"$work/score_info/crlf"
python3 - "$work/gvcf_input" <<'PY'
import os, sys
out = sys.argv[1]
head = ("##fileformat=VCFv4.2\n##ALT=<ID=NON_REF,Description=\"x\">\n##INFO=<ID=END,Number=1,Type=Integer,Description=\"e\">\n"
        "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n##contig=<ID=c1,length=1000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
body = ("c1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=99\tGT:DP:GQ:MIN_DP:PL\t0/0:9:30:7:0,30,300\n"
        "c1\t100\t.\tC\tT,<NON_REF>\t50.77\t.\tDP=20\tGT:AD:DP:GQ:PL:SB\t0/1:10,10,0:20:99:900,0,900,950,950,990:5,5,5,5\n"
        "c1\t101\t.\tacgt\ta,<NON_REF>\t.\t.\t.\tGT:PL\t1/1:90,9,0,99,99,99\n")
open(os.path.join(out, "gvcf"), "w").write(head + body)
open(os.path.join(out, "nochrom"), "w").write(head.split("#CHROM")[0] + body)
open(os.path.join(out, "crlf"), "w").write((head + body).replace("\n", "\r\n"))
PY
GALVORIN_FUZZ_SEED="$work/qcal_partial/seed" "$build/fuzz/fuzz_qcal_partial" -runs=0 "$work/qcal_partial" >/dev/null 2>&1 || true
printf '\001# model\nAAAA\n' >"$work/model_file/file"
printf '\000{"model_ID":"m1","algo_name":"Vadeduzode"}' >"$work/model_file/payload"
if command -v openssl >/dev/null 2>&1; then
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=fuzz -days 1 -keyout "$work/key.pem" -outform DER \
    -out "$work/cert.der" >/dev/null 2>&1 && openssl pkey -in "$work/key.pem" -outform DER -out "$work/key.der" \
    >/dev/null 2>&1 && export GALVORIN_MODEL_CERT="$work/cert.der" GALVORIN_MODEL_KEY="$work/key.der"
fi
run fuzz_score_info "$work/score_info" "$small"
run fuzz_gvcf_input "$work/gvcf_input" "$small"
run fuzz_qcal_partial "$work/qcal_partial" "$small"
run fuzz_model_file "$work/model_file" "$small"
mkdir -p "$work/tranches"
{ printf '# Variant quality score tranches file\n# Version number 5\n'
  printf 'targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,callsAtTruthSites,truthSensitivity\n'
  printf '90.00,10,20,2.0000,1.5000,2.5000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n'
  printf '99.90,12,25,2.1000,1.4000,-2.0000,VQSRTrancheSNP90.00to99.90,SNP,100,99,0.9990\n'
  printf '100.00,12,30,2.1000,1.3000,-5.0000,VQSRTrancheSNP99.90to100.00,BOTH,100,100,1.0000\n'; } >"$work/tranches/snp"
run fuzz_tranches "$work/tranches" "$small"

# Copy-number text: byte 0 (bit 0 counts, bit 1 one-based), a matrix, a form feed and
# a segment table of its first sample; VEvez text parts cut at form feeds.
mkdir -p "$work/cnv_text" "$work/text_parts"
printf '\001##title= Read counts\ncontig\tstart\tstop\tname\tT\tN\nchr1\t0\t100\tA\t5\t7\nchr1\t200\t300\tB\t0x10\t9\n\fSample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\nT\tchr1\t1\t300\t2\t0.5\t+\n' \
  >"$work/cnv_text/counts"
printf '\002contig\tstart\tstop\tname\tT\nchr1\t56\t70\tt1\t-0.25\nchr1\t501\t600\tt2\t1.5e-3\n\fT\tchr1\t56\t600\t2\t0.1\t0\n' \
  >"$work/cnv_text/ratios"
cols=$(printf 'c%d\t' $(seq 3 50))
row() { printf 'chr1\t%d\tx\tA\tC\tT\tnone\t0\t' "$1"; printf '0\t%.0s' $(seq 9 50); printf 'KEEP\n'; }
{ printf '##galvoin VEvez\ncontig\tposition\t%sjudgement\n' "$cols"; row 10; row 12; printf '\f##galvoin VEvez\ncontig\tposition\t%sjudgement\n' "$cols"; row 40; } \
  >"$work/text_parts/stats"
printf 'track type=wiggle_0 name=SomaticCoverage\nfixedStep chrom=chr1 start=5 step=1\n1\n0\n\ftrack type=wiggle_0 name=SomaticCoverage\nfixedStep chrom=chr1 start=7 step=1\n3.500000\n' \
  >"$work/text_parts/wiggle"
# Parts of this version: the record line after the track line, the count of values last.
{ printf 'track type=wiggle_0 name=SomaticCoverage\n#GalvorinShards=<Regions="chr1:1-6",Genome="0-6",Whole="chr1:1,chr1:10",WholeGenome="0-10",Run="a",Unplaced="0">\n'
  printf 'fixedStep chrom=chr1 start=5 step=1\n1\n0\n#GalvorinPartEnd=<Values=2>\n\f'
  printf 'track type=wiggle_0 name=SomaticCoverage\n#GalvorinShards=<Regions="chr1:7-10",Genome="6-10",Whole="chr1:1,chr1:10",WholeGenome="0-10",Run="a",Unplaced="0">\n'
  printf 'fixedStep chrom=chr1 start=7 step=1\n3.500000\n#GalvorinPartEnd=<Values=1>\n'; } >"$work/text_parts/wiggle_end"
run fuzz_cnv_text "$work/cnv_text" "$small"
run fuzz_text_parts "$work/text_parts" "$small"
