"""Seeded fixtures and an independent evaluator for the learned somatic filter.

- forest_yaml(trees, nvars): a two-class forest in the YAML form of a CvRTrees forest
  under "my_model". A tree is ("leaf", cls) or (kind, var, value, left, right) with
  kind "le"/"gt" (value a float) or "in"/"not_in" (value a list of categories).
- sklearn_trees(rf): the trees of a fitted RandomForestClassifier (fully grown, so its
  leaves are pure and its probability is the vote share), thresholds as float32 that
  keep every float32 input on its side.
- tree_class / forest_prob: our own tree walk (first split decides; le: v <= c left,
  NaN right; gt the reverse; in: listed left).
- tn_vcf(path, seed, n): a tumor/normal VCF (samples NORMAL, TUMOR) with TLOD, DP, AD
  (Number R), AF (Number A), indels, multi-allelic sites, QUAL ".", FILTER PASS/./other.
- FEATURES and features(rec): the filter's feature list and its values for a pysam
  record, computed here in Python.
"""
import math
import random

import numpy as np


def _f(x):
    return repr(float(np.float32(x)))


def forest_yaml(trees, nvars):
    out = ["%YAML:1.0", "my_model: !!opencv-ml-random-trees", "   nclasses: 2", "   nsamples: 100",
           "   nactive_vars: %d" % nvars, "   oob_error: 0.", "   ntrees: %d" % len(trees), "   is_classifier: 1",
           "   var_all: %d" % nvars, "   var_count: %d" % nvars, "   ord_var_count: %d" % nvars,
           "   cat_var_count: 0", "   training_params:", "      use_surrogates: 0", "      max_categories: 10",
           "      max_depth: 25", "      min_sample_count: 1", "      cross_validation_folds: 0",
           "   var_type: [ %s ]" % ", ".join("0" for _ in range(nvars)), "   trees:"]
    for t in trees:
        out.append("      -")
        out.append("         best_tree_idx: -1")
        out.append("         nodes:")
        stack = [(t, 0)]
        while stack:
            node, depth = stack.pop()
            out.append("            -")
            out.append("               depth: %d" % depth)
            out.append("               sample_count: 1")
            if node[0] == "leaf":
                out.append("               value: %d." % node[1])
                out.append("               norm_class_idx: %d" % node[1])
            else:
                out.append("               value: 0.")
                out.append("               norm_class_idx: 0")
            out.append("               Tn: 0")
            out.append("               complexity: 0")
            out.append("               alpha: 0.")
            out.append("               node_risk: 0.")
            out.append("               tree_risk: 0.")
            out.append("               tree_error: 0.")
            if node[0] != "leaf":
                kind, var, value, left, right = node
                out.append("               splits:")
                if kind in ("le", "gt"):
                    out.append("                  - { var:%d, quality:1., %s:%s }" % (var, kind, _f(value)))
                else:
                    out.append("                  - { var:%d, quality:1., %s:[ %s ] }" %
                               (var, kind, ", ".join(str(int(v)) for v in value)))
                # A surrogate that must never be used.
                out.append("                  - { var:%d, quality:0.5, gt:-1.e+30 }" % var)
                stack.append((right, depth + 1))
                stack.append((left, depth + 1))
    return "\n".join(out) + "\n"


def _below(t):
    """The largest float32 c with float32(x) <= t  <=>  x <= c for every float32 x."""
    c = np.float32(t)
    if float(c) > t:
        c = np.nextafter(c, np.float32(-np.inf))
    return float(c)


def sklearn_trees(rf):
    trees = []
    for est in rf.estimators_:
        tr = est.tree_
        classes = est.classes_ if hasattr(est, "classes_") else rf.classes_

        def build(i):
            if tr.children_left[i] < 0:
                return ("leaf", int(classes[int(np.argmax(tr.value[i][0]))]))
            return ("le", int(tr.feature[i]), _below(tr.threshold[i]), build(tr.children_left[i]),
                    build(tr.children_right[i]))
        trees.append(build(0))
    return trees


def tree_class(tree, row):
    node = tree
    while node[0] != "leaf":
        kind, var, value, left, right = node
        v = row[var]
        if kind in ("le", "gt"):
            le = (not math.isnan(v)) and np.float32(v) <= np.float32(value)
            go_left = le if kind == "le" else not le
        else:
            listed = (not math.isnan(v)) and int(round(v)) in set(value)
            go_left = listed if kind == "in" else not listed
        node = left if go_left else right
    return node[1]


def forest_prob(trees, row):
    votes = sum(tree_class(t, row) for t in trees)
    return float(np.float32(votes) / np.float32(len(trees)))


