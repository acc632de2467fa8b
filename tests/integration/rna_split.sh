#!/usr/bin/env bash
# RNASplitReadsAtJunction on hisat2 alignments of reads drawn from exon-joined
# transcripts of a seeded genome: no output CIGAR holds N; with --ignore_overhang the
# records equal an independent pysam split; a read with k Ns gives k + 1 pieces whose
# bases join to the read's; the output indexes; -t 1 = -t 8; overhang clipping only
# ever shortens pieces; the option errors.
# Usage: rna_split.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools hisat2 hisat2-build /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t missing"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }

# Genome, genes of 3 to 6 exons, reads from the joined transcripts (some with errors)
# and a few from introns: ref.fa and reads.fq.
python3 "$src/scripts/data/make_rna_dataset.py" --seed 21
samtools faidx ref.fa
hisat2-build -q ref.fa idx >/dev/null 2>&1
hisat2 -p 4 --no-unal -x idx -U reads.fq --rg-id rg1 --rg SM:s1 --rg PL:ILLUMINA 2>/dev/null \
  | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam
spliced=$(samtools view in.bam | awk '$6 ~ /N/' | wc -l)
[ "$spliced" -gt 300 ] || fail "only $spliced spliced alignments"

# --- the split beside an independent one (no overhang clipping)
run -t 8 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --ignore_overhang --reassign_mapq 60:50 plain.bam
samtools index plain.bam || fail "output does not index"
/usr/bin/python3 "$src/tests/integration/lib/rna_split_oracle.py" in.bam 60 50 | sort > oracle.txt
samtools view plain.bam | sort > ours.txt
cmp -s ours.txt oracle.txt || { diff ours.txt oracle.txt | head -10 >&2; fail "split differs from the oracle"; }
if samtools view plain.bam | awk '$6 ~ /N/' | grep -q .; then fail "an output CIGAR holds N"; fi
[ "$(samtools view plain.bam | awk '$5 == 60' | wc -l)" = 0 ] || fail "mapq 60 left after --reassign_mapq 60:50"
# k Ns: k + 1 pieces, their bases joined in position order equal the read's.
samtools view in.bam | perl -lane 'next if $F[1] & 0x900; my $k = () = $F[5] =~ /N/g; print "$F[0]\t$F[1]\t", $k + 1, "\t$F[9]"' \
  | sort > expect.txt
samtools view plain.bam | perl -lane 'next if $F[1] & 0x900; push @{$p{"$F[0]\t$F[1]"}}, [$F[3], $F[9]];
  END { for my $k (sort keys %p) { my @s = sort { $a->[0] <=> $b->[0] } @{$p{$k}};
    print "$k\t", scalar(@s), "\t", join("", map { $_->[1] } @s) } }' | sort > pieces.txt
cmp -s expect.txt pieces.txt || { diff expect.txt pieces.txt | head >&2; fail "pieces do not rebuild their reads"; }

# --- thread counts, overhang clipping
run -t 1 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --ignore_overhang --reassign_mapq 60:50 plain1.bam
cmp -s <(samtools view plain.bam) <(samtools view plain1.bam) || fail "-t 1 and -t 8 differ"
run -t 8 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reads_hist rh.txt --splices_hist sh.txt fixed.bam
grep -q "max splices per step [1-9]" err.txt || fail "no splices counted: $(grep max err.txt)"
[ -s rh.txt ] && [ -s sh.txt ] || fail "histogram files missing"
run -t 1 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction fixed1.bam
cmp -s <(samtools view fixed.bam) <(samtools view fixed1.bam) || fail "-t 1 and -t 8 differ with overhang fixing"
[ "$(samtools view -c fixed.bam)" = "$(samtools view -c plain.bam)" ] || fail "overhang fixing changed the piece count"
# A clipped piece only loses bases at its ends: its bases lie within its read's.
samtools view fixed.bam | perl -lane '
  BEGIN { open(I, "samtools view in.bam |") or die; while (<I>) { my @f = split /\t/; $r{"$f[0] $f[1]"} = $f[9] } }
  die "piece of $F[0] is not part of its read\n" if index($r{"$F[0] $F[1]"} // "", $F[9]) < 0' ||
  fail "overhang fixing changed bases"
clipped=$(comm -13 <(samtools view plain.bam | cut -f1,2,4,6 | sort) <(samtools view fixed.bam | cut -f1,2,4,6 | sort) | wc -l)
echo "pieces with overhang clips: $clipped"

# --- one spliced read and one unplaced read, both of mapping quality 255: the pieces
# of 50M1000N50M at 1000 (0-based) with their hard clips, mapping quality replaced on
# the placed pieces only. An option of another algorithm (Dedup's --rmdup) fails the run
# with the option named and writes nothing.
seq=$(samtools faidx ref.fa chr1:1001-1050 chr1:2051-2100 | grep -v '^>' | tr -d '\n')
q100=$(printf 'I%.0s' $(seq 100))
{
  samtools view -H in.bam | grep -v '^@PG'
  printf 'sp\t0\tchr1\t1001\t255\t50M1000N50M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n' "$seq" "$q100"
  printf 'un\t4\t*\t0\t255\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n' "$seq" "$q100"
} | samtools view -b -o one.bam -
samtools index one.bam
if "$driver" -t 2 -r ref.fa -i one.bam --algo RNASplitReadsAtJunction --reassign_mapq 255:60 --rmdup one_out.bam \
  2>"$tmp/err.txt"; then fail "an unknown option was passed over"; fi
grep -qF "unrecognized option '--rmdup'" "$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "the unknown option is not named"; }
[ ! -e one_out.bam ] || fail "a refused run left one_out.bam"
run -t 2 -r ref.fa -i one.bam --algo RNASplitReadsAtJunction --reassign_mapq 255:60 one_out.bam
samtools view one_out.bam | cut -f1-6,10 > one.txt
printf 'sp\t0\tchr1\t1001\t60\t50M1050H\t%s\nsp\t0\tchr1\t2051\t60\t1050H50M\t%s\nun\t4\t*\t0\t255\t*\t%s\n' \
  "${seq:0:50}" "${seq:50:50}" "$seq" > one_want.txt
cmp -s one.txt one_want.txt || { diff one.txt one_want.txt >&2; fail "pieces of 50M1000N50M"; }

# --- option errors
for bad in "--reassign_mapq 255" "--reassign_mapq 1:256" "--reassign_mapq -1:0"; do
  # shellcheck disable=SC2086
  if "$driver" -r ref.fa -i in.bam --algo RNASplitReadsAtJunction $bad o.bam 2>e.txt; then fail "accepted $bad"; fi
  grep -q "RNASplitReadsAtJunction: invalid" e.txt || fail "$bad: $(cat e.txt)"
done
if "$driver" -i in.bam --algo RNASplitReadsAtJunction o.bam 2>e.txt; then fail "ran without reference"; fi
grep -q "Missing reference" e.txt || fail "no reference: $(cat e.txt)"
echo PASS
