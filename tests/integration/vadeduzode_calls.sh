#!/usr/bin/env bash
# Vadeduzode variant calls on two seeded 30x diploid donors (A and B) over one 200 kb
# reference, with planted SNVs and indels as close as 25 bases apart: beside the planted
# truth and beside bcftools mpileup | bcftools call -mv (regression floors), REFs match
# the reference and vcf-validator is silent; -t 1 = -t 8; two --shard runs (the edge
# inside an active region) joined by --merge = the whole run; --assemble_qlen 0 changes
# nothing; two inputs give two sample columns in input order, each with its own
# donor's genotypes; --sample B gives B's column alone, as from B's reads alone; with
# --given no record falls outside the normalised given positions, and a copy of the given
# file with its indels right-shifted and padded gives the records of the left-aligned
# one, with one warning counting the rewritten records.
# Usage: vadeduzode_calls.sh <driver> <build-dir>
# GERMLINE_CALLER names another caller of the same engine to check (default
# Vadeduzode).
set -euo pipefail
caller=${GERMLINE_CALLER:-Vadeduzode}
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools tabix vcf-validator; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { tail -20 "$tmp/err.txt" >&2; fail "driver $*"; }; }
body() { bcftools view -H "$1"; }
header() { bcftools view --no-version -h "$1" | grep -v '^##GalvorinCommandLine'; }
cols() { bcftools view -h "$1" | tail -1 | cut -f10- | tr '\t' ' '; }
conc() { /usr/bin/python3 "$src/scripts/lib/germline_concordance.py" "$@"; }

gen="--lengths 120000,80000 --seed 3 --depth 30 --snv-share 0.6 --rate 0.003 --min-gap 25"
BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data A $gen --donor-seed 1 >/dev/null
BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data B $gen --donor-seed 2 >/dev/null
ref=data/ref.fa A=data/A.bam B=data/B.bam
bcftools norm -m -both -f $ref data/A.truth.vcf.gz -Oz -o truthA.vcf.gz 2>/dev/null
bcftools norm -m -both -f $ref data/B.truth.vcf.gz -Oz -o truthB.vcf.gz 2>/dev/null
tabix -p vcf truthA.vcf.gz

run -t 8 -r $ref -i $A --algo $caller t8.vcf.gz
n=$(body t8.vcf.gz | wc -l)
[ "$n" -gt 0 ] || fail "the Vadeduzode wrote no variant records on a donor with $(bcftools view -H truthA.vcf.gz | wc -l) planted variants"

# --- the calls themselves
bcftools norm -c e -f $ref t8.vcf.gz -Ou -o /dev/null 2>norm.err || { cat norm.err >&2; fail "REF mismatch"; }
vcf-validator t8.vcf.gz 2>&1 | grep -v 'Not required but highly recommended' > validator.txt || true
[ ! -s validator.txt ] || { head validator.txt >&2; fail "vcf-validator"; }
bcftools norm -m -both -f $ref t8.vcf.gz -Oz -o ours.vcf.gz 2>/dev/null
bcftools mpileup -f $ref $A 2>/dev/null | bcftools call -mv -Oz -o bcf.vcf.gz 2>/dev/null
bcftools norm -m -both -f $ref bcf.vcf.gz -Oz -o bcfn.vcf.gz 2>/dev/null
# Floors a little below what the caller reached here: site recall (y_in_x) and
# precision (x_in_y) against the truth, genotype agreement, and the bcftools calls at
# QUAL >= 50 that we share.
conc --set ours=ours.vcf.gz --set bcftools=bcfn.vcf.gz@50 --truth truthA.vcf.gz --tsv conc.tsv \
  --floor snp.ours~truth.y_in_x=98 --floor snp.ours~truth.x_in_y=98 --floor snp.ours~truth.gt_conc=99 \
  --floor indel.ours~truth.y_in_x=95 --floor indel.ours~truth.x_in_y=95 --floor indel.ours~truth.gt_conc=96 \
  --floor snp.ours~bcftools.y_in_x=98 --floor indel.ours~bcftools.y_in_x=95 > conc.txt \
  || { cat conc.txt; fail "calls below their floors"; }
cat conc.txt

# --- thread count, shards, inline assembly: the same records
run -t 1 -r $ref -i $A --algo $caller t1.vcf.gz
cmp -s <(header t8.vcf.gz) <(header t1.vcf.gz) || fail "-t 1 header differs from -t 8"
cmp -s <(body t8.vcf.gz) <(body t1.vcf.gz) || fail "-t 1 records differ from -t 8"
run -t 8 -r $ref -i $A --algo $caller --assemble_qlen 0 q0.vcf.gz
cmp -s <(body t8.vcf.gz) <(body q0.vcf.gz) || fail "--assemble_qlen 0 records differ"
# The shard edge at a call on chr1 past 40 kb: the active region around it is cut.
cut=$(body t8.vcf.gz | awk '$1 == "chr1" && $2 > 40000 && !c { c = $2 } END { print c }')
[ -n "$cut" ] || fail "no call on chr1 past 40000"
run -t 4 -r $ref -i $A --shard chr1:1-$cut --algo $caller p1.vcf.gz
run -t 4 -r $ref -i $A --shard chr1:$((cut + 1))-120000 --shard chr2 --algo $caller p2.vcf.gz
run --algo $caller --merge merged.vcf.gz p1.vcf.gz p2.vcf.gz
cmp -s <(body t8.vcf.gz) <(body merged.vcf.gz) || fail "shards joined by --merge differ from the whole run"

