"""An independent Python version of the germline model's features: per-record values,
neighbour values, category codes, the named vector and its training-row text, for the
oracle comparisons of tests/integration/revedovivuduz.sh.

Arithmetic runs in numpy float64 and int32 scalars so that IEEE results (inf, nan and
the sign of a nan) and 32-bit wrap-around come out as the hardware gives them.

    rows = feature_rows(open("calls.vcf").read())   # [(record, vector, names), ...]
    text = row_text(vector, names, chrom, pos)
"""
import math

import numpy as np

F = np.float64
I = np.int32
MISSING = -999
BASES = "ACGT"


def trunc32(x):
    x = float(x)
    if math.isnan(x) or not (-2147483649.0 < x < 2147483648.0):
        return -2147483648
    return int(x)


def low32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def parse_line(line, sample_count):
    c = line.rstrip("\n").split("\t")
    rec = {"chrom": c[0], "pos": int(c[1]) - 1, "ref": c[3]}
    rec["alts"] = [] if c[4] == "." else c[4].split(",")
    rec["qual"] = F("nan") if c[5] == "." else F(float(c[5]))
    info = {}
    if c[7] != ".":
        for item in c[7].split(";"):
            if not item:
                continue
            k, eq, v = item.partition("=")
            if k == ".":
                continue
            info[k] = v.split(",") if eq else []
    rec["info"] = info
    fmt = {}
    if len(c) > 9 and sample_count:
        keys = c[8].split(":")
        vals = c[9].split(":")
        for k, v in zip(keys, vals):
            if v == ".":
                continue
            fmt[k] = v.split(",")
    rec["format"] = fmt
    return rec


def info_double(rec, key):
    v = rec["info"].get(key)
    if not v or v[0] in ("", "."):
        return F(MISSING)
    return F(float(v[0]))


def to_int(text):
    return low32(int(text))


def info_int(rec, key):
    v = rec["info"].get(key)
    if not v or v[0] in ("", "."):
        return I(MISSING)
    return I(to_int(v[0]))


def format_int(rec, key, index, default):
    v = rec["format"].get(key, [])
    if index >= len(v) or v[index] in ("", "."):
        return I(default)
    return I(to_int(v[index]))


def record_features(rec):
    f = {"chrom": rec["chrom"], "pos": rec["pos"], "qual": rec["qual"]}
    f["ref"] = rec["ref"]
    f["indel"] = len(rec["ref"]) != 1 or any(len(a) != 1 for a in rec["alts"])
    f["alt"] = ",".join(rec["alts"])
    for k in ("MQRankSum", "FS", "MQ", "SOR", "QD", "NBQ", "GC", "ReadPosEndDist", "Entropy"):
        f[k] = info_double(rec, k)
    f["DP"] = info_int(rec, "DP")
    f["UDP"] = info_int(rec, "UDP")
    f["GQ"] = format_int(rec, "GQ", 0, MISSING)
    f["sdp"] = format_int(rec, "DP", 0, MISSING)
    f["db"] = "DB" in rec["info"]
    f["ac"] = ",".join(rec["info"].get("AC", []))
    m = [x for x in rec["info"].get("MLEAF", [])]
    m1 = float(m[0]) if m and m[0] != "." else 0.0
    m2 = float(m[1]) if len(m) > 1 and m[1] != "." else 0.0
    d = m1 - m2
    f["mleaf"] = "[0.5, 0.5]" if d == 0 else "[0.5]" if d == 0.5 else "[1.0]"
    f["ru"] = ",".join(rec["info"].get("RU", []))
    ad = [format_int(rec, "AD", k, 0) for k in range(3)]
    pl = [format_int(rec, "PL", k, MISSING) for k in range(6)]
    f["ad"], f["pl"] = ad, pl
    dp = F(f["DP"])
    with np.errstate(all="ignore"):
        r = [F(pl[k]) / F(pl[0]) for k in range(1, 6)]
        f["plr"] = r
        mid = int(pl[0]) + int(pl[1]) + int(pl[2]) - max(int(x) for x in pl[:3]) - min(int(x) for x in pl[:3])
        f["PLdiffOverDP"] = F(mid) / (dp + F(1))
        f["DPdiffratio"] = F(I(f["DP"]) - I(f["sdp"])) * F(100) / (dp + F(1))
        f["AD_1_r"] = (F(ad[1]) + F(1)) / (F(ad[0]) + F(1))
        f["AD_2_r"] = (F(ad[2]) + F(1)) / (F(ad[0]) + F(1))
        f["AD_diff_DP"] = (F(max(int(ad[1]), int(ad[2]))) - F(ad[0])) / dp
        f["AD_12_diff"] = I(ad[1]) - I(ad[2])
        f["PL_12_diff_r"] = r[0] - r[1]
        f["PL_12_diff_DP"] = (F(pl[1]) - F(pl[2])) / dp
        f["PL_23_diff_DP"] = (F(pl[2]) - F(pl[3])) / dp
        f["PL_13_diff_DP"] = (F(pl[1]) - F(pl[3])) / dp
        f["PL_01_diff"] = I(pl[1]) - I(pl[0])
        f["PL_02_diff"] = I(pl[2]) - I(pl[0])
        f["MQ_by_NBQ"] = (f["MQ"] + F(1)) / (f["NBQ"] + F(1))
        f["MQRS_by_DP"] = (f["MQRankSum"] + F(1)) / (dp + F(1))
        f["UDP_r"] = dp / F(f["UDP"])
        f["UDP_diff"] = I(f["UDP"]) - I(f["DP"])
        f["GQ_by_DP"] = (F(f["GQ"]) + F(1)) / (dp + F(1))
        f["PL_34_diff_r"] = r[2] - r[3]
        f["PL_35_diff_r"] = r[2] - r[4]
    return f


