#!/usr/bin/env bash
# Lumenvar breakends on a seeded 30x diploid donor of a 20 kb contig with a novel 300-base
# insertion on one haplotype and a few SNPs: with --var_type bnd the insertion's two
# junctions become single breakends (anchor base, the clipped bases, "." on the open
# side; SVTYPE=BND, BNDHAP "bases|CIGAR" whose bases are the aligned part of the
# haplotype and whose CIGAR clips the breakend's bases), without bnd there is no
# breakend and the SNPs are what they are with bnd; 1 and 8 threads write the same VCF
# and haplotype BAM. The peers accept the records (bcftools view, vcf-validator, the
# REF check of bcftools norm -c e, which cannot left-align breakend ALTs and so runs
# with -N), the gVCF with breakends (one record per base, "." as the BNDHAP of
# <NON_REF>) and the haplotype BAM (quickcheck, CIGARs consuming their SEQ).
# Usage: lumenvar_breakends.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in art_illumina bwa samtools bcftools tabix vcf-validator; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { tail -20 "$tmp/err.txt" >&2; fail "driver $*"; }; }

# ref.fa, the donor's haplotypes and the truth: the insertion point (0-based, the
# inserted bases go before it) and the inserted bases.
python3 - <<'EOF'
import random
rng = random.Random(59)
L, P = 20000, 10000
ref = "".join(rng.choice("ACGT") for _ in range(L))
# No base shared with the flanks at either end: the two junctions get anchors of their
# own. (Sharing one, they would be two ALTs of one diploid site, whose genotype holds
# only one of them beside REF.)
while True:
    ins = "".join(rng.choice("ACGT") for _ in range(300))
    if ins[0] != ref[P] and ins[-1] != ref[P - 1]:
        break
h2 = list(ref)
snps = []
for p in (3000, 6000, 14000, 17000):
    h2[p] = rng.choice("ACGT".replace(ref[p], ""))
    snps.append("%d %s %s" % (p + 1, ref[p], h2[p]))
h1 = ref[:P] + ins + ref[P:]
def fasta(path, s):
    with open(path, "w") as f:
        f.write(">chr1\n" + "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
fasta("ref.fa", ref)
fasta("hap1.fa", h1)
fasta("hap2.fa", "".join(h2))
open("ins.txt", "w").write("%d %s\n" % (P, ins))
open("snps.txt", "w").write("\n".join(snps) + "\n")
EOF
for h in 1 2; do
  art_illumina -ss HS25 -i hap$h.fa -p -l 150 -f 15 -m 350 -s 50 -rs $((590 + h)) -na -o h${h}_ >art$h.log 2>&1 \
    || { tail art$h.log >&2; fail "art_illumina"; }
done
cat h1_1.fq h2_1.fq >r1.fq
cat h1_2.fq h2_2.fq >r2.fq
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 4 -K 10000000 -R '@RG\tID:s1\tSM:s1' ref.fa r1.fq r2.fq 2>bwa.log | samtools sort -o s1.bam - 2>/dev/null
samtools index s1.bam
samtools faidx ref.fa
read -r P ins <ins.txt

run -t 8 -r ref.fa -i s1.bam --algo Lumenvar plain.vcf.gz
run -t 8 -r ref.fa -i s1.bam --algo Lumenvar --var_type snp,indel,bnd --bam_output hap8.bam bnd8.vcf.gz
run -t 1 -r ref.fa -i s1.bam --algo Lumenvar --var_type snp,indel,bnd --bam_output hap1.bam bnd1.vcf.gz

[ "$(bcftools view -H plain.vcf.gz | grep -c 'SVTYPE\|BNDHAP' || true)" -eq 0 ] || fail "breakends without bnd"
bcftools view -h plain.vcf.gz | grep -q 'ID=BNDHAP' && fail "BNDHAP header line without bnd"
bcftools view -h bnd8.vcf.gz | grep -q '^##INFO=<ID=BNDHAP,Number=A,Type=String' || fail "no BNDHAP header line"
snvs() { bcftools query -f '%POS %REF %ALT\n' -i 'TYPE="snp"' "$1"; }
[ "$(snvs plain.vcf.gz)" = "$(cat snps.txt)" ] || fail "SNPs without bnd: $(snvs plain.vcf.gz | tr '\n' ';')"
[ "$(snvs bnd8.vcf.gz)" = "$(cat snps.txt)" ] || fail "SNPs with bnd: $(snvs bnd8.vcf.gz | tr '\n' ';')"

# Each breakend near the insertion: its clipped bases are those of the insertion next to
# the junction it opens on, and its BNDHAP holds the reference around the anchor.
bcftools query -i 'SVTYPE="BND"' -f '%POS\t%REF\t%ALT\t%BNDHAP\n' bnd8.vcf.gz >bnd.tsv
[ "$(wc -l <bnd.tsv)" -ge 2 ] || fail "$(wc -l <bnd.tsv) breakends: $(cat bnd.tsv)"
python3 - "$P" "$ins" <<'EOF' || fail "breakend records"
import re, sys
P, ins = int(sys.argv[1]), sys.argv[2]
ref = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">"))
sides = set()
for line in open("bnd.tsv"):
    pos, r, alt, hap = line.rstrip("\n").split("\t")
    pos = int(pos)
    assert abs(pos - 1 - P) <= 10, "breakend at %d, far from the insertion at %d" % (pos, P)
    assert r == ref[pos - 1], line
    m = re.fullmatch(r"([ACGT]+)\|((?:[0-9]+[MIDNSHP=XB])+)", hap)
    assert m, "BNDHAP not bases|CIGAR: " + hap
    bases, cigar = m.group(1), m.group(2)
    ops = re.findall(r"([0-9]+)([MIDNSHP=XB])", cigar)
    if alt.startswith("."):
        clip = alt[1:-1]
        assert alt[-1] == r and ops[0][1] == "S" and int(ops[0][0]) == len(clip), line
        assert ins.endswith(clip[-20:]) or clip[-20:] in ins, "left-open clip not from the insertion: " + line
        assert bases.startswith(r) and ref[pos - 1:pos - 1 + 20] == bases[:20], line
        sides.add("left-open")
    else:
        assert alt.endswith(".") and alt[0] == r, line
        clip = alt[1:-1]
        assert ops[-1][1] == "S" and int(ops[-1][0]) == len(clip), line
        assert clip[:20] in ins, "right-open clip not from the insertion: " + line
        assert bases.endswith(r) and ref[pos - 20:pos] == bases[-20:], line
        sides.add("right-open")
    read_len = sum(int(n) for n, op in ops if op in "MIS=X")
    assert read_len == len(bases) + len(clip), "CIGAR %s covers %d bases, BNDHAP %d + clip %d" % (
        cigar, read_len, len(bases), len(clip))
