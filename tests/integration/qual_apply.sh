#!/usr/bin/env bash
# Applying recalibration tables (-q, --read_filter QualCalFilter): every QUAL, BI and BD
# byte checked against an independent pysam model for six option sets, thread-count
# independence, two tables side by side and in conflict, the OQ round trip, a QualCal
# rerun on corrected reads, refused tables and filter strings with their messages,
# and the plot data.
# Usage: qual_apply.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
lib="$src/tests/integration/lib"
py=/usr/bin/python3  # the Debian python, which has pysam
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
# refused STATUS MESSAGE driver-args...: the run fails with that status and message.
refused() {
  local want_status=$1 want=$2; shift 2
  local status=0
  "$driver" "$@" 2>"$tmp/err.txt" || status=$?
  [ "$status" -eq "$want_status" ] || { cat "$tmp/err.txt" >&2; fail "status $status, not $want_status: $*"; }
  grep -qF -- "$want" "$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "no \"$want\" for: $*"; }
}
view() { samtools view "$1" | md5sum | cut -d' ' -f1; }

# --- data: the counting input, and the applying input with two read groups changed
# (U gets a PL no platform matches; Z, refused while counting, becomes ILLUMINA).
$py "$lib/qual_apply_data.py" ref.fa 10500 7 > reads.sam
samtools faidx ref.fa
samtools sort -o count.bam reads.sam 2>/dev/null && samtools index count.bam
samtools view -H count.bam | sed -e 's/^\(@RG\tID:U\t.*\)PL:ILLUMINA/\1PL:MYSTERY/' \
  -e 's/^\(@RG\tID:Z\t.*\)PL:SOLID/\1PL:ILLUMINA/' > apply_header.sam
samtools reheader apply_header.sam count.bam > apply.bam && samtools index apply.bam
run -t 8 -r ref.fa -i count.bam --algo QualCal table.txt

# --- six option sets, each output predicted byte for byte by the model.
configs=(default "levels=10/20/30,rounding_down=true" "levels=10/20/30,rounding_down=false" "prior=35"
         "min_qual=20" "indel=false")
pids=()
for i in "${!configs[@]}"; do
  cfg=${configs[$i]}
  if [ "$cfg" = default ]; then f=(-q table.txt); else f=(--read_filter "QualCalFilter,table=table.txt,$cfg"); fi
  run -t 8 -r ref.fa -i apply.bam "${f[@]}" --algo ReadWriter out$i.bam
  [ "$(grep -c 'read group U has an unknown platform MYSTERY, quality correction will not be applied' err.txt)" -eq 2 ] \
    || { cat err.txt >&2; fail "$cfg: unknown-platform warning not once per selection"; }
  $py "$lib/qual_apply_oracle.py" table.txt apply.bam "$cfg@out$i.bam" > oracle$i.txt 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { cat oracle$i.txt >&2; fail "model disagrees with ${configs[$i]}"; }
  grep -q "all predicted" oracle$i.txt || fail "model did not finish for ${configs[$i]}"
done
cat oracle0.txt

# --- one thread gives the same records.
run -t 1 -r ref.fa -i apply.bam -q table.txt --algo ReadWriter t1.bam
[ "$(view t1.bam)" = "$(view out0.bam)" ] || fail "-t 1 and -t 8 records differ"

# --- two tables: one holding only P, one holding the rest, correct what one table does;
# a table holding P as well conflicts with it.
$py - table.txt <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
def split(keep, out):
    res, pos = lines[:1], 1
    for _ in range(int(lines[0].split(":")[2])):
        head, title, cols = lines[pos:pos + 3]
        rows = int(head.split(":")[3].rstrip(";"))
        body = lines[pos + 3:pos + 3 + rows]
        if "RecalTable" in title:
            body = [r for r in body if keep(r.split("\t")[0])]
            head = ":".join(head.split(":")[:3] + [str(len(body))])
        res += [head, title, cols] + body + [""]
        pos += 3 + rows + 1
    open(out, "w").write("\n".join(res) + "\n")
split(lambda rg: rg == "P", "table_p.txt")
split(lambda rg: rg != "P", "table_rest.txt")
PY
run -t 8 -r ref.fa -i apply.bam -q table_rest.txt -q table_p.txt --algo ReadWriter two.bam
[ "$(view two.bam)" = "$(view out0.bam)" ] || fail "two disjoint tables differ from the whole table"
refused 1 "Error: read group P is in more than one QualCal tables" -r ref.fa -i apply.bam -q table.txt -q table_p.txt \
  --algo ReadWriter conflict.bam
