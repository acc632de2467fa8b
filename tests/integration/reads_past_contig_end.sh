#!/usr/bin/env bash
# Reads placed past their contig's end (the format allows them; samtools reads them):
# a seeded fixture of three contigs with 40 pairs each, one read past the end of the
# first contig, many past the end of the middle one (single reads, a pair whose second
# mate lies there, two duplicate pairs wholly there), one past the end of the last
# contig and one reaching over it. Every row runs at -t 1 and -t 4:
#   - ReadWriter to BAM and to CRAM, from the BAM and from samtools' CRAM of it (the
#     CRAI region query), local and served over HTTP: samtools reads back the input's
#     records;
#   - --interval ranges (BAM and CRAM inputs): one ending at a contig's end holds the
#     reads placed past it, as samtools' open-ended region does; one ending earlier
#     does not;
#   - --shard parts joined (samtools cat): the whole run's records, each once;
#   - CoverageMetrics: per locus what `samtools depth -a` gives inside the contigs
#     (samtools also prints the positions past an end where reads lie: they are no
#     loci of the contig and the driver reports none), and the same loci as over the
#     fixture without the reads placed past the ends;
#   - AlignmentStat: Picard's CollectAlignmentSummaryMetrics (where installed) on the
#     read counts, every read counted. Its own rule for bases differs from Picard's:
#     an aligned base past the contig's end counts as an aligned base that mismatches
#     (no reference base there) where Picard counts none; so its aligned bases are
#     Picard's plus the bases placed past an end (read-metrics.sh pins the rule);
#   - Vadeduzode (VCF and gVCF): the records of the fixture without those reads;
#   - Dedup: every record written once, the duplicate pair past the end marked, the
#     --shard parts joined equal to the whole run and their metrics merged equal too.
# Usage: reads_past_contig_end.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
run() {  # log-name driver-args...
  local log=$1
  shift
  "$driver" "$@" >"$log.log" 2>"$log.err" || { bad "driver $*: $(grep '^Error' "$log.err" | sed -n 1,2p)"; return 1; }
}
records() { samtools view --no-PG "$@" | sed 's/\tPG:Z:[^\t]*//'; }

python3 - <<'EOF'
import random
rng = random.Random(17)
contigs = [("c1", 3000), ("c2", 2500), ("c3", 2000)]
ref = {n: "".join(rng.choice("ACGT") for _ in range(l)) for n, l in contigs}
donor = {}
for n, l in contigs:
    s = list(ref[n])
    for p in range(97, l - 60, 211):
        s[p] = rng.choice([b for b in "ACGT" if b != s[p]])
    donor[n] = "".join(s)
with open("ref.fa", "w") as f:
    for n, l in contigs:
        f.write(">%s\n" % n + "".join(ref[n][i:i + 60] + "\n" for i in range(0, l, 60)))
L = 50
recs = []
def add(name, flag, c, p, mc="*", mp=-1, tlen=0):
    s = donor[c][p:p + L]
    s += "".join(rng.choice("ACGT") for _ in range(L - len(s)))
    q = "".join(chr(33 + rng.randrange(25, 40)) for _ in range(L))
    recs.append((name, flag, c, p + 1, 60, "%dM" % L, mc, mp + 1, tlen, s, q))
for c, l in contigs:
    for i in range(40):
        a = rng.randrange(0, l - 300)
        b = a + rng.randrange(50, 250)
        add("%s_p%d" % (c, i), 99, c, a, "=", b, b + L - a)
        add("%s_p%d" % (c, i), 147, c, b, "=", a, -(b + L - a))
add("first_past", 0, "c1", 3010)
for k in range(5):
    add("middle_past%d" % k, 16 if k % 2 else 0, "c2", 2500 + 5 * k)
add("mate_past", 99, "c2", 2400, "=", 2530, 180)
add("mate_past", 147, "c2", 2530, "=", 2400, -180)
for d in ("dupA", "dupB"):
    add(d, 97, "c2", 2600, "=", 2700, 150)
    add(d, 145, "c2", 2700, "=", 2600, -150)
add("last_over", 16, "c3", 1980)
add("last_past", 16, "c3", 2100)
with open("reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:unsorted\n")
    for c, l in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (c, l))
    f.write("@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n")
    for r in recs:
        f.write("\t".join(map(str, r)) + "\tRG:Z:rg1\n")
