#!/usr/bin/env bash
# Both duplicate-marking passes beside picard MarkDuplicates and FixMateInformation on
# seeded data (Illumina names, two libraries, PCR copies with other 5' soft clips, far
# and cross-contig pairs, unmapped mates, fragments, secondary and supplementary copies):
#   - the primary (name, segment) sets carrying 0x400 agree, and every difference is a
#     tie of equal-score candidates at one 5' key (printed with the scores);
#   - no secondary, supplementary or unmapped record is flagged, every record is kept
#     apart from 0x400, --rmdup drops exactly the flagged ones;
#   - hard clips never move a 5' end (Picard counts them: the one intended difference);
#   - after mate fixing of corrupted mate bits and insert sizes, ValidateSamFile finds no
#     mate or insert-size error, and flags and TLEN equal FixMateInformation's except
#     where both 5' ends coincide (0 here, +-1 there).
# Usage: dedup_peers.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
picard=/usr/share/java/picard.jar
for t in samtools java /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t missing"; exit 0; }
done
[ -f "$picard" ] || { echo "SKIP: picard missing"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
pic() { java -Xmx1g -jar "$picard" "$@" VALIDATION_STRINGENCY=SILENT 2>"$tmp/pic.err" ||
  { tail -20 "$tmp/pic.err" >&2; fail "picard $1"; }; }
flagged() { samtools view -F 0x904 -f 0x400 "$1" | perl -lane 'print "$F[0] ", $F[1] & 192' | sort; }
masked() { samtools view "$1" | perl -lane '$F[1] &= ~1024; print join("\t", @F)'; }
dedup() {  # in.bam out.bam [Dedup options]; the score-info pass takes the same --fun
  local in=$1 out=$2 fun=(); shift 2
  [ "${1:-}" = --fun ] && fun=(--fun "$2")
  run -t 8 -i "$in" --algo DadarAdodivoze "${fun[@]}" "$out.score.txt.gz"
  run -t 8 -i "$in" --algo Dedup --score_info "$out.score.txt.gz" "$@" "$out"
}

# --- the flagged sets beside MarkDuplicates
python3 "$src/scripts/data/make_far_pairs.py" --pairs 20000 --seed 7 --illumina-names --libraries 2 \
  --pcr-copies 0.08 --no-hard-clips | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam
[ "$(samtools view -H in.bam | grep -c '^@RG.*LB:')" = 2 ] || fail "fixture has not two libraries"
dedup in.bam ours.bam
pic MarkDuplicates I=in.bam O=pic.bam M=pic_metrics.txt
flagged ours.bam > ours.txt
flagged pic.bam > pic.txt
n=$(wc -l < ours.txt)
[ "$n" -gt 5000 ] || fail "only $n flagged records"
# Names flagged by one side only must be ties: at one key (library and both 5' ends,
# soft clips counted) every such name has the same score (qualities >= 15 summed over
# its mapped primary records), and each side left one of them unflagged.
ties() {  # names-A names-B label (sorted unique name lists)
  sort -u "$1" > side_a.txt
  sort -u "$2" > side_b.txt
  comm -3 side_a.txt side_b.txt | tr -d '\t' | sort -u > differ.txt
  samtools view -F 0x900 in.bam | perl "$src/scripts/lib/dedup_tie_scores.pl" differ.txt > differ_scores.txt
  if [ -s differ.txt ]; then
    echo "$3: names flagged by one side only (name, library|5' keys, score):"
    cat differ_scores.txt
  fi
  awk 'FILENAME == ARGV[1] { o[$1] = 1; next } FILENAME == ARGV[2] { p[$1] = 1; next }
    { k = $2; if (k in sc && sc[k] != $3) { print "unequal scores at " k; bad = 1 }
      sc[k] = $3; if ($1 in o) oo[k]++; if ($1 in p) pp[k]++ }
    END { for (k in sc) if (!oo[k] || !pp[k]) { print "one-sided difference at " k; bad = 1 } exit bad }' \
    side_a.txt side_b.txt differ_scores.txt || fail "$3: a difference that is not an equal-score tie"
}
ties <(awk '{print $1}' ours.txt | sort -u) <(awk '{print $1}' pic.txt | sort -u) "beside Picard"
# A name that both flag is flagged on the same segments: no pair is split.
split=$(comm -3 ours.txt pic.txt | tr -d '\t' | awk '{print $1}' | sort -u |
  grep -Fxf <(comm -12 <(awk '{print $1}' ours.txt | sort -u) <(awk '{print $1}' pic.txt | sort -u)) || true)
[ -z "$split" ] || fail "flagged on other segments than Picard's: $(echo "$split" | head -3 | xargs)"
echo "flagged: ours $n, picard $(wc -l < pic.txt)"

# --- the metrics table beside Picard's: counts equal, PERCENT_DUPLICATION at Picard's
# printed digits, ESTIMATED_LIBRARY_SIZE within one
run -t 8 -i in.bam --algo Dedup --score_info ours.bam.score.txt.gz --metrics metrics.txt ours_m.bam
metric_rows() { awk -F'\t' '/^LIBRARY\t/ { on = 1; next } on && NF < 2 { exit } on { print }' "$1" | sort; }
[ "$(metric_rows metrics.txt | wc -l)" = 2 ] || fail "metrics rows: $(cat metrics.txt)"
paste <(metric_rows metrics.txt) <(metric_rows pic_metrics.txt) | perl -F'\t' -lane '
  my @o = @F[0 .. 9]; my @p = @F[10 .. 19];
  for my $i (0 .. 7) { die "column $i: @o | @p\n" if $o[$i] ne $p[$i] }
  my ($d) = $p[8] =~ /\.(\d+)$/; my $tol = 0.5 * 10 ** -length($d // "") + 1e-12;
  die "PERCENT_DUPLICATION $o[8] vs $p[8]\n" if abs($o[8] - $p[8]) > $tol;
  die "ESTIMATED_LIBRARY_SIZE $o[9] vs $p[9]\n" if abs($o[9] - $p[9]) > 1;
  print "metrics $o[0]: optical $o[7] (picard $p[7]), size $o[9] (picard $p[9])";
  die "no optical duplicates in the fixture\n" if $o[7] == 0' || fail "metrics differ from Picard's"
grep -q '^#GalvorinCommandLine: ' metrics.txt || fail "no command-line line"
cmp -s <(samtools view ours.bam) <(samtools view ours_m.bam) || fail "--metrics changed the records"

# One library: the 100 histogram values beside Picard's CoverageMult column.
python3 "$src/scripts/data/make_far_pairs.py" --pairs 8000 --seed 9 --illumina-names --pcr-copies 0.08 --no-hard-clips \
  | samtools sort -o one.bam - 2>/dev/null
samtools index one.bam
dedup one.bam one_ours.bam --metrics one_metrics.txt
pic MarkDuplicates I=one.bam O=one_pic.bam M=one_pic.txt
histogram() { awk -F'\t' '/^BIN\t/ { on = 1; next } on && NF >= 2 { print $1, $2 }' "$1"; }
[ "$(histogram one_metrics.txt | wc -l)" = 100 ] || fail "one library: $(histogram one_metrics.txt | wc -l) histogram lines"
sizes="$(metric_rows one_metrics.txt | cut -f10) $(metric_rows one_pic.txt | cut -f10) $(metric_rows one_pic.txt | cut -f3,7)"
# Library sizes may differ by one (each tool's own root search); a value L x (1 - e^(-Ni/L)) / C
# then moves by less than 1 / C (C unique pairs).
paste -d' ' <(histogram one_metrics.txt) <(histogram one_pic.txt) | SIZES="$sizes" perl -lane '
  BEGIN { my ($o, $p, $n, $d) = split /\s+/, $ENV{SIZES}; $tol = 1e-6 + abs($o - $p) / ($n - $d) }
  die "bin $F[0] vs $F[2]\n" if $F[0] != $F[2];
  die "bin $F[0]: $F[1] vs $F[3]\n" if abs($F[1] - $F[3]) > $tol' || fail "histogram differs from Picard's CoverageMult"

# Disjoint --shard runs write partial counters; --merge joins them into the same table.
shards=("--shard chr1:1-100000" "--shard chr1:100001-200000 --shard chr2" "--shard chr3 --shard NO_COOR")
parts=()
for i in 0 1 2; do
  # shellcheck disable=SC2086
  run -t 4 -i in.bam ${shards[$i]} --algo Dedup --score_info ours.bam.score.txt.gz --metrics part$i.txt part$i.bam
  grep -q '^#LIBRARY lib1$' part$i.txt || fail "partial file $i: $(head -3 part$i.txt)"
  parts+=(part$i.txt)
done
run --algo Dedup --merge merged.txt "${parts[@]}"
cmp <(tail -n +2 metrics.txt) <(tail -n +2 merged.txt) || fail "merged partial metrics differ from the whole run"
# Each part records its shards: the merge without the middle part is refused, naming
# what it held, and writes nothing.
if "$driver" --algo Dedup --merge gap.txt part0.txt part2.txt 2>gap.err; then fail "a merge without part1 succeeded"; fi
grep -qF "Dedup: no partial file covers everything after chr1:100000 and before chr3:1 (" gap.err &&
  grep -qF "bases between part0.txt and part2.txt: a part left out?)" gap.err || { cat gap.err >&2; fail "gap message"; }
[ ! -e gap.txt ] || fail "the refused merge left its output"
# The parts' records, joined, are the whole run's; one thread writes the same records.
samtools cat -o joined.bam part0.bam part1.bam part2.bam
cmp -s <(samtools view ours_m.bam) <(samtools view joined.bam) || fail "joined --shard parts differ from the whole run"
run -t 1 -i in.bam --algo Dedup --score_info ours.bam.score.txt.gz ours_t1.bam
cmp -s <(samtools view ours.bam) <(samtools view ours_t1.bam) || fail "-t 1 and -t 8 records differ"

# --- duplicate read names: text and LMDB lists, and marking by a list
run -t 8 -i in.bam --algo Dedup --score_info ours.bam.score.txt.gz --output_dup_read_name names.txt
run -t 8 -i in.bam --algo Dedup --score_info ours.bam.score.txt.gz --output_dup_read_name names.db
samtools view -f 0x400 ours.bam | cut -f1 | sort -u > dupnames.txt
# With a name list, equal scores go to the smallest name: only ties may differ.
ties <(sort -u names.txt) dupnames.txt "name list beside the marked reads"
if command -v mdb_stat >/dev/null; then
  entries=$(mdb_stat -n names.db | awk '/Entries:/ {print $2}')
  [ "$entries" = "$(sort -u names.txt | wc -l)" ] || fail "names.db holds $entries names"
fi
# Marking by a list flags every read of a listed name and changes nothing else.
for list in names.txt names.db; do
  run -t 8 -i in.bam --algo Dedup --dup_read_name "$list" byname.bam
  samtools view byname.bam | perl -lane '
    BEGIN { open(N, "<", "names.txt") or die; while (<N>) { chomp; $n{$_} = 1 } }
    $bad++ if !!($F[1] & 1024) != !!$n{$F[0]}; END { exit($bad ? 1 : 0) }' || fail "--dup_read_name $list flags"
  cmp -s <(masked in.bam) <(masked byname.bam) || fail "--dup_read_name $list changed other fields"
done

# --- what is flagged and what is kept
bad=$(samtools view -f 0x400 ours.bam | perl -lane 'print if $F[1] & 2308' | wc -l)
[ "$bad" = 0 ] || fail "$bad secondary, supplementary or unmapped records flagged"
cmp -s <(masked in.bam) <(masked ours.bam) || fail "records other than 0x400 changed"
dedup in.bam rm.bam --rmdup
[ "$(samtools view -c rm.bam)" = $(($(samtools view -c ours.bam) - $(samtools view -c -f 0x400 ours.bam))) ] ||
  fail "--rmdup did not drop exactly the flagged records"
cmp -s <(samtools view -F 0x400 ours.bam) <(samtools view rm.bam) || fail "--rmdup kept other records"

# --- hard clips do not move a 5' end: two pairs whose unclipped starts differ only
# by a hard clip are no duplicates here; Picard counts H and flags one.
s10=ACGTACGTAC
r100=$(printf 'ACGT%.0s' $(seq 25)); q100=$(printf 'I%.0s' $(seq 100))
r95=${r100:0:95}; q95=${q100:0:95}
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n@RG\tID:rg1\tSM:s\tLB:l1\n'
  printf 'a\t99\tchr1\t1001\t60\t100M\t=\t1301\t400\t%s\t%s\tRG:Z:rg1\n' "$r100" "$q100"
  printf 'b\t99\tchr1\t1006\t60\t5H95M\t=\t1301\t395\t%s\t%s\tRG:Z:rg1\n' "$r95" "$q95"
  printf 'a\t147\tchr1\t1301\t60\t100M\t=\t1001\t-400\t%s\t%s\tRG:Z:rg1\n' "$r100" "$q100"
  printf 'b\t147\tchr1\t1301\t60\t100M\t=\t1006\t-395\t%s\t%s\tRG:Z:rg1\n' "$r100" "$q100"
} | samtools view -b -o hard.bam -
samtools index hard.bam
dedup hard.bam hard_ours.bam
pic MarkDuplicates I=hard.bam O=hard_pic.bam M=hard_pic.txt
[ "$(samtools view -c -f 0x400 hard_ours.bam)" = 0 ] || fail "a hard clip moved a 5' end"
[ "$(samtools view -c -f 0x400 hard_pic.bam)" = 2 ] || fail "Picard no longer counts hard clips (fixture stale)"

# --- mate fixing beside FixMateInformation
/usr/bin/python3 - in.bam corrupt.bam <<'EOF'
import random, sys
import pysam
rng = random.Random(11)
with pysam.AlignmentFile(sys.argv[1]) as inp, pysam.AlignmentFile(sys.argv[2], "wb", template=inp) as out:
    for r in inp:
        if r.is_paired and not r.is_secondary and not r.is_supplementary:
            x = rng.random()
            if x < 0.1:
                r.mate_is_reverse = not r.mate_is_reverse
            elif x < 0.15:
                r.mate_is_unmapped = not r.mate_is_unmapped
            elif x < 0.3:
                r.template_length = rng.randint(-5000, 5000)
        out.write(r)
EOF
samtools index corrupt.bam
validate() { java -Xmx1g -jar "$picard" ValidateSamFile I="$1" MODE=SUMMARY O="$2" IGNORE_WARNINGS=true 2>/dev/null || true; }
validate corrupt.bam before.txt
grep -qE 'MISMATCH_FLAG_MATE|INSERT_SIZE' before.txt || fail "the corrupted fixture shows no mate error"
dedup corrupt.bam fixed.bam --fun fixmate --fixisize
validate fixed.bam after.txt
if grep -E 'MATE|INSERT_SIZE' after.txt; then fail "mate or insert-size errors after mate fixing"; fi
pic FixMateInformation I=corrupt.bam O=picfix.bam
# name, segment, flag without 0x400, TLEN, and whether both 5' ends coincide (|TLEN| <= 1)
fields() { samtools view -F 0x900 "$1" | perl -lane 'print join(" ", $F[0], $F[1] & 192, $F[1] & ~1024, $F[8])' | sort; }
join -j1 <(fields fixed.bam | awk '{print $1"/"$2, $3, $4}') <(fields picfix.bam | awk '{print $1"/"$2, $3, $4}') |
  awk '$2 != $4 { print "flag", $0; bad++ }
       $3 != $5 && !($3 == 0 && ($5 == 1 || $5 == -1)) { print "tlen", $0; bad++ }
       END { exit bad > 0 }' > fix_diff.txt || { head -20 fix_diff.txt >&2; fail "mate fixes differ from FixMateInformation"; }
[ "$(fields fixed.bam | wc -l)" = "$(fields picfix.bam | wc -l)" ] || fail "record counts differ after mate fixing"
echo "mate fixing: $(fields fixed.bam | wc -l) primary records equal to FixMateInformation's"
echo "PASS"
