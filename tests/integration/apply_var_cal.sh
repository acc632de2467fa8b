#!/usr/bin/env bash
# ApplyVarCal end to end on a seeded call set: a Python-written recalibration VCF (with
# decoy records at the same starts: another END, no VQSLOD) and tranches files for an SNP
# and an INDEL model. Our data lines equal those of an independent Python version of the
# per-record rules (join on start and END, INFO merge, FILTER decision, dropped records,
# ignored input filters); bcftools parses the output, tabix answers regions on it, and
# -t 1, -t 8 and another --traverse_param give the same output (date masked). Also the
# header (tranche, LOW_VQSLOD and PASS lines, the recal INFO lines, the command-line
# record after the input's run of them), the options form in cut-off mode, a sites-only
# input, and refused runs with their messages.
# Usage: apply_var_cal.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
py=/usr/bin/python3; [ -x $py ] || py=python3
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
[ -z "${KEEP:-}" ] || echo "kept in $tmp" >&2
cd "$tmp"

$py - <<'PY'
import random
rnd = random.Random(55)
contigs = [("c1", 300000), ("c2", 120000)]
with open("ref.fa", "w") as f:
    for name, n in contigs:
        f.write(">%s\n" % name)
        s = "".join(rnd.choice("ACGT") for _ in range(n))
        for i in range(0, n, 60):
            f.write(s[i:i + 60] + "\n")
seq = {}
name = None
for l in open("ref.fa"):
    if l.startswith(">"):
        name = l[1:].strip(); seq[name] = []
    else:
        seq[name].append(l.strip())
seq = {k: "".join(v) for k, v in seq.items()}
cuts = {"SNP": [(100.0, -5.0), (99.9, -2.0), (99.0, 1.0), (90.0, 2.5)],
        "INDEL": [(100.0, -4.0), (99.0, -1.5), (90.0, 0.5)]}
for model, rows in cuts.items():
    with open(model.lower() + ".tranches", "w") as f:
        f.write("# Variant quality score tranches file\n# Version number 5\n")
        f.write("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
                "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n")
        prev = 0.0
        for t, c in sorted(rows):
            f.write("%.2f,10,20,2.0000,1.5000,%.4f,VQSRTranche%s%.2fto%.2f,%s,100,90,0.9000\n" % (t, c, model, prev, t, model))
            prev = t
head = ["##fileformat=VCFv4.2",
        '##FILTER=<ID=LowQual,Description="Low quality">',
        '##FILTER=<ID=q10,Description="Quality below 10">',
        '##FILTER=<ID=pass,Description="lower-case pass">',
        '##INFO=<ID=zz,Number=0,Type=Flag,Description="flag">',
        '##FILTER=<ID=LOW_VQSLOD,Description="old line, replaced">',
        '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth, with a comma and ID=XX inside">',
        '##INFO=<ID=AC,Number=A,Type=Integer,Description="Allele count">',
        '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="old line, replaced">',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End">',
        '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
        '##callerCommandLine.x=<ID=x,CommandLine="call">',
        '##callerCommandLine.y=<ID=y,CommandLine="call again">',
        "##source=test"]
