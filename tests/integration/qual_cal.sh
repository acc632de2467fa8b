#!/usr/bin/env bash
# QualCal tables: thread-count independence, disjoint --shard runs merged equal to the
# whole run (cut mid-contig, at a contig edge, with --interval), known-site masking,
# the refused runs and partial files, and inputs whose read groups count nothing.
# Usage: qual_cal.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
refused() {  # expected message, then the driver arguments
  local want=$1; shift
  if "$driver" "$@" 2>"$tmp/err.txt"; then fail "accepted: $*"; fi
  grep -qF -- "$want" "$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "no \"$want\" for: $*"; }
}

bash "$src/scripts/data/make_bam.sh" data 15000 11 >/dev/null
ref=data/ref.fa
in=data/reads.bam

# Known sites: every 500th reference position of chr1 and chr2, indexed by tabix.
python3 - "$ref" > sites.vcf <<'PY'
import sys
seqs, name = {}, None
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith('>'):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line)
print('##fileformat=VCFv4.2')
for n, s in seqs.items():
    print('##contig=<ID=%s,length=%d>' % (n, len(''.join(s))))
print('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO')
for n in ('chr1', 'chr2'):
    s = ''.join(seqs[n])
    for p in range(250, len(s), 500):
        b = s[p - 1].upper()
        print('%s\t%d\t.\t%s\t%s\t.\tPASS\t.' % (n, p, b, 'A' if b != 'A' else 'C'))
PY
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz

run -t 1 -r $ref -i $in --algo QualCal -k sites.vcf.gz t1.txt
run -t 8 -r $ref -i $in --algo QualCal -k sites.vcf.gz t8.txt
cmp -s t1.txt t8.txt || fail "-t 1 and -t 8 tables differ"
head -1 t1.txt | grep -qx '#:GALVORIN_QCAL_TABLE.V1:5' || fail "marker line"
rows0=$(awk '/RecalTable0:/{on=1;next} on&&/^$/{exit} on' t1.txt | tail -n +2 | wc -l)
[ "$rows0" -eq 3 ] || fail "RecalTable0 rows: $rows0"

# The debug line of the largest error count: the read groups' totals hold the most
# errors, so it is the whole part of the largest RecalTable0 error count; it comes in
# sharded runs too, and only when asked for.
want=$(awk -F'\t' '/RecalTable0:/{on=1;getline;next} on&&/^$/{exit} on{split($6,a,"."); if(a[1]+0>m)m=a[1]+0} END{print m}' t1.txt)
bits=$(python3 -c "print(int('$want').bit_length())")
[ "$want" -gt 1000 ] || fail "too few errors for the debug line: $want"
QualCal_print_max_error=1 run -t 4 -r $ref -i $in --algo QualCal -k sites.vcf.gz dbg.txt
grep -qx "maxError = $want, $bits bits" err.txt || { grep maxError err.txt >&2; fail "debug line, want $want and $bits bits"; }
cmp -s dbg.txt t1.txt || fail "the debug line changed the table"
QualCal_print_max_error= run -t 4 -r $ref -i $in --shard chr2 --algo QualCal -k sites.vcf.gz dbg.bin
grep -q "^maxError = [0-9]*, [0-9]* bits$" err.txt || fail "no debug line in a sharded run"

# Known sites take bases out of the counts.
run -t 8 -r $ref -i $in --algo QualCal none.txt
grep -qxF "QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate results" err.txt \
  || { cat err.txt >&2; fail "no warning about the missing known sites"; }
! grep -q "maxError" err.txt || fail "debug line printed without being asked for"
obs() { awk -F'\t' '/RecalTable0:/{on=1;next} on&&$2=="M"{print $5; exit}' "$1"; }
[ "$(obs none.txt)" -gt "$(obs t1.txt)" ] || fail "known sites did not mask bases"

# Disjoint shards, cut mid-contig and at contig edges, merged = the whole run.
run -t 4 -r $ref -i $in --shard chr1:1-123456 --shard chr3:1-100000 --algo QualCal -k sites.vcf.gz pA.bin
run -t 4 -r $ref -i $in --shard chr1:123457-400000 --shard chr2 --algo QualCal -k sites.vcf.gz pB.bin
run -t 4 -r $ref -i $in --shard chr3:100001-266668 --algo QualCal -k sites.vcf.gz pC.bin
head -c 4 pA.bin | od -An -tx1 | grep -q '5d 00 00 00' || fail "partial file does not start with maxQuality 93"
run --algo QualCal --merge merged.txt pA.bin pB.bin pC.bin
cmp -s merged.txt t1.txt || { diff merged.txt t1.txt | head >&2; fail "merged shards differ from the whole run"; }
# Each part records its shards: a merge whose parts leave a hole, or overlap, is refused
# naming the bases and the parts beside them, and writes nothing. pB holds chr1 from
# 123457 on and all of chr2; pB1 only its chr1 piece.
len() { awk -v c=$1 '$1 == c { print $2 }' $ref.fai; }
refused "QualCal: no partial file covers everything after chr1:123456 and before chr3:1 \
($(($(len chr1) - 123456 + $(len chr2))) bases between two shards of pA.bin: a part left out?)" \
  --algo QualCal --merge gap.txt pA.bin pC.bin
