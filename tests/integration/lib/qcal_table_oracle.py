#!/usr/bin/env python3
"""Recalibration table text of a small SAM file, computed independently of the driver.

    qcal_table_oracle.py REF.fa IN.sam [SITES.vcf [FLAG_MASK]] > table.txt

Default QualCal settings (mask 0xC0704, context sizes 2/3, cycle limit 500, 16 levels).
FLAG_MASK (default 0x704) replaces the BAM-flag part of the mask; unmapped and
QC-failed reads and mapping qualities 0 and 255 are never counted whatever it says.
Written for tiny fixtures: plain Python, no speed-ups, every read counted once.
The known sites are read from the uncompressed VCF text.
"""
import math
import sys

DBL_MAX = sys.float_info.max
TWO24 = 16777216
MAX_Q = 93
QROWS = 94
MIN_COUNTED_Q = 6
TAIL_Q = 2
MAX_CYCLE = 500
KM, KI = 2, 3
EVENTS = "MID"

BASE_INDEX = {c: i for i, c in enumerate("ACGT")}
BASE_INDEX.update({c.lower(): i for c, i in list(BASE_INDEX.items())})
BASE_INDEX["*"] = 0
COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A", "a": "T", "c": "G", "g": "C", "t": "A"}


def bidx(c):
    return BASE_INDEX.get(c, 4)


# ---- constant tables ----------------------------------------------------------------

def prior_entry(d):
    v = 0.9 * math.exp(-2.0 * d * d)
    return math.log10(v) if v > 0 else -DBL_MAX


QUAL_PRIOR = [prior_entry(d) for d in range(41)]
LOG10_ERR = [-(i / 1.0) / 10.0 for i in range(61)]
LOG10_OK = [(-math.inf if i == 0 else math.log10(1.0 - 10.0 ** (-(i / 1.0) / 10.0))) for i in range(61)]
ERR_PROB = [10.0 ** (-q / 10.0) for q in range(128)]

PLATFORMS = [("454", 5), ("CAPILLARY", 8), ("COMPLETE", 3), ("COMPLETE_GENOMICS", 3),
             ("HELICOS", 9), ("ILLUMINA", 0), ("IONTORRENT", 6), ("LS454", 5),
             ("PACBIO", 2), ("SLX", 0), ("SOLEXA", 0), ("SOLID", 1)]


def platform_code(pl):
    up = pl.upper()
    for name, code in PLATFORMS:
        if name in up:
            return code
    return -1


def log10_choose(n, k):
    if k < 0 or k > n:
        return math.nan
    ln = math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
    return ln / math.log(10.0)


def empirical_quality(obs, max_q, prior, errors):
    n = obs + 2
    k = int(math.floor(errors + 0.5)) + 1
    if n > 2147483646:
        k = int(k * (2147483646.0 / n) + 0.5)
        n = 2147483646
    lc = log10_choose(n, k)
    best, best_q = -DBL_MAX, 0
    for q in range(61):
        a, b = LOG10_ERR[q], LOG10_OK[q]
        try:
            like = k * a + lc + (n - k) * b
        except (OverflowError, ValueError):
            like = math.nan
        if math.isnan(like) or math.isinf(like):
            like = -DBL_MAX
        d = min(abs(int(q - prior)), 40)
        score = like + QUAL_PRIOR[d]
        if score > best:
            best, best_q = score, q
    return float(min(max_q, best_q))


# ---- inputs ---------------------------------------------------------------------------

def read_fasta(path):
    seqs, name, order = {}, None, []
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
            order.append(name)
        elif name:
            seqs[name].append(line)
    return {k: "".join(v) for k, v in seqs.items()}


def parse_cigar(text):
    ops, num = [], ""
    for c in text:
        if c.isdigit():
            num += c
        else:
            ops.append((c, int(num)))
            num = ""
    return ops


