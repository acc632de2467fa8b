#!/usr/bin/env bash
# Vudazered, the pileup SNP caller: PL vectors beside an independent model of the error
# tables (lib/pileup_oracle.py) on a small fixture with overlapping mates and two
# samples; --emit_mode all writes one record per non-N position; --given sites are
# normalised and called only where given (indels too); -t 1 = -t 8 and --shard runs
# joined by --merge = the whole run; option errors; and on a seeded 30x diploid donor
# the SNP calls beside bcftools mpileup | bcftools call -m and freebayes, and with
# --var_type both the indel calls beside the planted truth and bcftools (regression
# floors), with -t 1 = -t 8 and sharding unchanged.
# Usage: vudazered.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
lib=$src/tests/integration/lib
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "driver $*"; }; }
# The driver must refuse: non-zero exit, the message on standard error, no output.
refuse() {
  local want=$1; shift
  if "$driver" "$@" 2>"$tmp/err.txt" >/dev/null; then fail "accepted: $*"; fi
  grep -qF -- "$want" "$tmp/err.txt" || { cat "$tmp/err.txt" >&2; fail "no '$want' for: $*"; }
}
records() { zcat "$1" | grep -v '^#' || true; }
body() { zcat "$1" | grep -v '^##cmdline\|^##.*CommandLine' ; }

python3 "$lib/pileup_fixture.py" fx
samtools sort -o fx/reads.bam fx/reads.sam 2>/dev/null
samtools index fx/reads.bam
samtools faidx fx/ref.fa
ref=fx/ref.fa in=fx/reads.bam

# --- PL vectors and ALT choice beside the independent model
run -t 4 -r $ref -i $in --algo Vudazered out.vcf.gz
python3 "$lib/pileup_oracle.py" $ref fx/reads.sam out.vcf.gz > oracle.txt || { cat oracle.txt >&2; fail "model differs"; }
[ "$(records out.vcf.gz | wc -l)" -ge 15 ] || fail "too few calls: $(records out.vcf.gz | wc -l)"
records out.vcf.gz | awk '$2 == 151 && $10 ~ /^0\/1/ && $11 ~ /^(0\/1|1\/1)/' | grep -c . >/dev/null || fail "planted SNP at 151 not carried by both samples"
run -t 4 -r $ref -i $in --algo Vudazered --min_base_qual 25 q25.vcf.gz
python3 "$lib/pileup_oracle.py" --min-bq 25 $ref fx/reads.sam q25.vcf.gz > oracle.txt || { cat oracle.txt >&2; fail "model differs at 25"; }

# --- other ploidies: one GT allele per copy, PL over C(P + A - 1, A - 1) genotypes
for p in 1 3; do
  run -t 2 -r $ref -i $in --algo Vudazered --ploidy $p p$p.vcf.gz
  records p$p.vcf.gz | awk -v p=$p '{ n = split($5, a, ","); for (s = 10; s <= 11; s++) { split($s, f, ":");
      if (f[1] ~ /\./) continue; g = split(f[1], x, "/"); c = split(f[5], y, ",");
      want = p == 1 ? n + 1 : (n + 1) * (n + 2) * (n + 3) / 6;
      if (g != p || c != want) { print "ploidy " p ": " $0; bad = 1 } } } END { exit bad }' || fail "ploidy $p fields"
  [ "$(records p$p.vcf.gz | wc -l)" -ge 10 ] || fail "ploidy $p: too few calls"
done
records p1.vcf.gz | awk '$2 == 421' | cut -f10 | grep -q '^1:' || fail "ploidy 1: S1 not 1 at 421"
records p3.vcf.gz | awk '$2 == 421' | cut -f10 | grep -q '^1/1/1:' || fail "ploidy 3: S1 not 1/1/1 at 421"

