#!/usr/bin/env bash
# The public SAM conformance files of the hts-specs repository (passed/ and failed/)
# (../shared/hts-specs/sam beside the source tree, or $GALVORIN_SAM_SUITE; skipped when
# absent), used as a new user would: each file made a BAM by samtools (sorted,
# indexed), given a read group by --replace_rg, and read by the driver over a
# reference made of its @SQ lines (ce.fa of the CRAM suite where its contigs are
# those, seeded bases elsewhere):
#   - ReadWriter to BAM: samtools reads back the records samtools made (names,
#     columns 2-11, tags as sets; lib/cram_suite_compare.py);
#   - ReadWriter to CRAM: samtools reads back what it reads from its own CRAM of the
#     same BAM (CRAM drops zero-length CIGAR elements, samtools' too);
#   - CoverageMetrics' per-locus depth equals `samtools depth -a` wherever the
#     algorithm's own filters keep what samtools counts (named where they differ);
#   - AlignmentStat counts every primary record of the file.
# A file samtools refuses is skipped; one it reads with a warning (failed/ files among
# them) must be read likewise or refused with a message naming the record. A few
# passed/ files the driver refuses by rules of its own, each with its message
# (expected_refusal). Read groups without SM, which the driver requires, are given
# SM:suite by --replace_rg.
# Usage: sam_suite.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
suite=${GALVORIN_SAM_SUITE:-$src/../shared/hts-specs/sam}
if [ ! -d "$suite/passed" ]; then
  echo "sam_suite: SKIP, no SAM conformance files at $suite"
  exit 0
fi
suite=$(cd "$suite" && pwd)
ce=$suite/../cram-3.0/ce.fa
py=/usr/bin/python3
cmp="$src/tests/integration/lib/cram_suite_compare.py"
command -v samtools >/dev/null || { echo "missing samtools"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail=0
bad() { echo "FAIL $*"; fail=1; }

# n.fa: ce.fa when every @SQ of the BAM is a contig of it with its length, else seeded
# bases for each @SQ (one base contig "sam_suite_none" for a header without any).
reference() {  # name
  samtools view -H "$1.bam" | $py -c '
import random, sys
sq = []
for l in sys.stdin:
    if l.startswith("@SQ"):
        f = dict(x.split(":", 1) for x in l.rstrip("\n").split("\t")[1:] if ":" in x)
        sq.append((f["SN"], int(f["LN"])))
ce = {}
try:
    for l in open(sys.argv[2] + ".fai"):
        f = l.split("\t")
        ce[f[0]] = int(f[1])
except OSError:
    pass
if sq and all(ce.get(n) == ln for n, ln in sq):
    print("ce")
    sys.exit(0)
if sum(ln for _, ln in sq) > 50000000:
    print("none")  # contigs of the largest lengths the format allows: no bases made
    sys.exit(0)
rng = random.Random(sys.argv[1])
with open(sys.argv[1] + ".fa", "w") as out:
    for n, ln in sq or [("sam_suite_none", 1)]:
        out.write(">%s\n%s\n" % (n, "".join(rng.choice("ACGT") for _ in range(ln))))
' "$1" "$ce" >"$1.refkind"
  case $(cat "$1.refkind") in
    ce) ln -sf "$ce" "$1.fa"; ln -sf "$ce.fai" "$1.fa.fai" ;;
    none) ;;
    *) samtools faidx "$1.fa" 2>/dev/null || rm -f "$1.fa" ;;  # a contig of no bases: none
  esac
}

# The --replace_rg options of n.bam, one a line: reads without a read group get
# "suite"; a read group without SM (which the driver requires) gets SM:suite, its
# other fields kept.
rg_options() {  # name
  printf '=ID:suite\\tSM:suite\n' >"$1.rg"
  samtools view -H "$1.bam" | $py -c '
import sys
for l in sys.stdin:
    f = l.rstrip("\n").split("\t")
    if f[0] != "@RG" or any(x.startswith("SM:") for x in f):
        continue
    ids = [x[3:] for x in f[1:] if x.startswith("ID:")]
    if ids:
        print(ids[0].replace("\\", "\\\\") + "=" + "\\t".join(x.replace("\\", "\\\\") for x in f[1:] + ["SM:suite"]))
' >>"$1.rg"
}