class Read:
    def __init__(self, fields):
        self.name = fields[0]
        self.flag = int(fields[1])
        self.contig = fields[2]
        self.pos = int(fields[3]) - 1
        self.mapq = int(fields[4])
        self.cigar = parse_cigar(fields[5])
        self.mpos = int(fields[7]) - 1
        self.isize = int(fields[8])
        self.seq = fields[9]
        self.qual = [ord(c) - 33 for c in fields[10]]
        self.tags = {}
        for t in fields[11:]:
            tag, _, val = t.split(":", 2)
            self.tags[tag] = val
        self.end = self.pos + sum(n for op, n in self.cigar if op in "MDN=X")

    @property
    def reverse(self):
        return bool(self.flag & 0x10)


# ---- read preparation -------------------------------------------------------------------

def aligned_elements(read, lo, hi):
    """(kind, ref start, ref end, read start, read end) of the M/I/D/N pieces inside [lo, hi)."""
    out, r, p = [], read.pos, 0
    for op, n in read.cigar:
        if op in "M=X":
            s, e = max(r, lo), min(r + n, hi)
            if s < e:
                out.append(("M", s, e, p + (s - r), p + (e - r)))
            r += n
            p += n
        elif op == "I":
            # An insertion at either end of the span is still inside it: the window
            # rule widens the window for a leading or trailing insertion.
            if lo <= r <= hi:
                out.append(("I", r, r, p, p + n))
            p += n
        elif op in "DN":
            s, e = max(r, lo), min(r + n, hi)
            if s < e:
                out.append(("D" if op == "D" else "N", s, e, p, p))
            r += n
        elif op == "S":
            p += n
    return out


def prepare(read, contig_len):
    """Counted part of the read and its element list, or None when it cannot be counted."""
    lo, hi = read.pos, read.end
    start_cut = end_cut = False
    if (read.isize != 0 and read.flag & 0x1 and not read.flag & 0x4 and not read.flag & 0x8
            and bool(read.flag & 0x10) != bool(read.flag & 0x20)):
        if read.reverse:
            if read.end > read.mpos + 1 and read.mpos > lo:
                lo, start_cut = read.mpos, True
        elif read.isize + read.mpos >= read.pos:
            cut = read.pos + abs(read.isize)
            if cut < hi:
                hi, end_cut = cut, True
    pieces = aligned_elements(read, lo, hi)
    if any(k == "N" for k, *_ in pieces):
        return None
    if not pieces:
        return None
    # Drop a trailing deletion left by an end cut, and a leading deletion.
    if end_cut and pieces[-1][0] == "D":
        pieces.pop()
    lead_bases = pieces[0][3]
    lead_soft = lead_bases > 0 and not start_cut and pieces[0][1] == read.pos
    if pieces[0][0] == "D" and not lead_soft:
        pieces.pop(0)
    if not pieces:
        return None
    first_off = pieces[0][3]
    last_off = pieces[-1][4]
    counted_lo = first_off  # soft clips and cut bases alike leave the counted part
    counted_hi = last_off
    leading_clip = first_off > 0
    trailing_clip = last_off < len(read.seq)
    aligned_start = pieces[0][1]
    aligned_end = max(e for _, _, e, _, _ in pieces)
    lead_ins = pieces[0][4] - pieces[0][3] if pieces[0][0] == "I" and not leading_clip else 0
    trail_ins = pieces[-1][4] - pieces[-1][3] if pieces[-1][0] == "I" and not trailing_clip else 0
    wstart = max(0, aligned_start - 3 - lead_ins)
    wend = min(contig_len, aligned_end + 3 + trail_ins)
    elems = [(k, e - s if k != "I" else pe - ps) for k, s, e, ps, pe in pieces]
    return {
        "lo": counted_lo, "hi": counted_hi, "aligned_start": aligned_start,
        "aligned_end": aligned_end, "wstart": wstart, "wend": wend,
        "elems": elems, "pieces": pieces,
        "unusable_end": contig_len < aligned_end + 3 + trail_ins,
    }


# ---- covariates -----------------------------------------------------------------------

MISSING_CYCLE = 2 * MAX_CYCLE + 1


def cycle_col(c):
    return c + MAX_CYCLE


