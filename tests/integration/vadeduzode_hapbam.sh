#!/usr/bin/env bash
# Vadeduzode --bam_output on a simulated 30x BAM (a donor with SNPs and small indels):
# the haplotype BAM passes samtools quickcheck and samtools index, carries the inputs'
# @RG lines and the program's @PG line, and every record its tags (ZH on all, ZR on
# reads, of the forms A<start>_<end>_H<hap>[_R<read>]); HAPLOTYPE records have MAPQ 60
# and each region's haplotypes are numbered 0..n-1 once; a read names a haplotype of its
# region or -1. The shard files are joined in shard order (-t 1 = -t 8 record for
# record) and none is left behind. Assembly on the task pool gives the regions' call
# spans and haplotype counts of inline assembly (the dbgloc "#" lines). An output in a
# missing directory fails the run and leaves nothing.
# Usage: vadeduzode_hapbam.sh <driver> <build-dir>
# GERMLINE_CALLER names another caller of the same engine to check (default
# Vadeduzode).
set -euo pipefail
caller=${GERMLINE_CALLER:-Vadeduzode}
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$src/scripts/data/make_realign_data.sh" data 47 --lengths 60000,30000 >/dev/null
ref=data/ref.fa bam=data/in.bam

run() {  # threads, output BAM, VCF, extra options...
  local t=$1 out=$2 vcf=$3
  shift 3
  "$driver" -t "$t" -r $ref -i $bam --algo $caller --bam_output "$out" "$@" "$vcf" 2>"$vcf.err" \
    || { cat "$vcf.err"; fail "run -t $t $*"; }
}
run 8 hap8.bam t8.vcf.gz
run 1 hap1.bam t1.vcf.gz

samtools quickcheck hap8.bam || fail "quickcheck"
[ -s hap8.bam.bai ] || fail "no index beside the haplotype BAM"
cp hap8.bam copy.bam
samtools index copy.bam || fail "samtools index refuses the haplotype BAM"
samtools idxstats hap8.bam >/dev/null || fail "idxstats with the written index"

diff <(samtools view -H $bam | grep '^@RG') <(samtools view -H hap8.bam | grep '^@RG') || fail "@RG lines"
samtools view -H hap8.bam | grep -q "$(printf '^@PG\tID:galvorin-%s' "$caller")" || fail "no @PG line"
samtools view -H hap8.bam | grep -q $'^@SQ\tSN:chr2\tLN:30000' || fail "@SQ lines"