def neighbours(recs):
    n = len(recs)
    with np.errstate(all="ignore"):
        for i, f in enumerate(recs):
            prev = i > 0 and f["pos"] - recs[i - 1]["pos"] <= 1000
            nxt = i + 1 < n and recs[i + 1]["pos"] - f["pos"] <= 1000
            dp_ = f["pos"] - recs[i - 1]["pos"] if prev else MISSING
            dn = recs[i + 1]["pos"] - f["pos"] if nxt else MISSING
            f["pos_dist_mean"] = F(dp_ + dn) * F(0.5)
            mp = trunc32(recs[i - 1]["MQ"]) if prev else MISSING
            mn = trunc32(recs[i + 1]["MQ"]) if nxt else MISSING
            hp = f["MQ"] - F(mp) if mp != MISSING else F(MISSING)
            hn = f["MQ"] - F(mn) if mn != MISSING else F(MISSING)
            f["mq_prev_diff_r"] = hp / f["MQ"]
            f["mq_after_diff_r"] = hn / f["MQ"]
            f["mq_diff_mean"] = (hp + hn) * F(0.5)
            qp = trunc32(recs[i - 1]["qual"]) if prev else MISSING
            qn = trunc32(recs[i + 1]["qual"]) if nxt else MISSING
            f["qual_prev_diff_r"] = (f["qual"] - F(qp) if qp != MISSING else F(MISSING)) / f["qual"]
            f["qual_after_diff_r"] = (f["qual"] - F(qn) if qn != MISSING else F(MISSING)) / f["qual"]
        stats = ["qual", "MQ", "NBQ", "GQ", "ReadPosEndDist", "AD_diff_DP"]
        for w in (20, 100, 200, 1000):
            for l, f in enumerate(recs):
                win = [k for k in recs if f["pos"] - w <= k["pos"] <= f["pos"] + w]
                f["NB_%d" % w] = len(win) - 1
                if w == 20:
                    continue
                for s in stats:
                    if s == "GQ":
                        total = I(0)
                        for k in win:
                            total = I(total + I(k["GQ"]))
                        f["mean_%s_%d" % (s, w)] = F(total) / F(len(win))
                    else:
                        total = I(0)
                        for k in win:
                            total = I(total + I(trunc32(k[s] * F(1000) * F(1000))))
                        f["mean_%s_%d" % (s, w)] = F(total) / F(len(win)) / F(1000) / F(1000)


def tables():
    ac = ["1,1", "1", "2"]
    snp_ref = list(BASES)
    snp_alt = []
    for x in BASES:
        snp_alt.append(x)
        snp_alt += [x + "," + y for y in BASES if y != x]
    ref_alt = []
    for r in BASES:
        for y in BASES:
            if y == r:
                continue
            ref_alt.append(r + "_" + y)
            ref_alt += [r + "_" + y + "," + z for z in BASES if z not in (r, y)]
    ac_mleaf = ["1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"]
    short = [a for a in BASES] + [a + b for a in BASES for b in BASES] + [a + b + c for a in BASES for b in BASES for c in BASES]
    indel_allele = sorted([s for s in short if len(s) == 1 or s[0] != s[-1]] + ["multi"])
    ru = sorted([""] + [str(n) for n in range(4, 15)] + [s for s in short if len(s) == 1 or len(set(s)) > 1] + ["multi"])
    return dict(ac=ac, snp_ref=snp_ref, snp_alt=snp_alt, ref_alt=ref_alt, ac_mleaf=ac_mleaf, indel_allele=indel_allele, ru=ru)