# --- emit mode all: exactly one record per non-N reference position, reads or not
run -t 4 -r $ref -i $in --algo Vudazered --emit_mode ALL all.vcf.gz
python3 "$lib/pileup_oracle.py" $ref fx/reads.sam all.vcf.gz > oracle.txt || { cat oracle.txt >&2; fail "model differs (all)"; }
want=$(grep -v '^>' $ref | tr -d '\nN' | wc -c)
[ "$(records all.vcf.gz | wc -l)" = "$want" ] || fail "emit all: $(records all.vcf.gz | wc -l) records, want $want"
[ "$(records all.vcf.gz | cut -f1,2 | sort -u | wc -l)" = "$want" ] || fail "emit all: a position twice"
[ "$(records all.vcf.gz | awk '$1 == "c2"' | wc -l)" = 300 ] || fail "emit all: contig without reads"
records all.vcf.gz | awk '$1 == "c1" && $2 >= 301 && $2 <= 305' | grep -c . >/dev/null && fail "emit all: record at an N base"

# --- thread counts, shards joined by --merge
run -t 1 -r $ref -i $in --algo Vudazered --emit_mode all t1.vcf.gz
run -t 8 -r $ref -i $in --algo Vudazered --emit_mode all t8.vcf.gz
cmp -s <(body t1.vcf.gz) <(body t8.vcf.gz) || fail "-t 1 and -t 8 differ"
run -t 2 -r $ref -i $in --shard c1:1-151 --algo Vudazered --emit_mode all pA.vcf.gz
run -t 2 -r $ref -i $in --shard c1:152-600 --algo Vudazered --emit_mode all pB.vcf.gz
run -t 2 -r $ref -i $in --shard c2 --algo Vudazered --emit_mode all pC.vcf.gz
run --algo Vudazered --merge merged.vcf.gz pA.vcf.gz pB.vcf.gz pC.vcf.gz
cmp -s <(records merged.vcf.gz) <(records t1.vcf.gz) || fail "merged shards differ from the whole run"

# --- samples: order as listed, others dropped before counting
run -t 2 -r $ref -i $in --algo Vudazered --sample S2,S1 ba.vcf.gz
zcat ba.vcf.gz | grep '^#CHROM' | grep -q 'S2	S1$' || fail "--sample S2,S1 order"
run -t 2 -r $ref -i $in --algo Vudazered --sample S2 s2.vcf.gz
zcat s2.vcf.gz | grep '^#CHROM' | grep -q 'FORMAT	S2$' || fail "--sample S2 columns"
# At the sites both runs write with the same ALTs, S2's fields are the same alone.
join <(records s2.vcf.gz | awk '{print $2 "_" $5, $10}' | sort) <(records out.vcf.gz | awk '{print $2 "_" $5, $11}' | sort) > s2join.txt
[ "$(wc -l < s2join.txt)" -ge 8 ] || fail "--sample S2: only $(wc -l < s2join.txt) common sites"
awk '$2 != $3' s2join.txt | grep . && fail "--sample S2: fields differ from S2 beside S1"
refuse "sample name S1 is already specified" -r $ref -i $in --algo Vudazered --sample S1,S2 --sample S1 x.vcf.gz
grep -q "invalid sample list" err.txt || fail "no invalid sample list"
refuse "sample name S9 is not in input" -r $ref -i $in --algo Vudazered --sample S9 x.vcf.gz

