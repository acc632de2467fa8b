#!/usr/bin/env bash
# compare_metrics_picard.sh DRIVER [pairs] [seed]: the five read metrics of the QC pass
# beside their Picard tools on the BAM of make_metrics_bam.sh. Tables are matched
# columns by name and rows by key; counts must be equal, other values equal at the
# coarser of the two printed precisions. Intended differences, each with its rule and
# a small fixture run here that shows it:
#   ct     forward-strand C>T is no mismatch here: the mismatch columns are compared
#          with Picard on no_ct.bam (no such bases) and, on qc.bam, with a pysam count
#          of our rule;
#   end    aligned bases past the contig end are mismatches here; Picard refuses the read;
#   cycle  BAD_CYCLES counts by read offset here, Picard by the offset in each CIGAR block;
#   fr     a reverse read whose mate starts at its last aligned base is FR here (no
#          chimera), RF in Picard;
#   mq     second-of-pair cycles follow the longest read here (Picard: the longest
#          first-of-pair read) and cycles without bases print NaN rows (Picard: none);
#          the original-quality tables are always written here, empty;
#   qcfail MEAN_READ_LENGTH counts QC-fail reads here (Picard: pass-filter reads only):
#          compared with a pysam mean over all primary reads;
#   extra  Picard's extra columns (listed below) have no counterpart.
# Any other difference fails. Prints a line per table and fixture; exits 1 on a difference.
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-20000}; seed=${3:-17}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
bash "$here/data/make_metrics_bam.sh" data "$pairs" "$seed"
ref=data/ref.fa
p() { picard-tools "$@" >picard.log 2>&1 || { tail -5 picard.log >&2; echo "Picard $1 failed" >&2; exit 1; }; }
five() {  # prefix, bam
  "$driver" -t 8 -r $ref -i "$2" --algo AlignmentStat "$1.aln" --algo MeanQualityByCycle "$1.mq" \
    --algo QualDistribution "$1.qd" --algo BaseDistributionByCycle "$1.bd" --algo QualityYield "$1.qy" 2>"$1.err" \
    || { cat "$1.err" >&2; exit 1; }
}
five o data/qc.bam
"$driver" -t 8 -r $ref -i data/no_ct.bam --algo AlignmentStat n.aln 2>n.err || { cat n.err >&2; exit 1; }
p CollectAlignmentSummaryMetrics R=$ref I=data/qc.bam O=p.aln
p CollectAlignmentSummaryMetrics R=$ref I=data/no_ct.bam O=pn.aln
p MeanQualityByCycle I=data/qc.bam O=p.mq CHART=p_mq.pdf PF_READS_ONLY=true
p QualityScoreDistribution I=data/qc.bam O=p.qd CHART=p_qd.pdf PF_READS_ONLY=true
p CollectBaseDistributionByCycle I=data/qc.bam O=p.bd CHART=p_bd.pdf
p CollectQualityYieldMetrics I=data/qc.bam O=p.qy USE_ORIGINAL_QUALITIES=false

# --- fixtures of the intended differences
mkdir fx
/usr/bin/python3 - fx <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(3)
ref = "".join(rng.choice("ACGT") for _ in range(200))
ref = ref[:40] + "CCCCCCCCCC" + ref[50:]
open(d + "/r.fa", "w").write(">c1\n" + ref + "\n")
head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:200\n@RG\tID:g\tSM:s\n"
def rec(name, flag, pos, cigar, seq, qual=None, rnext="*", pnext=0, tlen=0):
    return "\t".join(map(str, [name, flag, "c1" if pos else "*", pos, 60 if pos else 0, cigar, rnext, pnext, tlen,
                               seq, qual or "I" * len(seq), "RG:Z:g"])) + "\n"