grep -qF "Error: Conflicting QualCal tables" err.txt || { cat err.txt >&2; fail "no conflict exception"; }
[ ! -e conflict.bam ] || fail "a refused run left its output"

# --- OQ round trip: keep_oq stores the qualities as read (an existing OQ stays), and
# use_oq puts them back, dropping BI, BD and OQ unless told to keep them.
run -t 8 -r ref.fa -i apply.bam --read_filter QualCalFilter,table=table.txt,keep_oq=true --algo ReadWriter oq.bam
run -t 8 -r ref.fa -i oq.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter restored.bam
run -t 8 -r ref.fa -i oq.bam --read_filter QualCalFilter,use_oq=true,remove_oq=false,remove_bi_bd=false \
  --algo ReadWriter kept.bam
$py - apply.bam oq.bam restored.bam kept.bam <<'PY'
import sys, pysam
files = [pysam.AlignmentFile(p) for p in sys.argv[1:]]
covered = {"A1", "A2", "P", "F"}
n = stored = 0
for a, o, r, k in zip(*files):
    n += 1
    name = a.query_name
    assert o.query_name == r.query_name == k.query_name == name, name
    q = "".join(chr(x + 33) for x in a.query_qualities) if a.query_qualities is not None else None
    had_oq = a.get_tag("OQ") if a.has_tag("OQ") else None
    if q is None:
        # No qualities to keep: corrected, but no OQ made up for it.
        assert (o.get_tag("OQ") if o.has_tag("OQ") else None) == had_oq, name
        continue
    if a.get_tag("RG") in covered:
        want_oq = had_oq or q
        assert o.get_tag("OQ") == want_oq, name
        stored += had_oq is None
        restored = want_oq
    else:
        assert (o.get_tag("OQ") if o.has_tag("OQ") else None) == had_oq, name
        restored = had_oq or q
    got = "".join(chr(x + 33) for x in r.query_qualities) if r.query_qualities is not None else None
    assert got == restored, (name, got, restored)
    if o.has_tag("OQ"):
        assert not any(r.has_tag(t) for t in ("BI", "BD", "OQ")), name
        assert all(k.get_tag(t) == o.get_tag(t) for t in ("BI", "BD", "OQ") if o.has_tag(t)), name
    assert k.query_qualities == r.query_qualities, name
assert n == 10500 and stored > 5000, (n, stored)
print("OQ round trip: %d reads, %d OQ tags stored" % (n, stored))
PY
# Fields 1-11 of reads whose qualities came back from OQ tags they did not carry before.
samtools view apply.bam | grep -v $'\tOQ:Z:' | grep -P '\tRG:Z:(A1|A2|P|F)\b' | cut -f1-11 | awk '$11 != "*"' > before.txt
samtools view restored.bam | grep -P '\tRG:Z:(A1|A2|P|F)\b' | cut -f1-11 | grep -Fxf before.txt > after.txt || true
cmp -s before.txt after.txt || fail "use_oq did not restore fields 1-11"

# --- counting corrected reads again: quality rows report what they hold. Cells must be
# well filled for that (sparse ones lean towards lower qualities), hence a read set
# whose qualities take four values only.
$py "$lib/qual_apply_data.py" ref_few.fa 60000 11 few > few.sam
samtools faidx ref_few.fa
samtools sort -o few.bam few.sam 2>/dev/null && samtools index few.bam
run -t 8 -r ref_few.fa -i few.bam --algo QualCal few_table.txt
run -t 8 -r ref_few.fa -i few.bam -q few_table.txt --algo ReadWriter few_out.bam
run -t 8 -r ref_few.fa -i few_out.bam --algo QualCal again.txt
awk -F'\t' '/RecalTable1:/{on=1;next} on&&/^$/{exit} on&&$3=="M"&&$5>=10000{n++; d=$4-$2; if(d<0)d=-d; if(d>1){print; bad++}}
            END{if(n<4){print "only " n+0 " rows with 10000 observations"; exit 1} exit bad>0}' again.txt \
  || fail "recalibrated qualities are off by more than 1"

# --- the filter's help text, exactly.
"$driver" --help read_filter QualCalFilter 2>help.txt || fail "filter help failed"
printf '%s\n' "QualCalFilter option:" "" \
  "  --read_filter QualCalFilter,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false" \
  "" "  --read_filter QualCalFilter,use_oq=true" | cmp -s - help.txt || { cat help.txt >&2; fail "filter help"; }

# --- refused filter strings: the filter's message, then the driver's.
small=(-r ref.fa -i apply.bam --algo ReadWriter bad.bam)
while IFS='|' read -r filter want; do
  refused 1 "$want" --read_filter "$filter" "${small[@]}"
  grep -qF "Invalid read filter string \"$filter\"" err.txt || { cat err.txt >&2; fail "no driver message for $filter"; }
