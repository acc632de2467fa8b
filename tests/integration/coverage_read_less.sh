#!/usr/bin/env bash
# CoverageMetrics over positions without depth: read-less scaffolds (a draft assembly)
# and targets without reads, whose shards hand the merger a run of positions to write
# instead of rows. Every case of one table gives the same files at -t 1, -t 2, -t 8 and
# with shards of many steps, and its Total_Depth column equals samtools depth's:
#   - whole genome and a BED of small targets (on reads, beside them, across a read
#     stretch's edge, on scaffolds, inside and across runs of N);
#   - scaffolds all N, N-headed, N-tailed, with an N run inside, of one base;
#   - the default columns, base counts with deletions, two partitions, N rows kept,
#     the per-locus rows omitted.
# Usage: coverage_read_less.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
py=/usr/bin/python3
command -v samtools >/dev/null || { echo "missing samtools"; exit 1; }
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# ------------------------------------------------------------------ data
# ctgA (20 kbp) has reads in three stretches; every other contig has none. Two read
# groups of two samples, some reads with deletions, so that base counts show D.
"$py" - <<'PY'
import random
rng = random.Random(23)
def seq(n):
    return [rng.choice("ACGT") for _ in range(n)]
contigs = [("ctgA", seq(20000))]
shapes = [("allN", "N" * 150), ("headN", None), ("tailN", None), ("midN", None), ("one", None)]
for name, s in shapes:
    if s is not None:
        contigs.append((name, list(s)))
    elif name == "headN":
        contigs.append((name, list("N" * 40) + seq(160)))
    elif name == "tailN":
        contigs.append((name, seq(170) + list("N" * 30)))
    elif name == "midN":
        contigs.append((name, seq(90) + list("NNNNNNNNNN") + seq(100)))
    else:
        contigs.append((name, seq(1)))
for i in range(400):
    contigs.append(("scaffold%d" % (i + 1), seq(rng.randint(50, 400))))
contigs.insert(3, ("ctgB", seq(8000)))  # read-less, between the scaffolds
with open("ref.fa", "w") as f:
    for name, s in contigs:
        f.write(">%s\n" % name)
        t = "".join(s)
        for i in range(0, len(t), 60):
            f.write(t[i:i + 60] + "\n")
a = "".join(contigs[0][1])
with open("reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n")
    for name, s in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (name, len(s)))
    f.write("@RG\tID:r1\tSM:S1\tLB:L1\n@RG\tID:r2\tSM:S2\tLB:L2\n")
    n = 0
    for start in (2000, 9000, 15500):
        for k in range(120):
            p = start + rng.randint(0, 1500)
            n += 1
            rg = "r1" if n % 3 else "r2"
            if n % 7 == 0:  # a 3-base deletion
                cigar, bases = "40M3D57M", a[p:p + 40] + a[p + 43:p + 100]
            else:
                cigar, bases = "100M", a[p:p + 100]
            f.write("q%d\t%d\tctgA\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tRG:Z:%s\n"
                    % (n, 16 if n % 2 else 0, p + 1, cigar, bases, "I" * len(bases), rg))
# Targets: on and beside the read stretches, across a stretch's edge, on read-less
# contigs, inside an N run, across one, a scaffold's last base.
with open("targets.bed", "w") as f:
    for s in range(0, 20000, 150):
        f.write("ctgA\t%d\t%d\n" % (s, s + 60))
    f.write("ctgB\t100\t200\nctgB\t7990\t8000\n")
    f.write("allN\t10\t50\nheadN\t20\t60\ntailN\t160\t200\nmidN\t85\t105\nmidN\t92\t98\none\t0\t1\n")
    for i in range(1, 401, 3):
        f.write("scaffold%d\t0\t40\n" % i)
PY
samtools faidx ref.fa
samtools sort -o reads.bam reads.sam 2>/dev/null
samtools index reads.bam

run() {  # output dir, driver arguments...
  local out=$1; shift
  mkdir -p "$out"
  "$driver" "$@" "$out/depth" 2>"$out.err" || { cat "$out.err" >&2; fail "driver run $out: $*"; }
}