FEATURES = ["TLOD", "DP", "AD<1>[1]/(AD<1>[0]+AD<1>[1])", "AF<1>", "QUAL", "AD<0>[1]-AD<0>[0]%3"]


def _div(a, b):
    return 0.5 if b == 0 else a / b


def _num(text):
    """strtod's reading: the longest numeric prefix, 0 when there is none."""
    import re
    m = re.match(r"\s*[+-]?(\d+\.?\d*([eE][+-]?\d+)?|\.\d+([eE][+-]?\d+)?|inf(inity)?|nan)", text, re.I)
    return float(m.group(0)) if m else 0.0


def features(line):
    """The values of FEATURES for one raw data line (NORMAL, TUMOR)."""
    col = line.rstrip("\n").split("\t")
    info = {}
    for item in col[7].split(";"):
        if "=" in item and item.index("=") + 1 < len(item):
            k, v = item.split("=", 1)
            info[k] = [_num(x) for x in v.split(",")]
    keys = col[8].split(":")
    samples = []
    for s in col[9:11]:
        vals = s.split(":")
        samples.append({k: [_num(x) for x in v.split(",")] for k, v in zip(keys, vals)})
    nan = float("nan")

    def get(d, k, i=None):
        if k not in d:
            return nan
        if i is None:
            return float(sum(d[k]))
        return d[k][i] if i < len(d[k]) else nan

    t0, t1 = get(samples[1], "AD", 0), get(samples[1], "AD", 1)
    n0, n1 = get(samples[0], "AD", 0), get(samples[0], "AD", 1)
    pct = math.fmod(n0, 3)  # the divisor is never 0 here
    return [get(info, "TLOD"), get(info, "DP"), _div(t1, t0 + t1), get(samples[1], "AF"), _num(col[5]), n1 - pct]


def tn_vcf(path, seed, n, contigs=(("c1", 200000), ("c2", 150000)), extra_contig=None):
    rnd = random.Random(seed)
    lines = ["##fileformat=VCFv4.2"]
    for name, length in contigs:
        lines.append("##contig=<ID=%s,length=%d>" % (name, length))
    if extra_contig:
        lines.append("##contig=<ID=%s,length=%d>" % extra_contig)
    lines += ['##FILTER=<ID=PASS,Description="All filters passed">',
              '##FILTER=<ID=LowQual,Description="Low quality">',
              '##FILTER=<ID=str_contraction,Description="Repeat">',
              '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
              '##INFO=<ID=TLOD,Number=1,Type=Float,Description="Tumor LOD">',
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
              '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allele depths">',
              '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions">',
              '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR"]
    bases = "ACGT"
    all_contigs = list(contigs) + ([extra_contig] if extra_contig else [])
    for name, length in all_contigs:
        per = n if name != (extra_contig or ("",))[0] else 7
        positions = sorted(rnd.sample(range(1, length - 50), per))
        for pos in positions:
            r = rnd.random()
            ref = rnd.choice(bases)
            if r < 0.6:
                alts = [rnd.choice([b for b in bases if b != ref])]
            elif r < 0.75:
                ref = ref + "".join(rnd.choice(bases) for _ in range(rnd.randint(1, 40)))
                alts = [ref[0]]
            elif r < 0.9:
                alts = [ref + "".join(rnd.choice(bases) for _ in range(rnd.randint(1, 5)))]
            else:
                alts = [b for b in bases if b != ref][:2]
            qual = "." if rnd.random() < 0.1 else "%.2f" % rnd.uniform(0, 300)
            filt = rnd.choice(["PASS", "PASS", ".", "LowQual", "LowQual;str_contraction"])
            dp = rnd.randint(0, 200)
            tlod = "." if rnd.random() < 0.03 else "%.3f" % rnd.uniform(-2, 60)
            info = []
            if rnd.random() > 0.05:
                info.append("DP=%d" % dp)
            info.append("TLOD=%s" % tlod)
            samples = []
            for s in range(2):
                depths = [rnd.randint(0, 60) for _ in range(len(alts) + 1)]
                if rnd.random() < 0.05:
                    depths = [0] * len(depths)
                tot = sum(depths)
                af = ",".join("%.3f" % (d / tot if tot else 0) for d in depths[1:])
                gt = "0/0" if s == 0 else "0/1"
                samples.append("%s:%s:%s:%d" % (gt, ",".join(map(str, depths)), af, tot))
            lines.append("\t".join([name, str(pos), ".", ref, ",".join(alts), qual, filt, ";".join(info),
                                    "GT:AD:AF:DP"] + samples))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