done <<'CASES'
QualCalFilter,table=table.txt,use_oq=true|QualCalFilter: table and use_oq cannot be used together
QualCalFilter,prior=3|QualCalFilter: missing param table
QualCalFilter,table=table.txt,remove_oq=true|QualCalFilter: remove_oq should be used with use_oq=true
QualCalFilter,table=table.txt,remove_bi_bd=false|QualCalFilter: remove_bi_bd should be used with use_oq=true
QualCalFilter,table=table.txt,levels=10/-5/20|QualCalFilter: Negative level -5
QualCalFilter,table=table.txt,levels=10/254|QualCalFilter: Level 254 is above 253
QualCalFilter,table=table.txt,keep_oq=maybe|QualCalFilter: Unknown keep_oq val maybe
QualCalFilter,table=table.txt,colour=red|QualCalFilter: Unknown param colour
CASES
refused 1 "QualCal failed to load table file missing.txt" -q missing.txt "${small[@]}"
grep -qF "Failed to open file missing.txt" err.txt || fail "no open message"
[ ! -e bad.bam ] || fail "a refused run left its output"
# No table, no OQ anywhere: use_oq alone changes nothing.
samtools view -h count.bam | grep -v $'\tOQ:Z:' | samtools view -b -o nooq.bam - && samtools index nooq.bam
run -r ref.fa -i nooq.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter nooq_out.bam
[ "$(view nooq_out.bam)" = "$(view nooq.bam)" ] || fail "use_oq changed reads without OQ"
# The filter without parameters is accepted and changes nothing.
run -t 4 -r ref.fa -i apply.bam --read_filter QualCalFilter --algo ReadWriter bare.bam
[ "$(view bare.bam)" = "$(view apply.bam)" ] || fail "QualCalFilter without parameters changed reads"
# An OQ that does not match the read's length, shorter or longer, is a data error
# naming the read.
for oq in II IIIIII; do
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:120000\n@RG\tID:r\tSM:s\tPL:ILLUMINA\n' > bad_oq.sam
  printf 'bad_oq\t0\tc1\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:r\tOQ:Z:%s\n' $oq >> bad_oq.sam
  samtools view -b -o bad_oq.bam bad_oq.sam && samtools index bad_oq.bam
  if "$driver" -r ref.fa -i bad_oq.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter x.bam 2>err.txt; then
    fail "an OQ of ${#oq} qualities for 4 bases was accepted"; fi
  grep -qF "Read bad_oq has an OQ tag of ${#oq} qualities for 4 bases" err.txt || { cat err.txt >&2; fail "OQ length message"; }
done