# --- samples
run -t 8 -r $ref -i $A -i $B --algo $caller ab.vcf.gz
run -t 8 -r $ref -i $B -i $A --algo $caller ba.vcf.gz
[ "$(cols ab.vcf.gz)" = "A B" ] || fail "-i A -i B gives the columns $(cols ab.vcf.gz)"
[ "$(cols ba.vcf.gz)" = "B A" ] || fail "-i B -i A gives the columns $(cols ba.vcf.gz)"
bcftools norm -m -both -f $ref ab.vcf.gz -Oz -o abn.vcf.gz 2>/dev/null
bcftools norm -m -both -f $ref ba.vcf.gz -Oz -o ban.vcf.gz 2>/dev/null
# Each column holds its own donor: its genotypes match that donor's truth and share
# almost no site with the other donor's (the two donors' variants are drawn apart).
for s in A B; do
  o=$([ $s = A ] && echo B || echo A)
  for f in abn ban; do
    conc --sample $s --set col=$f.vcf.gz --truth truth$s.vcf.gz --tsv own.tsv \
      --floor snp.col~truth.y_in_x=98 --floor snp.col~truth.gt_conc=99 --floor indel.col~truth.y_in_x=93 >/dev/null \
      || fail "$f column $s does not hold donor $s"
    conc --sample $s --set col=$f.vcf.gz --truth truth$o.vcf.gz --tsv other.tsv >/dev/null
    awk -F'\t' '$1 == "snp.col~truth.x_in_y" && $2 > 10 { bad = 1 } END { exit bad }' other.tsv \
      || fail "$f column $s holds donor $o's variants"
  done
done
run -t 8 -r $ref -i $A -i $B --algo $caller --sample B onlyB.vcf.gz
[ "$(cols onlyB.vcf.gz)" = "B" ] || fail "--sample B gives the columns $(cols onlyB.vcf.gz)"
run -t 8 -r $ref -i $B --algo $caller aloneB.vcf.gz
cmp -s <(body onlyB.vcf.gz) <(body aloneB.vcf.gz) || fail "--sample B differs from a run over B's reads alone"

# --- given alleles: donor A's chr1 variants, left-aligned as callers expect given
# alleles to be (bcftools norm), and SNVs at a few sites where A has none.
{
  bcftools view -h data/A.truth.vcf.gz | grep -v '^#CHROM'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  bcftools view -H -r chr1 data/A.truth.vcf.gz | cut -f1-8
  for p in 5003 17011 33333 71234; do
    r=$(samtools faidx $ref chr1:$p-$p | tail -1)
    printf 'chr1\t%d\t.\t%s\t%s\t.\tPASS\t.\n' $p $r "$(echo ACGT | tr -d $r | cut -c1)"
  done
} | bcftools sort 2>/dev/null | bcftools norm -f $ref -Oz -o given.vcf.gz 2>/dev/null
tabix -p vcf given.vcf.gz
run -t 8 -r $ref -i $A --algo $caller --given given.vcf.gz gv.vcf.gz
bcftools norm -m -both -f $ref given.vcf.gz 2>/dev/null | bcftools query -f '%CHROM\t%POS\n' | sort -u > given.pos
body gv.vcf.gz | cut -f1,2 | sort -u > gv.pos
[ -s gv.pos ] || fail "--given: no records"
comm -13 given.pos gv.pos > outside.txt
[ ! -s outside.txt ] || fail "--given: records outside the given positions: $(head -5 outside.txt | tr '\n' ' ')"
# The planted sites are genotyped from the given alleles as they are without them.
bcftools norm -m -both -f $ref gv.vcf.gz -Oz -o gvn.vcf.gz 2>/dev/null
bcftools view -r chr1 truthA.vcf.gz -Oz -o truthA1.vcf.gz 2>/dev/null
conc --set given=gvn.vcf.gz --truth truthA1.vcf.gz --tsv gv.tsv \
  --floor snp.given~truth.y_in_x=97 --floor snp.given~truth.gt_conc=98 --floor indel.given~truth.y_in_x=90 >/dev/null \
  || fail "--given: planted sites not called"

