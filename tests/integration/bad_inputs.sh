#!/usr/bin/env bash
# Damaged or missing reference, read and interval files given to the built driver:
# each must stop the run with status 1 and a message naming the file, never with a
# signal, a sanitizer report or a run that carries on.
# Usage: bad_inputs.sh <driver> <build-dir>
set -u
driver=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for tool in samtools python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0

printf '>chr1\nACGTACGTAC\nACGT\n' > ok.fa
samtools faidx ok.fa
printf 'garbage\n>chr1\nACGT\n' > header.fa && cp ok.fa.fai header.fa.fai
printf '>chr1\nACGT\n' > noindex.fa
printf '>chr1\nACGT\n' > badindex.fa && printf 'chr1\tx\t6\t4\t5\n' > badindex.fa.fai
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:14\n@RG\tID:g\tSM:s\nr1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n' > ok.sam
samtools view -b -o ok.bam ok.sam && samtools index ok.bam
head -c 100 ok.bam > cut.bam && cp ok.bam.bai cut.bam.bai
python3 -c "
b = bytearray(open('ok.bam', 'rb').read()); b[40] ^= 0xff; open('flipped.bam', 'wb').write(b)"
cp ok.bam.bai flipped.bam.bai
cp ok.bam cutindex.bam && head -c 30 ok.bam.bai > cutindex.bam.bai
printf 'chr1\t5\t2\n' > reversed.bed
printf 'chr9\t1\t2\n' > othercontig.bed
printf '@HD\tVN:1.0\n@SQ\tSN:chr1\tLN:14\nchr1\t0\t5\t+\tt\n' > zerostart.interval_list

# bad <stderr text> -- args...: status 1, the text in stderr, no crash report.
bad() {
  local err=$1
  shift 2
  "$driver" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local got=$?
  if [ "$got" != 1 ]; then
    echo "FAIL: driver $* exited $got, want 1"; cat "$tmp/err"; fail=1; return
  fi
  if ! grep -qF -- "$err" "$tmp/err"; then
    echo "FAIL: driver $*: stderr lacks '$err'"; cat "$tmp/err"; fail=1
  fi
  if grep -qE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" "$tmp/err"; then
    echo "FAIL: driver $*: crash report"; cat "$tmp/err"; fail=1
  fi
}

# An algorithm name that does not exist ends a run whose inputs were all accepted.
bad "Unknown algo NoSuchAlgo" -- -r ok.fa -i ok.bam --algo NoSuchAlgo
bad "FASTA: Invalid header at line 1 in header.fa" -- -r header.fa -i ok.bam --algo NoSuchAlgo
bad "Failed to find FASTA index file for noindex.fa; create it with: samtools faidx noindex.fa" -- -r noindex.fa --algo NoSuchAlgo
bad "Invalid input file badindex.fa.fai" -- -r badindex.fa --algo NoSuchAlgo
bad "Failed to open FASTA file missing.fa" -- -r missing.fa --algo NoSuchAlgo
bad "Failed to read cut.bam: truncated file" -- -r ok.fa -i cut.bam --algo NoSuchAlgo
bad "Failed to read flipped.bam: CRC-32 mismatch" -- -r ok.fa -i flipped.bam --algo NoSuchAlgo
bad "cutindex.bam.bai" -- -r ok.fa -i cutindex.bam --algo NoSuchAlgo
bad "Failed to open missing.bam" -- -r ok.fa -i missing.bam --algo NoSuchAlgo
bad "Failed to load BED file reversed.bed" -- -r ok.fa -i ok.bam --interval reversed.bed --algo NoSuchAlgo
bad "Contig chr9 from file othercontig.bed" -- -r ok.fa -i ok.bam --interval othercontig.bed --algo NoSuchAlgo
bad "zerostart.interval_list" -- -r ok.fa -i ok.bam --interval zerostart.interval_list --algo NoSuchAlgo
bad "Failed to parse interval string chr1:5-2" -- -r ok.fa -i ok.bam --interval chr1:5-2 --algo NoSuchAlgo
exit $fail