# --- given sites
at() { samtools faidx $ref "${3:-c1}:$1-$(($1 + $2 - 1))" | tail -n +2 | tr -d '\n'; }
other() { echo ACGT | tr -d "$1" | cut -c1; }  # a base that is none of $1
g151=$(records out.vcf.gz | awk '$2 == 151 {print $5}')
alt=$(other "$(at 201 1)")
{
  printf '##fileformat=VCFv4.2\n##contig=<ID=c1,length=600>\n##contig=<ID=c2,length=300>\n'
  printf '##FILTER=<ID=LowQual,Description="Low quality">\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  # 151: the planted SNP, given twice: the first record's ALT wins.
  printf 'c1\t151\t.\t%s\t%s\t.\tPASS\t.\n' "$(at 151 1)" "$g151"
  printf 'c1\t151\t.\t%s\t%s\t.\tPASS\t.\n' "$(at 151 1)" "$(other "$(at 151 1)$g151")"
  # 200: GAC/GTC style, trimmed at both ends to a SNP one base on.
  printf 'c1\t200\t.\t%s\t%s%s%s\t.\t.\t.\n' "$(at 200 3)" "$(at 200 1)" "$alt" "$(at 202 1)"
  # 250: two ALTs that disagree with REF at one end each: an MNP, stored nowhere.
  printf 'c1\t250\t.\t%s\t%s%s,%s%s\t.\t.\t.\n' "$(at 250 2)" "$(at 250 1)" "$(other "$(at 251 1)")" \
    "$(other "$(at 250 1)")" "$(at 251 1)"
  # 260: filtered out.
  printf 'c1\t260\t.\t%s\t%s\t.\tLowQual\t.\n' "$(at 260 1)" "$(other "$(at 260 1)")"
  # 270: a deletion; with SNPs only it is stored nowhere.
  printf 'c1\t270\t.\t%s\t%s\t.\t.\t.\n' "$(at 270 3)" "$(at 270 2)"
  # 280: only a spanning deletion: a reference site.
  printf 'c1\t280\t.\t%s\t*\t.\t.\t.\n' "$(at 280 1)"
  # c2:100: a SNP where no read is.
  printf 'c2\t100\t.\t%s\t%s,<NON_REF>\t.\t.\t.\n' "$(at 100 1 c2)" "$(other "$(at 100 1 c2)")"
} > given.vcf
bgzip -f given.vcf && tabix -p vcf given.vcf.gz
run -t 2 -r $ref -i $in --algo Vudazered --given given.vcf.gz gv.vcf.gz
# Only the planted SNP is a variant; with emit mode all every kept site is written.
[ "$(records gv.vcf.gz | cut -f1,2 | tr '\n' ' ')" = "c1	151 " ] || \
  { records gv.vcf.gz >&2; fail "--given: records at $(records gv.vcf.gz | cut -f1,2 | tr '\n' ' ')"; }
records gv.vcf.gz | awk '$2 == 151' | cut -f5 | grep -qx "$g151" || fail "--given: the first record did not win"
run -t 2 -r $ref -i $in --algo Vudazered --given given.vcf.gz --emit_mode all gva.vcf.gz
[ "$(records gva.vcf.gz | cut -f1,2 | tr '\n' ' ')" = "c1	151 c1	201 c1	280 c2	100 " ] || \
  { records gva.vcf.gz >&2; fail "--given all: records at $(records gva.vcf.gz | cut -f1,2 | tr '\n' ' ')"; }
records gva.vcf.gz | awk '$1 == "c2"' | cut -f4,5,6 | grep -qx "$(at 100 1 c2)	$(other "$(at 100 1 c2)")	." || fail "--given all: site without reads"
records gva.vcf.gz | awk '$2 == 201' | cut -f4,5 | grep -qx "$(at 201 1)	$alt" || fail "--given: trimmed SNP"
records gva.vcf.gz | awk '$2 == 280' | cut -f5 | grep -qx "\." || fail "--given all: reference site"

# Indels given: normalised (an ATT/AT-style deletion becomes AT/A at the same position;
# the 270 deletion lands where its trim puts it), written in emit mode all with the
# given alleles, and no record anywhere else.
[ "$(at 272 1)" = "$(at 271 1)" ] && p270=270 || p270=271
{
  zcat given.vcf.gz | grep -v '^c2'
  printf 'c1\t330\t.\t%s\t%s%s\t.\tPASS\t.\n' "$(at 330 3)" "$(at 330 1)" "$(at 332 1)"
  zcat given.vcf.gz | grep '^c2'
} | bgzip > gi.vcf.gz && tabix -p vcf gi.vcf.gz
run -t 2 -r $ref -i $in --algo Vudazered --given gi.vcf.gz --var_type both gi.out.vcf.gz
[ "$(records gi.out.vcf.gz | cut -f1,2 | tr '\n' ' ')" = "c1	151 " ] || \
  { records gi.out.vcf.gz >&2; fail "--given indels: records at $(records gi.out.vcf.gz | cut -f1,2 | tr '\n' ' ')"; }
run -t 2 -r $ref -i $in --algo Vudazered --given gi.vcf.gz --var_type both --emit_mode all gia.vcf.gz
want="c1	151 c1	201 c1	$p270 c1	280 c1	330 c2	100 "
[ "$(records gia.vcf.gz | cut -f1,2 | tr '\n' ' ')" = "$want" ] || \
  { records gia.vcf.gz >&2; fail "--given indels all: records at $(records gia.vcf.gz | cut -f1,2 | tr '\n' ' ')"; }