# --- given alleles as many files hold them: the same sites with every indel moved as
# far right as its repeat lets it, and some padded with reference bases on both sides
# (one, or two on the right). They are called as their left-aligned copy is, with one
# warning that counts the records rewritten.
/usr/bin/python3 - $ref given.vcf.gz > shifted.vcf 2> moved.txt <<'PY'
import gzip, sys
seqs, name = {}, None
for line in open(sys.argv[1]):
    if line.startswith('>'):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line.strip().upper())
seqs = {k: ''.join(v) for k, v in seqs.items()}
n = 0
for line in gzip.open(sys.argv[2], 'rt'):
    if line.startswith('#'):
        sys.stdout.write(line); continue
    f = line.rstrip('\n').split('\t')
    ref, alt, s = f[3], f[4], seqs[f[0]]
    p = int(f[1]) - 1
    if ',' in alt or len(ref) == len(alt) or ref[0] != alt[0] or min(len(ref), len(alt)) != 1:
        sys.stdout.write(line); continue
    ins = alt[1:] if len(alt) > 1 else ''
    dele = ref[1:]
    moved = False
    if dele:
        a = p + 1
        while a + len(dele) < len(s) and s[a + len(dele)] == s[a]:
            a += 1; moved = True
        p, ref, alt = a - 1, s[a - 1:a + len(dele)], s[a - 1]
    else:
        while p + 1 < len(s) and s[p + 1] == ins[0]:
            ins = ins[1:] + ins[0]; p += 1; moved = True
        ref, alt = s[p], s[p] + ins
    n += 1
    if n % 3 == 0:
        ref, alt, p = s[p - 1] + ref + s[p + len(ref)], s[p - 1] + alt + s[p + len(ref)], p - 1
    elif n % 3 == 1 and not moved:
        ref, alt = ref + s[p + len(ref):p + len(ref) + 2], alt + s[p + len(ref):p + len(ref) + 2]
    if moved and f[0] == 'chr1':
        print(f[1], p + 1, file=sys.stderr)
    f[1], f[3], f[4] = str(p + 1), ref, alt
    print('\t'.join(f))
PY
bcftools sort shifted.vcf -Oz -o shifted.vcf.gz 2>/dev/null
tabix -p vcf shifted.vcf.gz
changed=$(cmp_lines() { bcftools view -H "$1" | cut -f1,2,4,5 | sort; }; comm -13 <(cmp_lines given.vcf.gz) <(cmp_lines shifted.vcf.gz) | wc -l)
moved=$(bcftools norm -f $ref shifted.vcf.gz 2>&1 >/dev/null | sed -n 's/.*total\/split\/realigned\/skipped:[^\/]*\/[^\/]*\/\([0-9]*\).*/\1/p')
[ "${moved:-0}" -ge 10 ] || fail "--given: the shifted copy moves only ${moved:-0} indels; the check needs more"
run -t 8 -r $ref -i $A --algo $caller --given shifted.vcf.gz gs.vcf.gz
gts() { bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n' "$1"; }
diff <(gts gv.vcf.gz) <(gts gs.vcf.gz) > gs.diff || { head gs.diff >&2; fail "--given: right-shifted and padded alleles give other genotypes than their left-aligned copy"; }
cmp -s <(body gv.vcf.gz) <(body gs.vcf.gz) || fail "--given: right-shifted and padded alleles give other records than their left-aligned copy"
grep -c "Warning: $caller: $changed records of the given vcf shifted.vcf.gz were not trimmed or not left-aligned" err.txt \
  | grep -qx 1 || { grep -i warn err.txt >&2 || true; fail "--given: no single warning counting the $changed rewritten records"; }
if cat <(body gv.vcf.gz) <(body gs.vcf.gz) | grep -q 2147483647; then fail "--given: a PL of 2147483647"; fi
# A shard cut between a record's left-aligned place and where the file put it: the
# shards joined give the whole run's records.
read -r left right < <(awk '$2 - $1 >= 3 && $1 > 30000 { print $1, $2; exit }' moved.txt)
[ -n "$left" ] || fail "--given: no moved record past 30 kb to cut at"
run -t 4 -r $ref -i $A --shard chr1:1-$((left + 1)) --algo $caller --given shifted.vcf.gz s1.vcf.gz
run -t 4 -r $ref -i $A --shard chr1:$((left + 2))-120000 --shard chr2 --algo $caller --given shifted.vcf.gz s2.vcf.gz
run --algo $caller --merge sm.vcf.gz s1.vcf.gz s2.vcf.gz
cmp -s <(body gs.vcf.gz) <(body sm.vcf.gz) || fail "--given: shards cut between $left and $right differ from the whole run"
run -t 8 -r $ref -i $A --algo $caller --given given.vcf.gz gv2.vcf.gz
! grep -q 'Warning: .* given vcf' err.txt || fail "--given: a warning for a normalised file"
echo "OK: $n records; $(grep -c . gv.pos) given-allele sites; $changed of them right-shifted or padded ($moved moved)"