def alt(b): return "A" if b != "A" else "C"
fx = {}
fx["ct"] = [rec("f", 0, 41, "10M", "CCCCTCCCCC")]
fx["end"] = [rec("e", 0, 191, "15M", ref[190:] + "AAAAA")]
cyc = []
for i in range(10):  # 5M1D5M with mismatches at read offsets 0 and 5: block offset 0 twice
    s = list(ref[20:25] + ref[26:31]); s[0] = alt(s[0]); s[5] = alt(s[5])
    cyc.append(rec("b%d" % i, 0, 21, "5M1D5M", "".join(s)))
fx["cycle"] = cyc
fx["fr"] = [rec("p", 145, 51, "10M", ref[50:60], None, "=", 60, 19),
            rec("p", 97, 60, "10M", ref[59:69], None, "=", 51, -19)]
fx["mq"] = [rec("a", 77, 0, "*", "ACGT", "++++"), rec("a", 141, 0, "*", "ACGTACGT", "IIIIIIII")]
for name, recs in fx.items():
    open("%s/%s.sam" % (d, name), "w").write(head + "".join(recs))
PY
samtools faidx fx/r.fa; samtools dict fx/r.fa >fx/r.dict
for n in ct end cycle fr mq; do samtools view -b -o fx/$n.bam fx/$n.sam; samtools index fx/$n.bam; done
for n in ct end cycle fr; do
  "$driver" -r fx/r.fa -i fx/$n.bam --algo AlignmentStat fx/$n.aln 2>/dev/null
  picard-tools CollectAlignmentSummaryMetrics R=fx/r.fa I=fx/$n.bam O=fx/$n.p >fx/$n.log 2>&1 || true
done
"$driver" -r fx/r.fa -i fx/mq.bam --algo MeanQualityByCycle fx/mq.mq 2>/dev/null
p MeanQualityByCycle I=fx/mq.bam O=fx/mq.p CHART=fx/mq.pdf

/usr/bin/python3 - "$here" <<'PY'
import math, sys, pysam
def tables(path):
    """Every table of a metrics file: a list of (header, rows), rows as dicts."""
    out, cur = [], None
    for l in open(path):
        l = l.rstrip("\n")
        if l.startswith("#"):
            cur = None
            continue
        if not l.strip():
            cur = None
            continue
        f = l.rstrip("\t").split("\t") if l.strip("\t") else []
        if cur is None:
            cur = (f, [])
            out.append(cur)
        else:
            cur[1].append(dict(zip(cur[0], f)))
    return out
def ours(path):
    t = tables(path)
    return t[0]
def picard(path):
    return tables(path)[0]
def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    if math.isnan(x) or math.isnan(y): return math.isnan(x) and math.isnan(y)
    if "." not in a and "." not in b: return x == y
    d = min(len(a.split(".")[1]) if "." in a else 0, len(b.split(".")[1]) if "." in b else 0)
    return abs(x - y) <= 0.5 * 10 ** -d + 1e-12
bad = 0
def fail(msg):
    global bad
    print("DIFF " + msg); bad += 1
