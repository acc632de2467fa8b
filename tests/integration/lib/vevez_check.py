#!/usr/bin/env python3
"""Holds a VEvez run on the seeded pair against independent models.

    vevez_check.py DATA_DIR RUN_DIR
    vevez_check.py --tumor-only-power RUN_DIR

DATA_DIR: make_somatic_pair.py output. RUN_DIR holds out.vcf.gz, cs.txt, td.wig,
nd.wig, pow.wig of a run with --dbsnp, --cosmic and --pon of DATA_DIR, peer.vcf
(bcftools mpileup | call -mv on the tumor) and depth.tumor / depth.normal
(samtools depth -a -s -q 5 -Q 1).

Checks, exiting 1 on the first failure:
- call_stats: the header lines and 51 fields on every line; at every line t_ref_count
  and t_alt_count equal a pysam count over the clean final view (base quality >= 5,
  mapping quality > 0, no XT:A:M, soft clips < 30 % of the CIGAR, mismatch quality sum
  <= 100, short-fragment clip, overlapping mates of one name counted once or, when they
  disagree, not at all);
- the depth tracks equal samtools depth at every touched locus, except by at most the
  templates there whose two alignments disagree or are a read and its own
  supplementary alignment (which samtools counts twice, the pair rule once);
- pow.wig equals a scipy power computation (tumor power times the normal power of
  the dbSNP-or-not threshold) at every locus, to the printed precision;
- the VCF: PASS records at dbSNP sites read DB;SOMATIC;VT=SNP with GT:AD:BQ:DP:FA:SS;
  PON counts in call_stats are 2 or 5;
- every planted SNV at tumor fraction >= 0.2 has a record and at least 90 % of them
  pass (a rejection there is the rules' verdict on the normal), few PASS records lie where
  nothing is planted; prints found / rejected (reasons) / missed by fraction beside the
  peer's calls.
"""
import collections
import gzip
import math
import sys

import numpy as np
import pysam
from scipy.stats import binom

F32 = lambda x: float(np.float32(x))
E = F32(0.001)
CONT = F32(0.02)
TLOD = F32(6.3)
AF = F32(0.3)
NLOD = F32(2.2)
DBLOD = F32(5.5)