# Runs the driver on n.bam; its messages in n.<what>.err. Returns the driver's status.
drive() {  # name what args...
  local n=$1 what=$2 r=() o=()
  shift 2
  [ -f "$n.fa" ] && r=(-r "$n.fa")
  while IFS= read -r line; do o+=(--replace_rg "$line"); done <"$n.rg"
  "$driver" "${r[@]}" "${o[@]}" -i "$n.bam" "$@" >"$n.$what.log" 2>"$n.$what.err"
}

# passed/ files the driver refuses by its own rules, with the message it must give:
#   - a contig longer than a BAI index holds (this system reads BAI indexes only).
# Reads placed past their contig's end (cigar.warn1, pnext.pair-2nd,
# pnext.warn-pair-2nd, pos.warn2) are read like any other.
expected_refusal() {  # name -> message, or nothing
  case $1 in
    hdr.SQ9 | pos.warn1) echo "region reads need a BAI index, which holds contigs of at most 536870911 bases" ;;
  esac
}

checked=0
for kind in passed failed; do
  for sam in "$suite/$kind"/*.sam; do
    base=$(basename "$sam" .sam)
    n=$kind.$base  # passed/ and failed/ share names
    if ! samtools sort --no-PG -o "$n.bam" "$sam" 2>"$n.samtools.err"; then
      [ $kind = passed ] && bad "$n: samtools refuses a passed/ file: $(head -c 200 "$n.samtools.err")"
      continue
    fi
    if ! samtools index "$n.bam" 2>"$n.index.err"; then
      # Positions beyond what a BAI index holds (2^29): this system reads BAI only.
      echo "sam_suite: $n: SKIP, samtools makes no BAI index of it: $(head -c 120 "$n.index.err")"
      continue
    fi
    checked=$((checked + 1))
    reference "$n"
    rg_options "$n"
    samtools view --no-PG "$n.bam" >"$n.want"
    samtools calmd --no-PG "$n.bam" "$n.fa" 2>/dev/null | grep -v '^@' >"$n.calmd" || cp "$n.want" "$n.calmd"
    # A refusal must name the record it could not take, or the file for a fault of its
    # header.
    refused() {  # what
      { cut -f1 "$n.want" | grep . || true; echo "$n.bam"; } | sort -u >"$n.names"
      grep '^Error: ' "$n.$1.err" | grep -F -q -f "$n.names"
    }
    # ReadWriter to BAM.
    why=
    [ $kind = passed ] && why=$(expected_refusal "$base")
    if [ -n "$why" ]; then
      if drive "$n" bam --algo ReadWriter "$n.o.bam"; then
        bad "$n: read without the refusal the test expects ($why): update the table"
      elif ! grep -q -F "$why" "$n.bam.err"; then
        bad "$n: not refused with \"$why\": $(grep '^Error' "$n.bam.err" | head -2)"
      fi
      continue
    fi
    if ! drive "$n" bam --algo ReadWriter "$n.o.bam"; then
      if [ $kind = passed ] || ! refused bam; then bad "$n: ReadWriter to BAM: $(grep '^Error' "$n.bam.err" | head -2)"; fi
      continue
    fi
    samtools view --no-PG "$n.o.bam" >"$n.ours" 2>"$n.view.err" || bad "$n: samtools cannot read our BAM: $(head -c 200 "$n.view.err")"
    $py "$cmp" --drop RG:Z:suite "$n.ours" "$n.want" "$n.want" "$n.want" >"$n.cmp" || { bad "$n: our BAM:"; head -5 "$n.cmp"; }
    # ReadWriter to CRAM, against samtools' own CRAM of the BAM.
    if [ -f "$n.fa" ] && samtools view --no-PG -C -T "$n.fa" -o "$n.s.cram" "$n.bam" 2>/dev/null &&
       samtools view --no-PG -T "$n.fa" "$n.s.cram" >"$n.peer" 2>/dev/null; then
      if ! drive "$n" cram --algo ReadWriter "$n.o.cram"; then
        refused cram || bad "$n: ReadWriter to CRAM: $(grep '^Error' "$n.cram.err" | head -2)"
      elif ! samtools view --no-PG -T "$n.fa" "$n.o.cram" >"$n.ours.cram" 2>"$n.view.err"; then
        bad "$n: samtools cannot read our CRAM: $(head -c 300 "$n.view.err")"
      else
        # Names the file does not store are made up from the file's name by samtools.
        $py "$cmp" --drop RG:Z:suite "$n.ours.cram" "$n.peer" "$n.ours.cram" "$n.calmd" >"$n.cmp" ||
          { bad "$n: our CRAM:"; head -5 "$n.cmp"; }
      fi
    fi
    # CoverageMetrics against samtools depth -a, over the span of the covered positions.
    # Its own filters, set apart here: a record without bases (SEQ *) counts nothing,
    # and a QUAL of * is read as 255 per base, above --max_base_qual's default 127.
    # Positions past a contig's end, which samtools depth prints where reads are placed
    # or reach there, are no loci of the contig: the driver reports none of them.
    samtools view --no-PG -b -e 'length(seq) > 0' -o "$n.seq.bam" "$n.bam"
    samtools index "$n.seq.bam"
    samtools view -H "$n.bam" | awk -F'\t' '$1 == "@SQ" { for (i = 2; i <= NF; ++i) {
      if ($i ~ /^SN:/) n = substr($i, 4); if ($i ~ /^LN:/) l = substr($i, 4) } print n "\t" l }' >"$n.lengths"
    samtools depth "$n.seq.bam" 2>/dev/null | awk -F'\t' 'NR == FNR { len[$1] = $2; next } $2 <= len[$1] {
        if (!($1 in lo)) { lo[$1] = $2; o[++k] = $1 } hi[$1] = $2 }
      END { for (i = 1; i <= k; ++i) print o[i] "\t" lo[o[i]] - 1 "\t" hi[o[i]] }' "$n.lengths" - >"$n.bed"
    if [ -s "$n.bed" ] && [ -f "$n.fa" ]; then
      samtools depth -a -b "$n.bed" "$n.seq.bam" | awk -F'\t' '{ print $1 ":" $2 "\t" $3 }' >"$n.depth.peer"
      if ! drive "$n" cov --interval "$n.bed" --algo CoverageMetrics --include_ref_N --max_base_qual 255 "$n.cov"; then
        bad "$n: CoverageMetrics: $(grep '^Error' "$n.cov.err" | head -2)"
      elif ! tail -n +2 "$n.cov" | cut -f1,2 | cmp -s - "$n.depth.peer"; then
        bad "$n: CoverageMetrics' depth differs from samtools depth -a:"
        diff <(tail -n +2 "$n.cov" | cut -f1,2) "$n.depth.peer" | head -6 || true
      fi
    fi
    # AlignmentStat (which needs a reference): every primary record counted.
    if [ ! -f "$n.fa" ]; then
      :
    elif drive "$n" stat --algo AlignmentStat "$n.stat.txt"; then
      want=$(samtools view -c -F 0x900 "$n.bam")
      got=$(awk -F'\t' '$1 == "PAIR" || $1 == "UNPAIRED" { s += $2 } END { print s + 0 }' "$n.stat.txt")
      [ "$got" = "$want" ] || bad "$n: AlignmentStat counts $got primary records, samtools $want"
    else
      bad "$n: AlignmentStat: $(grep '^Error' "$n.stat.err" | head -2)"
    fi
  done
done
[ "$checked" -ge 80 ] || bad "only $checked SAM files were read by samtools"
[ $fail = 0 ] && echo "sam_suite: $checked files read as samtools reads them or refused as expected"
exit $fail