def cycles(bases, code, reverse, second):
    n = len(bases)
    sign = -1 if second else 1
    if code in (0, 1, 2, 3):
        if n > MAX_CYCLE:
            raise SystemExit("read longer than the cycle limit")
        m = [cycle_col(sign * ((n - i) if reverse else (i + 1))) for i in range(n)]
        ind = [MISSING_CYCLE] * n
        if n > 8:
            for i in range(4, n - 4):
                ind[i] = m[i]
        return m, ind
    out = [MISSING_CYCLE] * n
    order = list(range(n - 1, -1, -1)) if reverse else list(range(n))
    cyc, j = sign, 0

    def put(i, c):
        out[i] = cycle_col(c) if -MAX_CYCLE <= c <= MAX_CYCLE else MISSING_CYCLE

    while j < n:
        for letter in "TACG":
            while j < n and bases[order[j]] == letter:
                put(order[j], cyc)
                j += 1
        cyc += sign
        if j < n and bases[order[j]] not in "ACGT":
            put(order[j], cyc)
            j += 1
    return out, out


def contexts(bases, quals, k, reverse):
    n = len(bases)
    missing = 4 ** k
    out = [missing] * n
    last = max((i for i in range(n) if quals[i] > TAIL_Q), default=-1)
    if last < 0:
        return out
    first = min(i for i in range(n) if quals[i] > TAIL_Q)
    for i in range(first, last + 1):
        if reverse:
            if i + k - 1 > last:
                continue
            window = [COMPLEMENT.get(bases[i + k - 1 - t], bases[i + k - 1 - t]) for t in range(k)]
        else:
            if i - k + 1 < first:
                continue
            window = [bases[i - k + 1 + t] for t in range(k)]
        idx = [bidx(c) for c in window]
        if any(x == 4 for x in idx):
            continue
        out[i] = sum(x * 4 ** t for t, x in enumerate(idx))
    return out


# ---- base alignment quality -----------------------------------------------------------