# Columns 1-2 of the per-locus rows against samtools depth -aa (over the targets or
# every contig; N positions too when they are kept).
peer() {  # case output dir, region mode (whole|bed), N kept (0|1), samtools options
  local out=$1 mode=$2 keepN=$3 opts=$4
  # shellcheck disable=SC2086
  if [ "$mode" = bed ]; then samtools depth -aa $opts -b targets.bed reads.bam; else samtools depth -aa $opts reads.bam; fi |
    awk '{ print $1 ":" $2 "\t" $3 }' >"$out.peer.all"
  if [ "$keepN" = 1 ]; then
    cp "$out.peer.all" "$out.peer"
  else
    # positions whose reference base is not A, C, G or T have no row
    "$py" - "$out.peer.all" >"$out.peer" <<'PY'
import sys
ref, name = {}, None
for line in open("ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:]; ref[name] = []
    else:
        ref[name].append(line)
ref = {k: "".join(v) for k, v in ref.items()}
for line in open(sys.argv[1]):
    locus, depth = line.rstrip("\n").split("\t")
    c, p = locus.rsplit(":", 1)
    if ref[c][int(p) - 1] in "ACGTacgt":
        sys.stdout.write(line)
PY
  fi
  tail -n +2 "$out/depth" | cut -f1,2 | cmp - "$out.peer" || fail "$out: Total_Depth differs from samtools depth"
}

# name | region mode | N kept | samtools depth options | algorithm options
while IFS='|' read -r name mode keepN sopts aopts; do
  [ -n "$name" ] || continue
  region=()
  [ "$mode" = bed ] && region=(--interval targets.bed)
  for cut in "t1:-t 1" "t2:-t 2" "t8:-t 8" "steps:-t 8 --traverse_param 700/50" "t1steps:-t 1 --traverse_param 3000/70"; do
    # shellcheck disable=SC2086
    run "$name.${cut%%:*}" ${cut#*:} -r ref.fa -i reads.bam "${region[@]}" --algo CoverageMetrics $aopts
  done
  for cut in t2 t8 steps t1steps; do
    [ "$(ls "$name.$cut")" = "$(ls "$name.t1")" ] || fail "$name.$cut: files $(ls "$name.$cut")"
    for f in "$name.t1"/*; do cmp "$f" "$name.$cut/$(basename "$f")" || fail "$name.$cut: $(basename "$f") differs from -t 1"; done
  done
  if [ "$sopts" != skip ]; then
    peer "$name.t1" "$mode" "$keepN" "$sopts"
  else
    [ ! -s "$name.t1/depth" ] || fail "$name: per-locus rows written"
  fi
  # the summary counts the read-less positions too
  summary=
  for f in "$name.t1"/depth.*_summary; do case $f in *interval_summary) ;; *) summary=$f ;; esac; done
  [ -n "$summary" ] || [ "$name" = targets_no_locus_stat ] || fail "$name: no summary"
  [ -z "$summary" ] || grep -q "^Total	" "$summary" || fail "$name: no summary total"
done <<'CASES'
whole|whole|0||
targets|bed|0||
whole_base_counts|whole|0|-J|--print_base_counts --include_del
targets_partitions|bed|0||--partition sample --partition library,sample --cov_thresh 1
whole_keep_N|whole|1||--include_ref_N
targets_keep_N_base_counts|bed|1||--include_ref_N --print_base_counts --partition readgroup
whole_no_rows|whole|0|skip|--omit_base_output
targets_no_locus_stat|bed|0||--omit_locus_stat --omit_sample_stat
CASES

# The zero rows are the rows a shard with depth writes: a read-less contig's row and a
# covered contig's row of depth 0 look alike, but the locus.
grep -P '^ctgA:1\t' whole_base_counts.t1/depth | cut -f2- >a.txt
grep -P '^ctgB:1\t' whole_base_counts.t1/depth | cut -f2- >b.txt
[ -s a.txt ] && cmp a.txt b.txt || fail "zero rows differ: $(cat a.txt) / $(cat b.txt)"
# the summaries count every position: ctgA's, the read-less contigs' and scaffolds'
total=$(awk 'NR > 1 { n++ } END { print n }' whole.t1/depth)
called=$("$py" -c '
n = 0
for line in open("ref.fa"):
    if not line.startswith(">"):
        n += sum(line.count(c) for c in "ACGTacgt")
print(n)')
[ "$total" = "$called" ] || fail "rows $total, called positions $called"
echo OK