assert sides == {"left-open", "right-open"}, sides
EOF

bgzip -dc bnd8.vcf.gz >bnd8.vcf
bcftools view bnd8.vcf.gz -o /dev/null || fail "bcftools view"
vcf-validator bnd8.vcf 2>&1 | tee validator.txt
[ ! -s validator.txt ] || fail "vcf-validator"
bcftools norm -c e -N -f ref.fa bnd8.vcf.gz -o /dev/null 2>norm.txt || { cat norm.txt >&2; fail "REF mismatch"; }

# gVCF: the called breakends are those of the VCF (gVCF adds 0/0 sites of weak
# candidates), each with <NON_REF>, whose BNDHAP item is "."; every base is covered once.
run -t 8 -r ref.fa -i s1.bam --algo Lumenvar --var_type snp,indel,bnd --emit_mode gvcf g.vcf.gz
[ "$(bcftools query -i 'SVTYPE="BND" && GT!="RR"' -f '%POS %REF %ALT{0}\n' g.vcf.gz)" = \
  "$(bcftools query -i 'SVTYPE="BND"' -f '%POS %REF %ALT\n' bnd8.vcf.gz)" ] || fail "gVCF breakends"
bcftools query -i 'SVTYPE="BND"' -f '%BNDHAP\n' g.vcf.gz | grep -qv '|[0-9MIDNSHP=XB]*,\.$' && fail "gVCF BNDHAP"
bgzip -dc g.vcf.gz >g.vcf
vcf-validator g.vcf 2>&1 | tee validator.txt
[ ! -s validator.txt ] || fail "vcf-validator (gVCF)"
python3 "$src/scripts/check/check_gvcf_coverage.py" g.vcf --fai ref.fa.fai >/dev/null || fail "gVCF coverage"

cmp <(bcftools view -H bnd1.vcf.gz) <(bcftools view -H bnd8.vcf.gz) || fail "-t 1 and -t 8 VCFs differ"
cmp <(samtools view hap1.bam) <(samtools view hap8.bam) || fail "-t 1 and -t 8 haplotype BAMs differ"
samtools quickcheck hap8.bam || fail "quickcheck"
samtools view hap8.bam | awk '{ n = 0; c = $6; while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
    op = substr(c, RLENGTH, 1); if (op ~ /[MIS=X]/) n += substr(c, 1, RLENGTH - 1); c = substr(c, RLENGTH + 1) }
  if (n != length($10)) { print "CIGAR " $6 " against " length($10) " bases: " $1; bad = 1 } } END { exit bad }' \
  || fail "haplotype BAM CIGARs"
samtools view hap8.bam | awk '$1 == "HAPLOTYPE" && $6 ~ /S/' | grep -c . >/dev/null || fail "no clipped haplotype in the BAM"
echo "OK: $(wc -l <bnd.tsv) breakends at the insertion"