# --- refused and tolerated tables: status, then the reader's message.
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:120000\n@RG\tID:r\tSM:s\tPL:ILLUMINA\n' > tiny.sam
printf 'a\t0\tc1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t??????????\tRG:Z:r\n' >> tiny.sam
samtools view -b -o tiny.bam tiny.sam && samtools index tiny.bam
$py - <<'PY'
base = """#:GALVORIN_QCAL_TABLE.V1:5
#:GALVORIN_QCAL_TABLE:2:3;
#:GALVORIN_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run
Argument\tValue
binary_tag_name\tnull
maximum_cycle_value\t500
run_without_dbsnp\tfalse

#:GALVORIN_QCAL_TABLE:3:2
#:GALVORIN_QCAL_TABLE:Quantized:Quality quantization map
QualityScore\tCount\tQuantizedScore
0\t0\t0
1\t0\t1

#:GALVORIN_QCAL_TABLE:6:2
#:GALVORIN_QCAL_TABLE:RecalTable0:
ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors
r\tM\t20.0000\t30.0000\t10000\t100.00
r\tI\t40.0000\t45.0000\t10000\t1.00

#:GALVORIN_QCAL_TABLE:6:1
#:GALVORIN_QCAL_TABLE:RecalTable1:
ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors
r\t30\tM\t20.00\t10000\t100.00

#:GALVORIN_QCAL_TABLE:8:2
#:GALVORIN_QCAL_TABLE:RecalTable2:
ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors
r\t30\tAC\tContext\tM\t20.00\t5000\t50.00
r\t30\t5\tCycle\tM\t20.00\t100\t1.00

"""
long_arg = "recalibration_report\t" + "x" * (4093 - len("recalibration_report\t"))
cases = [
    ("ok", base),
    ("sections3", base.replace("V1:5", "V1:3").split("#:GALVORIN_QCAL_TABLE:6:1")[0]),
    ("order", base.replace(":Quantized:", ":RecalTable0:", 1)),
    ("columns", base.replace("TABLE:8:2", "TABLE:7:2")),
    ("closing", base.rstrip("\n") + "\n"),
    ("dbsnp", base.replace("run_without_dbsnp\tfalse", "run_without_dbsnp\tyes")),
    ("score61", base.replace("TABLE:6:1\n", "TABLE:6:2\n").replace("r\t30\tM\t20.00", "r\t61\tI\t45.00\t10\t0.00\nr\t30\tM\t20.00")),
    ("score60", base.replace("TABLE:6:1\n", "TABLE:6:2\n").replace("r\t30\tM\t20.00", "r\t60\tI\t45.00\t10\t0.00\nr\t30\tM\t20.00")),
    ("cycle501", base.replace("\t5\tCycle", "\t501\tCycle")),
    ("cycle-500", base.replace("\t5\tCycle", "\t-500\tCycle")),
    ("context3", base.replace("\tAC\tContext", "\tACG\tContext")),
    ("contextN", base.replace("\tAC\tContext", "\tAN\tContext")),
    ("cycle0", base.replace("maximum_cycle_value\t500", "maximum_cycle_value\t0")),
    ("quantneg", base.replace("TABLE:3:2", "TABLE:3:-2")),
    ("line4093", base.replace("binary_tag_name\tnull", long_arg)),
    ("line4094", base.replace("binary_tag_name\tnull", long_arg + "x")),
    ("tokens", base.replace("r\t30\tM\t20.00\t10000\t100.00", "r\t30\tM\t20.00\t10000")),
    ("event", base.replace("r\tI\t40.0000", "r\tX\t40.0000")),
    ("short", base.replace("TABLE:8:2", "TABLE:8:3").rstrip("\n") + "\n"),
    ("blankrow", base.replace("TABLE:8:2", "TABLE:8:3")),
    ("merge", base.replace("r\t30\tAC\tContext\tM\t20.00\t5000\t50.00\nr\t30\t5\tCycle\tM\t20.00\t100\t1.00",
                           "r\t20\tAC\tContext\tM\t20.00\t100\t1.00\nr\t30\tAC\tContext\tM\t30.00\t100\t0.00")),
    ("firstline", base.replace("#:GALVORIN_QCAL_TABLE.V1:5", "#:5")),
    ("ctx9", base.replace("binary_tag_name\tnull", "mismatches_context_size\t9")),
    ("ctx0", base.replace("binary_tag_name\tnull", "indels_context_size\t0")),
    ("covariate", base.replace("\t5\tCycle", "\t5\tLane")),
    ("sixth", base.replace("V1:5", "V1:6") + "#:GALVORIN_QCAL_TABLE:2:1\n#:GALVORIN_QCAL_TABLE:Extra:\nA\tB\nx\ty\n\n"),
    ("quantlevel", base.replace("TABLE:3:2", "TABLE:3:3").replace("1\t0\t1\n", "1\t0\t1\n5\t0\t5\n")),
]
for name, text in cases:
    open("t_%s.txt" % name, "w").write(text)
PY
while IFS='|' read -r name status want; do
  status_now=0
  "$driver" -r ref.fa -i tiny.bam -q t_$name.txt --algo ReadWriter tiny_out.bam 2>err.txt || status_now=$?
  [ "$status_now" -eq "$status" ] || { cat err.txt >&2; fail "table $name: status $status_now, not $status"; }
  if [ "$want" = "-" ]; then
    [ ! -s err.txt ] || ! grep -q -e "Error" -e "Warning" err.txt || { cat err.txt >&2; fail "table $name: messages"; }
  else
    grep -qF -- "$want" err.txt || { cat err.txt >&2; fail "table $name: no \"$want\""; }
  fi
  if [ "$status" -ne 0 ]; then
    grep -qF -e "QualCal failed to load table file t_$name.txt" -e "Recal table line is too long" err.txt \
      || { cat err.txt >&2; fail "table $name: no load failure"; }
  fi