def baq(ref, query, qual):
    """MAP states and base alignment qualities of a glocal banded profile HMM."""
    d, e, bw = 1e-4, 0.1, 7
    W, n = len(ref), len(query)
    b = max(min(bw, max(W, n)), abs(W - n))
    sM = sI = 1.0 / (2 * n + 2)
    mMM, mMI, mMD = (1 - 2 * d) * (1 - sM), d * (1 - sM), d * (1 - sM)
    mIM, mII = (1 - e) * (1 - sI), e * (1 - sI)
    mDM, mDD = 1 - e, e

    def em(i, k):  # i, k 1-based
        x, y = query[i - 1].upper(), ref[k - 1].upper()
        if x not in "ACGT" or y not in "ACGT":
            return 1.0
        eps = 10.0 ** (-max(min(qual[i - 1], 93), 4) / 10.0)
        return 1.0 - eps if x == y else 0.33333333333 * eps

    def band(i):
        return max(1, i - b), min(W, i + b)

    fM = [[0.0] * (W + 2) for _ in range(n + 1)]
    fI = [[0.0] * (W + 2) for _ in range(n + 1)]
    fD = [[0.0] * (W + 2) for _ in range(n + 1)]
    scale = [0.0] * (n + 2)
    lo, hi = band(1)
    for k in range(lo, hi + 1):
        fM[1][k] = em(1, k) * (1 - d) / W
        fI[1][k] = 0.25 * d / W
    for i in range(1, n + 1):
        lo, hi = band(i)
        if i > 1:
            for k in range(lo, hi + 1):
                fM[i][k] = em(i, k) * (mMM * fM[i - 1][k - 1] + mIM * fI[i - 1][k - 1]
                                       + mDM * fD[i - 1][k - 1])
                fI[i][k] = 0.25 * (mMI * fM[i - 1][k] + mII * fI[i - 1][k])
                fD[i][k] = mMD * fM[i][k - 1] + mDD * fD[i][k - 1]
        s = sum(fM[i][k] + fI[i][k] + fD[i][k] for k in range(lo, hi + 1))
        scale[i] = 1.0 / s if s > 0 else 1.0
        for k in range(lo, hi + 1):
            fM[i][k] *= scale[i]
            fI[i][k] *= scale[i]
            fD[i][k] *= scale[i]
    bM = [[0.0] * (W + 2) for _ in range(n + 2)]
    bI = [[0.0] * (W + 2) for _ in range(n + 2)]
    bD = [[0.0] * (W + 2) for _ in range(n + 2)]
    lo, hi = band(n)
    for k in range(lo, hi + 1):
        bM[n][k] = sM * scale[n]
        bI[n][k] = sI * scale[n]
    for i in range(n - 1, 0, -1):
        lo, hi = band(i)
        nlo, nhi = band(i + 1)

        def nM(k):
            return em(i + 1, k) * bM[i + 1][k] if nlo <= k <= nhi else 0.0

        def nI(k):
            return 0.25 * bI[i + 1][k] if nlo <= k <= nhi else 0.0

        # The row is scaled once it is complete: D carries along it unscaled.
        for k in range(hi, lo - 1, -1):
            dnext = bD[i][k + 1] if k + 1 <= hi else 0.0
            bD[i][k] = mDM * nM(k + 1) + mDD * dnext
            # No path deletes within the first row (the forward pass enters it only
            # in M or I), so the backward pass must not leave row 1 through D either.
            bM[i][k] = mMM * nM(k + 1) + mMI * nI(k) + (mMD * dnext if i > 1 else 0.0)
            bI[i][k] = mIM * nM(k + 1) + mII * nI(k)
        for k in range(lo, hi + 1):
            bD[i][k] *= scale[i]
            bM[i][k] *= scale[i]
            bI[i][k] *= scale[i]
    states, quals = [], []
    for i in range(1, n + 1):
        lo, hi = band(i)
        best, state, total = 0.0, -1, 0.0
        for k in range(lo, hi + 1):
            for s, v in ((0, fM[i][k] * bM[i][k]), (1, fI[i][k] * bI[i][k])):
                total += v
                if v > best:
                    best, state = v, 4 * (k - 1) + s
        if total <= 0:
            q = 0
        else:
            rest = 1.0 - best / total
            q = 100000 if rest <= 0 else int(-4.343 * math.log(rest) + 0.499)
        q = 99 if q > 100 else max(q, 4)
        states.append(state)
        quals.append(q)
    return states, quals


def spread_errors(prep, bases, quals, ref_seq, flags):
    n = len(bases)
    window = ref_seq[prep["wstart"]:prep["wend"]]
    states, bq = baq(window, bases, quals)
    delta = [0] * n
    p, r = 0, 0
    off = prep["aligned_start"] - prep["wstart"]
    for kind, m in prep["elems"]:
        if kind == "M":
            for j in range(m):
                expected = off + r + j
                capped = min(bq[p + j], quals[p + j]) if states[p + j] == 4 * expected else 4
                delta[p + j] = quals[p + j] - capped
            p += m
            r += m
        elif kind == "I":
            p += m
        elif kind == "D":
            r += m
    if p != n:
        delta = [0] * n
    weights = [list(map(float, f)) for f in flags]
    i = 0
    while i < n:
        if delta[i] == 0:
            i += 1
            continue
        s = i
        while i < n and delta[i] != 0:
            i += 1
        t = i - 1
        u = t + 1 if t + 1 < n else t
        a = max(s - 1, 0)
        for ev in range(3):
            avg = sum(flags[ev][a:u + 1]) / (u + 1 - a)
            for j in range(a, u + 1):
                weights[ev][j] = avg
    return weights


# ---- counting -------------------------------------------------------------------------

class Cell:
    __slots__ = ("obs", "err")

    def __init__(self):
        self.obs = 0
        self.err = 0


class Counts:
    def __init__(self):
        self.total = {ev: Cell() for ev in EVENTS}
        self.qual = {}   # (ev, qi) -> Cell
        self.ctx = {}    # (ev, qi, key) -> Cell
        self.cyc = {}    # (ev, qi, cycle column) -> Cell

    @staticmethod
    def cell(d, key):
        c = d.get(key)
        if c is None:
            c = d[key] = Cell()
        return c