MISMATCH = ["PF_MISMATCH_RATE", "PF_HQ_ERROR_RATE", "PF_HQ_MEDIAN_MISMATCHES"]
PICARD_ONLY = {
    "aln": {"SD_READ_LENGTH", "MEDIAN_READ_LENGTH", "MAD_READ_LENGTH", "MIN_READ_LENGTH", "MAX_READ_LENGTH",
            "MEAN_ALIGNED_READ_LENGTH", "PF_READS_IMPROPER_PAIRS", "PCT_PF_READS_IMPROPER_PAIRS", "PCT_SOFTCLIP",
            "PCT_HARDCLIP", "AVG_POS_3PRIME_SOFTCLIP_LENGTH", "SAMPLE", "LIBRARY", "READ_GROUP"},
    "mq": set(), "qd": set(), "bd": set(),
    "qy": {"TOTAL_READS", "PF_READS", "READ_LENGTH", "TOTAL_BASES", "PF_BASES", "Q20_BASES", "PF_Q20_BASES",
           "Q30_BASES", "PF_Q30_BASES", "Q20_EQUIVALENT_YIELD", "PF_Q20_EQUIVALENT_YIELD"} ,
}
def compare(name, key, ot, pt, skip=(), nan_rows_ok=False):
    (oh, orows), (ph, prows) = ot, pt
    extra = set(ph) - set(oh) - PICARD_ONLY[name] - ({key} if key else set())
    if set(oh) - set(ph): fail("%s: columns only here: %s" % (name, sorted(set(oh) - set(ph))))
    if extra: fail("%s: unexpected Picard columns: %s" % (name, sorted(extra)))
    if key is None:
        if len(orows) != len(prows): fail("%s: %d rows here, %d in Picard" % (name, len(orows), len(prows)))
        pairs = list(zip(orows, prows))
    else:
        index = {r[key]: r for r in prows}
        pairs = []
        for r in orows:
            if r[key] in index: pairs.append((r, index.pop(r[key])))
            elif not (nan_rows_ok and all(v.lower().lstrip("-") == "nan" for k, v in r.items() if k != key)):
                fail("%s: row %s only here" % (name, r[key]))
        for k in index: fail("%s: row %s only in Picard" % (name, k))
    n = 0
    for a, b in pairs:
        for col in a:
            if col in skip or col not in b: continue
            n += 1
            if not same(a[col], b[col]):
                fail("%s %s %s: ours %s, Picard %s" % (name, a.get(key, ""), col, a[col], b[col]))
    print("%s: %d rows, %d cells compared" % (name, len(pairs), n))
    return pairs

compare("aln", "CATEGORY", ours("o.aln"), picard("p.aln"), skip=MISMATCH + ["MEAN_READ_LENGTH"])
PICARD_ONLY["aln(no C>T)"] = PICARD_ONLY["aln"]
compare("aln(no C>T)", "CATEGORY", ours("n.aln"), picard("pn.aln"), skip=["MEAN_READ_LENGTH"])
mq = tables("o.mq")
compare("mq", "CYCLE", mq[0], picard("p.mq"), nan_rows_ok=True)
qd = tables("o.qd")
compare("qd", "QUALITY", qd[0], picard("p.qd"))
compare("bd", "CYCLE", tables("o.bd")[0], picard("p.bd"))
compare("qy", None, tables("o.qy")[0], picard("p.qy"))
# Original-quality tables: written and empty (the BAM has no OQ tags).
for n, t in (("mq", mq), ("qd", qd)):
    if len(t) > 1 and any(r for r in t[1][1]): fail("%s: the original-quality table is not empty" % n)

# The mismatch columns of qc.bam against a pysam count of our rule.
ref = pysam.FastaFile("data/ref.fa")
cats, lengths = {}, {}
for r in pysam.AlignmentFile("data/qc.bam"):
    if r.is_secondary or r.is_supplementary: continue
    names = ["UNPAIRED"] if not r.is_paired else (["FIRST_OF_PAIR"] if r.is_read1 else ["SECOND_OF_PAIR"] if r.is_read2 else []) + ["PAIR"]
    lengths.setdefault(tuple(names), []).append(r.query_length)
    if r.is_qcfail or r.is_unmapped: continue
    contig = ref.fetch(r.reference_name)
    mm = bases = hq = 0
    seq = r.query_sequence
    for q, p in r.get_aligned_pairs(matches_only=True):
        rb, gb = seq[q].upper(), contig[p].upper() if p < len(contig) else "\0"
        if rb == gb: bases += 1
        elif not r.is_reverse and gb == "C" and rb == "T": pass
        else: bases += 1; mm += 1
    for c in names:
        s = cats.setdefault(c, {"mm": 0, "bases": 0, "hqmm": [], "hqbases": 0})
        s["mm"] += mm; s["bases"] += bases
        high = r.mapping_quality > 19
        s["hqmm"].append(mm if high else 0)
        if high: s["hqbases"] += bases
