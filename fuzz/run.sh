#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 30
# seconds) from a small seed corpus. Without clang it says so and succeeds.
# Usage: fuzz/run.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzz targets not run"
  exit 0
fi
build=${GALVORIN_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DGALVORIN_FUZZ=ON -DGALVORIN_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${GALVORIN_FUZZ_JOBS:-6}" --target fuzz_bam_record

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