done <<'CASES'
ok|0|-
sections3|0|-
order|1|Error: expecting 1-th table Quantized but got RecalTable0
columns|1|Error: there should be 8 columns but got 7 in this table: RecalTable2
closing|1|Error: failed to read table file t_closing.txt
dbsnp|1|QualCal failed to load table file t_dbsnp.txt
score61|0|Warning: skip this large score 61 in this line: r	61	I	45.00	10	0.00
score60|0|-
cycle501|0|Warning: skip this large cycle 501 in this line: r	30	501	Cycle	M	20.00	100	1.00
cycle-500|0|-
context3|1|Error: length of context ACG does not meet the requirement in this line: r	30	ACG	Context
contextN|1|Error: context AN holds a base other than A, C, G, T
cycle0|1|Error: maximum_cycle_value must be between 1 and 1000000
quantneg|1|Error: the row count -2 of table Quantized is not between 0 and 65536
line4093|0|-
line4094|1|Error: Recal table line is too long
tokens|1|Error: there should be 6 tokens in this line: r	30	M	20.00	10000
event|1|Error: invalid operation X
short|1|Error: table file terminates prematurely: t_short.txt
blankrow|1|Error: there should be 8 tokens in this line: 
firstline|1|Error: wrong format for quality table
merge|0|-
ctx9|1|Error: mismatches_context_size must be between 1 and 8 in this line: mismatches_context_size	9
ctx0|1|Error: indels_context_size must be between 1 and 8 in this line: indels_context_size	0
covariate|1|Error: unknown covariate Lane in this line: r	30	5	Lane	M	20.00	100	1.00
sixth|1|Error: unsupported table Extra
quantlevel|0|Error: the quantization level 5 exceeds the maximum 3 in this line: 5	0	5
CASES
# A table covering no input read group warns in its own selection only; the combined
# selection warns only when no table covers any.
run -t 8 -r ref.fa -i apply.bam -q table.txt -q t_ok.txt --algo ReadWriter none.bam
[ "$(grep -c 'none of the QualCal tables is applicable' err.txt)" -eq 1 ] || { cat err.txt >&2; fail "C5 warnings"; }
[ "$(view none.bam)" = "$(view out0.bam)" ] || fail "a table covering nothing changed reads"
run -t 8 -r ref.fa -i apply.bam -q t_ok.txt --algo ReadWriter none.bam
[ "$(grep -c 'none of the QualCal tables is applicable' err.txt)" -eq 2 ] || { cat err.txt >&2; fail "C5 warnings"; }
# The refused runs print nothing but the reader's line and the load failure.
"$driver" -r ref.fa -i tiny.bam -q t_dbsnp.txt --algo ReadWriter tiny_out.bam 2>err.txt || true
! grep -q "run_without_dbsnp" err.txt || fail "run_without_dbsnp yes printed a message"

# --- plot data: header, per-table blocks in before / after / qcal order, labels.
run --algo QualCal --plot --before table.txt --after again.txt --qcal t_ok.txt plot.csv
head -1 plot.csv | grep -qx 'ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,AverageReportedQuality,Accuracy,Recalibration' \
  || fail "plot header"
labels=$(tail -n +2 plot.csv | awk -F, '{print $NF}' | uniq | tr '\n' ' ')
[ "$labels" = "Before After QCal " ] || fail "plot blocks: $labels"
grep -qx 'r,AC,Context,Base Substitution,5000,50.00,28.00,30.00,-2.00,QCal' plot.csv || { tail -4 plot.csv >&2; fail "plot row"; }
# Within a read group: Context, then Cycle, then QualityScore; values in byte order.
tail -n +2 plot.csv | awk -F, '$NF=="Before"&&$1=="A1"&&$4=="Base Substitution"{print $3","$2}' > a1.txt
LC_ALL=C sort -t, -k1,1 -k2,2 -s a1.txt | cmp -s - a1.txt || fail "plot rows not in byte order"
[ "$(cut -d, -f1 a1.txt | uniq | tr '\n' ' ')" = "Context Cycle QualityScore " ] || fail "plot kinds order"
# A later --before replaces the earlier one; the before table still comes first.
run --algo QualCal --plot --before t_ok.txt --after t_merge.txt --before table.txt replaced.csv
[ "$(tail -n +2 replaced.csv | awk -F, '{print $NF}' | uniq | tr '\n' ' ')" = "Before After " ] || fail "replaced --before: blocks"
[ "$(awk -F, '$NF=="Before"' replaced.csv)" = "$(awk -F, '$NF=="Before"' plot.csv)" ] || fail "replaced --before: not the later table"
grep -q '^r,.*,After$' replaced.csv || fail "replaced --before: no rows of the --after table"
# Units of one context pool their reported qualities as error rates.
run --algo QualCal --plot --before t_merge.txt merge.csv
grep -q '^r,AC,Context,Base Substitution,200,1.00,[0-9.]*,22.60,' merge.csv || { cat merge.csv >&2; fail "merged context row"; }
run --algo QualCal --plot --before t_sections3.txt empty.csv
[ "$(wc -l < empty.csv)" -eq 1 ] || fail "a table without rows wrote plot rows"
echo "qual_apply: all checks passed"