def count_read(read, code, ref_seq, sites, tables, tid):
    prep = prepare(read, len(ref_seq))
    if prep is None:
        return
    lo, hi = prep["lo"], prep["hi"]
    bases = read.seq[lo:hi]
    quals = read.qual[lo:hi]
    n = len(bases)
    bi = read.tags.get("BI", "N" * len(read.seq))[lo:hi]
    bd = read.tags.get("BD", "N" * len(read.seq))[lo:hi]
    pieces = [(k, s, e, ps - lo, pe - lo) for k, s, e, ps, pe in prep["pieces"]]

    def read_pos(refpos):
        for k, s, e, ps, pe in pieces:
            if k == "M" and s <= refpos < e:
                return ps + (refpos - s)
            if k == "D" and s <= refpos < e:
                return ps - 1
        return None

    masked = [False] * n
    for s, e in sites:
        if s < read.end and e > read.pos and s < prep["aligned_end"] and e > prep["aligned_start"]:
            a = read_pos(max(s, prep["aligned_start"]))
            z = read_pos(min(e, prep["aligned_end"]) - 1)
            if a is None or z is None:
                continue
            for j in range(max(a, 0), min(z, n - 1) + 1):
                masked[j] = True

    flags = [[0] * n for _ in range(3)]
    p, r = 0, prep["aligned_start"]
    for idx, (kind, m) in enumerate(prep["elems"]):
        if kind == "M":
            for j in range(m):
                if bidx(ref_seq[r + j]) != bidx(bases[p + j]):
                    flags[0][p + j] = 1
            p += m
            r += m
        elif kind == "I":
            if not read.reverse:
                if p > 0:
                    flags[1][p - 1] = 1
            elif p + m < n:
                flags[1][p + m] = 1
            p += m
        elif kind == "D":
            if idx > 0:
                j = p if read.reverse else p - 1
                if 0 <= j < n:
                    flags[2][j] = 1
            r += m
    if any(any(f) for f in flags):
        if prep["unusable_end"] or n == 0:
            return
        if n == 1:
            print("Warning: query length is 1. Skip this read", file=sys.stderr)
            return
        weights = spread_errors(prep, bases, quals, ref_seq, flags)
    else:
        weights = [[0.0] * n for _ in range(3)]
    if tables[tid] is None:
        tables[tid] = Counts()
    table = tables[tid]

    second = bool(read.flag & 0x1) and bool(read.flag & 0x80)
    cm, cind = cycles(bases, code, read.reverse, second)
    ctx_m = contexts(bases, quals, KM, read.reverse)
    ctx_i = contexts(bases, quals, KI, read.reverse)
    skip = [masked[j] or quals[j] < MIN_COUNTED_Q or bidx(bases[j]) == 4 for j in range(n)]
    for ev_i, ev in enumerate(EVENTS):
        qidx = {0: quals, 1: [ord(c) for c in bi], 2: [ord(c) for c in bd]}[ev_i]
        ctx = ctx_m if ev_i == 0 else ctx_i
        cyc = cm if ev_i == 0 else cind
        wsum = 0.0
        for j in range(n):
            if skip[j]:
                continue
            table.total[ev].obs += 1
            w = weights[ev_i][j]
            wsum += w
            q = qidx[j]
            if q > MAX_Q:
                continue
            units = int(round(w * TWO24))
            for c in (Counts.cell(table.qual, (ev, q)), Counts.cell(table.ctx, (ev, q, ctx[j])),
                      Counts.cell(table.cyc, (ev, q, cyc[j]))):
                c.obs += 1
                c.err += units
        table.total[ev].err += int(round(TWO24 * wsum))


# ---- writer ---------------------------------------------------------------------------