# Record checks, for haplotype records and (once regions write them) read records alike.
samtools view hap8.bam | perl -e '
  my ($bad, %haps, %reads, $nh, $nr) = (0);
  while (<STDIN>) {
    chomp;
    my @f = split /\t/;
    my %t = map { substr($_, 0, 2) => substr($_, 5) } @f[11 .. $#f];
    if (!defined $t{ZH} || $t{ZH} !~ /^A[0-9]+_[0-9]+_H-?[0-9]+$/) { print "bad ZH: $_\n"; $bad = 1; next }
    my ($region, $h) = $t{ZH} =~ /^(A[0-9]+_[0-9]+)_H(-?[0-9]+)$/;
    if ($f[0] eq "HAPLOTYPE") {
      $nh++;
      if ($f[4] != 60) { print "HAPLOTYPE MAPQ $f[4]: $_\n"; $bad = 1 }
      if (defined $t{ZR}) { print "HAPLOTYPE with ZR: $_\n"; $bad = 1 }
      if ($h < 0) { print "HAPLOTYPE of index $h: $_\n"; $bad = 1 }
      $haps{$region}{$h}++;
    } else {
      $nr++;
      if (!defined $t{ZR} || $t{ZR} !~ /^\Q$t{ZH}\E_R[0-9]+$/) { print "bad ZR: $_\n"; $bad = 1 }
      if ($f[4] > 254) { print "read MAPQ $f[4]: $_\n"; $bad = 1 }
      push @{$reads{$region}}, $h;
    }
  }
  for my $r (keys %haps) {
    my @idx = sort { $a <=> $b } keys %{$haps{$r}};
    for my $i (0 .. $#idx) {
      if ($idx[$i] != $i || $haps{$r}{$idx[$i]} != 1) { print "region $r: haplotypes @idx\n"; $bad = 1; last }
    }
  }
  for my $r (keys %reads) {
    if (!$haps{$r}) { print "reads of region $r without its haplotypes\n"; $bad = 1; next }
    my $n = keys %{$haps{$r}};
    for my $h (@{$reads{$r}}) { if ($h < -1 || $h >= $n) { print "region $r: read of haplotype $h\n"; $bad = 1 } }
  }
  printf "haplotype BAM: %d haplotype records, %d read records, %d regions\n", $nh // 0, $nr // 0, scalar keys %haps;
  exit $bad;' || fail "record checks"

cmp <(samtools view hap8.bam) <(samtools view hap1.bam) || fail "-t 1 and -t 8 haplotype BAMs differ"
left=$(find . -name 'hap*.bam_*' | head -3)
[ -z "$left" ] || fail "shard files left behind: $left"
# A shard without an active region makes no haplotype BAM part: the reads of chr1's
# first 15 kb alone leave the other shards without parts, and their records as they were.
. "$src/tests/integration/lib/shard_files.sh"
if can_trace; then
  samtools view -b -o part.bam $bam chr1:1-15000 && samtools index part.bam
  for b in $bam part.bam; do
    n=$(basename $b .bam)
    traced $n.trace "$driver" -t 8 --traverse_param 5000/500 -r $ref -i $b --algo $caller --bam_output hs.$n.bam \
      hs.$n.vcf.gz 2>hs.err || { cat hs.err; fail "traced run on $b"; }
  done
  all=$(files_created in.trace hs.in.bam_) some=$(files_created part.trace hs.part.bam_)
  [ "$some" -gt 0 ] && [ "$some" -lt $((all / 2)) ] || fail "haplotype BAM parts: $some for 15 kb of reads, $all for all"
  [ "$(samtools view -c hs.part.bam)" -gt 0 ] || fail "no haplotype records for 15 kb of reads"
  samtools view hs.part.bam chr2 | cmp -s - /dev/null || fail "records on a contig without reads"
  cmp -s <(samtools view hs.part.bam chr1:1-9000) <(samtools view hs.in.bam chr1:1-9000) || fail "records of the first shards differ"
else
  echo "note: strace cannot trace here; the haplotype BAM parts are not checked"
fi

# Pooled assembly = inline assembly: the same call spans, clip and haplotype counts.
dbgloc='*' "$driver" -t 8 -r $ref -i $bam --algo $caller pooled.vcf.gz 2>pooled.err || fail "pooled run"
dbgloc='*' "$driver" -t 8 -r $ref -i $bam --algo $caller --assemble_qlen 0 inline.vcf.gz 2>inline.err \
  || fail "inline run"
grep '^#' pooled.err | sort > pooled.txt
grep '^#' inline.err | sort > inline.txt
[ "$(wc -l < pooled.txt)" -ge 20 ] || fail "too few regions with haplotypes: $(wc -l < pooled.txt)"
cmp pooled.txt inline.txt || fail "pooled and inline assembly differ"

# A haplotype BAM that cannot be created: the run fails naming it and leaves nothing.
if "$driver" -t 4 -r $ref -i $bam --algo $caller --bam_output nodir/hap.bam bad.vcf.gz 2>bad.err; then
  fail "a haplotype BAM in a missing directory was accepted"
fi
grep -q 'nodir' bad.err || { cat bad.err; fail "the error does not name the haplotype BAM"; }
[ ! -e bad.vcf.gz ] || fail "the failed run left its VCF"
echo "OK: $(wc -l < pooled.txt) regions with haplotypes"
