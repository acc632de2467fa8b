"""Independent model of applying a recalibration table to reads.

Reads a table file, predicts the base, insertion and deletion qualities every read of
an input BAM must carry after correction, and compares them with the output BAM.
Written from the description of the table file, the covariates and the correction
rules, without the C++ code: quality estimate, quantisation and static levels,
context and cycle covariates, read-group and platform selection.

  qual_apply_oracle.py TABLE IN.bam CONFIG@OUT.bam ...

CONFIG is a comma-separated option list as given to QualCalFilter (prior=, min_qual=,
levels=, rounding_down=, indel=) or "default". Prints one line per output and exits 1
on the first output with a wrong byte.
"""
import math
import sys

import pysam

LOG10E = 0.4342944819032518
DBL_MAX = sys.float_info.max
PLATFORMS = [("454", 5), ("CAPILLARY", 8), ("COMPLETE", 3), ("COMPLETE_GENOMICS", 3), ("HELICOS", 9),
             ("ILLUMINA", 0), ("IONTORRENT", 6), ("LS454", 5), ("PACBIO", 2), ("SLX", 0), ("SOLEXA", 0),
             ("SOLID", 1)]
BASE = {"A": 0, "C": 1, "G": 2, "T": 3}
COMP_TABLE = str.maketrans("ACGT", "TGCA")


def platform_code(pl):
    up = pl.upper()
    for name, code in PLATFORMS:
        if name in up:
            return code
    return -1


def log10_fact(n):
    return math.lgamma(n + 1) * LOG10E


PRIOR = []
for d in range(41):
    v = 0.9 * math.exp(-2.0 * d * d)
    PRIOR.append(math.log10(v) if v > 0 else -DBL_MAX)


EMPIRICAL = {}


def empirical(obs, max_q, prior, errors):
    key = (obs, max_q, prior, errors)
    if key not in EMPIRICAL:
        EMPIRICAL[key] = estimate(obs, max_q, prior, errors)
    return EMPIRICAL[key]


def estimate(obs, max_q, prior, errors):
    n = obs + 2
    k = int(errors + 0.5) + 1
    if n > 2147483646:
        k = int(k * (2147483646.0 / n) + 0.5)
        n = 2147483646
    if k > n:
        return 0.0
    lchoose = log10_fact(n) - log10_fact(k) - log10_fact(n - k)
    best, best_q = -DBL_MAX, 0
    for q in range(61):
        a = -q / 10.0
        b = math.log10(1 - 10 ** (-q / 10.0)) if q > 0 else -math.inf
        like = k * a + lchoose + (n - k) * b
        if math.isnan(like) or math.isinf(like):
            like = -DBL_MAX
        diff = abs(math.trunc(q - prior))
        if diff > 40:
            diff = 40
        score = like + PRIOR[int(diff)]
        if score > best:
            best, best_q = score, q
    return float(min(best_q, max_q))


class Table:
    def __init__(self, path):
        self.k_m, self.k_i, self.max_cycle = 2, 3, 500
        self.rg0, self.rg1, self.ctx, self.cyc, self.dims = {}, {}, {}, {}, {}
        self.min_cycle, self.max_cycle_seen = None, None
        lines = open(path).read().split("\n")
        pos = 1
        for section in range(int(lines[0].split(":")[2])):
            rows = int(lines[pos].split(":")[3].rstrip(";"))
            name = lines[pos + 1].split(":")[2]
            body = lines[pos + 3:pos + 3 + rows]
            pos += 3 + rows + 1
            for row in body:
                f = row.split("\t")
                if name == "Arguments":
                    if f[0] == "mismatches_context_size":
                        self.k_m = int(f[1])
                    elif f[0] == "indels_context_size":
                        self.k_i = int(f[1])
                    elif f[0] == "maximum_cycle_value":
                        self.max_cycle = int(f[1])
                elif name == "RecalTable0":
                    self.rg0.setdefault(f[0], {})[f[1]] = (float(f[3]), int(f[4]), self.units(f[5]))
                elif name == "RecalTable1":
                    idx = self.index(f[0], f[1], f[2])
                    if idx is not None:
                        self.rg1[(f[0], f[2], idx)] = (int(f[4]), self.units(f[5]))
                elif name == "RecalTable2":
                    idx = self.index(f[0], f[1], f[4])
                    unit = (int(f[6]), self.units(f[7]))
                    if idx is None:
                        continue
                    if f[3] == "Context":
                        self.ctx[("x", f[0], f[4], idx, f[2])] = unit
                    else:
                        c = int(f[2])
                        if abs(c) > self.max_cycle:
                            continue
                        self.cyc[("y", f[0], f[4], idx, c)] = unit
                        self.min_cycle = c if self.min_cycle is None else min(self.min_cycle, c)
                        self.max_cycle_seen = c if self.max_cycle_seen is None else max(self.max_cycle_seen, c)

    @staticmethod
    def units(text):
        # Fixed point of 2^-24 errors, rounded to nearest (ties to even), as loaded.
        return round(float(text) * 16777216) / 16777216.0

    def index(self, rg, score, ev):
        idx = int(score) + (0 if ev == "M" else 33)
        if idx < 0 or idx > 93:
            return None  # skipped by the reader
        lo, hi = self.dims.get((rg, ev), (255, 0))
        self.dims[(rg, ev)] = (min(lo, idx), max(hi, idx))
        return idx