records gia.vcf.gz | awk '$2 == 330' | cut -f4,5 | grep -qx "$(at 330 2)	$(at 330 1)" || fail "--given: ATT/AT not AT/A"
records gia.vcf.gz | awk -v p=$p270 '$2 == p' | awk '{ exit !(length($4) == 2 && length($5) == 1) }' || fail "--given: 270 deletion"
run -t 2 -r $ref -i $in --algo Vudazered --given gi.vcf.gz --var_type indel --emit_mode all gii.vcf.gz
[ "$(records gii.vcf.gz | cut -f1,2 | tr '\n' ' ')" = "c1	$p270 c1	280 c1	330 " ] || \
  { records gii.vcf.gz >&2; fail "--given --var_type indel: records at $(records gii.vcf.gz | cut -f1,2 | tr '\n' ' ')"; }

# --- dbSNP: the known site is flagged, the others are not
run -t 2 -r $ref -i $in --algo Vudazered --dbsnp given.vcf.gz db.vcf.gz
records db.vcf.gz | awk '$2 == 151' | cut -f8 | grep -qw DB || fail "dbSNP site not flagged"
[ "$(records db.vcf.gz | cut -f8 | grep -cw DB)" = 1 ] || fail "DB flag on other sites"
cmp -s <(records db.vcf.gz | cut -f1-7,9-) <(records out.vcf.gz | cut -f1-7,9-) || fail "dbSNP changed the calls"

# --- deletions over a position: 5 of 100 reads still let it be genotyped, 6 of 100 do not
for dels in 5 6; do
  python3 - "$ref" $dels > del$dels.sam <<'PY'
import sys
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))[:600]
dels = int(sys.argv[2])
alt = "ACGT"[("ACGT".index(seq[99]) + 1) % 4]
print("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@SQ\tSN:c2\tLN:300\n@RG\tID:g\tSM:D")
rows = []
for i in range(100):
    if i < dels:  # 19M1D21M from 81: the deletion is over 100
        rows.append((81, "d%d" % i, "19M1D21M", seq[80:99] + seq[100:121]))
    else:
        rows.append((81, "m%d" % i, "40M", seq[80:99] + alt + seq[100:120]))
for pos, name, cigar, bases in sorted(rows):
    print("\t".join([name, "0", "c1", str(pos), "60", cigar, "*", "0", "0", bases, "I" * 40, "RG:Z:g"]))
PY
  samtools sort -o del$dels.bam del$dels.sam 2>/dev/null && samtools index del$dels.bam
  run -r $ref -i del$dels.bam --algo Vudazered del$dels.vcf.gz
done
records del5.vcf.gz | awk '$2 == 100' | grep -c . >/dev/null || fail "5 deletions in 100 reads: no call"
records del6.vcf.gz | awk '$2 == 100' | grep -c . >/dev/null && fail "6 deletions in 100 reads: called"

# --- option and input errors
refuse "Vudazered: unknown variant type snps" -r $ref -i $in --algo Vudazered --var_type snps x.vcf.gz
refuse "Vudazered: invalid min_base_qual -1" -r $ref -i $in --algo Vudazered --min_base_qual -1 x.vcf.gz
refuse "Vudazered: invalid ploidy 0" -r $ref -i $in --algo Vudazered --ploidy 0 x.vcf.gz
refuse "Vudazered: invalid ploidy 65" -r $ref -i $in --algo Vudazered --ploidy 65 x.vcf.gz  # rows would not fit memory
refuse "Vudazered: unknown emit mode gvcf" -r $ref -i $in --algo Vudazered --emit_mode gvcf x.vcf.gz
refuse "Vudazered: unknown genotype model flat" -r $ref -i $in --algo Vudazered --genotype_model flat x.vcf.gz
refuse "Vudazered: missing output file" -r $ref -i $in --algo Vudazered
refuse "Vudazered: extra argument after output" -r $ref -i $in --algo Vudazered x.vcf.gz y.vcf.gz
refuse "Vudazered: --merge must not have input reference or bam files" -r $ref --algo Vudazered --merge x.vcf.gz pA.vcf.gz
refuse "Vudazered: unknown variant type indels" -r $ref -i $in --algo Vudazered --var_type indels x.vcf.gz
"$driver" --help algo Vudazered > help.txt 2>&1 || true
grep -q 'driver -i input.bam -r reference.fasta \[driver_options\]' help.txt || fail "help usage: $(cat help.txt)"
for o in --annotation -d --var_type --call_conf --emit_conf --emit_mode --genotype_model --min_base_qual --ploidy --given; do
  grep -qF -- "$o" help.txt || fail "help lacks $o"