head += ["##contig=<ID=%s,length=%d>" % c for c in contigs]
recs, recal = [], []
for cname, n in contigs:
    p = 50
    while True:
        p += rnd.randint(3, 400)
        if p > n - 100:
            break
        r = seq[cname][p - 1]
        kind = rnd.choice(["snp"] * 6 + ["ins", "del", "mnp", "multi", "dot", "same", "mixed", "end"])
        other = rnd.choice([b for b in "ACGT" if b != r])
        if kind == "snp": ref, alt = r, other
        elif kind == "ins": ref, alt = r, r + "".join(rnd.choice("ACGT") for _ in range(rnd.randint(1, 4)))
        elif kind == "del": ref, alt = seq[cname][p - 1:p + rnd.randint(1, 5)], r
        elif kind == "mnp": ref = seq[cname][p - 1:p + 1]; alt = other + rnd.choice("ACGT")
        elif kind == "multi": ref, alt = r, other + "," + rnd.choice([b for b in "ACGT" if b not in (r, other)])
        elif kind == "dot": ref, alt = r, "."
        elif kind == "same": ref, alt = r, r
        elif kind == "mixed": ref, alt = r, other + "," + r + "TT"
        else: ref, alt = r, "<DEL>"
        filt = rnd.choice([".", ".", "PASS", "PASS", "LowQual", "q10", "LowQual;q10", "pass"])
        info = []
        if rnd.random() < 0.7: info.append("DP=%d" % rnd.randint(1, 90))
        if rnd.random() < 0.5: info.append("AC=1")
        if rnd.random() < 0.05: info.append("VQSLOD=5.0000")
        start, end = p - 1, p - 1 + len(ref)
        if kind == "end":
            end = start + rnd.randint(10, 200); info.append("END=%d" % end)
        if rnd.random() < 0.1: info.append("zz")
        infotext = ";".join(info) if info else "."
        recs.append([cname, str(p), ".", ref, alt, "%.1f" % rnd.uniform(1, 500), filt, infotext, "GT", "0/1", "1/1"])
        if kind != "same" and rnd.random() < 0.9:
            if rnd.random() < 0.25:
                lod = rnd.choice([-5.0, -2.0, 1.0, 2.5, -4.0, -1.5, 0.5, 0.0])
            else:
                lod = rnd.uniform(-8, 5)
            decoy = rnd.random()
            if decoy < 0.15:
                recal.append((start, "%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d;VQSLOD=%.4f;culprit=QD" % (cname, p, end + 3, -30)))
            elif decoy < 0.25:
                recal.append((start, "%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d;culprit=FS" % (cname, p, end)))
            flags = ""
            if rnd.random() < 0.1: flags += ";NEGATIVE_TRAIN_SITE"
            if rnd.random() < 0.2: flags += ";POSITIVE_TRAIN_SITE"
            recal.append((start, "%s\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d%s;VQSLOD=%.4f;culprit=%s" %
                          (cname, p, end, flags, lod, rnd.choice(["MQ", "QD", "FS", "NULL"]))))
with open("in.vcf", "w") as f:
    f.write("\n".join(head) + "\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n")
    for r in recs: f.write("\t".join(r) + "\n")
