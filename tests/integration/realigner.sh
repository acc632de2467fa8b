#!/usr/bin/env bash
# Realigner over a seeded 30x dataset with 1-10 bp germline indels (known sites called
# from the same BAM by bcftools): record counts, samtools index, picard ValidateSamFile
# and FixMateInformation on our output, the independent pysam check of every record
# (scripts/compare/realign_check.py, NM beside samtools calmd), -t 1 / -t 8 bytes, chunk sizes,
# --shard runs joined, max_isize_for_matefix 0, special platforms, option errors.
# Usage: realigner.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
picard() { java -jar /usr/share/java/picard.jar "$@" VALIDATION_STRINGENCY=SILENT 2>/dev/null; }
# The alignment records of a BAM, as bytes: everything behind the header.
body() {
  /usr/bin/python3 - "$1" <<'PY'
import gzip, struct, sys, hashlib
d = gzip.open(sys.argv[1]).read()
l_text = struct.unpack_from("<i", d, 4)[0]
p = 8 + l_text
n_ref = struct.unpack_from("<i", d, p)[0]
p += 4
for _ in range(n_ref):
    l_name = struct.unpack_from("<i", d, p)[0]
    p += 4 + l_name + 4
print(hashlib.md5(d[p:]).hexdigest())
PY
}

BWA_THREADS=4 bash "$src/scripts/data/make_realign_data.sh" data 11 >/dev/null
ref=data/ref.fa in=data/in.bam known=data/known.vcf.gz

# --- the main run
run -t 8 -r $ref -i $in --algo Realigner -k $known out.bam
[ "$(samtools view -c out.bam)" = "$(samtools view -c $in)" ] || fail "record counts differ"
samtools index out.bam || fail "samtools index"
realigned=$(samtools view out.bam | grep -c 'OC:Z:' || true)
[ "$realigned" -gt 50 ] || fail "only $realigned realigned records"
samtools view -H out.bam | grep -q '^@PG.*ID:galvorin-Realigner' || fail "no program record"
samtools view out.bam | grep -q 'PG:Z:' && fail "PG tags left"

# --- picard: no mate or MC error; its mate fixing changes nothing of mapped pairs
picard ValidateSamFile I=out.bam MODE=SUMMARY > validate.txt || true
grep -Ei 'MATE|MC|CIGAR' validate.txt && fail "ValidateSamFile: $(cat validate.txt)"
picard FixMateInformation I=out.bam O=fixed.bam ADD_MATE_CIGAR=true ASSUME_SORTED=true || fail "FixMateInformation"
mates() {
  samtools view "$1" | awk -F'\t' 'function bit(f, b) { return int(f / b) % 2 }
    bit($2,1) && !bit($2,4) && !bit($2,8) && !bit($2,256) && !bit($2,2048) && $7=="=" && $9<=3000 && $9>=-3000 {
    mc="-"; mq="-"; for (i=12;i<=NF;i++) { if ($i ~ /^MC:Z:/) mc=$i; if ($i ~ /^MQ:i:/) mq=$i }
    print $1, $2, $7, $8, $9, mc, mq }' | sort
}
mates out.bam > ours.txt
mates fixed.bam > picard.txt
[ "$(wc -l < ours.txt)" -gt 10000 ] || fail "too few mapped pairs compared"
diff ours.txt picard.txt > mates.diff || fail "FixMateInformation changes $(grep -c '^>' mates.diff) mate records: $(head -4 mates.diff)"

# --- every record against its input (pysam), NM beside samtools calmd
samtools calmd -b out.bam $ref > calmd.bam 2>/dev/null && samtools index calmd.bam
/usr/bin/python3 "$src/scripts/compare/realign_check.py" $in out.bam $ref calmd.bam > check.txt || fail "$(cat check.txt)"

# --- the same records however the work is cut
run -t 1 -r $ref -i $in --algo Realigner -k $known one.bam
[ "$(body one.bam)" = "$(body out.bam)" ] || fail "-t 1 and -t 8 differ"
run -t 8 -r $ref -i $in --algo Realigner -k $known --chunk_size 1 c1.bam
run -t 8 -r $ref -i $in --algo Realigner -k $known --chunk_size 0 c0.bam
[ "$(body c1.bam)" = "$(body c0.bam)" ] || fail "--chunk_size 1 and 0 differ"
[ "$(body c0.bam)" = "$(body out.bam)" ] || fail "--chunk_size 0 and the default differ"
run -t 8 --traverse_param 20000/37 -r $ref -i $in --algo Realigner -k $known steps.bam
[ "$(body steps.bam)" = "$(body out.bam)" ] || fail "small shards and odd steps differ"
run -t 4 -r $ref -i $in --shard chr1:1-70000 --algo Realigner -k $known partA.bam
run -t 4 -r $ref -i $in --shard chr1:70001-150000 --shard chr2 --shard NO_COOR --algo Realigner -k $known partB.bam
samtools cat -o joined.bam partA.bam partB.bam
[ "$(samtools view joined.bam | md5sum)" = "$(samtools view out.bam | md5sum)" ] || fail "joined shard runs differ"

