#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 30
# seconds) from a small seed corpus. Without clang it says so and succeeds.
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
cmake --build "$build" -j"${GALVORIN_FUZZ_JOBS:-6}" --target fuzz_bam_record fuzz_vcf_record fuzz_vcf_index

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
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
"$build/fuzz/fuzz_bam_record" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$work/corpus" 2>&1 | tail -n 15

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
"$build/fuzz/fuzz_vcf_record" -max_total_time="$vcf_seconds" -max_len=2048 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$work/vcf" 2>&1 | tail -n 15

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
"$build/fuzz/fuzz_vcf_index" -max_total_time="$vcf_seconds" -max_len=4096 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "$work/index" 2>&1 | tail -n 15