def quantize(hist, levels):
    n = len(hist)
    init = [(k, k + 1, hist[k], int(hist[k] * 10.0 ** (-k / 10.0)), -k / 10.0) for k in range(n)]
    bins = list(init)
    while len(bins) > levels:
        best, best_i, best_m = None, 0, 0.0
        for i in range(len(bins) - 1):
            a, b = bins[i], bins[i + 1]
            cnt, ee = a[2] + b[2], a[3] + b[3]
            if cnt == 0:
                m, pen = 0.0, 0.0
            else:
                m = math.log10((ee + 1) / (cnt + 1))
                pen = 0.0
                for k in range(max(a[0], MIN_COUNTED_Q + 1), b[1]):
                    pen += init[k][2] * abs(init[k][4] - m)
            if best is None or pen < best:
                best, best_i, best_m = pen, i, m
        a, b = bins[best_i], bins[best_i + 1]
        bins[best_i:best_i + 2] = [(a[0], b[1], a[2] + b[2], a[3] + b[3], best_m)]
    rows = []
    for first, end, cnt, _, m in bins:
        if end - first == 1:
            score = first
        elif cnt == 0:
            score = MAX_Q
        else:
            v = -10.0 * m
            score = int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))
            score = min(max(score, 1), MAX_Q)
        for k in range(first, end):
            rows.append("%d\t%d\t%d" % (k, init[k][2], score))
    return rows


def section(out, ncols, rows, name, desc, cols, semicolon=False):
    out.append("#:GALVORIN_QCAL_TABLE:%d:%d%s" % (ncols, len(rows), ";" if semicolon else ""))
    out.append("#:GALVORIN_QCAL_TABLE:%s:%s" % (name, desc))
    out.append(cols)
    out.extend(rows)
    out.append("")


def write_table(ids, tables):
    """ids: list of (key, [read-group IDs] or None), by table id."""
    args = [("binary_tag_name", "null"),
            ("covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate"),
            ("default_platform", "null"), ("deletions_default_quality", "45"),
            ("force_platform", "null"), ("indels_context_size", str(KI)),
            ("insertions_default_quality", "45"), ("low_quality_tail", "2"),
            ("maximum_cycle_value", str(MAX_CYCLE)), ("mismatches_context_size", str(KM)),
            ("mismatches_default_quality", "-1"), ("no_standard_covs", "false"),
            ("quantizing_levels", "16"), ("recalibration_report", "null"),
            ("run_without_dbsnp", "false"), ("solid_nocall_strategy", "THROW_EXCEPTION"),
            ("solid_recal_mode", "SET_Q_ZERO")]
    hist = [0] * (MAX_Q + 1)
    est = {}
    emp_q = {}
    for tid, t in enumerate(tables):
        if t is None:
            continue
        for ev_i, ev in enumerate(EVENTS):
            sum_obs, sum_exp = 0, 0.0
            for qi in range(QROWS):
                c = t.qual.get((ev, qi))
                if c is None or c.obs == 0:
                    continue
                rq = qi if ev_i == 0 else qi - 33
                e = empirical_quality(c.obs, MAX_Q, rq, c.err / TWO24)
                emp_q[(tid, ev, qi)] = e
                hist[int(round(e))] += c.obs
                sum_obs += c.obs
                sum_exp += c.obs * ERR_PROB[rq]
            est[(tid, ev)] = -10.0 * math.log10(sum_exp / sum_obs) if sum_obs else math.nan

    def names(tid):
        key, lst = ids[tid]
        return lst if lst is not None else [key]

    def rq(ev, qi):
        return qi if ev == "M" else qi - 33

    t0, t1, t2c, t2y = [], [], [], []
    for tid, t in enumerate(tables):
        if t is None:
            continue
        for ev in EVENTS:
            c = t.total[ev]
            if c.obs:
                e = empirical_quality(c.obs, MAX_Q, est[(tid, ev)], c.err / TWO24)
                line = "%s\t%.4f\t%.4f\t%d\t%.2f" % (ev, e, est[(tid, ev)], c.obs, c.err / TWO24)
                t0 += [nm + "\t" + line for nm in names(tid)]
        for ev in EVENTS:
            for qi in range(QROWS):
                c = t.qual.get((ev, qi))
                if c is None or c.obs == 0:
                    continue
                line = "%d\t%s\t%.2f\t%d\t%.2f" % (rq(ev, qi), ev, emp_q[(tid, ev, qi)], c.obs,
                                                   c.err / TWO24)
                t1 += [nm + "\t" + line for nm in names(tid)]
        for ev in EVENTS:
            k = KM if ev == "M" else KI
            for qi in range(QROWS):
                for key in range(4 ** k):
                    c = t.ctx.get((ev, qi, key))
                    if c is None or c.obs == 0:
                        continue
                    text = "".join("ACGT"[(key >> (2 * j)) & 3] for j in range(k))
                    e = empirical_quality(c.obs, MAX_Q, rq(ev, qi), c.err / TWO24)
                    line = "%d\t%s\tContext\t%s\t%.2f\t%d\t%.2f" % (rq(ev, qi), text, ev, e, c.obs,
                                                                  c.err / TWO24)
                    t2c += [nm + "\t" + line for nm in names(tid)]
        for ev in EVENTS:
            for qi in range(QROWS):
                for cyc in range(-MAX_CYCLE, MAX_CYCLE + 1):
                    c = t.cyc.get((ev, qi, cycle_col(cyc)))
                    if c is None or c.obs == 0:
                        continue
                    e = empirical_quality(c.obs, MAX_Q, rq(ev, qi), c.err / TWO24)
                    line = "%d\t%d\tCycle\t%s\t%.2f\t%d\t%.2f" % (rq(ev, qi), cyc, ev, e, c.obs,
                                                                c.err / TWO24)
                    t2y += [nm + "\t" + line for nm in names(tid)]
    out = ["#:GALVORIN_QCAL_TABLE.V1:5"]
    section(out, 2, ["%s\t%s" % a for a in args], "Arguments",
            "Recalibration argument collection values used in this run", "Argument\tValue", True)
    section(out, 3, quantize(hist, 16), "Quantized", "Quality quantization map",
            "QualityScore\tCount\tQuantizedScore")
    section(out, 6, t0, "RecalTable0", "",
            "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors")
    section(out, 6, t1, "RecalTable1", "",
            "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors")
    section(out, 8, t2c + t2y, "RecalTable2", "",
            "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\t"
            "Observations\tErrors")
    return "\n".join(out) + "\n"


