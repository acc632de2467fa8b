#!/usr/bin/env bash
# Both duplicate-marking passes over a seeded dataset beside picard MarkDuplicates:
# the primary (name, segment) sets carrying 0x400, the records apart from 0x400, and
# reads/s of each tool.
#   scripts/compare_dedup_picard.sh build/driver [pairs] [seed]
set -euo pipefail
driver=$(realpath "$1"); pairs=${2:-200000}; seed=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/make_far_pairs.py" --pairs "$pairs" --seed "$seed" | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam
# Picard clears an input 0x400 on a survivor; compare on an input without any.
samtools view -h in.bam | perl -lane 'if (!/^@/) { $F[1] &= ~1024; $_ = join("\t", @F) } print' \
  | samtools view -b -o in0.bam - && samtools index in0.bam
n=$(samtools view -c in0.bam)
t0=$(date +%s.%N)
"$driver" -t 8 -i in0.bam --algo DadarAdodivoze score.txt.gz 2>/dev/null
"$driver" -t 8 -i in0.bam --algo Dedup --score_info score.txt.gz ours.bam 2>/dev/null
t1=$(date +%s.%N)
java -jar /usr/share/java/picard.jar MarkDuplicates I=in0.bam O=pic.bam M=pic.txt VALIDATION_STRINGENCY=SILENT \
  2>/dev/null
t2=$(date +%s.%N)
flagged() { samtools view -F 0x904 -f 0x400 "$1" | perl -lane 'print "$F[0] ".($F[1] & 192)' | sort; }
flagged ours.bam > ours.txt; flagged pic.bam > pic.txt
masked() { samtools view "$1" | perl -lane '$F[1] &= ~1024; print join("\t", @F)'; }
echo "records $n; flagged: ours $(wc -l < ours.txt), picard $(wc -l < pic.txt), differing $(comm -3 ours.txt pic.txt | wc -l)"
comm -3 ours.txt pic.txt | head -20
if cmp -s <(masked in0.bam) <(masked ours.bam); then echo "records apart from 0x400: same"; else echo "records apart from 0x400: DIFFER"; fi
echo "extra flags: $(samtools view -c -f 0x400 -F 0x4 ours.bam | xargs) mapped, unmapped/secondary/supplementary flagged: $(samtools view -f 0x400 ours.bam | perl -lane 'print if $F[1] & 0x904' | wc -l)"
# Picard counts hard clips into a read's unclipped 5' end, we do not: without H
# operations (they hold no bases) the two sets should agree but for equal-score ties.
samtools view -h in0.bam | perl -lane 'if (!/^@/) { $F[5] =~ s/\d+H//g; $_ = join("\t", @F) } print' \
  | samtools view -b -o nh.bam - && samtools index nh.bam
"$driver" -t 8 -i nh.bam --algo DadarAdodivoze nh.txt.gz 2>/dev/null
"$driver" -t 8 -i nh.bam --algo Dedup --score_info nh.txt.gz ours_nh.bam 2>/dev/null
java -jar /usr/share/java/picard.jar MarkDuplicates I=nh.bam O=pic_nh.bam M=pic_nh.txt VALIDATION_STRINGENCY=SILENT \
  2>/dev/null
echo "without hard clips: differing $(comm -3 <(flagged ours_nh.bam) <(flagged pic_nh.bam) | wc -l)"
perl -e 'my ($n,$a,$b,$c)=@ARGV; printf "reads/s at -t 8 (both passes): ours %.0f, picard %.0f, ratio %.1f\n", $n/($b-$a), $n/($c-$b), ($c-$b)/($b-$a)' "$n" "$t0" "$t1" "$t2"