done
grep -q 'read_flag_mask\|--merge\|--sample' help.txt && fail "help lists options without help text"
refuse "Vudazered: no partial files for merge" --algo Vudazered --merge x.vcf.gz
refuse "Vudazered: Missing reference" -i $in --algo Vudazered x.vcf.gz
refuse "Vudazered: Missing bam input" -r $ref --algo Vudazered x.vcf.gz
refuse "Vudazered: unknown option" -r $ref -i $in --algo Vudazered --bogus 1 x.vcf.gz
printf '##fileformat=VCFv4.2\n##contig=<ID=c1,length=10>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t1\t.\tA\tG\t.\t.\t.\n' > bad.vcf
bgzip -f bad.vcf && tabix -p vcf bad.vcf.gz
refuse "contigs in vcf bad.vcf.gz are not compatible with the reference" -r $ref -i $in --algo Vudazered --given bad.vcf.gz x.vcf.gz
run -r $ref -i $in --algo Vudazered --var_type SNP --min_base_qual 255 --ploidy 1 -d given.vcf.gz p1.vcf.gz
[ ! -e x.vcf.gz ] || fail "a refused run left its output"

# --- 30x diploid donor beside bcftools and freebayes
BWA_THREADS=4 bash "$src/scripts/data/make_realign_data.sh" sim 11 --lengths 60000,30000 >/dev/null
sref=sim/ref.fa sin=sim/in.bam
run -t 8 -r $sref -i $sin --algo Vudazered ours.vcf.gz
bcftools mpileup -a AD,DP -f $sref $sin 2>/dev/null | bcftools call -m -v -Oz -o bcf.vcf.gz 2>/dev/null
freebayes -f $sref $sin 2>/dev/null | bgzip > fb.vcf.gz
snps() {  # CHROM POS REF ALT GT of the normalised SNP calls, QUAL >= $2
  bcftools norm -m -both -f $sref "$1" 2>/dev/null | bcftools view -v snps -i "QUAL>=$2" 2>/dev/null |
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n' | sed 's#|#/#; s#1/0#0/1#' | sort -u
}
snps ours.vcf.gz 0 > ours.txt
snps bcf.vcf.gz 50 > bcf50.txt
snps fb.vcf.gz 50 > fb50.txt
comm -12 bcf50.txt fb50.txt | grep -v '	0/0$' > both.txt
n=$(wc -l < both.txt); hit=$(comm -12 both.txt ours.txt | wc -l)
[ "$n" -ge 25 ] || fail "only $n SNP genotypes agreed by both peers"
awk -v h=$hit -v n=$n 'BEGIN { exit !(h >= 0.99 * n) }' || fail "$hit of $n peer-agreed SNP genotypes carried here"
echo "peer-agreed SNP genotypes (QUAL >= 50): $hit of $n carried here"
# Beside the planted truth: SNV genotypes found, and calls that are none of them.
awk 'length($3) == 1 && length($4) == 1 {print $1 "\t" $2 + 1 "\t" $3 "\t" $4 "\t" $5}' sim/truth.tsv | sort -u > truth.txt
t=$(wc -l < truth.txt); found=$(comm -12 truth.txt ours.txt | wc -l); extra=$(comm -13 <(cut -f1-4 truth.txt) <(cut -f1-4 ours.txt) | wc -l)
echo "planted SNV genotypes: $found of $t found, $extra other SNP sites"
awk -v f=$found -v t=$t -v x=$extra 'BEGIN { exit !(f >= 0.97 * t && x <= 0.05 * t + 2) }' || fail "SNV truth: $found of $t, $extra extra"