class Config:
    def __init__(self, text):
        opts = dict(kv.split("=", 1) for kv in text.split(",")) if text != "default" else {}
        self.prior = float(opts["prior"]) if "prior" in opts else -1.0
        self.min_q = int(opts["min_qual"]) if "min_qual" in opts else 6
        self.indel = opts.get("indel", "true") == "true"
        down = opts.get("rounding_down", "false") == "true"
        qmap = list(range(94))
        if "levels" in opts:
            levels = sorted(int(x) for x in opts["levels"].split("/"))
            if len(levels) == 1:
                qmap = [levels[0] if s > 5 else s for s in qmap]
            else:
                m = [0] * 254
                for q in range(6):
                    m[q] = q
                lower, p_lower = 6, 1 - 10 ** (-0.6)
                for lv in levels:
                    p_l = 1 - 10 ** (-lv / 10.0)
                    for q in range(lower, lv):
                        if down:
                            m[q] = lower
                        else:
                            pq = 1 - 10 ** (-q / 10.0)
                            m[q] = lv if pq - p_lower > p_l - pq else lower
                    lower, p_lower = lv, p_l
                for q in range(levels[-1], 254):
                    m[q] = levels[-1]
                qmap = [m[s] for s in qmap]
        self.qmap = qmap

    def quantize(self, x):
        r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
        return self.qmap[int(max(1, min(r, 93)))]


class Corrector:
    """The corrected quality of one base: the most specific rows of the table."""

    def __init__(self, table, config):
        self.t, self.c, self.memo = table, config, {}
        self.q_rg, self.base, self.delta = {}, {}, {}
        for rg, events in table.rg0.items():
            for ev, (reported, obs, err) in events.items():
                prior = config.prior if ev == "M" and config.prior > 0 else reported
                self.q_rg[(rg, ev)] = empirical(obs, 93, prior, err)

    def value(self, rg, ev, x, ctx, cyc):
        key = (rg, ev, x, ctx, cyc)
        v = self.memo.get(key)
        if v is None:
            v = self.memo[key] = self.c.quantize(self.raw(rg, ev, x, ctx, cyc)) + (0 if ev == "M" else 33)
        return v

    def base_of(self, rg, ev, x):
        key = (rg, ev, x)
        if key not in self.base:
            q_rg = self.q_rg[(rg, ev)]
            row = self.t.rg1.get(key)
            self.base[key] = empirical(row[0], 93, q_rg, row[1]) if row else q_rg
        return self.base[key]

    def delta_of(self, rows, key, base):
        if key not in self.delta:
            row = rows.get(key)
            self.delta[key] = empirical(row[0], 93, base, row[1]) - base if row else None
        return self.delta[key]

    def raw(self, rg, ev, x, ctx, cyc):
        lo, hi = self.t.dims.get((rg, ev), (255, 0))
        if x < lo or x > hi:
            return self.q_rg[(rg, ev)]
        base = self.base_of(rg, ev, x)
        d = self.delta_of(self.t.ctx, ("x", rg, ev, x, ctx), base) if ctx is not None else None
        dc = self.delta_of(self.t.cyc, ("y", rg, ev, x, cyc), base) if cyc is not None else None
        if dc is not None:
            return base + (d or 0.0) + dc
        if d is not None:
            return base + d
        return base


def cycles(read, platform, table):
    """Cycle value per base for M and for I/D (None: unknown)."""
    n = read.query_length
    rev = read.is_reverse
    second = read.is_paired and read.is_read2
    lo, hi = table.min_cycle, table.max_cycle_seen
    known = (lambda v: v if lo is not None and lo <= v <= hi else None)
    if platform in (0, 1, 2, 3):
        if n > table.max_cycle:
            raise ValueError("read %s longer than the cycle limit" % read.query_name)
        m = []
        for i in range(n):
            v = n - i if rev else i + 1
            m.append(known(-v if second else v))
        ind = [None if (n <= 8 or i < 4 or i >= n - 4) else m[i] for i in range(n)]
        return m, ind
    bases = read.query_sequence
    out = [None] * n
    step = -1 if second else 1
    cyc, done = step, 0
    at = (lambda j: n - 1 - j) if rev else (lambda j: j)
    while done < n:
        for flow in "TACG":
            while done < n and bases[at(done)] == flow:
                out[at(done)] = known(cyc)
                done += 1
        cyc += step
        if done < n and bases[at(done)] not in "ACGT":
            out[at(done)] = known(cyc)
            done += 1
    return out, list(out)


