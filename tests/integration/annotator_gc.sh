#!/usr/bin/env bash
# GC of _TestCaller calls against `samtools faidx`: for every call at 1-based P the
# annotator counts the upper-cased bases of P-200..P+200 cut to the contig (the
# reference reader upper-cases soft-masked bases; N and IUPAC codes count for neither
# side). The fixture has stretches of low and high GC, soft-masked and N runs, IUPAC
# codes and sites at both contig ends and on a contig shorter than the window, so an
# off-by-one at either edge, a wrong clip or a count of lower case or N shows. The
# output is the same at -t 1 and -t 8.
# Usage: annotator_gc.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "annotator_gc: $tool not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - <<'PY'
import random
rng = random.Random(1906)
def stretch(n):
    kind = rng.random()
    if kind < 0.1:
        return 'N' * n
    gc = rng.choice([0.05, 0.2, 0.5, 0.8, 0.95, 1.0, 0.0])
    s = ''.join(rng.choice('GC') if rng.random() < gc else rng.choice('AT') for _ in range(n))
    if rng.random() < 0.2:
        s = s.lower()
    if rng.random() < 0.2:
        s = ''.join(rng.choice('RYKMSWBDHVN') if rng.random() < 0.1 else c for c in s)
    return s
contigs = []
for name, length in (('chr1', 30000), ('chr2', 12000), ('chrS', 150)):
    s = ''
    while len(s) < length:
        s += stretch(rng.randrange(5, 400))
    contigs.append((name, s[:length]))
with open('ref.fa', 'w') as f:
    for n, s in contigs:
        f.write('>%s\n' % n + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
with open('sites.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n' + ''.join('##contig=<ID=%s,length=%d>\n' % (n, len(s)) for n, s in contigs))
    f.write('##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
    for n, s in contigs:
        L = len(s)
        ps = set(range(0, 5)) | set(range(L - 5, L)) | {199, 200, 201, L - 200, L - 201, L - 202}
        ps |= set(rng.randrange(L) for _ in range(L // 60))
        for p in sorted(q for q in ps if 0 <= q < L - 1):
            r = s[p].upper()
            if r not in 'ACGT':
                continue
            alt = rng.choice([b for b in 'ACGT' if b != r])
            if rng.random() < 0.2:  # a deletion: the window still centres on POS
                ref, alt = s[p:p + 2].upper(), r
                if ref[1] not in 'ACGT':
                    continue
            else:
                ref = r
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGL\t-6.00,0.00,-6.00\n' % (n, p + 1, ref, alt))
with open('s.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n' + ''.join('@SQ\tSN:%s\tLN:%d\n' % (n, len(s)) for n, s in contigs))
    f.write('@RG\tID:g1\tSM:S1\n')
    f.write('r1\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n')
PY
samtools faidx ref.fa
samtools view -b -o s.bam s.sam && samtools index s.bam
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz

# -t 8 on 1 kb shards of 100 bp steps: the window must not depend on where either begins.
for t in "1" "8 --traverse_param 1000/100"; do
  # shellcheck disable=SC2086
  "$tool" -t $t -r ref.fa -i s.bam --algo _TestCaller --annotation GC --sites sites.vcf.gz "out${t%% *}.vcf.gz" \
    >run.log 2>&1 || { cat run.log >&2; fail "_TestCaller --annotation GC -t $t"; }
done
cmp <(zcat out1.vcf.gz | grep -v '^##GalvorinCommandLine') <(zcat out8.vcf.gz | grep -v '^##GalvorinCommandLine') ||
  fail "-t 1 and -t 8 outputs differ"
# GC as written (bcftools query would reformat the number).
zcat out8.vcf.gz | awk -F'\t' '!/^#/ {gc = "none"; n = split($8, kv, ";")
  for (i = 1; i <= n; i++) if (kv[i] ~ /^GC=/) gc = substr(kv[i], 4)
  print $1 "\t" $2 "\t" gc}' >ours.tsv
# The window of each call from samtools faidx, one region per call.
awk 'NR == FNR {len[$1] = $2; next}
     {s = $2 - 200; if (s < 1) s = 1; e = $2 + 200; if (e > len[$1]) e = len[$1]; print $1 ":" s "-" e}' \
  ref.fa.fai ours.tsv >regions.txt
samtools faidx -r regions.txt ref.fa >windows.fa
python3 - <<'PY' || fail "GC differs from the samtools faidx windows"
ours = [l.rstrip('\n').split('\t') for l in open('ours.tsv')]
wins, cur = [], None
for line in open('windows.fa'):
    if line.startswith('>'):
        cur = [line[1:].strip(), '']
        wins.append(cur)
    else:
        cur[1] += line.strip()
assert len(ours) == len(wins) and len(ours) > 500, (len(ours), len(wins))
sites = sum(1 for _ in open('regions.txt'))
assert len(ours) == sites
bad, values = 0, set()
for (chrom, pos, gc), (region, seq) in zip(ours, wins):
    up = seq.upper()
    g = sum(up.count(b) for b in 'GC')
    a = sum(up.count(b) for b in 'AT')
    want = '%.2f' % (100.0 * g / (g + a) if g > 0 else 0.0)
    values.add(want)
    if gc != want:
        bad += 1
        if bad <= 10:
            print('differs: %s:%s GC=%s, faidx %s gives %s (gc %d, at %d)' % (chrom, pos, gc, region, want, g, a))
assert bad == 0, bad
assert '0.00' in values and '100.00' in values and len(values) > 100, sorted(values)[:20]
print('GC agrees with samtools faidx on', len(ours), 'calls,', len(values), 'distinct values')
PY
echo "annotator_gc: ok"
