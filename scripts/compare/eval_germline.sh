#!/usr/bin/env bash
# eval_germline.sh <driver> <dir> [--size 5000000] [--seed 41] [--reuse-peers] [--caller Vadeduzode]
#
# Germline calling of the Vadeduzode beside its peers on a seeded simulated donor. In
# <dir> (made when missing) scripts/data/make_germline_data.sh writes a --size base reference
# (four contigs of 40/30/20/10 %), a diploid donor s1 with planted SNVs and indels (het
# and hom), 30x paired reads aligned with bwa mem (@RG ID:s1 SM:s1) and the truth
# VCF (variants as close as 25 bases apart, 60 % SNVs). Then, each timed:
#   ours       driver -t 8 -r ref.fa -i s1.bam --algo Vadeduzode out.vcf.gz (or the --caller)
#   freebayes  freebayes -f ref.fa as 8 processes over 8 equal slices of the genome,
#              joined, sorted and deduplicated
#   bcftools   bcftools mpileup -f ref.fa s1.bam | bcftools call -mv
# and the gVCF run (--emit_mode gvcf). Every set goes through
# bcftools norm -m -both -f ref.fa; scripts/lib/germline_concordance.py prints site and
# genotype concordance per class (peers at QUAL >= 20) and the share of the sites where
# both peers call the same ALT-carrying genotype at QUAL >= 50 that we call with it
# (targets: 99 % of SNPs, 95 % of indels).
# Checks: bcftools norm -c e finds no REF mismatch, vcf-validator reports nothing, the
# gVCF covers every reference position once (blocks POS to END, overlapping nothing;
# variant records their REF bases) and
# bcftools convert --gvcf2vcf takes it. Exit 0 only when every check and target holds.
# --reuse-peers keeps the peer calls (and their times) of an earlier run in <dir>.
set -uo pipefail
usage() { echo "usage: eval_germline.sh <driver> <dir> [--size N] [--seed N] [--reuse-peers] [--caller NAME]" >&2; exit 2; }
[ $# -ge 2 ] || usage
driver=$(readlink -f "$1"); dir=$2; shift 2
size=5000000 seed=41 reuse=0 caller=Vadeduzode
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --reuse-peers) reuse=1; shift ;;
    --caller) caller=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -x "$driver" ] || { echo "eval_germline.sh: $driver is not an executable" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
py=/usr/bin/python3
for t in bcftools freebayes samtools bwa tabix vcf-validator; do
  command -v $t >/dev/null || { echo "eval_germline.sh: $t is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done
mkdir -p "$dir" && cd "$dir" || exit 2
failures=()
check() { if [ "$1" = 0 ]; then echo "ok    $2"; else echo "FAIL  $2"; failures+=("$2"); fi; }
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# --- data
lengths=$(awk -v s="$size" 'BEGIN { printf "%d,%d,%d,%d", s * 0.4, s * 0.3, s * 0.2, s - int(s * 0.4) - int(s * 0.3) - int(s * 0.2) }')
params="size=$size seed=$seed"
if [ -e data/params ] && [ "$(cat data/params)" != "$params" ]; then
  echo "eval_germline.sh: $dir/data was made with $(cat data/params), not $params: use another <dir>" >&2; exit 2
fi
t0=$(now)
BWA_THREADS=8 bash "$here/data/make_germline_data.sh" data s1 --lengths "$lengths" --seed "$seed" \
  --depth 30 --snv-share 0.6 --rate 0.003 --min-gap 25 || { echo "eval_germline.sh: the dataset was not made" >&2; exit 1; }
echo "$params" > data/params
ref=data/ref.fa bam=data/s1.bam
echo "dataset: $(awk '{ n += $2 } END { print n }' $ref.fai) bases in $(wc -l < $ref.fai) contigs," \
  "$(samtools idxstats $bam | awk '{ n += $3 } END { print n }') mapped reads," \
  "$(zcat data/s1.truth.vcf.gz | grep -vc '^#') planted variants ($(secs $t0 "$(now)") s)"

# --- our calls
t0=$(now)
"$driver" -t 8 -r $ref -i $bam --algo $caller ours.vcf.gz 2>ours.log
rc=$?; t_ours=$(secs $t0 "$(now)")
check $rc "driver --algo $caller exits 0 (ours.log)"
t0=$(now)
"$driver" -t 8 -r $ref -i $bam --algo $caller --emit_mode gvcf ours.g.vcf.gz 2>ours.g.log
rc=$?; t_gvcf=$(secs $t0 "$(now)")
check $rc "driver --algo $caller --emit_mode gvcf exits 0 (ours.g.log)"

# --- peers
if [ $reuse = 1 ] && [ -s peers.times ] && [ -s fb.vcf.gz ] && [ -s bcf.vcf.gz ]; then
  . ./peers.times
else
  # Eight slices of equal length over the genome in order; a slice may cross contigs
  # (one BED line per piece), so the eight processes share the work evenly.
  rm -rf fbparts && mkdir fbparts
  awk -v n=8 '{ len[NR] = $2; name[NR] = $1; tot += $2 }
    END { per = int((tot + n - 1) / n); part = 0; room = per
      for (c = 1; c <= NR; c++) { at = 0
        while (at < len[c]) { take = len[c] - at; if (take > room) take = room
          printf "%s\t%d\t%d\n", name[c], at, at + take > "fbparts/p" part ".bed"
          at += take; room -= take
          if (room == 0 && part < n - 1) { part++; room = per } } } }' $ref.fai
  t0=$(now)
  pids=()
  for b in fbparts/p*.bed; do
    freebayes -f $ref -t "$b" $bam > "${b%.bed}.vcf" 2>"${b%.bed}.log" & pids+=($!)
  done
  rc=0; for p in "${pids[@]}"; do wait "$p" || rc=1; done
  t_fb=$(secs $t0 "$(now)")
  check $rc "freebayes in $(ls fbparts/p*.bed | wc -l) processes"
  ls fbparts/p*.vcf | sort -V > fbparts/list
  bcftools concat -f fbparts/list -Ou 2>fbparts/concat.log | bcftools sort -Ou -T fbparts 2>/dev/null |
    bcftools norm -d exact -Oz -o fb.vcf.gz 2>/dev/null
  check $? "freebayes parts joined"
  t0=$(now)
  bcftools mpileup -f $ref $bam 2>bcf.log | bcftools call -mv -Oz -o bcf.vcf.gz 2>>bcf.log
  rc=$?; t_bcf=$(secs $t0 "$(now)")
  check $rc "bcftools mpileup | bcftools call -mv"
  printf 't_fb=%s\nt_bcf=%s\n' "$t_fb" "$t_bcf" > peers.times
fi

# --- normalised sets
for s in ours fb bcf; do
  [ -s $s.vcf.gz ] || continue
  bcftools norm -m -both -f $ref $s.vcf.gz -Oz -o $s.norm.vcf.gz 2>$s.norm.log
  check $? "bcftools norm -m -both of $s"
done
bcftools norm -m -both -f $ref data/s1.truth.vcf.gz -Oz -o truth.norm.vcf.gz 2>truth.norm.log

# --- our VCF itself
nrec=$( (zcat ours.vcf.gz 2>/dev/null || true) | grep -vc '^#')
check $([ "$nrec" -gt 0 ] && echo 0 || echo 1) "ours.vcf.gz has variant records ($nrec)"
bcftools norm -c e -f $ref ours.vcf.gz -Ou -o /dev/null 2>refcheck.log
check $? "bcftools norm -c e: no REF mismatch (refcheck.log)"
vcf-validator ours.vcf.gz 2>&1 | grep -v 'Not required but highly recommended' > validator.log
check $([ -s validator.log ] && echo 1 || echo 0) "vcf-validator reports nothing (validator.log)"

# --- gVCF: every position once. A reference block covers POS to END, a variant record
# its REF bases. Two variant records may overlap (alleles that start at different
# positions and overlap are separate sites; those are counted), but a reference block
# overlaps nothing, and no position is left out.
zcat ours.g.vcf.gz 2>/dev/null | awk -F'\t' -v fai=$ref.fai '
  BEGIN { while ((getline l < fai) > 0) { split(l, f, "\t"); len[f[1]] = f[2]; order[++nc] = f[1] } }
  function close_contig() { if (cur != "" && last < len[cur]) { print cur " covered to " last " of " len[cur]; bad = 1 } }
  /^#/ { next }
  { block = match($8, /(^|;)END=[0-9]+/)
    if (block) { e = substr($8, RSTART, RLENGTH); sub(/.*END=/, "", e); end = e + 0 } else end = $2 + length($4) - 1
    if (!($1 in len)) { print "unknown contig " $1; bad = 1; exit }
    if ($1 != cur) { close_contig(); if ($1 in seen) { print $1 " twice"; bad = 1 }
      seen[$1] = 1; cur = $1; last = 0; bend = 0 }
    if ($2 > last + 1) { print $1 ":" last + 1 "-" $2 - 1 " not covered"; bad = 1 }
    else if ($2 <= last) {
      if (block || $2 <= bend) { print $1 ":" $2 " covered twice, by a reference block"; bad = 1 }
      else vover += (end < last ? end : last) - $2 + 1 }
    if (end < $2) { print $1 ":" $2 " END before POS"; bad = 1 }
    if (end > len[$1]) { print $1 ":" $2 " ends past the contig"; bad = 1 }
    if (block) bend = end
    if (end > last) last = end }
  END { close_contig()
    for (i = 1; i <= nc; i++) if (!(order[i] in seen)) { print order[i] " not covered"; bad = 1 }
    print "positions in two overlapping variant records: " vover + 0 > "/dev/stderr"
    exit bad }' > gvcf_cover.log 2>gvcf_overlap.log
check $? "gVCF covers each position once (gvcf_cover.log; $(cat gvcf_overlap.log))"
bcftools convert --gvcf2vcf -f $ref ours.g.vcf.gz -Ou -o /dev/null 2>gvcf2vcf.log
check $? "bcftools convert --gvcf2vcf takes the gVCF (gvcf2vcf.log)"
bcftools norm -c e -f $ref ours.g.vcf.gz -Ou -o /dev/null 2>grefcheck.log
check $? "bcftools norm -c e: no REF mismatch in the gVCF (grefcheck.log)"

# --- concordance
sets=()
[ -s ours.norm.vcf.gz ] && [ "$nrec" -gt 0 ] && sets+=(--set ours=ours.norm.vcf.gz)
sets+=(--set freebayes=fb.norm.vcf.gz@20 --set bcftools=bcf.norm.vcf.gz@20)
floors=()
[ "$nrec" -gt 0 ] && floors=(--subject ours --floor snp.agree.share=99 --floor indel.agree.share=95)
echo
$py "$here/lib/germline_concordance.py" "${sets[@]}" --truth truth.norm.vcf.gz \
  --agree freebayes,bcftools --agree-qual 50 --tsv concordance.tsv "${floors[@]}"
rc=$?
[ "$nrec" -gt 0 ] && check $rc "peer-agreed genotypes carried: >= 99 % SNPs, >= 95 % indels"

echo
echo "wall time (s): ours -t 8 $t_ours, gVCF -t 8 $t_gvcf, freebayes 8 processes $t_fb, bcftools mpileup|call $t_bcf"
[ "$nrec" -gt 0 ] && awk -v o="$t_ours" -v f="$t_fb" -v b="$t_bcf" 'BEGIN { if (o > 0) printf "ratios: freebayes/ours %.2f, bcftools/ours %.2f\n", f / o, b / o }'
if [ ${#failures[@]} -gt 0 ]; then
  echo "eval_germline.sh: ${#failures[@]} check(s) failed:" >&2
  printf '  %s\n' "${failures[@]}" >&2
  [ "$nrec" -gt 0 ] || echo "eval_germline.sh: the $caller wrote no variant records: its calls cannot be compared" >&2
  exit 1
fi
echo "all checks hold"