def contexts(bases, quals, k, rev):
    n = len(bases)
    out = [None] * n
    last = n - 1
    while last >= 0 and quals[last] <= 2:
        last -= 1
    if last < 0:
        return out
    first = 0
    while first < last and quals[first] <= 2:
        first += 1
    for i in range(first, last + 1):
        lo, hi = (i, i + k - 1) if rev else (i - k + 1, i)
        if lo < first or hi > last:
            continue
        window = bases[lo:hi + 1]
        if window.strip("ACGT"):
            continue
        # Oldest base first: the text a table row holds.
        out[i] = window[::-1].translate(COMP_TABLE) if rev else window
    return out


def check(table_path, in_path, outputs):
    table = Table(table_path)
    inp = pysam.AlignmentFile(in_path)
    rgs = {r["ID"]: r.get("PL") for r in inp.header.to_dict().get("RG", [])}
    configs = [(Config(cfg), pysam.AlignmentFile(path), path) for cfg, path in outputs]
    correctors = [Corrector(table, c) for c, _, _ in configs]
    counts = [0] * len(configs)
    reads = 0
    for read in inp:
        reads += 1
        outs = [next(f) for _, f, _ in configs]
        rg = read.get_tag("RG") if read.has_tag("RG") else None
        pl = rgs.get(rg)
        covered = rg in table.rg0 and pl is not None and platform_code(pl) >= 0
        n = read.query_length
        quals = list(read.query_qualities) if read.query_qualities is not None else [255] * n
        bi = read.get_tag("BI") if read.has_tag("BI") else None
        bd = read.get_tag("BD") if read.has_tag("BD") else None
        if covered and n > 0:
            mcyc, icyc = cycles(read, platform_code(pl), table)
            cm = contexts(read.query_sequence, quals, table.k_m, read.is_reverse)
            ci = contexts(read.query_sequence, quals, table.k_i, read.is_reverse)
        for j, ((cfg, _, path), out) in enumerate(zip(configs, outs)):
            if out.query_name != read.query_name or out.flag != read.flag or out.reference_start != read.reference_start:
                sys.exit("%s: read %d is %s, expected %s" % (path, reads, out.query_name, read.query_name))
            want_q, want_bi, want_bd = list(quals), bi, bd
            if covered and n > 0:
                corr = correctors[j]
                events = [("M", want_q, cm, mcyc)]
                if cfg.indel:
                    want_bi = [ord(ch) for ch in (bi or "N" * n)]
                    want_bd = [ord(ch) for ch in (bd or "N" * n)]
                    if "I" in table.rg0[rg]:
                        events.append(("I", want_bi, ci, icyc))
                    if "D" in table.rg0[rg]:
                        events.append(("D", want_bd, ci, icyc))
                for ev, values, ctx, cyc in events:
                    if ev not in table.rg0[rg]:
                        continue
                    for i in range(n):
                        x = values[i]
                        if x >= cfg.min_q:
                            values[i] = corr.value(rg, ev, x, ctx[i], cyc[i])
                if cfg.indel:
                    want_bi = "".join(map(chr, want_bi))
                    want_bd = "".join(map(chr, want_bd))
            got_q = list(out.query_qualities) if out.query_qualities is not None else [255] * n
            got_bi = out.get_tag("BI") if out.has_tag("BI") else None
            got_bd = out.get_tag("BD") if out.has_tag("BD") else None
            if (got_q, got_bi, got_bd) != (want_q, want_bi, want_bd):
                sys.exit("%s: read %s (RG %s) differs\n  QUAL want %s\n       got  %s\n  BI want %s got %s\n"
                         "  BD want %s got %s" % (path, read.query_name, rg, want_q, got_q, want_bi, got_bi,
                                                  want_bd, got_bd))
            if covered and got_q != quals:
                counts[j] += 1
    for (cfg, f, path), changed in zip(configs, counts):
        if next(f, None) is not None:
            sys.exit("%s: more reads than the input" % path)
        print("%s: %d reads, %d with corrected base qualities, all predicted" % (path, reads, changed))


if __name__ == "__main__":
    check(sys.argv[1], sys.argv[2], [a.split("@", 1) for a in sys.argv[3:]])