# --- writer options: the level changes only the compression
run -t 8 -r $ref -i $in --algo Realigner -k $known --bam_compression 1 fast.bam
[ "$(body fast.bam)" = "$(body out.bam)" ] || fail "--bam_compression 1 changed the records"
[ "$(stat -c %s fast.bam)" -gt "$(stat -c %s out.bam)" ] || fail "--bam_compression 1 did not compress less"

# --- targets only inside --interval_list: nothing realigned outside chr2
printf 'chr2\t0\t60000\n' > chr2.bed
run -t 8 -r $ref -i $in --algo Realigner -k $known --interval_list chr2.bed only2.bam
n1=$(samtools view only2.bam chr1 | grep -c 'OC:Z:' || true)
n2=$(samtools view only2.bam chr2 | grep -c 'OC:Z:' || true)
[ "$n1" = 0 ] && [ "$n2" = "$(samtools view out.bam chr2 | grep -c 'OC:Z:')" ] && [ "$n2" -gt 0 ] \
  || fail "--interval_list: $n1 realigned on chr1, $n2 on chr2"

# --- no mate window: still sorted and indexable, mate fields as they came
run -t 8 -r $ref -i $in --algo Realigner -k $known --max_isize_for_matefix 0 nofix.bam
samtools index nofix.bam || fail "max_isize_for_matefix 0: not indexable"
[ "$(samtools view -c nofix.bam)" = "$(samtools view -c $in)" ] || fail "max_isize_for_matefix 0: counts"
cmp <(samtools view $in | awk '{print $1, $2, $7, $8, $9}' | sort) \
    <(samtools view nofix.bam | awk '{print $1, $2, $7, $8, $9}' | sort) > /dev/null \
  || fail "max_isize_for_matefix 0 changed mate fields"

# --- special platforms: no realignment; the platform names are case-sensitive
for pl in LS454 ls454; do
  samtools view -H $in | sed "s/PL:ILLUMINA/PL:$pl/" > h.sam
  samtools reheader h.sam $in > $pl.bam
  samtools index $pl.bam
  run -t 4 -r $ref -i $pl.bam --algo Realigner -k $known $pl.out.bam
  n=$(samtools view $pl.out.bam | grep -c 'OC:Z:' || true)
  if [ $pl = LS454 ]; then [ "$n" = 0 ] || fail "LS454 realigned $n"; else [ "$n" = "$realigned" ] || fail "ls454 realigned $n"; fi
done

# --- help: the usage and the listed options
"$driver" --help algo Realigner > help.txt 2>&1 || true
grep -q 'driver -i input.bam -r reference.fasta \[driver_options\]' help.txt || fail "help usage: $(cat help.txt)"
for o in '-k, --known_sites     VCF file of known indel' '--interval_list   Interval list to create realign targets' \
    '--bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)' 'CRAM output options'; do
  grep -qF -- "$o" help.txt || fail "help lacks $o"
done
grep -q 'max_isize_for_matefix\|chunk_size' help.txt && fail "help lists options without help text"

# --- option and input errors: non-zero exit, the file named
expect_error() {
  local want=$1; shift
  if "$driver" "$@" > /dev/null 2> err.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" err.txt || fail "message for $*: $(cat err.txt), wanted $want"
}
printf '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n' > bad.vcf
bgzip -c bad.vcf > bad.vcf.gz && tabix -p vcf bad.vcf.gz
expect_error "Contigs in vcf bad.vcf.gz are not compatible with reference" -r $ref -i $in --algo Realigner -k bad.vcf.gz x.bam
expect_error "Contigs in vcf bad.vcf.gz are not compatible with reference" -r $ref -i $in --algo Realigner --known_sites bad.vcf.gz x.bam
expect_error "Realigner: unknown option" -r $ref -i $in --algo Realigner --bogus 1 x.bam
expect_error "Realigner: missing output file" -r $ref -i $in --algo Realigner
expect_error "Realigner: interval is not supported" -r $ref -i $in --interval chr1:1-1000 --algo Realigner x.bam
expect_error "Missing reference" -i $in --algo Realigner x.bam
printf 'chr1\tx\ty\n' > bad.bed
expect_error "Realigner: Failed to load interval list bad.bed" \
  -r $ref -i $in --algo Realigner --interval_list bad.bed x.bam
expect_error "Failed to load interval list missing.list" -r $ref -i $in --algo Realigner --interval_list missing.list x.bam
expect_error 'Realigner: --max_isize_for_matefix must be an integer of at least 0, not "-5"' \
  -r $ref -i $in --algo Realigner --max_isize_for_matefix -5 x.bam
expect_error 'Realigner: --chunk_size must be an integer, not "10k"' -r $ref -i $in --algo Realigner --chunk_size 10k x.bam
dbglevel=0 "$driver" -r $ref -i $in --interval chr1:1-1000 --algo Realigner x.bam 2> err.txt || fail "dbglevel=0 --interval: $(cat err.txt)"
echo "ok: $realigned realigned; $(cat check.txt)"