rows = {r["CATEGORY"]: r for r in ours("o.aln")[1]}
for c, s in cats.items():
    h = sorted(s["hqmm"]); n = len(h)
    med = 0 if n == 0 else (h[(n - 1) // 2] + h[n // 2]) / 2
    want = {"PF_MISMATCH_RATE": s["mm"] / s["bases"], "PF_HQ_ERROR_RATE": sum(h) / s["hqbases"],
            "PF_HQ_MEDIAN_MISMATCHES": med}
    for col, v in want.items():
        if not same(rows[c][col], "%.6f" % v): fail("aln %s %s: ours %s, pysam %.6f" % (c, col, rows[c][col], v))
for c in rows:
    ls = [x for k, v in lengths.items() if c in k for x in v]
    if not same(rows[c]["MEAN_READ_LENGTH"], "%.6f" % (sum(ls) / len(ls))):
        fail("aln %s MEAN_READ_LENGTH: ours %s, pysam %.6f" % (c, rows[c]["MEAN_READ_LENGTH"], sum(ls) / len(ls)))
print("aln mismatch columns: %d categories against pysam" % len(cats))

# The fixtures: each difference exactly as its rule says.
def row(path, cat, col):
    return next(r for r in tables(path)[0][1] if r["CATEGORY"] == cat)[col]
def expect(what, got, want):
    if not same(got, want): fail("fixture %s: %s, expected %s" % (what, got, want))
expect("ct ours PF_MISMATCH_RATE", row("fx/ct.aln", "UNPAIRED", "PF_MISMATCH_RATE"), "0")
expect("ct Picard PF_MISMATCH_RATE", row("fx/ct.p", "UNPAIRED", "PF_MISMATCH_RATE"), "0.1")
expect("end ours PF_ALIGNED_BASES", row("fx/end.aln", "UNPAIRED", "PF_ALIGNED_BASES"), "15")
expect("end ours PF_MISMATCH_RATE", row("fx/end.aln", "UNPAIRED", "PF_MISMATCH_RATE"), "0.333333")
if "CIGAR_MAPS_OFF_REFERENCE" not in open("fx/end.log").read(): fail("fixture end: Picard did not refuse the read")
expect("cycle ours BAD_CYCLES", row("fx/cycle.aln", "UNPAIRED", "BAD_CYCLES"), "2")
expect("cycle Picard BAD_CYCLES", row("fx/cycle.p", "UNPAIRED", "BAD_CYCLES"), "1")
expect("fr ours PCT_CHIMERAS", row("fx/fr.aln", "SECOND_OF_PAIR", "PCT_CHIMERAS"), "0")
expect("fr Picard PCT_CHIMERAS", row("fx/fr.p", "SECOND_OF_PAIR", "PCT_CHIMERAS"), "1")
# First-of-pair 4 bases at Q10, second-of-pair 8 at Q40.
got = [(r["CYCLE"], r["MEAN_QUALITY"]) for r in tables("fx/mq.mq")[0][1]]
want = [(str(c), "%.6f" % q) for c, q in [(1, 10), (2, 10), (3, 10), (4, 10)]] + [(str(c), "nan") for c in range(5, 9)] \
     + [(str(c), "40.000000") for c in range(9, 17)]
if [(c, q.lower().lstrip("-")) for c, q in got] != want: fail("fixture mq ours: %s" % got)
got = [(int(r["CYCLE"]), float(r["MEAN_QUALITY"])) for r in picard("fx/mq.p")[1]]
if got != [(c, 10.0) for c in range(1, 5)] + [(c, 40.0) for c in range(5, 13)]: fail("fixture mq Picard: %s" % got)
print("fixtures: ct end cycle fr mq checked")
print("all match" if not bad else "%d differences" % bad)
sys.exit(1 if bad else 0)
PY
