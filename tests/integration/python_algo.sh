#!/usr/bin/env bash
# The Python algorithm through the driver:
#   - a depth script (fetch_reads + coverage) against samtools depth -a on simulated
#     reads, at -t 1, -t 8, as joined --shard runs and without a traversal (--passthru);
#   - a dump script's read attributes against a pysam script's on a hand SAM with A,
#     i (stored as c, C, s, S, i, I), f, Z, H and B fields;
#   - the module's accessors and refusals (reference, coverage, extension, purged reads,
#     read groups, temporary files, modes);
#   - the error table: message, failing exit and no output file for every row;
#   - two groups in one run share no module state.
# Usage: python_algo.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
scripts=$src/tests/algo/script
py=/usr/bin/python3  # the interpreter that has pysam
for tool in samtools bwa "$py"; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done
"$py" -c 'import pysam' || { echo "missing pysam"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# ------------------------------------------------------------------ depth
bash "$src/scripts/data/make_bam.sh" sim 3000 5 --lengths 20000,8000 >/dev/null
samtools depth -a sim/reads.bam >peer.tsv
[ "$(wc -l <peer.tsv)" -eq 28000 ] || fail "samtools depth gave $(wc -l <peer.tsv) lines"
for t in 1 8; do
  "$driver" -t $t -r sim/ref.fa -i sim/reads.bam --algo Python "$scripts/depth.py" Depth d$t.tsv 2>err$t \
    || { cat err$t; fail "depth run at -t $t"; }
  cmp d$t.tsv peer.tsv || fail "depth at -t $t differs from samtools depth -a"
done
# Joined --shard runs, each with its own engines and interpreter.
for part in chr1:1-7000 chr1:7001-20000 chr2:1-8000; do
  "$driver" -t 3 -r sim/ref.fa -i sim/reads.bam --shard $part --algo Python "$scripts/depth.py" Depth \
    part_${part%%:*}_${part##*:}.tsv 2>err || { cat err; fail "--shard $part"; }
done
cat part_chr1_1-7000.tsv part_chr1_7001-20000.tsv part_chr2_1-8000.tsv | cmp - peer.tsv \
  || fail "joined --shard depth differs from samtools depth -a"
# A script whose writes fail part-way (a file-size limit, SIGXFSZ ignored so that a
# write fails with EFBIG, as on a full disk) keeps the earlier output whole and leaves
# no temporary file: the example writes under a temporary name renamed at the end.
cp d1.tsv before.tsv
set +o pipefail
( trap '' XFSZ; ulimit -f 64; exec "$driver" -t 2 -r sim/ref.fa -i sim/reads.bam --algo Python "$scripts/depth.py" \
  Depth d1.tsv ) 2>&1 | tail -5 >err
rc=${PIPESTATUS[0]}
set -o pipefail
[ "$rc" -ne 0 ] || fail "a run whose output could not be written succeeded"
grep -q "Python: python execution error" err || { cat err; fail "no error for the failed write"; }
cmp d1.tsv before.tsv || fail "the failed run changed the earlier output"
[ -z "$(ls -A | grep '^\.d1\.tsv')" ] || fail "temporary file left: $(ls -A | grep '^\.')"
echo "OK: a failed write keeps the earlier output"
# Without a traversal the algorithm-level context reads by contig name, through its own cache.
"$driver" -r sim/ref.fa -i sim/reads.bam --passthru --algo Python "$scripts/depth.py" PassDepth pass.tsv \
  chr1:101-5000 chr2:7001-8000 2>err || { cat err; fail "--passthru depth"; }
samtools depth -a -r chr1:101-5000 sim/reads.bam >pp.tsv
samtools depth -a -r chr2:7001-8000 sim/reads.bam >>pp.tsv
cmp pass.tsv pp.tsv || fail "--passthru depth differs from samtools depth -a -r"
# A step that calls advance(p) keeps the reads from p on for the next step.
"$driver" -t 4 -r sim/ref.fa -i sim/reads.bam --algo Python "$scripts/depth.py" LagDepth lag.tsv 2>err \
  || { cat err; fail "advance run"; }
cmp lag.tsv peer.tsv || fail "depth counted one step late (advance) differs from samtools depth -a"
# The read extension keeps 100 bases before the shard and 150 after it within reach
# (clamped to the contig at its end).
"$driver" -t 2 -r sim/ref.fa -i sim/reads.bam --shard chr1:5001-7000 --algo Python "$scripts/depth.py" EdgeDepth \
  edge.tsv 100 150 2>err || { cat err; fail "extension run"; }
{ samtools depth -a -r chr1:4901-5000 sim/reads.bam; samtools depth -a -r chr1:7001-7150 sim/reads.bam; } >pe.tsv
cmp edge.tsv pe.tsv || fail "the bases the extension keeps within reach differ from samtools depth"
"$driver" -t 2 -r sim/ref.fa -i sim/reads.bam --shard chr1:19001-20000 --algo Python "$scripts/depth.py" EdgeDepth \
  edge.tsv 100 150 2>err || { cat err; fail "extension run at the contig end"; }
samtools depth -a -r chr1:18901-19000 sim/reads.bam | cmp - edge.tsv || fail "extension past the contig end"
echo "OK: depth equals samtools depth -a at -t 1, -t 8, joined --shard runs --passthru and across shard edges"

# ------------------------------------------------------------------ read attributes
"$py" - <<'PY'
import random
rng = random.Random(3)
ref = "".join(rng.choice("ACGT") for _ in range(300))
ref2 = "".join(rng.choice("ACGT") for _ in range(200))
with open("hand.fa", "w") as f:
    f.write(">c1\n%s\n>c2\n%s\n" % (ref, ref2))
ints = "Xc:i:-5\tXC:i:200\tXs:i:-300\tXS:i:60000\tXi:i:-70000\tXI:i:3000000000"
arrays = "Ba:B:c,-1,2\tBb:B:S,1,65535\tBf:B:f,0.5,-2.25\tBI:B:I,1,4000000000\tBe:B:i"
rows = [  # name flag contig pos mapq cigar rnext pnext tlen length tags
    ("r1", 99, "c1", 11, 60, "5S20M2I10M3D13M", "=", 101, 150, 50,
     "XA:A:x\t" + ints + "\tXf:f:1.5\tXZ:Z:hello world\tXH:H:1AE301\t" + arrays + "\tRG:Z:g1"),
    ("r2", 147, "c1", 101, 60, "3H30M", "=", 11, -150, 30, "RG:Z:g2\tNM:i:0"),
    ("r3", 1107, "c1", 51, 40, "40M", "c2", 20, 0, 40, "RG:Z:g1"),
    ("r4", 256, "c1", 61, 3, "10M1N10M", "*", 0, 0, 20, "RG:Z:g2"),
    ("r5", 0, "c1", 201, 255, "4=1X5=2P3I", "*", 0, 0, 13, "RG:Z:g1\tXd:d:2.5"),
    ("r6", 16, "c2", 5, 0, "30M", "*", 0, 0, 30, "RG:Z:g2"),
]
with open("hand.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:300\n@SQ\tSN:c2\tLN:200\n")
    f.write("@RG\tID:g1\tSM:S1\tLB:L1\tPL:ILLUMINA\n@RG\tID:g2\tSM:S2\n")
    for name, flag, contig, pos, mapq, cigar, rnext, pnext, tlen, n, tags in rows:
        seq = "".join(rng.choice("ACGT") for _ in range(n))
        qual = "".join(chr(33 + rng.randrange(2, 41)) for _ in range(n))
        f.write("\t".join(map(str, (name, flag, contig, pos, mapq, cigar, rnext, pnext, tlen, seq, qual))) + "\t" + tags + "\n")
PY
samtools faidx hand.fa
samtools sort -o hand.bam hand.sam 2>/dev/null && samtools index hand.bam
"$driver" -t 2 -r hand.fa -i hand.bam --algo Python "$scripts/dump.py" Dump dump.txt 2>err \
  || { cat err; fail "dump run"; }
"$py" "$scripts/dump_pysam.py" hand.bam >pysam.txt
[ "$(wc -l <pysam.txt)" -eq 6 ] || fail "pysam dumped $(wc -l <pysam.txt) reads"
diff dump.txt pysam.txt >/dev/null || { diff dump.txt pysam.txt | head -20; fail "read attributes differ from pysam"; }
echo "OK: read attributes, aux values of every type and cigar blocks equal pysam's"

# ------------------------------------------------------------------ module accessors
"$driver" -t 2 -r hand.fa -i hand.bam --traverse_param 1000000/50 --algo Python "$scripts/probe.py" Probe probe.json 2>err \
  || { cat err; fail "probe run"; }
"$py" - "$tmp" <<'PY' || fail "module accessors"
import json, subprocess, sys
p = json.load(open("probe.json"))
ref = {c: subprocess.run(["samtools", "faidx", "hand.fa", c], capture_output=True, text=True).stdout.split("\n", 1)[1].replace("\n", "") for c in ("c1", "c2")}
a = p["algo"]
want_algo = {
    "mode": "unsharded", "fragment": None, "contig": None,
    "first_purged": "RuntimeError: The read has been purged", "second": "r1",
    "tempfile": [True, True, True],
    "unknown_contig": "ValueError: fetch_reads: unknown contig nope", "ref_algo": ref["c1"][:10],
}
assert a == want_algo, a
groups = [{"ID": "g1", "SM": "S1", "LB": "L1", "PL": "ILLUMINA"}, {"ID": "g2", "SM": "S2"}]
shards = sorted(p["shards"], key=lambda s: s["fragment"])
assert [s["contig"][0] for s in shards] == ["c1", "c2"], shards
for s in shards:
    name, start, end = s["contig"]
    assert s["fragment"] == [name, 0, end] and start == 0, s["fragment"]
    assert s["mode"] == "unsharded" and s["extension"] == [7, 9] and s["ext_after"] == [7, 9], s
    assert s["groups"] == groups, s["groups"]
    assert s["ref"] == ref[name] and s["ref_past"] == "", name
    assert s["ref_backwards"] == "ValueError: fetch_ref: end 5 is before start 10"
    assert s["cov_backwards"] == "ValueError: coverage: end 5 is before start 10"
    assert s["cov_not_seq"] == "TypeError: The third argument is not a sequence"
    assert s["cov_not_read"] == "TypeError: Element 0 is not a Read object"
    assert s["cov_empty"] == []
    assert s["ext_errors"][:4] == ["TypeError: The extension attribute value must be a tuple of size 2"] * 2 + \
        ["TypeError: The extension attribute values must be integers"] * 2, s["ext_errors"]
    assert s["ext_errors"][4].startswith("OverflowError"), s["ext_errors"]
    assert s["ext_delete"] == "TypeError: Cannot delete the extension attribute"
    assert s["foreign"] == "TypeError: Element 0 is a Read object of another context", s.get("foreign")
c1 = shards[0]
assert c1["steps"] == 6 and c1["two_batches"] == [True, True], c1
assert c1["purged"] == ["RuntimeError: The read has been purged"] * 2, c1["purged"]
PY
"$driver" -t 2 -r hand.fa -i hand.bam --shard c1:1-300 --algo Python "$scripts/probe.py" Probe sp.json 2>err \
  || { cat err; fail "probe --shard run"; }
"$py" -c 'import json,sys; m={s["mode"] for s in json.load(open("sp.json"))["shards"]}; sys.exit(m != {"sharded"})' \
  || fail "mode under --shard is not sharded"
"$driver" -r hand.fa --passthru --algo Python "$scripts/probe.py" NoInput noinput.json 2>err \
  || { cat err; fail "run without read input"; }
[ "$(cat noinput.json)" = "[null, null, [0, 0], \"passthru\", \"$(samtools faidx hand.fa c1:3-6 | tail -1)\"]" ] \
  || fail "without read input: $(cat noinput.json)"
echo "OK: reference, coverage, extension, purge, read groups, tempfile and mode accessors"

# ------------------------------------------------------------------ errors
cp "$scripts/cases.py" "$scripts/shared_counter.py" "$scripts/syntax_error.py" .
printf '\xff\xfe' >badarg
run_row() {  # expected exit ("load" = 1, "run" = non-zero), expected stderr lines, driver args...
  local want=$1 lines=$2
  shift 2
  rm -f out.txt
  local rc=0
  "$driver" -t 2 -r sim/ref.fa -i sim/reads.bam "$@" >/dev/null 2>row.err || rc=$?
  if [ "$want" = load ]; then [ $rc -eq 1 ] || fail "exit $rc for $*"; else [ $rc -ne 0 ] || fail "exit 0 for $*"; fi
  [ ! -e out.txt ] || fail "output left by $*"
  local IFS=$'\n'
  for l in $lines; do grep -qxF -- "$l" row.err || { cat row.err; fail "no line \"$l\" for $*"; }; done
}
run_row load "Python: unknown option" --algo Python --bogus cases.py
run_row load "Python: missing script file" --algo Python
run_row load $'Python: Failed to open script file nofile.py, No such file or directory\nPython: Error loading script file' \
  --algo Python nofile.py
run_row load $'  File "syntax_error.py", line 2\nSyntaxError: expected \':\'\nPython: Error loading script file' \
  --algo Python syntax_error.py
run_row load $'AttributeError: module \'__main__\' has no attribute \'Missing\'\nPython: Error loading script file' \
  --algo Python cases.py Missing
run_row load $'Python: NotCallable is not callable\nPython: Error loading script file' --algo Python cases.py NotCallable
run_row load $'ValueError: bad arguments: out.txt\nPython: Error loading script file' --algo Python cases.py InitFails out.txt
run_row load $'TypeError: Base.__init__() takes from 2 to 3 positional arguments but 4 were given\nPython: Error loading script file' \
  --algo Python cases.py Base out.txt extra
run_row load "Python: Error loading script file" --algo Python cases.py Base "$(cat badarg)"
run_row run $'ValueError: no step at 0\nPython: python execution error' --algo Python cases.py StepFails out.txt
run_row run $'RuntimeError: The read has been purged\nPython: python execution error' --algo Python cases.py KeepsRead out.txt
run_row run $'KeyError: \'accumulate\'\nPython: python execution error' --algo Python cases.py AccumulateFails out.txt
run_row run $'RuntimeError: cannot close\nPython: python execution error' --algo Python cases.py CloseFails out.txt
run_row run $'bye\nPython: python execution error' --algo Python cases.py Exits out.txt
grep -q Traceback row.err && fail "SystemExit printed a traceback"
run_row run "Python: python execution error" --algo Python cases.py ExitsQuietly out.txt
[ "$(wc -l <row.err)" -ge 1 ] && ! grep -q -e Traceback -e '^3$' row.err || fail "SystemExit(3) printed more than the error"
run_row run "NoRun does not support non-traversal mode, NoRun.run() method is not defined" \
  --passthru --algo Python cases.py NoRun out.txt
run_row run "NoEngine does not support traversal mode, NoEngine.engine() method is not defined" \
  --algo Python cases.py NoEngine out.txt
long=Long$(printf 'g%.0s' $(seq 300))
run_row run "$long does not support traversal mode, $long.engine() method is not defined" \
  --algo Python cases.py "$long" out.txt
# The script's arguments may name no input of the run: the script could write to it.
sum_before=$(md5sum cases.py sim/reads.bam sim/ref.fa)
refusal="refusing to hand an input to the script"
run_row load "Python: the argument cases.py is the input file cases.py; $refusal" --algo Python cases.py Base cases.py
run_row load "Python: the argument ./sim/reads.bam is the input file sim/reads.bam; $refusal" \
  --algo Python cases.py Base ./sim/reads.bam
run_row load "Python: the argument sim/ref.fa is the input file sim/ref.fa; $refusal" --algo Python cases.py Base sim/ref.fa
[ "$(md5sum cases.py sim/reads.bam sim/ref.fa)" = "$sum_before" ] || fail "a refused run changed an input"
# Tracebacks name the script file and line.
run_row run 'ValueError: no step at 0' --algo Python cases.py StepFails out.txt
grep -q "File \".*cases.py\", line [0-9]*, in step" row.err || { cat row.err; fail "traceback without the script line"; }
echo "OK: every error row fails with its message and leaves no output"

# ------------------------------------------------------------------ two groups
"$driver" -t 4 -r sim/ref.fa -i sim/reads.bam --algo Python cases.py Base g1.txt --algo Python cases.py Base g2.txt \
  2>err || { cat err; fail "two groups"; }
[ "$(cat g1.txt)" = "instances 1" ] && [ "$(cat g2.txt)" = "instances 1" ] \
  || fail "two groups share module state: $(cat g1.txt) / $(cat g2.txt)"
echo "OK: two groups run in separate interpreters"
