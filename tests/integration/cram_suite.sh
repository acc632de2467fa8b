#!/usr/bin/env bash
# The CRAM 3.0 conformance files of the public hts-specs repository
# (../shared/hts-specs/cram-3.0 beside the source tree, or $GALVORIN_CRAM_SUITE; skipped
# when absent), read as a user would: each file labelled SO:coordinate and given a read
# group by `samtools reheader` (the data containers stay byte-identical), indexed, and
# read by the driver's ReadWriter into a BAM. Every passed/ file must give the records of its
# .sam (lib/cram_suite_compare.py: names where the file stores them, MD/NM generated or
# not, tags as sets), both through the driver and through the engine alone
# (cram_inspect view), and samtools must take back every BAM written, also through SAM
# text. Files whose records are out of coordinate order are refused as the BAM reader
# refuses them. level-1/2/4.cram hold the same 20000 records (no .sam): they must
# equal samtools view's. failed/ files must be refused or warned about.
# Fails when any file gives other records, samtools cannot read a BAM we wrote, or a
# refusal is missing.
# Usage: cram_suite.sh <driver> <build-dir>
set -euo pipefail
driver=$1
build=$(cd "$2" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
suite=${GALVORIN_CRAM_SUITE:-$src/../shared/hts-specs/cram-3.0}
if [ ! -d "$suite/passed" ]; then
  echo "cram_suite: SKIP, no CRAM conformance files at $suite"
  exit 0
fi
suite=$(cd "$suite" && pwd)
inspect="$build/tests/cram_inspect"
py=/usr/bin/python3
cmp="$src/tests/integration/lib/cram_suite_compare.py"
command -v samtools >/dev/null || { echo "missing samtools"; exit 1; }
[ -x "$inspect" ] || { echo "missing $inspect"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ref=$suite/ce.fa
fail=0
bad() { echo "FAIL $*"; fail=1; }

# A copy of x.cram labelled SO:coordinate, with a read group when it has none, indexed.
prepare() {  # in.cram out.cram
  { printf '@HD\tVN:1.6\tSO:coordinate\n'
    samtools view -H --no-PG "$1" | grep -v '^@HD' || true
    samtools view -H --no-PG "$1" | grep -q '^@RG' || printf '@RG\tID:suite\tSM:suite\n'
  } >"$2.h"
  # In place where the header block has room; samtools refuses a few files either way.
  cp "$1" "$2"
  chmod u+w "$2"
  samtools reheader --no-PG -i "$2.h" "$2" 2>/dev/null || samtools reheader --no-PG "$2.h" "$1" >"$2"
  samtools index "$2"
}

# Whether a SAM file's records are in coordinate order (@SQ order, unplaced last).
sorted() {
  samtools view -h --no-PG "$1" | $py -c '
import sys
order, last, unplaced = {}, (-1, 0), False
for l in sys.stdin:
    f = l.rstrip("\n").split("\t")
    if l.startswith("@SQ"):
        order[[x[3:] for x in f if x.startswith("SN:")][0]] = len(order)
        continue
    if l.startswith("@"):
        continue
    if f[2] == "*":
        unplaced = True
        continue
    key = (order[f[2]], int(f[3]))
    if unplaced or key < last:
        sys.exit(1)
    last = key
'
}

# Reads x.cram through the driver into x.bam; prints the records (RG:Z:suite removed by
# the comparison) to x.ours. Returns the driver's status; its messages are in x.err.
through_driver() {  # name
  local n=$1 r=()
  # Files of other references (hg19, or none for reads) are read without one: their
  # slices embed what they need.
  samtools view -H "$n.cram" | awk -F'\t' 'NR == FNR { have[$1] = 1; next }
    /^@SQ/ { for (i = 2; i <= NF; ++i) if ($i ~ /^SN:/ && !have[substr($i, 4)]) exit 1 }' "$ref.fai" - && r=(-r "$ref")
  "$driver" "${r[@]}" --replace_rg '=ID:suite\tSM:suite' -i "$n.cram" --algo ReadWriter "$n.bam" \
    >"$n.log" 2>"$n.err" || return 1
  samtools view --no-PG "$n.bam" >"$n.ours" || { bad "$n: samtools cannot read our BAM"; return 0; }
  samtools view -h --no-PG "$n.bam" | samtools view -b --no-PG -o "$n.again.bam" - 2>"$n.again.err" ||
    bad "$n: our BAM does not survive SAM text: $(head -c 300 "$n.again.err")"
}

n_passed=0
for cram in "$suite"/passed/*.cram; do
  n=$(basename "$cram" .cram)
  sam=$suite/passed/$n.sam
  [ -f "$sam" ] || continue
  prepare "$cram" "$n.cram"
  # samtools prints the text in its own form (floats, arrays); it refuses a file of no
  # lines at all.
  if [ -s "$sam" ]; then samtools view --no-PG "$sam" >"$n.want"; else : >"$n.want"; fi
  samtools view --no-PG -T "$ref" "$cram" >"$n.peer"
  # calmd refuses a SAM text without header: unmapped records only, nothing to add.
  samtools calmd --no-PG "$sam" "$ref" 2>/dev/null | grep -v '^@' >"$n.calmd" || cp "$n.want" "$n.calmd"
  # The engine alone: every file, in file order.
  if ! "$inspect" view -r "$ref" "$n.cram" >"$n.engine" 2>"$n.engine.err"; then
    bad "$n: cram_inspect view failed: $(head -c 300 "$n.engine.err")"
  elif ! $py "$cmp" "$n.engine" "$n.want" "$n.peer" "$n.calmd" >"$n.cmp"; then
    bad "$n (engine):"; cat "$n.cmp"
  fi
  if [ ! -s "$sam" ] || sorted "$sam"; then
    if ! through_driver "$n"; then
      bad "$n: the driver failed: $(grep -v '^ \|: ' "$n.log" | tail -n 2) $(tail -n 3 "$n.err")"
    elif ! $py "$cmp" --drop RG:Z:suite "$n.ours" "$n.want" "$n.peer" "$n.calmd" >"$n.cmp"; then
      bad "$n (driver):"; cat "$n.cmp"
    fi
  else
    if through_driver "$n"; then
      bad "$n: records out of coordinate order were read without complaint"
    elif ! grep -q "Unsorted positions in BAM file $n.cram" "$n.err"; then
      bad "$n: not refused as unsorted: $(tail -n 3 "$n.err")"
    fi
  fi
  n_passed=$((n_passed + 1))
done
[ "$n_passed" -ge 60 ] || bad "only $n_passed passed/ files with a .sam were found"

# level-1/2/4: one set of records at three compression levels, reference embedded.
for n in level-1 level-2 level-4; do
  prepare "$suite/passed/$n.cram" "$n.cram"
  samtools view --no-PG "$suite/passed/$n.cram" >"$n.want"
  if ! through_driver "$n"; then
    bad "$n: the driver failed: $(tail -n 3 "$n.err")"
    continue
  fi
  # No hg19 here: the records must be what samtools makes of them, MD/NM included.
  if ! $py "$cmp" --drop RG:Z:suite "$n.ours" "$n.want" "$n.want" "$n.want" >"$n.cmp"; then
    bad "$n:"; cat "$n.cmp"
  fi
done
[ "$(wc -l <level-1.want)" -eq 20000 ] || bad "level-1.cram: samtools gives $(wc -l <level-1.want) records"

# failed/: 0000_empty_noeof.cram lacks its EOF container, which readers may refuse or
# warn about; both must name it. (Rewriting its header would add one: the copy is the
# file as it is, and the driver refuses it for its header too.)
for cram in "$suite"/failed/*.cram; do
  n=$(basename "$cram" .cram)
  cp "$cram" "$n.cram"
  samtools index "$n.cram" 2>/dev/null || true
  through_driver "$n" || true
  grep -q "EOF container is absent in $n.cram" "$n.err" || bad "$n: the driver did not tell of the missing EOF container: $(tail -n 3 "$n.err")"
  "$inspect" view -r "$ref" "$n.cram" >"$n.engine" 2>"$n.engine.err" || true
  grep -q "EOF container" "$n.engine.err" || bad "$n: cram_inspect did not tell of the missing EOF container"
done

[ $fail = 0 ] && echo "cram_suite: $n_passed passed files, level-1/2/4 and failed/ as expected"
exit $fail
