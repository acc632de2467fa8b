#!/usr/bin/env bash
# Both duplicate-marking passes over a seeded dataset (Illumina names, two libraries,
# PCR copies whose soft clips differ at one unclipped 5' end, far and cross-contig
# pairs, fragments, unmapped mates, secondary and supplementary copies) beside picard
# MarkDuplicates, samtools markdup and sambamba markdup:
#   - the primary (name, segment) sets carrying 0x400; every name that ours and
#     Picard's disagree on is printed with its library, both 5' keys and its score,
#     and the run fails unless each such key is a tie of equal scores that each side
#     broke differently;
#   - the records apart from 0x400, and that no secondary, supplementary or unmapped
#     record is flagged;
#   - reads/s of each tool (one run each; wall time, so a loaded machine shows).
# Hard clips hold no bases and do not move a 5' end here while Picard counts them; the
# data has none so that the sets are comparable (the hard-clip case is its own test).
#   scripts/compare/compare_dedup_picard.sh build/driver [pairs] [seed]
set -euo pipefail
driver=$(realpath "$1"); pairs=${2:-200000}; seed=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/data/make_far_pairs.py" --pairs "$pairs" --seed "$seed" --illumina-names --libraries 2 \
  --pcr-copies 0.08 --no-hard-clips --lengths 4000000,2000000,1000000 | samtools sort -@4 -o raw.bam - 2>/dev/null
# Picard clears an input 0x400 on a survivor, we keep it: compare on an input without any.
samtools view -h raw.bam | perl -lane 'if (!/^@/) { $F[1] &= ~1024; $_ = join("\t", @F) } print' \
  | samtools view -b -o in.bam - && samtools index in.bam
n=$(samtools view -c in.bam)
now() { date +%s.%N; }
t0=$(now)
"$driver" -t 8 -i in.bam --algo DadarAdodivoze score.txt.gz 2>/dev/null
"$driver" -t 8 -i in.bam --algo Dedup --score_info score.txt.gz --metrics ours_m.txt ours.bam 2>/dev/null
t1=$(now)
java -Xmx4g -jar /usr/share/java/picard.jar MarkDuplicates I=in.bam O=pic.bam M=pic_m.txt \
  VALIDATION_STRINGENCY=SILENT 2>/dev/null
t2=$(now)
samtools collate -@8 -O -u in.bam | samtools fixmate -m -@8 -u - - | samtools sort -@8 -u - 2>/dev/null \
  | samtools markdup -@8 - st.bam 2>/dev/null
t3=$(now)
sambamba markdup -t 8 in.bam sb.bam 2>/dev/null
t4=$(now)

flagged() { samtools view -F 0x904 -f 0x400 "$1" | perl -lane 'print "$F[0] ".($F[1] & 192)' | sort; }
masked() { samtools view "$1" | perl -lane '$F[1] &= ~1024; print join("\t", @F)' | sort; }
flagged ours.bam > ours.txt; flagged pic.bam > pic.txt; flagged st.bam > st.txt; flagged sb.bam > sb.txt
echo "records $n; flagged primary records: ours $(wc -l < ours.txt), picard $(wc -l < pic.txt)," \
  "samtools markdup $(wc -l < st.txt), sambamba markdup $(wc -l < sb.txt)"
for peer in pic st sb; do
  echo "  ours vs $peer: both $(comm -12 ours.txt $peer.txt | wc -l), ours only $(comm -23 ours.txt $peer.txt | wc -l)," \
    "$peer only $(comm -13 ours.txt $peer.txt | wc -l)"
done

# Every name flagged by one side only, with its key and score (qualities >= 15 over its
# mapped primary records: an end whose mate is unmapped is scored alone, as a fragment);
# at each key the scores must be equal and both sides must have left a different one of
# them unflagged.
comm -3 <(cut -d' ' -f1 ours.txt | sort -u) <(cut -d' ' -f1 pic.txt | sort -u) | tr -d '\t' | sort -u > differ.txt
samtools view -F 0x900 in.bam | perl "$here/lib/dedup_tie_scores.pl" differ.txt > differ_scores.txt
echo "names flagged by one side only: $(wc -l < differ.txt)"
if [ -s differ.txt ]; then
  echo "  name library|5' first segment|5' second segment score flagged-by"
  awk 'FILENAME == ARGV[1] { o[$1] = 1; next } FILENAME == ARGV[2] { p[$1] = 1; next }
       { print "  " $0, ($1 in o) ? "ours" : "picard" }' \
    <(cut -d' ' -f1 ours.txt | sort -u) <(cut -d' ' -f1 pic.txt | sort -u) differ_scores.txt | sort -k2,2 -k1,1
fi
awk 'FILENAME == ARGV[1] { o[$1] = 1; next } FILENAME == ARGV[2] { p[$1] = 1; next }
  { k = $2; if (k in sc && sc[k] != $3) { print "unequal scores at " k; bad = 1 }
    sc[k] = $3; if ($1 in o) oo[k]++; if ($1 in p) pp[k]++ }
  END { for (k in sc) if (!oo[k] || !pp[k]) { print "one-sided difference at " k; bad = 1 }
        n = 0; for (k in sc) n++; print "tie keys: " n; exit bad }' \
  <(cut -d' ' -f1 ours.txt | sort -u) <(cut -d' ' -f1 pic.txt | sort -u) differ_scores.txt ||
  { echo "FAIL: a difference from Picard that is not an equal-score tie"; exit 1; }

# A name that both sides flag must be flagged on the same segments (no pair split).
split=$(comm -3 ours.txt pic.txt | tr -d '\t' | awk '{print $1}' | sort -u \
  | grep -Fxf <(comm -12 <(cut -d' ' -f1 ours.txt | sort -u) <(cut -d' ' -f1 pic.txt | sort -u)) || true)
echo "names flagged on other segments than Picard's: $(printf '%s' "$split" | grep -c . || true)"
[ -z "$split" ] || { echo "$split" | head; echo "FAIL: pairs flagged on other segments"; exit 1; }
if cmp -s <(masked in.bam) <(masked ours.bam); then echo "records apart from 0x400: same"; else
  echo "FAIL: records apart from 0x400 differ"; exit 1; fi
bad=$(samtools view -f 0x400 ours.bam | perl -lane 'print if $F[1] & 0x904' | wc -l)
echo "secondary, supplementary or unmapped records flagged: $bad"
echo "metrics rows (ours, then picard):"
awk -F'\t' '/^LIBRARY\t/ { on = 1; next } on && NF < 2 { exit } on { print "  " $0 }' ours_m.txt
awk -F'\t' '/^LIBRARY\t/ { on = 1; next } on && NF < 2 { exit } on { print "  " $0 }' pic_m.txt
perl -e 'my ($n, $a, $b, $c, $d, $e) = @ARGV;
  printf "reads/s (wall, one run each): ours both passes -t 8 %.0f; picard MarkDuplicates %.0f (ratio %.1f);" .
    " samtools collate|fixmate|sort|markdup -\@8 %.0f (ratio %.1f); sambamba markdup -t 8 %.0f (ratio %.1f)\n",
    $n / ($b - $a), $n / ($c - $b), ($c - $b) / ($b - $a), $n / ($d - $c), ($d - $c) / ($b - $a),
    $n / ($e - $d), ($e - $d) / ($b - $a)' "$n" "$t0" "$t1" "$t2" "$t3" "$t4"