run -t 4 -r $ref -i $in --shard chr1:123457-400000 --algo QualCal -k sites.vcf.gz pB1.bin
refused "QualCal: no partial file covers everything after chr1:$(len chr1) and before chr3:1 \
($(len chr2) bases between pB1.bin and pA.bin: a part left out?)" --algo QualCal --merge gap.txt pA.bin pB1.bin pC.bin
cp pA.bin pA2.bin
refused "QualCal: partial files pA.bin and pA2.bin both cover chr1:1 (each part of a split is given once)" \
  --algo QualCal --merge gap.txt pA.bin pB.bin pC.bin pA2.bin
[ ! -e gap.txt ] || fail "a refused merge left its output"

# The same with --interval: shards cut inside and at the edge of the intervals.
iv="--interval chr1:1001-200000,chr1:250001-300000,chr2:1-50000"
run -t 4 -r $ref -i $in $iv --algo QualCal -k sites.vcf.gz whole_iv.txt
run -t 4 -r $ref -i $in $iv --shard chr1:1-100000 --algo QualCal -k sites.vcf.gz i1.bin
run -t 4 -r $ref -i $in $iv --shard chr1:100001-400000 --shard chr2 --algo QualCal -k sites.vcf.gz i2.bin
run --algo QualCal --merge merged_iv.txt i1.bin i2.bin
cmp -s merged_iv.txt whole_iv.txt || { diff merged_iv.txt whole_iv.txt | head >&2; fail "merged --interval shards differ"; }

# Help mode: the usage, then the options that have a help text; exit 0.
"$driver" -h --algo QualCal 2>help.txt || fail "help mode failed"
printf '%s\n' "Usage for QualCal (calibration mode):" \
  "  driver -i input.bam -r reference.fasta [driver_options] \\" \
  "         --algo QualCal [algo_options] output.txt" "or in plot mode," \
  "  driver --algo QualCal --plot [plot_options] plot.txt" "" "Options for QualCal:" > help_want.txt
head -7 help.txt | cmp -s - help_want.txt || { diff help_want.txt help.txt >&2; fail "help usage"; }
for o in "-k, --known_sites     VCF file of known polymorphic sites" "--plot            Plot mode" \
         "--cycle_val_max   Maximum value allowed for cycle" \
         "--before          'before' calibration table (plot mode only)" \
         "--after           'after' calibration table (plot mode only)"; do
  grep -qF -- "$o" help.txt || { cat help.txt >&2; fail "help lacks: $o"; }
done
! grep -qE -- "--(merge|qcal|read_flag_mask)" help.txt || fail "help lists an option without help text"

# Refused runs.
refused "mutally exclusive" --algo QualCal --merge --plot out.txt pA.bin
refused "--merge must not have input reference or bam files" -r $ref -i $in --algo QualCal --merge out.txt pA.bin
refused "--plot must not have input reference or bam files" -r $ref -i $in --algo QualCal --plot out.txt
refused "no partial files for merge" --algo QualCal --merge out.txt
refused "no input for plot" --algo QualCal --plot out.txt
refused "QualCal failed to load table file nothere.txt" --algo QualCal --plot --before nothere.txt out.txt
refused "missing output file" -r $ref -i $in --algo QualCal
refused "--cycle_val_max must be a positive integer" -r $ref -i $in --algo QualCal --cycle_val_max 0 out.txt
refused "--cycle_val_max must be a positive integer" -r $ref -i $in --algo QualCal --cycle_val_max 12x out.txt
refused "Missing bam input" -r $ref --algo QualCal out.txt
refused "Error: QualCal: Missing reference" -i $in --algo QualCal out.txt
refused "QualCal: extra argument after output" -r $ref -i $in --algo QualCal out.txt more.txt
refused "QualCal: --merge or --plot option is expected, or missing input reference and bam files" --algo QualCal out.txt
refused "QualCal: unknown option" -r $ref -i $in --algo QualCal --bogus out.txt
refused "QualCal: option requires an argument -- 'k'" -r $ref -i $in --algo QualCal out.txt -k
! grep -q "unknown option" "$tmp/err.txt" || fail "-k without its value is called an unknown option"
zcat sites.vcf.gz | sed 's/^##contig=<ID=chr1,length=[0-9]*>/##contig=<ID=chr1,length=7>/' > wrong.vcf
bgzip -f wrong.vcf && tabix -f -p vcf wrong.vcf.gz
refused "QualCal: Contigs in vcf wrong.vcf.gz are not compatible with reference" \
  -r $ref -i $in --algo QualCal -k wrong.vcf.gz out.txt