# --- indels on the same donor: beside the planted truth and bcftools, all normalised
run -t 8 -r $sref -i $sin --algo Vudazered --var_type both both.vcf.gz
variants() {  # CHROM POS REF ALT GT of the normalised calls of one class
  bcftools norm -m -both -f $sref "$1" 2>/dev/null | bcftools view -v "$2" 2>/dev/null |
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n' | sed 's#|#/#; s#1/0#0/1#' | sort -u
}
{
  printf '##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
  awk '{ printf "##contig=<ID=%s,length=%d>\n", $1, $2 }' $sref.fai
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n'
  sort -k1,1 -k2,2n sim/truth.tsv | awk '{ print $1 "\t" $2 + 1 "\t.\t" $3 "\t" $4 "\t.\t.\t.\tGT\t" $5 }'
} | bgzip > truth.vcf.gz
variants truth.vcf.gz indels > truth_indels.txt
variants both.vcf.gz indels > our_indels.txt
variants bcf.vcf.gz indels > bcf_indels.txt
variants both.vcf.gz snps > both_snps.txt
cmp -s both_snps.txt ours.txt || fail "--var_type both changed the SNP calls"
sites() { cut -f1-4 "$1" | sort -u; }
t=$(wc -l < truth_indels.txt)
site=$(comm -12 <(sites truth_indels.txt) <(sites our_indels.txt) | wc -l)
gt=$(comm -12 truth_indels.txt our_indels.txt | wc -l)
extra=$(comm -13 <(sites truth_indels.txt) <(sites our_indels.txt) | wc -l)
bsite=$(comm -12 <(sites truth_indels.txt) <(sites bcf_indels.txt) | wc -l)
bgt=$(comm -12 truth_indels.txt bcf_indels.txt | wc -l)
agree=$(comm -12 our_indels.txt bcf_indels.txt | wc -l)
echo "indels: $t planted; here $site sites, $gt genotypes, $extra others; bcftools $bsite sites, $bgt genotypes; $agree genotypes agree"
[ "$t" -ge 100 ] || fail "only $t planted indels"
awk -v s=$site -v g=$gt -v x=$extra -v t=$t -v a=$agree -v b=$(wc -l < bcf_indels.txt) 'BEGIN {
  exit !(s >= 0.95 * t && g >= 0.95 * t && x <= 2 && a >= 0.95 * b) }' || fail "indel floor: $site/$gt of $t, $extra extra, $agree agree"

# --- indels on: -t 1 = -t 8, shards joined by --merge = the whole run
run -t 1 -r $sref -i $sin --algo Vudazered --var_type both both1.vcf.gz
cmp -s <(body both1.vcf.gz) <(body both.vcf.gz) || fail "indels: -t 1 and -t 8 differ"
run -t 4 -r $sref -i $sin --shard chr1:1-30500 --algo Vudazered --var_type both sA.vcf.gz
run -t 4 -r $sref -i $sin --shard chr1:30501-60000 --algo Vudazered --var_type both sB.vcf.gz
run -t 4 -r $sref -i $sin --shard chr2 --algo Vudazered --var_type both sC.vcf.gz
run --algo Vudazered --merge sM.vcf.gz sA.vcf.gz sB.vcf.gz sC.vcf.gz
cmp -s <(records sM.vcf.gz) <(records both.vcf.gz) || fail "indels: merged shards differ from the whole run"

# --- indels at ploidy 3: one GT allele per copy, PL over all genotypes of the alleles
run -t 4 -r $sref -i $sin --algo Vudazered --var_type indel --ploidy 3 p3i.vcf.gz
records p3i.vcf.gz | awk '{ n = split($5, a, ","); split($10, f, ":"); g = split(f[1], x, "/"); c = split(f[5], y, ",");
    if (g != 3 || c != (n + 1) * (n + 2) * (n + 3) / 6 || length($4) == length($5)) { print; bad = 1 } } END { exit bad }' ||
  fail "ploidy 3 indel fields"
[ "$(records p3i.vcf.gz | wc -l)" -ge 100 ] || fail "ploidy 3: only $(records p3i.vcf.gz | wc -l) indel records"
