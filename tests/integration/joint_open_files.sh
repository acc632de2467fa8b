#!/usr/bin/env bash
# Joint genotyping of a cohort larger than the usual open-file limit: 1,100 tiny seeded
# gVCFs (tests/integration/lib/gvcf_fixture.py --random, 10 kb each) hold two open
# files each. Under a soft limit of 1024 with a higher hard limit the run raises its
# own limit and completes; with the hard limit at 1024 too it is refused before it
# opens an input, naming the limit and the `ulimit -n` it needs, and writes nothing.
# The same cohort cut by region (--shard runs under that named limit, one of them over
# two regions, one cut inside a deletion) and joined by --merge equals the run over the
# whole genome.
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for t in bgzip tabix samtools; do command -v $t >/dev/null || fail "$t not installed (scripts/install-deps.sh)"; done
cd "$tmp"
n=1100
python3 "$src/tests/integration/lib/gvcf_fixture.py" --random . $n 118 6000,4000 || fail "gVCF generator"
ls S*.g.vcf | xargs -P4 -n100 sh -c 'for f; do bgzip -f "$f" && tabix -p vcf "$f.gz" || exit 1; done' _ ||
  fail "bgzip/tabix of the gVCFs"
samtools faidx ref.fa
ls S*.g.vcf.gz | sort -V >list
[ "$(wc -l <list)" = $n ] || fail "$(wc -l <list) gVCFs made, not $n"
body() { bgzip -dc "$1" | grep -v '^##'; }

# The hard limit must leave room above 1024 for the run that raises its own (as root
# it can be lifted; elsewhere the limit the test was given has to do).
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] || [ "$hard" -ge 4096 ] || ulimit -Hn 4096 2>/dev/null || true
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] || [ "$hard" -ge 2400 ] ||
  { echo "SKIP: the hard open-file limit is $hard, below the 2400 a run over $n gVCFs needs"; exit 0; }

joint() {  # joint LIMIT OUT [driver options]: ZAVAdaziv over the list after `ulimit LIMIT`
  local limit=$1 out=$2
  shift 2
  (ulimit $limit && "$driver" -t 2 -r ref.fa "$@" --algo ZAVAdaziv "$out" - <list) >"$out.log" 2>&1
}
joint "-Sn 1024" whole.vcf.gz || { tail -5 whole.vcf.gz.log; fail "$n gVCFs under a soft limit of 1024 (hard $hard)"; }
sites=$(body whole.vcf.gz | grep -vc '^#')
[ "$sites" -ge 20 ] || fail "the joint run holds only $sites sites"
[ "$(body whole.vcf.gz | grep '^#CHROM' | tr '\t' '\n' | grep -c '^S')" = $n ] || fail "the joint VCF has not $n samples"

# The hard limit at 1024 as well: refused at the start, with the limit and the ulimit named.
(ulimit -n 1024 && "$driver" -t 2 -r ref.fa --algo ZAVAdaziv refused.vcf.gz - <list) >refused.log 2>&1
rc=$?
[ $rc = 1 ] || { cat refused.log; fail "a run that cannot hold its inputs exits $rc, not 1"; }
need=$(sed -n "s/.*'ulimit -n \([0-9]*\)'.*/\1/p" refused.log)
grep -q "ZAVAdaziv: $n input gVCFs need about $need open files .*(soft limit 1024, hard limit 1024)" refused.log &&
  [ "${need:-0}" -gt $((2 * n)) ] || { cat refused.log; fail "the refusal does not name the limit and the ulimit -n it needs"; }
! grep -q "Too many open files" refused.log || { cat refused.log; fail "the run opened inputs before it was refused"; }
[ ! -e refused.vcf.gz ] && [ ! -e refused.vcf.gz.tbi ] || fail "the refused run left an output"
# Cut by region, each part under the limit the refusal named (soft and hard): the first
# cut inside the first deletion of the joint call set.
del=$(bgzip -dc whole.vcf.gz | awk -F'\t' '!/^#/ && $1 == "r1" && length($4) > 1 && $2 > 100 { print $2; exit }')
[ -n "$del" ] || fail "no deletion on r1 to cut through"
cut=$((del + 1))
joint "-n $need" part0.vcf.gz --shard r1:1-$((cut - 1)) || { tail -5 part0.vcf.gz.log; fail "--shard r1:1-$((cut - 1))"; }
joint "-n $need" part1.vcf.gz --shard r1:$cut-6000 --shard r2:1-1500 || { tail -5 part1.vcf.gz.log; fail "--shard over two regions"; }
joint "-n $need" part2.vcf.gz --shard r2:1501-4000 || { tail -5 part2.vcf.gz.log; fail "--shard r2:1501-4000"; }
"$driver" --algo ZAVAdaziv --merge joint.vcf.gz part0.vcf.gz part1.vcf.gz part2.vcf.gz >merge.log 2>&1 ||
  { tail -5 merge.log; fail "--merge of the joint parts"; }
cmp -s <(body whole.vcf.gz | grep -v '^#') <(body joint.vcf.gz | grep -v '^#') ||
  { diff <(body whole.vcf.gz) <(body joint.vcf.gz) | head; fail "the joint VCF cut by region differs from the whole run"; }
cmp -s <(body whole.vcf.gz | grep '^#CHROM') <(body joint.vcf.gz | grep '^#CHROM') || fail "the joined samples differ"
echo "joint_open_files: $n gVCFs, $sites sites under a soft limit of 1024, refused at a hard one naming 'ulimit -n $need'; three region parts under 'ulimit -n $need' (cut at r1:$cut) join to the whole run"