head -c 1000 pA.bin > cut.bin
refused "cut.bin terminated unexpectedly" --algo QualCal --merge out.txt pA.bin cut.bin
refused "Failed to open file nothere.bin" --algo QualCal --merge out.txt nothere.bin
run -r $ref -i $in --shard chr1 --algo QualCal --cycle_val_max 600 wide.bin
refused "wide.bin does not match this run" --algo QualCal --merge out.txt pA.bin wide.bin
[ ! -e out.txt ] || fail "a refused run left its output"

# A read longer than the cycle limit stops the run; a wider limit counts it.
seq501=$(python3 -c "import random; r=random.Random(5); print(''.join(r.choice('ACGT') for _ in range(600)))")
printf '>c1\n%s\n' "$seq501" > long.fa && samtools faidx long.fa
{ printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@RG\tID:r\tSM:s\tPL:ILLUMINA\n'
  printf 'a\t0\tc1\t1\t60\t501M\t*\t0\t0\t%s\t%s\tRG:Z:r\n' "${seq501:0:501}" "$(printf 'I%.0s' $(seq 501))"; } > long.sam
samtools view -b -o long.bam long.sam && samtools index long.bam
if "$driver" -r long.fa -i long.bam --algo QualCal long.txt 2>err.txt; then fail "501-base read counted"; fi
grep -q "cycle 501 exceeding the maximum allowed: 500" err.txt || { cat err.txt >&2; fail "cycle message"; }
run -r long.fa -i long.bam --algo QualCal --cycle_val_max 600 long.txt
grep -qP '^r\tM\t.*\t501\t0.00$' long.txt || fail "501-base read not counted with --cycle_val_max 600"

# Inputs that count nothing. An empty BAM without read groups is refused by the read
# source, naming the file. A read group without PL, or a SOLID one, warns, and the run
# ends with a table whose three count sections have no rows.
hdr='@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n'
printf "$hdr" | samtools view -b -o norg.bam - && samtools index norg.bam
refused "no readgroup (@RG) in BAM file norg.bam" -r long.fa -i norg.bam --algo QualCal norg.txt
# The same read under PL ILLUMINA is counted, so the empty tables above are the read
# group's doing.
for case in "nopl|@RG\tID:r\tSM:s|No platform information for read group r, ignored|0" \
            "solid|@RG\tID:r\tSM:s\tPL:SOLID|Unsupported platform: SOLID|0" \
            "ill|@RG\tID:r\tSM:s\tPL:ILLUMINA||1"; do
  IFS='|' read -r name rg want counted <<<"$case"
  { printf "$hdr$rg\n"
    printf 'a\t0\tc1\t11\t60\t30M\t*\t0\t0\t%s\t%s\tRG:Z:r\n' "${seq501:10:30}" "$(printf 'I%.0s' $(seq 30))"; } > $name.sam
  samtools view -b -o $name.bam $name.sam && samtools index $name.bam
  "$driver" -r long.fa -i $name.bam --algo QualCal $name.txt 2>err.txt || { cat err.txt >&2; fail "$name: run failed"; }
  [ -z "$want" ] || grep -qF -- "$want" err.txt || { cat err.txt >&2; fail "$name: no \"$want\""; }
  # Row counts of RecalTable0, 1 and 2 are the last field of their headers.
  empty=$(grep -cE '^#:GALVORIN_QCAL_TABLE:[68]:0$' $name.txt || true)
  if [ "$counted" = 1 ]; then
    [ "$empty" = 0 ] && grep -qP '^r\tM\t40\.0000\t40\.0000\t30\t0\.00$' $name.txt || { cat $name.txt >&2; fail "$name: read not counted"; }
  else
    [ "$empty" = 3 ] || { cat $name.txt >&2; fail "$name: rows counted"; }
  fi
done
echo ok