EOF
samtools faidx ref.fa
samtools sort --no-PG -o reads.bam reads.sam 2>/dev/null && samtools index reads.bam
# The same without the records placed past an end (the mate of mate_past stays).
samtools view --no-PG -h reads.bam | awk -F'\t' '/^@SQ/ { split($2, n, ":"); split($3, l, ":"); len[n[2]] = l[2] }
  /^@/ || $4 <= len[$3]' | samtools view --no-PG -b -o nopast.bam - && samtools index nopast.bam
samtools view --no-PG -C -T ref.fa -o reads.cram reads.bam && samtools index reads.cram
past=$(samtools view reads.bam | awk -F'\t' 'NR == FNR { len[$1] = $2; next } $4 > len[$3]' ref.fa.fai - | wc -l)
[ "$past" = 12 ] || bad "the fixture holds $past reads past an end, not 12"
records reads.bam >want.sam
records -T ref.fa reads.cram >want.cram.sam
# The same inputs served over HTTP (a remote input's region queries read its index there).
# shellcheck source=lib/range_server.sh
source "$src/tests/integration/lib/range_server.sh"
start_range_server . server.log
port=$range_port server=$range_server_pid
trap 'kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
url=http://127.0.0.1:$port

for t in 1 4; do
  # ReadWriter, from each input to each output format.
  for in in reads.bam reads.cram $url/reads.bam $url/reads.cram; do
    name=${in##*/}
    for out in bam cram; do
      o=rw$t.${name#reads.}.$out
      [ "$in" = "$name" ] || o=rw$t.http.${name#reads.}.$out
      run $o -t $t -r ref.fa -i $in --algo ReadWriter $o || continue
      if [ $out = bam ]; then records $o >$o.sam; else records -T ref.fa $o >$o.sam; fi
      # Through CRAM, samtools (and the driver) make up MD and NM.
      w=want.cram.sam
      [ $name.$out = reads.bam.bam ] && w=want.sam
      cmp -s $o.sam $w || bad "-t $t ReadWriter $in -> $out: $(diff $o.sam $w | grep -c '^[<>]') lines differ"
    done
  done
  # --interval: one ending at c2's end takes what samtools' open-ended region takes.
  for in in reads.bam reads.cram; do
    for iv in c2:2001-2500:c2:2001 c2:1-2000:c2:1-2000 c3:1901-2000:c3:1901; do
      ours=${iv%:c*:*}
      peer=${iv#"$ours":}
      o=iv$t.${in#reads.}.${ours//[:-]/_}.bam
      run $o -t $t -r ref.fa -i $in --interval $ours --algo ReadWriter $o || continue
      records $o | cut -f1-11 >$o.sam
      records -T ref.fa $in $peer | cut -f1-11 >$o.want
      cmp -s $o.sam $o.want || bad "-t $t $in --interval $ours: $(wc -l <$o.sam) records, samtools $peer $(wc -l <$o.want)"
    done
  done
  # --shard parts joined hold every record once.
  run pa$t -t $t -r ref.fa -i reads.bam --shard c1 --shard c2:1-1200 --algo ReadWriter pa$t.bam &&
    run pb$t -t $t -r ref.fa -i reads.bam --shard c2:1201-2500 --shard c3,NO_COOR --algo ReadWriter pb$t.bam &&
    samtools cat -o pj$t.bam pa$t.bam pb$t.bam && { records pj$t.bam | cmp -s - want.sam || bad "-t $t --shard parts joined differ"; }

  # CoverageMetrics: samtools depth -a inside the contigs; past the ends, nothing.
  for in in reads nopast; do
    run cov$t.$in -t $t -r ref.fa -i $in.bam --algo CoverageMetrics cov$t.$in || true
  done
  samtools depth -a reads.bam | awk -F'\t' 'NR == FNR { len[$1] = $2; next } $2 <= len[$1] { print $1 ":" $2 "\t" $3 }' \
    ref.fa.fai - >depth.peer
  [ "$(samtools depth -a reads.bam | awk -F'\t' 'NR == FNR { len[$1] = $2; next } $2 > len[$1]' ref.fa.fai - | wc -l)" -gt 0 ] ||
    bad "samtools depth printed no position past an end (the difference this test names)"
  tail -n +2 cov$t.reads | cut -f1,2 | cmp -s - depth.peer || bad "-t $t CoverageMetrics differs from samtools depth -a"
  cmp -s cov$t.reads cov$t.nopast || bad "-t $t CoverageMetrics: reads past the ends changed loci"

  # Vadeduzode: the calls of the fixture without the reads past the ends.
  for in in reads nopast; do
    run vc$t.$in -t $t -r ref.fa -i $in.bam --algo Vadeduzode vc$t.$in.vcf.gz --algo Vadeduzode --emit_mode gvcf \
      vc$t.$in.g.vcf.gz || true
  done
  for v in vcf.gz g.vcf.gz; do
    zcat vc$t.reads.$v 2>/dev/null | grep -v '^#' >vc$t.reads.$v.body || true
    zcat vc$t.nopast.$v 2>/dev/null | grep -v '^#' >vc$t.nopast.$v.body || true
    cmp -s vc$t.reads.$v.body vc$t.nopast.$v.body || bad "-t $t Vadeduzode $v: reads past the ends changed records"
  done
  [ "$(wc -l <vc$t.reads.vcf.gz.body)" -ge 10 ] || bad "-t $t Vadeduzode called $(wc -l <vc$t.reads.vcf.gz.body) variants"

  # AlignmentStat, and its counts at -t 1 and -t 4 alike.
  run as$t -t $t -r ref.fa -i reads.bam --algo AlignmentStat as$t.txt || true
  [ "$(awk -F'\t' '$1 == "PAIR" || $1 == "UNPAIRED" { s += $2 } END { print s + 0 }' as$t.txt)" = \
    "$(samtools view -c -F 0x900 reads.bam)" ] || bad "-t $t AlignmentStat does not count every primary read"

  # Dedup: every record once; the duplicate pair past c2's end marked once.
  run dd$t -t $t -r ref.fa -i reads.bam --algo DadarAdodivoze dd$t.score.gz &&
    run dd$t -t $t -r ref.fa -i reads.bam --algo Dedup --score_info dd$t.score.gz --metrics dd$t.txt dd$t.bam || continue
  records dd$t.bam | cut -f1,3-11 | cmp -s - <(cut -f1,3-11 want.sam) || bad "-t $t Dedup records differ from the input's"
  [ "$(samtools view -c -f 0x400 dd$t.bam c2:2601)" = 2 ] || bad "-t $t Dedup: the duplicate pair past c2's end not marked"
  [ "$(samtools view -c -f 0x400 dd$t.bam)" = 2 ] || bad "-t $t Dedup marks $(samtools view -c -f 0x400 dd$t.bam) records"
  parts=()
  for s in "--shard c1 --shard c2:1-1200" "--shard c2:1201-2500" "--shard c3,NO_COOR"; do
    k=${#parts[@]}
    # shellcheck disable=SC2086
    run dp$t.$k -t $t -r ref.fa -i reads.bam $s --algo Dedup --score_info dd$t.score.gz --metrics dp$t.$k.txt \
      dp$t.$k.bam && parts+=(dp$t.$k)
  done
  samtools cat -o dpj$t.bam "${parts[@]/%/.bam}"
  records dpj$t.bam | cmp -s - <(records dd$t.bam) || bad "-t $t Dedup --shard parts joined differ from the whole run"
  run dpm$t --algo Dedup --merge dpm$t.txt "${parts[@]/%/.txt}" &&
    { cmp -s <(tail -n +2 dd$t.txt) <(tail -n +2 dpm$t.txt) || bad "-t $t Dedup merged metrics differ from the whole run"; }
done
for f in cov%.reads vc%.reads.vcf.gz.body vc%.reads.g.vcf.gz.body dd%.txt; do
  cmp -s <(grep -v '^#' "${f/\%/1}") <(grep -v '^#' "${f/\%/4}") || bad "${f/\%/1} and ${f/\%/4} differ"
done
cmp -s <(tail -n +2 as1.txt) <(tail -n +2 as4.txt) || bad "AlignmentStat -t 1 and -t 4 differ"

# AlignmentStat against Picard on its read counts, and on its aligned bases less those
# placed past an end.
picard=${PICARD_JAR:-/usr/share/java/picard.jar}
if command -v java >/dev/null && [ -f "$picard" ]; then
  samtools dict ref.fa >ref.dict
  java -jar "$picard" CollectAlignmentSummaryMetrics R=ref.fa I=reads.bam O=picard.txt VALIDATION_STRINGENCY=SILENT \
    >picard.log 2>&1 || bad "Picard CollectAlignmentSummaryMetrics: $(tail -2 picard.log)"
  python3 - as1.txt picard.txt reads.sam <<'EOF' || bad "AlignmentStat differs from Picard's alignment summary"
import sys
length = {"c1": 3000, "c2": 2500, "c3": 2000}
beyond = {"FIRST_OF_PAIR": 0, "SECOND_OF_PAIR": 0, "UNPAIRED": 0}
for l in open(sys.argv[3]):
    f = l.split("\t")
    if l.startswith("@"):
        continue
    pos, flag = int(f[3]), int(f[1])
    out = max(0, pos + len(f[9]) - 1 - length[f[2]]) if pos + len(f[9]) - 1 > length[f[2]] else 0
    out = min(out, len(f[9]))
    cat = "UNPAIRED" if not flag & 1 else ("FIRST_OF_PAIR" if flag & 64 else "SECOND_OF_PAIR")
    beyond[cat] += out
beyond["PAIR"] = beyond["FIRST_OF_PAIR"] + beyond["SECOND_OF_PAIR"]
def table(path):
    rows = [l.rstrip("\n").split("\t") for l in open(path) if l.strip() and not l.startswith("#")]
    i = next(k for k, r in enumerate(rows) if r[0] == "CATEGORY")
    return {r[0]: dict(zip(rows[i], r)) for r in rows[i + 1:] if len(r) == len(rows[i])}
ours, peer = table(sys.argv[1]), table(sys.argv[2])
bad = 0
for cat in ("FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR", "UNPAIRED"):
    for key, want in peer[cat].items():
        got = ours[cat].get(key)
        if key in ("PF_ALIGNED_BASES", "PF_HQ_ALIGNED_BASES", "PF_HQ_ALIGNED_Q20_BASES"):
            want = str(int(want) + beyond[cat])
        elif not key.endswith("READS") and key not in ("READS_ALIGNED_IN_PAIRS", "MEAN_READ_LENGTH"):
            continue
        if got is None:
            continue
        try:
            same = abs(float(got) - float(want)) <= 1e-6
        except ValueError:
            same = got == want
        if not same:
            print("%s %s: ours %s, Picard %s" % (cat, key, got, want))
            bad = 1
sys.exit(bad)
EOF
else
  echo "reads_past_contig_end: Picard not found, AlignmentStat compared by counts only"
fi
# CRAM slices of reads placed wholly past their contig's end: a contig whose reads all
# lie there (single reads, a pair), the last contig likewise, beside one with reads
# inside too. samtools and the driver read the CRAM back as the BAM's records.
mkdir only
cd only
python3 - <<'EOF'
import random
rng = random.Random(29)
contigs = [("a1", 300), ("a2", 200), ("a3", 150)]
with open("ref.fa", "w") as f:
    for n, l in contigs:
        s = "".join(rng.choice("ACGT") for _ in range(l))
        f.write(">%s\n" % n + "".join(s[i:i + 60] + "\n" for i in range(0, l, 60)))
def rec(name, flag, c, pos, mc="*", mp=0, tlen=0):
    s = "".join(rng.choice("ACGT") for _ in range(20))
    return "\t".join(map(str, (name, flag, c, pos, 60, "20M", mc, mp, tlen, s, "I" * 20, "RG:Z:rg1"))) + "\n"
with open("reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:unsorted\n")
    f.write("".join("@SQ\tSN:%s\tLN:%d\n" % c for c in contigs))
    f.write("@RG\tID:rg1\tSM:s1\n")
    f.write(rec("in1", 0, "a1", 101) + rec("over1", 16, "a1", 290) + rec("past1", 0, "a1", 350))
    f.write(rec("alone2", 0, "a2", 260) + rec("pair2", 99, "a2", 300, "=", 330, 50) +
            rec("pair2", 147, "a2", 330, "=", 300, -50))
    f.write(rec("alone3", 16, "a3", 151) + rec("far3", 0, "a3", 900))
EOF
samtools faidx ref.fa
samtools sort --no-PG -o reads.bam reads.sam 2>/dev/null && samtools index reads.bam
samtools view --no-PG reads.bam | cut -f1-11 >want
for t in 1 4; do
  run only$t -t $t -r ref.fa -i reads.bam --algo ReadWriter o$t.cram || continue
  samtools view --no-PG -T ref.fa o$t.cram 2>o$t.view.err | cut -f1-11 >o$t.peer || true
  cmp -s o$t.peer want || bad "-t $t CRAM of reads wholly past their contigs' ends: samtools reads" \
    "$(wc -l <o$t.peer) of $(wc -l <want) records back as written: $(sed -n 1p o$t.view.err)"
  run back$t -t $t -r ref.fa -i o$t.cram --algo ReadWriter back$t.bam &&
    { samtools view --no-PG back$t.bam | cut -f1-11 | cmp -s - want ||
      bad "-t $t CRAM of reads wholly past their contigs' ends: the driver reads other records back"; }
done
cd ..
[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "reads_past_contig_end: every algorithm reads the records placed past the contig ends"