def main():
    ref = read_fasta(sys.argv[1])
    sites = {}
    if len(sys.argv) > 3:
        for line in open(sys.argv[3]):
            if line.startswith("#") or not line.strip():
                continue
            f = line.rstrip("\n").split("\t")
            s = int(f[1]) - 1
            sites.setdefault(f[0], []).append((s, s + len(f[3])))
    key_of_id, ids, rg_names, codes, rg_table = {}, [], {}, {}, {}
    reads = []
    for line in open(sys.argv[2]):
        line = line.rstrip("\n")
        if line.startswith("@RG"):
            tags = dict(t.split(":", 1) for t in line.split("\t")[1:])
            rid, pu, pl = tags["ID"], tags.get("PU"), tags.get("PL")
            if pl is None:
                continue
            code = platform_code(pl)
            if code == 1:
                code = -1
            if code == 2:
                key = rid
            else:
                key = ("PU" + pu) if pu is not None else ("RG" + rid)
                rg_names.setdefault(key, []).append(rid)
            if key not in key_of_id:
                key_of_id[key] = len(ids)
                ids.append([key, code])
            rg_table[rid] = key_of_id[key]
        elif line and not line.startswith("@"):
            reads.append(Read(line.split("\t")))
    tables = [None] * len(ids)
    mask = (int(sys.argv[4], 0) if len(sys.argv) > 4 else 0x704) | 0x204
    for read in reads:
        if read.flag & mask or read.mapq in (0, 255):
            continue
        tid = rg_table.get(read.tags.get("RG"))
        if tid is None or ids[tid][1] < 0:
            continue
        count_read(read, ids[tid][1], ref[read.contig], sites.get(read.contig, []), tables, tid)
    named = [(key, rg_names.get(key) if code != 2 else None) for key, code in ids]
    sys.stdout.write(write_table(named, tables))


if __name__ == "__main__":
    main()
