#!/usr/bin/env bash
# bench_cnv_counts.sh DRIVER [DATADIR] [TARGETS] [READS_PER_TARGET]: CNV read counting
# on an exome-like data set beside the peers. Seeded: three contigs holding TARGETS
# targets of 150 bases (200,000 by default), one every 800 bases, so that the default
# padding of 250 keeps them apart (denser targets merge into long chains); per
# sample N1 and N2 about READS_PER_TARGET (6) perfectly placed 100-base reads around
# each target plus one off-target read in four, written as SAM and sorted by samtools.
#   driver -t 8 --algo CNV --create_coverage      (read counts of both samples)
#   samtools bedcov -c -g 0x100 (both BAMs)       (the same counts)
#   bedtools multicov -bams N1 N2 -bed            (read counts per target)
# Prints the best of 3 wall times (one run of multicov, which takes minutes here),
# reads/s (reads in both BAMs over the time), peak resident memory, the ratios, and
# whether the peers' counts agree with ours.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1")
data=${2:-/tmp/galvorin-bench-cnv}
targets=${3:-200000}
per=${4:-6}
mkdir -p "$data"
if [ ! -s "$data/done" ]; then
  python3 - "$data" "$targets" "$per" <<'PY'
import random, sys
out, n, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(31)
contigs = [("chr%d" % (i + 1), n // 3 * 800 + 2000) for i in range(3)]
with open(out + "/ref.fa", "w") as fa:
    for name, length in contigs:
        fa.write(">%s\n" % name)
        s = "".join(rng.choices("ACGT", k=length))
        fa.write("\n".join(s[i:i + 60] for i in range(0, length, 60)) + "\n")
bed = open(out + "/t.bed", "w")
sams = [open(out + "/N%d.sam" % k, "w") for k in (1, 2)]
for k, f in enumerate(sams):
    f.write("@HD\tVN:1.6\tSO:unsorted\n")
    for name, length in contigs:
        f.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    f.write("@RG\tID:rg%d\tSM:N%d\n" % (k + 1, k + 1))
seq, qual = "A" * 100, "I" * 100
t = 0
for name, length in contigs:
    for i in range(n // 3):
        s = 1000 + i * 800
        t += 1
        bed.write("%s\t%d\t%d\tT%06d\n" % (name, s, s + 150, t))
        for k, f in enumerate(sams):
            lines = []
            for j in range(per + k):
                p = s - 60 + rng.randrange(200)
                lines.append("r%d_%d_%d\t0\t%s\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg%d\n" % (t, j, k, name, p + 1, seq, qual, k + 1))
            if rng.random() < 0.25:
                p = s + 160 + rng.randrange(30)
                lines.append("o%d_%d\t0\t%s\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg%d\n" % (t, k, name, p + 1, seq, qual, k + 1))
            f.writelines(lines)
for f in sams:
    f.close()
PY
  samtools faidx "$data/ref.fa"
  for k in 1 2; do
    samtools sort -@4 -o "$data/N$k.bam" "$data/N$k.sam" 2>/dev/null
    samtools index "$data/N$k.bam"
    rm -f "$data/N$k.sam"
  done
  touch "$data/done"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
reads=$(( $(samtools idxstats "$data/N1.bam" | awk '{s += $3} END {print s}') + \
          $(samtools idxstats "$data/N2.bam" | awk '{s += $3} END {print s}') ))
# The processed targets (padding 250, merge, split 500), which the peers count over.
"$driver" -t 8 -r "$data/ref.fa" -i "$data/N1.bam" -i "$data/N2.bam" --algo CNV --target "$data/t.bed" \
  --debug 1 --create_coverage cov.tsv >/dev/null 2>&1
export driver data
ours='"$driver" -t 8 -r "$data/ref.fa" -i "$data/N1.bam" -i "$data/N2.bam" --algo CNV --target "$data/t.bed" --create_coverage cov.tsv'
bedcov='samtools bedcov -c -g 0x100 cov.tsv.processed.bed "$data/N1.bam" "$data/N2.bam" >bedcov.txt'
multicov='bedtools multicov -bams "$data/N1.bam" "$data/N2.bam" -bed cov.tsv.processed.bed >multicov.txt'
# `timed N command-text`: the best wall time of N runs and the largest peak resident
# size (of the command itself; the shell around it is a few MB).
timed() {
  local n=$1 b="" m=0 e r
  shift
  for _ in $(seq "$n"); do
    /usr/bin/time -f '%e %M' -o time.txt bash -c "exec $1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
    read -r e r <time.txt
    if [ -z "$b" ] || awk -v t="$e" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$e; fi
    [ "$r" -gt "$m" ] && m=$r
  done
  echo "$b $((m / 1024))"
}
read -r t_ours m_ours < <(timed 3 "$ours")
read -r t_bedcov m_bedcov < <(timed 3 "$bedcov")
# multicov takes minutes on this many targets: one run.
read -r t_multicov m_multicov < <(timed 1 "$multicov")
awk 'NR > 3 {print $4 "\t" $5 "\t" $6}' cov.tsv | sort >a.txt
awk '{print $4 "\t" $(NF-1) "\t" $NF}' bedcov.txt | sort >b.txt
awk '{print $4 "\t" $(NF-1) "\t" $NF}' multicov.txt | sort >c.txt
agree_bedcov=$(cmp -s a.txt b.txt && echo yes || echo NO)
agree_multicov=$(cmp -s a.txt c.txt && echo yes || echo NO)
echo "data: $(wc -l <"$data/t.bed") targets -> $(wc -l <cov.tsv.processed.bed) processed, $reads reads in 2 BAMs"
rate() { awk -v r="$reads" -v t="$1" 'BEGIN { printf "%.3f M reads/s", r / t / 1e6 }'; }
printf '%-40s %8.2f s  %s  peak %s MB\n' "driver -t 8 CNV (best of 3)" "$t_ours" "$(rate "$t_ours")" "$m_ours"
printf '%-40s %8.2f s  %s  peak %s MB  counts agree: %s\n' "samtools bedcov -c (best of 3)" "$t_bedcov" \
  "$(rate "$t_bedcov")" "$m_bedcov" "$agree_bedcov"
printf '%-40s %8.2f s  %s  peak %s MB  counts agree: %s\n' "bedtools multicov (one run)" "$t_multicov" \
  "$(rate "$t_multicov")" "$m_multicov" "$agree_multicov"
awk -v a="$t_ours" -v b="$t_bedcov" -v c="$t_multicov" \
  'BEGIN { printf "speed-up: %.1fx over samtools bedcov, %.1fx over bedtools multicov\n", b / a, c / a }'