with open("sites.vcf", "w") as f:
    f.write("\n".join(h for h in head if "FORMAT" not in h and "CommandLine" not in h) + "\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for r in recs: f.write("\t".join(r[:8]) + "\n")
with open("recal.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for i in ["END,Number=1,Type=Integer", "NEGATIVE_TRAIN_SITE,Number=0,Type=Flag",
              "POSITIVE_TRAIN_SITE,Number=0,Type=Flag", "VQSLOD,Number=1,Type=Float", "culprit,Number=1,Type=String"]:
        id_, rest = i.split(",", 1)
        f.write('##INFO=<ID=%s,%s,Description="%s">\n' % (id_, rest, id_))
    f.write('##GalvorinCommandLine.VarCal=<ID=VarCal,CommandLine="driver --algo VarCal">\n')
    f.write("".join("##contig=<ID=%s,length=%d>\n" % c for c in contigs))
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for c, _ in contigs:
        for s, l in sorted((x for x in recal if x[1].startswith(c + "\t")), key=lambda x: x[0]):
            f.write(l + "\n")
PY
samtools faidx ref.fa
for f in in sites recal; do bgzip -f $f.vcf; tabix -p vcf $f.vcf.gz; done

# The oracle: the per-record rules written again from the description of the tool.
cat >oracle.py <<'PY'
import gzip, os, sys
inp, recal, out = sys.argv[1], sys.argv[2], sys.argv[3]
models = []  # (bits, mode, tranches desc [(target, cut, name)], cutoff)
for spec in sys.argv[4:]:
    kv = dict(x.split("=", 1) for x in spec.split(","))
    bits = {"SNP": 1, "INDEL": 2, "BOTH": 3}[kv["var_type"].upper()]
    sens = float(kv["sensitivity"]) if "sensitivity" in kv else None
    rows = []
    for l in open(kv["tranches_file"]):
        if l.startswith("#") or l.startswith("targetTruthSensitivity") or not l.strip(): continue
        c = l.strip().split(",")
        rows.append((float(c[0]), float(c[5]), c[6]))
    rows.sort(key=lambda r: -r[0])
    if sens is not None: rows = [r for r in rows if r[0] >= sens]
    models.append((bits, sens is not None, rows, float(kv.get("vqslod_cutoff", 0))))
ignore = set(x for x in os.environ.get("IGNORE", "").split(",") if x)
def kvmap(text):
    d = {}
    if text in (".", ""): return d
    for p in text.split(";"):
        k, _, v = p.partition("=")
        if k: d[k] = v
    return d
rec = {}
for l in gzip.open(recal, "rt"):
    if l.startswith("#"): continue
    c = l.rstrip("\n").split("\t")
    rec.setdefault((c[0], int(c[1]) - 1), []).append(kvmap(c[7]))
def bitsof(ref, alt):
    b = 0
    for a in alt.split(","):
        if a == "" or a == ref: continue
        b |= (1 if len(a) == 1 else 4) if len(a) == len(ref) else 2
    return b
def decide(m, x):
    bits, tmode, t, cutoff = m
    if tmode and t:
        if x >= t[-1][1]: return "PASS"
        for i in range(len(t) - 2, -1, -1):
            if t[i][1] <= x: return t[i][2]
        return t[0][2] + "+"
    return "LOW_VQSLOD" if x < cutoff else "PASS"
with open(out, "w") as o:
    for l in gzip.open(inp, "rt"):
        if l.startswith("#"): continue
        c = l.rstrip("\n").split("\t")
        start = int(c[1]) - 1
        info = kvmap(c[7])
        end = int(info["END"]) if "END" in info else start + len(c[3])
        b = bitsof(c[3], c[4])
        if b == 0: continue
        filters = c[6].split(";")
        if all(f in ("", ".") or f.upper() == "PASS" or f in ignore for f in filters):
            cls = 2 if b & 2 else 1
            for m in models:
                if not (m[0] & cls): continue
                for r in rec.get((c[0], start), []):
                    if "END" in r and "VQSLOD" in r and int(r["END"]) == end:
                        for k, v in r.items(): info.setdefault(k, v)
                        info.pop("END", None)
                        break
                if "VQSLOD" in info:
                    f = decide(m, float(info["VQSLOD"]))
                    if not filters or filters[0] in ("", ".") or filters[0].upper() == "PASS": filters = [f]
                    elif f not in filters: filters.append(f)
        c[6] = ";".join(filters)
        c[7] = ";".join(k + ("=" + v if v else "") for k, v in sorted(info.items())) or "."
        o.write("\t".join(c) + "\n")
PY

snp=var_type=SNP,recal=recal.vcf.gz,tranches_file=snp.tranches,sensitivity=99
ind=var_type=INDEL,recal=recal.vcf.gz,tranches_file=indel.tranches,sensitivity=99
"$driver" -r ref.fa -t 1 --algo ApplyVarCal --vcf in.vcf.gz --vqsr_model $snp --vqsr_model $ind \
  --ignore_input_filters LowQual,. out1.vcf.gz 2>run.err || { cat run.err; fail "ApplyVarCal -t 1"; }
"$driver" -r ref.fa -t 8 --algo ApplyVarCal --vcf in.vcf.gz --vqsr_model $snp --vqsr_model $ind \
  --ignore_input_filters LowQual --ignore_input_filters . out8.vcf.gz 2>run.err || { cat run.err; fail "ApplyVarCal -t 8"; }
"$driver" -r ref.fa -t 8 --traverse_param 5000/300 --algo ApplyVarCal --vcf in.vcf.gz --vqsr_model $snp \
  --vqsr_model $ind --ignore_input_filters LowQual out8s.vcf.gz 2>run.err || { cat run.err; fail "ApplyVarCal traverse_param"; }

IGNORE=LowQual $py oracle.py in.vcf.gz recal.vcf.gz expect.txt \
  var_type=SNP,tranches_file=snp.tranches,sensitivity=99 var_type=INDEL,tranches_file=indel.tranches,sensitivity=99
zcat out1.vcf.gz | grep -v '^#' >got.txt
diff got.txt expect.txt >/dev/null || { diff got.txt expect.txt | head -20; fail "data lines differ from the oracle"; }
# A contig without records makes no shard file: the run on a reference with one more
# (80 kb, cut into many shards) creates no more files and writes the same lines.
. "$src/tests/integration/lib/shard_files.sh"
if can_trace; then
  { cat ref.fa; echo ">e1"; for i in $(seq 1 1334); do echo "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT"; done; } >ref2.fa
  samtools faidx ref2.fa
  for r in ref ref2; do
    traced $r.trace "$driver" -r $r.fa -t 8 --traverse_param 5000/300 --algo ApplyVarCal --vcf in.vcf.gz \
      --vqsr_model $snp --vqsr_model $ind --ignore_input_filters LowQual,. $r.vcf.gz 2>run.err ||
      { cat run.err; fail "ApplyVarCal on $r.fa"; }
  done
  [ "$(zcat ref2.vcf.gz | grep -v '^#')" = "$(cat got.txt)" ] || fail "a contig without records changed the output"
  made=$(files_created ref.trace .ref.vcf.gz_) made2=$(files_created ref2.trace .ref2.vcf.gz_)
  [ "$made" -gt 0 ] && [ "$made2" = "$made" ] || fail "shard files: $made on ref.fa, $made2 with a contig without records"
else
  echo "note: strace cannot trace here; the shard file count is not checked"
fi
[ "$(wc -l <expect.txt)" -gt 500 ] || fail "too few records: $(wc -l <expect.txt)"
grep -q 'VQSRTrancheSNP99.90to100.00+' got.txt || fail "no record below every SNP cut"
grep -q 'LowQual;VQSRTranche' got.txt || fail "no ignored filter kept beside a tranche"
grep -q 'POSITIVE_TRAIN_SITE;VQSLOD' got.txt || fail "no training flag copied"

# Thread count and step size change nothing but the date.
mask() { zcat "$1" | sed 's/Date="[^"]*",CommandLine="[^"]*"/X/'; }
for o in out8 out8s; do
  cmp <(mask out1.vcf.gz) <(mask $o.vcf.gz) >/dev/null || fail "$o differs from -t 1"
done

# bcftools parses it; the copied fields equal a join of both files' bcftools query.
bcftools view -Ov out1.vcf.gz >/dev/null 2>bcf.err || { cat bcf.err; fail "bcftools view"; }
[ ! -s bcf.err ] || { cat bcf.err; fail "bcftools warns"; }
bcftools query -f '%CHROM\t%POS\t%FILTER\t%INFO/VQSLOD\t%INFO/culprit\n' out1.vcf.gz >q.got
(zcat out1.vcf.gz | grep '^#'; cat expect.txt) >expect.vcf
bcftools query -f '%CHROM\t%POS\t%FILTER\t%INFO/VQSLOD\t%INFO/culprit\n' expect.vcf >q.exp
cmp q.got q.exp >/dev/null || { diff q.got q.exp | head; fail "bcftools query differs from the oracle"; }
bcftools query -f '%CHROM\t%POS\t%INFO/END\t%INFO/VQSLOD\t%INFO/culprit\n' recal.vcf.gz >r.q
bcftools query -i 'INFO/VQSLOD!="."' -f '%CHROM\t%POS\t%INFO/VQSLOD\t%INFO/culprit\n' out1.vcf.gz >o.q
bcftools query -f '%CHROM\t%POS\t%END\n' in.vcf.gz >i.q
$py - <<'PY' || fail "copied values do not equal the join of the recal records"
import gzip
given = {}
for l in gzip.open("in.vcf.gz", "rt"):
    if not l.startswith("#") and "VQSLOD=" in l.split("\t")[7]:
        c = l.split("\t"); given[(c[0], c[1])] = 1
rec = {}
for l in open("r.q"):
    c, p, e, v, cul = l.rstrip("\n").split("\t")
    if v != ".": rec.setdefault((c, p, e), (v, cul))
bad = 0
ends = dict(((c, p), e) for c, p, e in (l.rstrip("\n").split("\t") for l in open("i.q")))
for l in open("o.q"):
    c, p, v, cul = l.rstrip("\n").split("\t")
    e = ends[(c, p)]
    if (c, p) in given: continue
    if rec.get((c, p, e)) != (v, cul): bad += 1
raise SystemExit(bad > 0 or len(open("o.q").readlines()) < 300)
PY

# tabix answers regions, records stay in input order.
n=$(tabix out1.vcf.gz c2:10000-60000 | wc -l)
m=$(awk -F'\t' '$1=="c2" && $2>=10000 && $2<=60000' expect.txt | wc -l)
[ "$m" -gt 0 ] && [ "$n" -ge "$m" ] && [ "$n" -le $((m + 3)) ] || fail "tabix region: $n records for $m starting in it"

# Header: models' FILTER lines (two tranche lines and a "+" line per model), the recal
# INFO lines in place of the input's, sorted by ID; the command-line block after the
# input's run of command-line records.
zcat out1.vcf.gz | grep '^#' >h.txt
grep -q '^##FILTER=<ID=VQSRTrancheSNP99.90to100.00,Description="Truth sensitivity tranche level for SNP model at VQS Lod: -5.000000 <= x < -2.000000">$' h.txt || fail "SNP 100 tranche line"
grep -q '^##FILTER=<ID=VQSRTrancheSNP99.00to99.90,Description="Truth sensitivity tranche level for SNP model at VQS Lod: -2.000000 <= x < 1.000000">$' h.txt || fail "SNP 99.9 tranche line"
grep -q '^##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description="Truth sensitivity tranche level for SNP model at VQS Lod < -5.000000">$' h.txt || fail "SNP + line"
! grep -q 'ID=VQSRTrancheSNP90.00to99.00,' h.txt || fail "SNP 99 tranche has a line of its own"
grep -q '^##FILTER=<ID=VQSRTrancheINDEL99.00to100.00+,' h.txt || fail "INDEL + line"
[ "$(grep -c '^##FILTER=<ID=PASS,Description="Passed all filters">$' h.txt)" = 1 ] || fail "PASS line"
grep -q 'ID=LOW_VQSLOD,Description="old line, replaced"' h.txt || fail "input LOW_VQSLOD line kept (tranche mode adds none)"
grep -q '^##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="VQSLOD">$' h.txt || fail "recal VQSLOD line"
! grep -q 'old line, replaced">$' <(grep '^##INFO' h.txt) || fail "input VQSLOD line kept"
grep '^##FILTER\|^##INFO' h.txt | $py -c '
import sys, re
ids = [(l[:8], re.search(r"ID=([^,>]*)", l).group(1)) for l in sys.stdin]
f = [i for k, i in ids if k == "##FILTER"]; n = [i for k, i in ids if k == "##INFO="]
assert f == sorted(f) and n == sorted(n) and ids[:len(f)] == [("##FILTER", x) for x in f], ids' || fail "header lines not sorted by ID"
sed -n '/^##callerCommandLine.y/{n;p}' h.txt | grep -q '^##GalvorinCommandLine.VarCal=' || fail "recal command line after the input's run"
grep -q '^##GalvorinCommandLine.ApplyVarCal=<ID=ApplyVarCal,Version="galvorin-genomics-201808.05",Date="[0-9-]*T[0-9:]*Z",CommandLine=".* --algo ApplyVarCal --vcf in.vcf.gz' h.txt || fail "own command line"
[ "$(sed -n '/^##source/=' h.txt)" -gt "$(sed -n '/^##GalvorinCommandLine.ApplyVarCal/=' h.txt)" ] || fail "block not right after the run of records"

# Options form, cut-off mode: only --vcf, --recal, --tranches_file: cut-off 0, SNP only;
# a sites-only input stays eight columns and gets its command-line block before #CHROM.
"$driver" -r ref.fa --algo ApplyVarCal --vcf sites.vcf.gz --recal recal.vcf.gz --tranches_file snp.tranches \
  sites.out.vcf 2>run.err || { cat run.err; fail "options form"; }
$py oracle.py sites.vcf.gz recal.vcf.gz expect.sites var_type=SNP,tranches_file=snp.tranches,vqslod_cutoff=0
grep -v '^#' sites.out.vcf | cmp - expect.sites >/dev/null || fail "cut-off mode differs from the oracle"
grep -v '^#' sites.out.vcf | awk -F'\t' 'NF!=8{exit 1}' || fail "sites-only output not eight columns"
grep -q '^##FILTER=<ID=LOW_VQSLOD,Description="VQSLOD < 0.000000">$' sites.out.vcf || fail "LOW_VQSLOD line"
[ "$(grep -B1 '^#CHROM' sites.out.vcf | head -1 | cut -c1-36)" = "##GalvorinCommandLine.ApplyVarCal=<I" ] || fail "block before #CHROM"
grep -q 'LOW_VQSLOD' <(grep -v '^#' sites.out.vcf) || fail "no LOW_VQSLOD record"
[ -s sites.out.vcf.idx ] || fail "no index of a plain output"

# Refused runs: the messages, non-zero status, no output left behind.
refuse() {  # expected text, args...
  local want=$1; shift
  if "$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz "$@" bad.vcf.gz 2>err.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" err.txt || { cat err.txt; fail "message '$want' for: $*"; }
  [ ! -e bad.vcf.gz ] || fail "output left by: $*"
}
refuse "Error: ApplyVarCal: Missing param tranches_file" --recal recal.vcf.gz
refuse "ApplyVarCal: Failed to parse recal model" --recal recal.vcf.gz
refuse "Error: ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff" --recal recal.vcf.gz \
  --tranches_file snp.tranches --sensitivity 99 --vqslod_cutoff 1
refuse "ApplyVarCal: Failed to load vqsr model" --recal recal.vcf.gz --tranches_file snp.tranches --sensitivity 99 --vqslod_cutoff 1
refuse "ApplyVarCal: sensitivity val 150 is out of range [0.000000, 100.000000]" --recal recal.vcf.gz \
  --tranches_file snp.tranches --sensitivity 150
refuse "ApplyVarCal: Invalid var_type value MNP" --recal recal.vcf.gz --tranches_file snp.tranches --var_type MNP
refuse "recal_mode: Unknown param color" --vqsr_model $snp,color=red
refuse "ApplyVarCal: Failed to parse recal model \"$snp,color=red\"" --vqsr_model $snp,color=red
refuse "ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP" \
  --vqsr_model $snp --vqsr_model var_type=BOTH,recal=recal.vcf.gz,tranches_file=snp.tranches
refuse "ApplyVarCal: Duplicated vqsr model for var_type snp" --vqsr_model $snp \
  --vqsr_model var_type=snp,recal=recal.vcf.gz,tranches_file=snp.tranches
refuse "are exclusive" --vqsr_model $snp --sensitivity 99
refuse "ApplyVarCal: unknown option" --vqsr_model $snp --bogus 1
printf 'garbage\n' >bad.tranches
refuse "Unsupported tranche file bad.tranches" --recal recal.vcf.gz --tranches_file bad.tranches
if "$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz 2>err.txt; then fail "no output accepted"; fi
grep -q "ApplyVarCal: missing output file" err.txt || fail "missing output message"
# Sensitivity 99.95 with a file whose highest target is 99.9: the warning, all PASS.
grep -v '^100' snp.tranches >low.tranches
"$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz --tranches_file low.tranches \
  --sensitivity 99.95 w.vcf 2>err.txt || { cat err.txt; fail "empty tranche list"; }
grep -q "Warning: no tranche in the tranches file low.tranches" err.txt || fail "no warning"
! grep -q '^##FILTER=<ID=VQSRTranche\|ID=LOW_VQSLOD,Description="VQSLOD' w.vcf || fail "tranche or LOW_VQSLOD line without tranches"
# An output that is one of the inputs is refused before anything is written.
sum=$(md5sum <recal.vcf.gz)
if "$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz --tranches_file snp.tranches \
  recal.vcf.gz 2>err.txt; then fail "output over an input accepted"; fi
[ "$(md5sum <recal.vcf.gz)" = "$sum" ] || fail "input overwritten"
# Sensitivity 99.95 keeps only the 100 tranche: its "+" line alone.
"$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz --tranches_file snp.tranches \
  --sensitivity 99.95 h9.vcf 2>err.txt || { cat err.txt; fail "sensitivity 99.95"; }
[ "$(grep -c '^##FILTER=<ID=VQSRTranche' h9.vcf)" = 1 ] || fail "99.95: tranche lines"
grep -q '^##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,' h9.vcf || fail "99.95: + line"
# A command line far beyond any fixed buffer is recorded whole.
long=$(printf 'F%04d,' $(seq 1 1500))
"$driver" -r ref.fa --algo ApplyVarCal --vcf in.vcf.gz --recal recal.vcf.gz --tranches_file snp.tranches \
  --ignore_input_filters "$long" l.vcf 2>err.txt || { cat err.txt; fail "long command line"; }
grep -qF -- "--ignore_input_filters $long l.vcf\">" l.vcf || fail "long command line cut"
# Help: the usage and the described options only (vqsr_model and the others are unlisted).
"$driver" --help --algo ApplyVarCal 2>help.txt || true
grep -q '^         --tranches_file tranches_file \[algo_options\] output.recal.vcf$' help.txt || fail "usage text"
grep -q '^      --recal           Recalibration file, output from algo VarCal $' help.txt || fail "recal help"
! grep -q 'vqsr_model\|ignore_input_filters\|vqslod_cutoff' help.txt || fail "unlisted options shown"
echo "apply_var_cal: ok ($(wc -l <expect.txt) records)"