HEADER = ("contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\tcovered\t"
          "power\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\tmap_Q0_reads\t"
          "init_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\tcontaminant_fraction\t"
          "contaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\tt_ref_max_mapq\t"
          "t_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\tn_q20_count\tn_ref_count\t"
          "n_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
          "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\ttumor_alt_fpir_mad\t"
          "tumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\tfailure_reasons\tjudgement")


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def vcf_rows(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def wiggle(path):
    values, pos = {}, None
    with open(path) as f:
        if f.readline() != "track type=wiggle_0 name=SomaticCoverage\n":
            fail(path + ": track line")
        for line in f:
            if line.startswith("fixedStep"):
                kv = dict(x.split("=") for x in line.split()[1:])
                pos = int(kv["start"])
            else:
                values[pos] = line.strip()
                pos += 1
    return values


def fragment_window(r):
    s, e = r.reference_start, r.reference_end
    isize = r.template_length
    if isize == 0 or isize > 100:
        return s, e
    if not r.is_paired or r.is_unmapped or r.mate_is_unmapped:
        return s, e
    if r.is_reverse == r.mate_is_reverse:
        return s, e
    if r.is_reverse:
        if r.reference_end > r.next_reference_start + 1:
            s = max(s, r.next_reference_start)
    elif r.reference_start <= r.next_reference_start + isize:
        e = min(e, r.reference_start + abs(isize))
    return s, e


def usable(r):
    return not (r.is_unmapped or r.is_secondary or r.is_qcfail or r.is_duplicate or r.mapping_quality == 255)


def is_bad(r, ref):
    if r.has_tag("XT") and r.get_tag("XT") == "M":
        return True
    if not r.query_length:
        return True
    total = sum(n for _, n in r.cigartuples)
    clipped = sum(n for op, n in r.cigartuples if op == 4)
    if total and np.float32(clipped) / np.float32(total) >= np.float32(0.3):
        return True
    seq, qual = r.query_sequence, r.query_qualities
    s = 0
    for q, p in r.get_aligned_pairs(matches_only=True):
        if seq[q] != ref[p]:
            s += qual[q]
    return s > 100


def elements(bam, chrom, p, ref):
    """The pileup elements at p: (name, allele, qual, mapq, clean); allele 'D' for a deletion."""
    out = []
    for r in bam.fetch(chrom, p, p + 1):
        if not usable(r):
            continue
        s, e = fragment_window(r)
        if not (s <= p < e):
            continue
        allele = None
        for q, rp in r.get_aligned_pairs():
            if rp == p:
                if q is None:
                    allele = "D"
                else:
                    allele = r.query_sequence[q]
                    qual = r.query_qualities[q]
                break
        if allele is None:  # a reference skip
            continue
        if allele == "D":
            out.append((r.query_name, "D", 60, r.mapping_quality, not is_bad(r, ref), r.flag))
        elif allele in "ACGT":
            out.append((r.query_name, allele, qual, r.mapping_quality, not is_bad(r, ref), r.flag))
    return out


def clean_counts(els):
    by_name = collections.defaultdict(list)
    for e in els:
        by_name[e[0]].append(e)
    counted = []
    for name, group in by_name.items():
        if len(group) == 1:
            counted.append(group[0])
        elif len(group) == 2 and group[0][1] == group[1][1]:
            counted.append(group[0] if group[0][2] >= group[1][2] else group[1])
    counts = collections.Counter()
    for _, allele, qual, mapq, clean, _ in counted:
        if allele != "D" and qual >= 5 and mapq > 0 and clean:
            counts[allele] += 1
    return counts


def disagreeing_pairs(els):
    """Templates of two alignments at the locus that samtools depth -s counts twice or
    once where the pair rule counts none or one: disagreeing mates, and a read beside
    its own supplementary alignment (samtools pairs only read 1 with read 2)."""
    by_name = collections.defaultdict(list)
    for e in els:
        by_name[e[0]].append(e)
    return sum(1 for g in by_name.values()
               if len(g) == 2 and (g[0][1] != g[1][1] or (g[0][5] & 0xC0) == (g[1][5] & 0xC0)))


def tumor_power(n):
    e = E
    k, w, prev = -1, 0.0, 0.0
    pr = lambda g: e * g + (1 - e) * (1 - g)
    pa = lambda g: (1 - e) * g + e * (1 - g)
    for i in range(n + 1):
        f = i / n if n else float("nan")
        if n == 0:
            break
        lod = 0.0
        if f > CONT:
            lod = (n - i) * (math.log10(pr(f)) - math.log10(pr(CONT))) + i * (math.log10(pa(f)) - math.log10(pa(CONT)))
        if lod >= TLOD:
            k, w = i, 1 - (TLOD - prev) / (lod - prev)
            break
        prev = lod
    if k < 0:
        return 0.0
    p = AF * (1 - e) + (1 - AF) * e
    power = float(binom.sf(k - 1, n, p))
    if k > 0:
        power += w * float(binom.pmf(k - 1, n, p))
    return power


def normal_power(n, t):
    e = E
    lod = lambda i: i * math.log10(1 - e) + (n - i) * math.log10(e) - n * math.log10(0.5)
    first = next((i for i in range(n + 1) if lod(i) >= t), None)
    if first is None:
        return 0.0
    power = float(sum(binom.pmf(n - j, n, e) for j in range(first, n + 1)))
    if first > 0:
        power += float(binom.pmf(n - first + 1, n, e)) * (1 - (t - lod(first - 1)) / (lod(first) - lod(first - 1)))
    return power


def tumor_only_power(run):
    """A tumor-only run: pow.wig is the tumor power of td.wig alone."""
    td, pw = wiggle(run + "/td.wig"), wiggle(run + "/pow.wig")
    cache = {}
    deep = 0
    for pos, v in pw.items():
        n = int(td[pos])
        deep += n >= 1024
        if n not in cache:
            cache[n] = tumor_power(n)
        if abs(float(v) - cache[n]) > 5e-7 + 1e-9:
            fail("tumor-only power at %d (depth %d): %s vs %.9f" % (pos, n, v, cache[n]))
    if not deep:
        fail("no depth of 1024 or more in the deep run")
    print("tumor-only power: %d loci (%d at depth >= 1024) equal scipy to the printed precision" % (len(pw), deep))


def main():
    if sys.argv[1] == "--tumor-only-power":
        tumor_only_power(sys.argv[2])
        return
    data, run = sys.argv[1], sys.argv[2]
    fa = pysam.FastaFile(data + "/ref.fa")
    chrom = fa.references[0]
    ref = fa.fetch(chrom).upper()
    tumor = pysam.AlignmentFile(data + "/tumor.bam")
    normal = pysam.AlignmentFile(data + "/normal.bam")

    # call_stats
    lines = open(run + "/cs.txt").read().split("\n")
    if lines[0] != "##galvoin VEvez" or lines[1] != HEADER:
        fail("call_stats header")
    rows = [l.split("\t") for l in lines[2:] if l]
    for r in rows:
        if len(r) != 51:
            fail("call_stats line of %d fields: %s" % (len(r), r[:3]))
    for r in rows:
        p = int(r[1]) - 1
        c = clean_counts(elements(tumor, chrom, p, ref))
        if (c[r[3]], c[r[4]]) != (int(r[25]), int(r[26])):
            fail("t_ref/t_alt at %s: %s,%s vs pysam %d,%d" % (r[1], r[25], r[26], c[r[3]], c[r[4]]))
        if r[48] not in ("0", "2", "5"):
            fail("observed_in_normals_count %s at %s" % (r[48], r[1]))
    print("call_stats: %d lines, t_ref/t_alt equal pysam at every line" % len(rows))

    # depth tracks
    for name, bam, track in (("tumor", tumor, "td.wig"), ("normal", normal, "nd.wig")):
        ours = wiggle(run + "/" + track)
        theirs = {}
        for line in open(run + "/depth." + name):
            f = line.split("\t")
            theirs[int(f[1])] = int(f[2])
        equal = 0
        for pos, v in ours.items():
            want = theirs.get(pos, 0)
            if int(v) == want:
                equal += 1
                continue
            allowed = disagreeing_pairs(elements(bam, chrom, pos - 1, ref))
            if int(v) > want or want - int(v) > allowed:
                fail("%s depth at %d: %s vs samtools %d (disagreeing mates %d)" % (name, pos, v, want, allowed))
        print("%s depth: %d loci, %d equal samtools depth, the rest within disagreeing mates" % (name, len(ours), equal))

    # power track
    dbsnp = {int(r[1]) for r in vcf_rows(data + "/dbsnp.vcf.gz")}
    cosmic = {int(r[1]) for r in vcf_rows(data + "/cosmic.vcf.gz")}
    td, nd, pw = wiggle(run + "/td.wig"), wiggle(run + "/nd.wig"), wiggle(run + "/pow.wig")
    cache_t, cache_n = {}, {}
    worst = 0.0
    for pos, v in pw.items():
        n_t, n_n = int(td[pos]), int(nd[pos])
        thr = DBLOD if pos in dbsnp and pos not in cosmic else NLOD
        if n_t not in cache_t:
            cache_t[n_t] = tumor_power(n_t)
        if (n_n, thr) not in cache_n:
            cache_n[(n_n, thr)] = normal_power(n_n, thr)
        want = cache_t[n_t] * cache_n[(n_n, thr)]
        worst = max(worst, abs(float(v) - want))
        if abs(float(v) - want) > 5e-7 + 1e-9:
            fail("power at %d: %s vs %.9f" % (pos, v, want))
    print("power: %d loci equal scipy to the printed precision (largest difference %.2g)" % (len(pw), worst))

    # VCF records
    calls = {}
    for r in vcf_rows(run + "/out.vcf.gz"):
        calls[int(r[1])] = r
        if r[6] == "PASS":
            if r[8] != "GT:AD:BQ:DP:FA:SS" or not r[9].startswith("0/1:") or not r[9].endswith(":2"):
                fail("PASS record format at " + r[1])
            want_info = "DB;SOMATIC;VT=SNP" if r[2] != "." else "SOMATIC;VT=SNP"
            if r[7] != want_info:
                fail("PASS INFO %s at %s" % (r[7], r[1]))
        elif r[6] != "REJECT" or r[8] != "GT:AD:BQ:DP:FA":
            fail("rejected record at " + r[1])
    db_pass = sum(1 for r in calls.values() if r[6] == "PASS" and r[2] != ".")
    if db_pass == 0:
        fail("no PASS at a dbSNP site")
    reasons = {int(r[1]): r[49] for r in rows}

    # recall by fraction, beside the peer
    peer = {int(r[1]): r for r in vcf_rows(run + "/peer.vcf") if len(r[3]) == 1 and all(len(a) == 1 for a in r[4].split(","))}
    planted, spans = [], []
    for r in vcf_rows(data + "/truth.vcf.gz"):
        info = dict(x.split("=") for x in r[7].split(";"))
        spans.append((int(r[1]), int(r[1]) + len(r[3])))
        if info["CLASS"] == "SNV":
            planted.append((int(r[1]), r[3], r[4], float(info["TAF"])))
    table = collections.defaultdict(lambda: collections.Counter())
    print("planted SNVs: position TAF VEvez peer")
    for pos, rb, ab, taf in planted:
        c = calls.get(pos)
        if c and c[4] == ab and c[6] == "PASS":
            state = "PASS"
        elif c and c[4] == ab:
            state = "REJECT(" + reasons.get(pos, "?") + ")"
        else:
            state = "missed"
        seen = "found" if pos in peer and ab in peer[pos][4].split(",") else "missed"
        table[taf][state.split("(")[0]] += 1
        table[taf]["peer " + seen] += 1
        print("  %d %.2f %s %s" % (pos, taf, state, seen))
        # A rejection of a well-supported SNV is the rules' verdict on its normal (a
        # dbSNP site with a thin normal, a sequencing error in the normal that shows
        # the alternate base); a missing record is a fault.
        if taf >= 0.2 and state == "missed":
            fail("planted SNV at %d (TAF %.2f) has no record" % (pos, taf))
    for taf in sorted(table):
        t = table[taf]
        print("TAF %.2f: VEvez PASS %d REJECT %d missed %d | peer found %d missed %d" %
              (taf, t["PASS"], t["REJECT"], t["missed"], t["peer found"], t["peer missed"]))
    strong = [t for taf, t in table.items() if taf >= 0.2]
    passed = sum(t["PASS"] for t in strong)
    total = sum(t["PASS"] + t["REJECT"] + t["missed"] for t in strong)
    print("TAF >= 0.2: %d of %d PASS" % (passed, total))
    if passed < 0.9 * total:
        fail("fewer than 90% of the planted SNVs at TAF >= 0.2 pass")
    stray = [p for p, r in calls.items() if r[6] == "PASS" and not any(a - 1 <= p <= b for a, b in spans)]
    print("PASS records where nothing is planted: %d %s" % (len(stray), stray[:10]))
    if len(stray) > 5:
        fail("too many PASS records where nothing is planted")


if __name__ == "__main__":
    main()