T = tables()


def code(table, value):
    return table.index(value) if value in table else len(table)


COMMON = ["QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist", "AC", "DB",
          "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio",
          "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP",
          "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff", "PL_02_diff", "PL_23_diff_DP",
          "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean", "qual_prev_diff_r",
          "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000"]
MEAN_STATS = [("QUAL", "qual"), ("MQ", "MQ"), ("NBQ", "NBQ"), ("GQ", "GQ"), ("ReadPosEndDist", "ReadPosEndDist"),
              ("AD_diff_DP", "AD_diff_DP")]
for _name, _ in MEAN_STATS:
    COMMON += ["NB_%s_MEAN_%d" % (_name, w) for w in (100, 200, 1000)]
BASE = COMMON[:]
COMMON += ["GC", "DB_present"]
SNP_ONLY = ["REF_ALT_inter", "AC_MLEAF_inter"]
INDEL_ONLY = ["RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"]


def vector(f, db_present):
    ac_code = code(T["ac"], f["ac"])
    db_code = 1 if f["db"] else 0
    if f["indel"]:
        ru = f["ru"]
        L = len(ru)
        ratios = [(F(ru.count(b)) + F(0.25)) / (F(L) + F(1)) for b in BASES]
        cat = ru if L <= 3 else str(L) if L <= 14 else "multi"
        ref = "multi" if len(f["ref"]) > 3 else f["ref"]
        alt = "multi" if len(f["alt"]) > 3 else f["alt"]
        ref_code, alt_code = code(T["indel_allele"], ref), code(T["indel_allele"], alt)
        tail = ratios + [code(T["ru"], cat)]
    else:
        ref_code, alt_code = code(T["snp_ref"], f["ref"]), code(T["snp_alt"], f["alt"])
        tail = [code(T["ref_alt"], f["ref"] + "_" + f["alt"]), code(T["ac_mleaf"], f["ac"] + "_" + f["mleaf"])]
    v = [f["qual"], f["MQRankSum"], f["FS"], f["MQ"], f["SOR"], f["DP"], f["QD"], f["NBQ"], f["GQ"], f["Entropy"],
         f["ReadPosEndDist"], ac_code, db_code, ref_code, alt_code, f["ad"][0], f["ad"][2], f["pl"][1], f["pl"][2],
         f["pl"][3], f["plr"][0], f["plr"][4]]
    v += [f[k] for k in COMMON[22:47]]
    v += [f["NB_%d" % w] for w in (20, 100, 200, 1000)]
    for _, key in MEAN_STATS:
        v += [f["mean_%s_%d" % (key, w)] for w in (100, 200, 1000)]
    v += [f["GC"], db_present]
    v += tail
    names = COMMON + (INDEL_ONLY if f["indel"] else SNP_ONLY)
    return [F(x) for x in v], names


def fmt_g(x):
    x = float(x)
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    return "%g" % x


def row_text(vec, names, chrom, pos, select=None, label=-1):
    idx = {n: i for i, n in enumerate(names)}
    out = "%d,%s,%d" % (label, chrom, pos)
    for n in (select or names):
        out += "," + fmt_g(vec[idx[n]])
    return out + "\n"


def feature_rows(text):
    """[(feature dict, vector, names)] of every record, contig by contig in file order,
    the whole contig as one window."""
    header_info = set()
    samples = 0
    by_contig, order = {}, []
    for line in text.split("\n"):
        if not line:
            continue
        if line.startswith("##INFO=<ID="):
            header_info.add(line[11:].split(",")[0])
            continue
        if line.startswith("#CHROM"):
            samples = len(line.split("\t")) - 9
            continue
        if line.startswith("#"):
            continue
        rec = parse_line(line, samples)
        if rec["chrom"] not in by_contig:
            by_contig[rec["chrom"]] = []
            order.append(rec["chrom"])
        by_contig[rec["chrom"]].append(record_features(rec))
    db_present = 1 if "DB" in header_info else 0
    out = []
    for c in order:
        recs = by_contig[c]
        neighbours(recs)
        for f in recs:
            vec, names = vector(f, db_present)
            out.append((f, vec, names))
    return out
