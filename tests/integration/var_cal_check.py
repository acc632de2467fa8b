#!/usr/bin/env python3
"""VarCal end to end on the seeded call set of var_cal_sim.py (run in the current
directory, files bgzipped and tabixed by var_cal.sh).

- The collected data (test hook varcal_dump) equal a Python model of the collection rules
  applied to `bcftools query` of the call set and the resources.
- scikit-learn's BayesianGaussianMixture (same priors) fit to the dumped normalised
  positive and negative sets matches our means and weights, and its log-likelihood
  difference ranks the sites as our VQSLOD does.
- The tranches file equals the tranche oracle of tests/algo/varcal/oracles.py run on our
  VQSLODs with truth, known and transition flags from the resources and alleles.
- bcftools and tabix read the recalibration VCF; ApplyVarCal at sensitivity 99 passes
  exactly the scored records at or above the 99 row's minVQSLod.
- True sites score above false ones; -t 1, -t 8, a second run and another shard size give
  the same bytes (date masked); option and finish errors with their messages and status.
Usage: var_cal_check.py <driver> <source dir>
"""
import gzip
import math
import os
import re
import subprocess
import sys

import numpy as np

DRIVER, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests", "algo", "varcal"))
import oracles  # noqa: E402
from oracles import check, python_tranches  # noqa: E402

ANN = ["QD", "FS", "MQ"]


def query(fmt, path, *extra):
    out = subprocess.run(["bcftools", "query", *extra, "-f", fmt, path], check=True, capture_output=True, text=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


RESOURCES = [("truth.vcf.gz", "truth,known=false,training=true,truth=true,prior=15.0"),
             ("hapmap.vcf.gz", "hapmap,known=false,training=true,truth=false,prior=12.0"),
             ("dbsnp.vcf.gz", "dbsnp,known=true,training=false,truth=false,prior=2.0"),
             ("bad.vcf.gz", "bad,bad=true,training=false,prior=0")]


def varcal(out, extra=(), threads=8, env=None, annotations=ANN, resources=RESOURCES, vcf="calls.vcf.gz",
           tranches="snp.tranches", ref="ref.fa", driver_opts=()):
    args = [DRIVER, "-t", str(threads), "-r", ref, *driver_opts, "--algo", "VarCal", "--vcf", vcf]
    for path, param in resources:
        args += ["--resource", path, "--resource_param", param]
    for a in annotations:
        args += ["--annotation", a]
    args += ["--tranches_file", tranches, *extra, out]
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run(args, capture_output=True, text=True, env=e)


# ------------------------------------------------------------ the collection model
def classify(ref, alt):
    bits = 0
    pieces = alt.split(",")
    for p in pieces:
        if p and p != ref:
            bits |= (1 if len(p) == 1 else 4) if len(p) == len(ref) else 2
    return bits, len(pieces)


def leading_number(text):
    m = re.match(r"\s*[+-]?(\d+\.?\d*([eE][+-]?\d+)?|\.\d+([eE][+-]?\d+)?)", text)
    return float(m.group(0)) if m else 0.0


def pass_like(f):
    return f in ("", ".") or f.upper() == "PASS"


def model_collection(contig_index):
    params = []
    for path, text in RESOURCES:
        name, rest = text.split(",", 1)
        kv = dict(p.split("=", 1) for p in rest.split(","))
        flag = lambda k: kv.get(k, "false").lower() == "true"  # noqa: E731
        recs = {}
        for c, pos, ref, alt, filt in query("%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n", path):
            recs.setdefault((c, int(pos)), []).append((ref, alt, filt))
        params.append((recs, flag("known"), flag("training"), flag("bad"), flag("truth"), flag("consensus"),
                       float(kv.get("prior", "0"))))
    data = []
    for c, pos, ref, alt, qual, filt, info in query("%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%FILTER\t%INFO\n",
                                                    "calls.vcf.gz"):
        t, n_alt = classify(ref, alt)
        if t == 0 or (t & 2):
            continue
        if any(not pass_like(f) for f in filt.split(";")):
            continue
        kv = {}
        for item in info.split(";"):
            k, _, v = item.partition("=")
            kv[k] = v
        # bcftools prints an empty value as "." (the simulator writes no literal ".").
        x = [leading_number(kv[a]) if kv.get(a) not in (None, "", ".") else math.nan for a in ANN]
        snp = t == 1 and n_alt == 1
        ti = snp and abs(ord(alt[0]) - ord(ref[0])) in (6, 17)
        d = dict(contig=contig_index[c], pos=int(pos) - 1, reflen=len(ref), type=t, nalt=n_alt, known=False,
                 truth=False, training=False, bad=False, ti=ti, snp=snp, consensus=0, prior=2.0,
                 qual=0.0 if qual == "." else float(qual), x=x, key=(c, int(pos)))
        for recs, known, training, bad, truth, consensus, prior in params:
            for rref, ralt, rfilt in recs.get(d["key"], []):
                if bad:
                    d["bad"] = True
                rt, _ = classify(rref, ralt)
                if rt == 0 or (rt & 2) != (t & 2) or ralt == "." or not pass_like(rfilt):
                    continue
                d["known"] |= known
                d["truth"] |= truth
                d["training"] |= training
                d["consensus"] += 1 if consensus else 0
                d["prior"] = max(d["prior"], prior)
        q = 1 - 10 ** (-d["prior"] / 10)
        d["prior"] = math.log10(q) - math.log10(1 - q)
        data.append(d)
    return data


def read_dump(path):
    sections, models, cur = {}, {}, None
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "#model":
            models.setdefault(f[1], []).append((float(f[3]), [float(v) for v in f[4:]]))
        elif f[0].startswith("#"):
            cur = f[0][1:]
            sections[cur] = {"keys": f[1:], "rows": []}
        else:
            flags = f[5]
            sections[cur]["rows"].append(dict(
                contig=int(f[0]), pos=int(f[1]), reflen=int(f[2]), type=int(f[3]), nalt=int(f[4]),
                known=flags[0] == "1", truth=flags[1] == "1", training=flags[2] == "1", bad=flags[3] == "1",
                ti=flags[4] == "1", snp=flags[5] == "1", outlier=flags[6] == "1", consensus=int(f[6]),
                prior=float(f[7]), qual=float(f[8]), lod=float(f[9]), culprit=int(f[10]),
                aggregate=flags[7] == "1", x=[float(v) for v in f[11:]]))
    return sections, models


def same(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


def check_collection(dump, contig_index):
    model = model_collection(contig_index)
    ours = dump["collected"]["rows"]
    bad_rows = []
    keys = ["contig", "pos", "reflen", "type", "nalt", "known", "truth", "training", "bad", "ti", "snp", "consensus"]
    for i, (m, o) in enumerate(zip(model, ours)):
        if any(m[k] != o[k] for k in keys) or not same(m["prior"], o["prior"]) or not same(m["qual"], o["qual"]) \
                or not all(same(a, b) for a, b in zip(m["x"], o["x"])):
            bad_rows.append((i, m, o))
    check(len(model) == len(ours) and not bad_rows and len(ours) > 3000,
          "collected data (%d records) equal the Python model of the collection rules (%d); first differences: %s"
          % (len(ours), len(model), bad_rows[:2]))
    kinds = {(m["type"], m["nalt"]) for m in model}
    check({(1, 1), (1, 2), (4, 1)} <= kinds and any(m["known"] for m in model) and any(m["bad"] for m in model),
          "the set holds single and multi-allelic SNPs (with '*'), MNPs, known and bad sites")
    return model


def check_normalisation(dump, model):
    """Jitter, normalisation, outliers and the annotation order from the rules, with the
    generator's own sequence (seed 47382911, 801 steps discarded)."""
    rnd = oracles.JavaRandom(47382911)
    for _ in range(801):
        rnd.next(32)
    xs = [list(m["x"]) for m in model]
    zero_fs = 0
    for x in xs:
        if not math.isnan(x[1]) and abs(x[1]) < 0.01:  # FS
            x[1] += 0.01 * rnd.next_gaussian()
            zero_fs += 1
        if not math.isnan(x[2]) and abs(x[2]) < 0.01:  # MQ without --max_mq
            x[2] += 0.05 * rnd.next_gaussian()
    n = len(ANN)
    means, sds = [], []
    for k in range(n):
        v = np.array([x[k] for x, m in zip(xs, model) if m["training"] and not math.isnan(x[k])])
        means.append(float(v.mean()))
        sds.append(float(np.sqrt(((v - v.mean()) ** 2).mean())))
    norm = [[(x[k] - means[k]) / sds[k] if not math.isnan(x[k]) else None for k in range(n)] for x in xs]
    for k in range(n):
        for z in norm:
            if z[k] is None:
                z[k] = ("missing", 0.1 * rnd.next_gaussian())
    value = lambda z: z[1] if isinstance(z, tuple) else z  # noqa: E731
    outlier = [any(abs(value(v)) > 10 for v in z) for z in norm]
    keys = []
    for k in range(n):
        other = [z[k] for z, m in zip(norm, model) if not m["training"] and not isinstance(z[k], tuple)]
        keys.append(-abs(means[k] - (sum(other) / len(other) if other else math.nan)))
    order = sorted(range(n), key=lambda k: (keys[k], k))
    scored = dump["scored"]["rows"]
    positive = [z for z, m, o in zip(norm, model, outlier) if m["training"] and not o]
    ours = dump["positive"]["rows"]
    diffs = [(i, k) for i, (z, r) in enumerate(zip(positive, ours)) for j, k in enumerate(order)
             if not isinstance(z[k], tuple) and abs(z[k] - r["x"][j]) > 1e-9 * max(1.0, abs(z[k]))]
    check(zero_fs > 100 and dump["positive"]["keys"] == [ANN[k] for k in order]
          and [s["outlier"] for s in scored] == outlier and len(positive) == len(ours) and not diffs,
          "jitter (%d FS values of 0), normalisation, outliers (%d) and the annotation order %s follow the rules "
          "with the generator's sequence (%s)" % (zero_fs, sum(outlier), [ANN[k] for k in order], diffs[:3]))


def check_sklearn(dump, models, model):
    from sklearn.mixture import BayesianGaussianMixture
    worst = {}
    fits = {}
    for which, k in (("positive", 2), ("negative", 1)):
        X = np.array([r["x"] for r in dump[which]["rows"]])
        sk = BayesianGaussianMixture(n_components=k, covariance_type="full",
                                     weight_concentration_prior_type="dirichlet_distribution",
                                     weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                     mean_prior=np.zeros(X.shape[1]), degrees_of_freedom_prior=20.0,
                                     covariance_prior=np.eye(X.shape[1]) / 200.0, max_iter=1000, tol=1e-8,
                                     random_state=5, init_params="kmeans", n_init=3).fit(X)
        fits[which] = sk
        ours = models[which]
        mu = np.array([m for _, m in ours])
        w = np.array([10 ** lw for lw, _ in ours])
        wm = ww = 0.0
        for j in range(k):
            d = np.linalg.norm(mu - sk.means_[j], axis=1)
            i = int(np.argmin(d))
            wm = max(wm, float(d[i]))
            ww = max(ww, abs(float(w[i]) - float(sk.weights_[j])))
        worst[which] = (wm, ww, len(X))
    # Tolerances: the prior pulls scikit-learn's means toward 0 by about 1/N_k of their
    # distance, ours are the final maximum-likelihood means; weights within 0.01.
    for which, (wm, ww, n) in worst.items():
        check(wm < 0.05 and ww < 0.01, "%s set (%d sites): means within 0.05 (worst %.4f) and weights within 0.01 "
              "(worst %.5f) of scikit-learn's BayesianGaussianMixture" % (which, n, wm, ww))
    # Sites with every annotation present: ours integrates missing ones out by draws.
    full = [r for r, m in zip(dump["scored"]["rows"], model) if not any(math.isnan(v) for v in m["x"])]
    X = np.array([r["x"] for r in full])
    sk_lod = np.array([r["prior"] for r in full]) + (fits["positive"].score_samples(X) -
                                                    fits["negative"].score_samples(X)) / math.log(10)
    ours = np.array([r["lod"] for r in full])
    rank = lambda v: np.argsort(np.argsort(v))  # noqa: E731
    rho = float(np.corrcoef(rank(ours), rank(sk_lod))[0, 1])
    check(rho > 0.995, "scikit-learn's prior + log10 likelihood difference ranks the %d scored sites as our VQSLOD "
          "does: Spearman %.5f > 0.995" % (len(full), rho))


def auc(scores, labels):
    pos = [s for s, l in zip(scores, labels) if l]
    neg = [s for s, l in zip(scores, labels) if not l]
    order = sorted((s, l) for s, l in zip(scores, labels))
    ranks, i = {}, 0
    rsum = 0.0
    while i < len(order):
        j = i
        while j < len(order) and order[j][0] == order[i][0]:
            j += 1
        r = (i + j + 1) / 2
        rsum += r * sum(1 for k in range(i, j) if order[k][1])
        i = j
    return (rsum - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


def masked(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return "".join(l for l in f if not l.startswith("##GalvorinCommandLine"))


def main():
    contig_index = {l.split("\t")[0]: i for i, l in enumerate(open("ref.fa.fai"))}
    extra = ["--max_gaussians", "2", "--max_neg_gaussians", "1", "--plot_file", "plot.txt"]
    r = varcal("snp.recal.vcf.gz", extra, env={"varcal_dump": "dump.txt"})
    check(r.returncode == 0, "the run succeeds (stderr tail: %s)" % r.stderr[-300:])
    if r.returncode:
        return
    check("maxGaussians = 2\n" in r.stderr and re.search(r"data size = \d+\n", r.stderr) is not None
          and "positive training data size" in r.stderr and "negative training data size" in r.stderr,
          "the size lines are printed")
    dump, models = read_dump("dump.txt")
    model = check_collection(dump, contig_index)
    check_normalisation(dump, model)
    check_sklearn(dump, models, model)

    # Scored data, outputs and sensible outcomes.
    scored = dump["scored"]["rows"]
    labels = {}
    for c, pos, ref, alt, lab in (l.split("\t") for l in open("labels.tsv").read().splitlines()):
        labels[(contig_index[c], int(pos) - 1)] = lab == "1"
    lab = [labels[(s["contig"], s["pos"])] for s in scored]
    a = auc([s["lod"] for s in scored], lab)
    mt = np.mean([s["lod"] for s, l in zip(scored, lab) if l])
    mf = np.mean([s["lod"] for s, l in zip(scored, lab) if not l])
    check(a > 0.97 and mt > mf, "true sites score above false ones: AUC %.4f > 0.97, mean VQSLOD %.2f vs %.2f"
          % (a, mt, mf))

    rows = [(s["lod"], m["truth"], m["known"], m["snp"], m["ti"]) for s, m in zip(scored, model)]
    expected = python_tranches(rows, [100, 99.9, 99, 90], 1)
    ours = open("snp.tranches").read()
    check(ours == expected, "the tranches file equals the Python tranche oracle on our VQSLODs")
    sens = [float(l.split(",")[10]) for l in ours.splitlines()[3:]]
    cuts = [float(l.split(",")[5]) for l in ours.splitlines()[3:]]
    check(sens == sorted(sens) and cuts == sorted(cuts, reverse=True) and len(sens) == 4,
          "tranche sensitivities rise and cuts fall with the target: %s / %s" % (sens, cuts))

    hdr = subprocess.run(["bcftools", "view", "-h", "snp.recal.vcf.gz"], capture_output=True, text=True, check=True)
    want = ['##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">',
            '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="Log odds ratio of being a true variant versus being '
            'false under the trained gaussian mixture model">',
            '##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,', '##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,',
            '##INFO=<ID=culprit,Number=1,Type=String,', '##contig=<ID=c3,length=5000,assembly=hg19>',
            '##reference=file://ref.fa', '##GalvorinCommandLine.VarCal=<ID=VarCal,Version="galvorin-genomics-201808.05"']
    check(all(w in hdr.stdout for w in want) and not hdr.stderr, "bcftools view -h shows the header lines")
    cl = re.search(r'^##GalvorinCommandLine.VarCal=<ID=VarCal,Version="galvorin-genomics-201808.05",'
                   r'Date="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",CommandLine="(.*)">$', hdr.stdout, re.M)
    check(cl is not None and cl.group(1).endswith(" --algo VarCal --vcf calls.vcf.gz --resource truth.vcf.gz "
                                                  "--resource_param " + RESOURCES[0][1] + " --resource hapmap.vcf.gz "
                                                  "--resource_param " + RESOURCES[1][1] + " " + "--resource dbsnp.vcf.gz"
                                                  " --resource_param " + RESOURCES[2][1] + " --resource bad.vcf.gz "
                                                  "--resource_param " + RESOURCES[3][1] + " --annotation QD --annotation"
                                                  " FS --annotation MQ --tranches_file snp.tranches --max_gaussians 2 "
                                                  "--max_neg_gaussians 1 --plot_file plot.txt snp.recal.vcf.gz"),
          "the command-line record: version, UTC date, the driver and algorithm arguments")
    odd = varcal("odd.vcf.gz", ["--max_gaussians", "2"], tranches="odd.tranches",
                 resources=[("truth.vcf.gz", 'tr"u\\th,training=true,truth=true,prior=15')])
    oh = subprocess.run(["bcftools", "view", "-h", "odd.vcf.gz"], capture_output=True, text=True)
    check(odd.returncode == 0 and oh.returncode == 0 and not oh.stderr
          and '--resource_param tr\\"u\\\\th,training=true' in oh.stdout,
          "quotes and backslashes of the arguments are escaped in the CommandLine value")
    recs = query("%CHROM\t%POS\t%REF\t%ALT\t%INFO/END\t%INFO/VQSLOD\t%INFO/culprit\t%INFO/POSITIVE_TRAIN_SITE"
                 "\t%INFO/NEGATIVE_TRAIN_SITE\n", "snp.recal.vcf.gz")
    names = {i: c for c, i in contig_index.items()}
    keys = dump["scored"]["keys"]
    bad = []
    for rec, s, m in zip(recs, scored, model):
        exp = [names[m["contig"]], str(m["pos"] + 1), "N", "<VQSR>", str(m["pos"] + m["reflen"]), "%.4f" % s["lod"],
               keys[s["culprit"]] if s["culprit"] >= 0 else "NULL", "1" if s["training"] else ".",
               "1" if s["bad"] else "."]
        # bcftools prints the shortest form of the value; the raw text is checked below.
        if rec[:5] + rec[6:] != exp[:5] + exp[6:] or float(rec[5]) != float(exp[5]):
            bad.append((rec, exp))
    check(len(recs) == len(scored) and not bad, "bcftools query of %d records: REF N, ALT <VQSR>, END = POS + "
          "len(REF) - 1, four-decimal VQSLOD, culprit and training flags (%s)" % (len(recs), bad[:2]))
    raw = [l.split("\t")[7] for l in masked("snp.recal.vcf.gz").splitlines() if not l.startswith("#")]
    texts = ["VQSLOD=%.4f;" % s["lod"] for s in scored]
    check(len(raw) == len(texts) and all(t in r for t, r in zip(texts, raw)),
          "the INFO text carries VQSLOD with four decimals")
    mnp = [m for m in model if m["reflen"] == 2]
    check(mnp and all(any(r[1] == str(m["pos"] + 1) and r[4] == str(m["pos"] + 2) for r in recs) for m in mnp[:5]),
          "MNP records end one base after their start")
    reg = subprocess.run(["tabix", "snp.recal.vcf.gz", "c2:1000-20000"], capture_output=True, text=True, check=True)
    want_reg = [r for r in recs if r[0] == "c2" and 1000 <= int(r[1]) <= 20000]
    check(len(reg.stdout.splitlines()) == len(want_reg) > 0, "tabix answers a region (%d records)" % len(want_reg))

    # The plot data.
    plot = open("plot.txt").read().splitlines()
    heads = [l for l in plot if l.startswith("#")]
    check(heads == ["#SNP_vqsr_%s_%d_%d" % (k, t, u) for t, u in ((0, 1), (0, 2), (1, 2)) for k in ("data", "simu")]
          and sum(1 for l in plot if l.count(",") == 2 and not l[0].isalpha()) >= 3 * 61 * 61,
          "plot file: pairs (0,1), (0,2), (1,2), data and 61 x 61 model blocks")

    # ApplyVarCal at sensitivity 99.
    r2 = subprocess.run([DRIVER, "-t", "4", "-r", "ref.fa", "--algo", "ApplyVarCal", "--vcf", "calls.vcf.gz",
                         "--recal", "snp.recal.vcf.gz", "--tranches_file", "snp.tranches", "--sensitivity", "99",
                         "applied.vcf.gz"], capture_output=True, text=True)
    cut = next(float(l.split(",")[5]) for l in ours.splitlines()[3:] if l.startswith("99.00,"))
    out = query("%CHROM\t%POS\t%FILTER\t%INFO/VQSLOD\n", "applied.vcf.gz")
    given = {(c, p): f for c, p, f in query("%CHROM\t%POS\t%FILTER\n", "calls.vcf.gz")}
    scored_keys = {(names[m["contig"]], str(m["pos"] + 1)): "%.4f" % s["lod"] for s, m in zip(scored, model)}
    wrong = [o for o in out if ((o[0], o[1]) in scored_keys and (o[2] == "PASS") != (float(o[3]) >= cut))
             or ((o[0], o[1]) not in scored_keys and o[2] != given[(o[0], o[1])])]
    check(r2.returncode == 0 and not wrong and any(o[2] == "PASS" for o in out) and len(out) == len(given),
          "ApplyVarCal --sensitivity 99: PASS exactly for the scored records at or above minVQSLod %.4f, other "
          "records keep their FILTER (%s)"
          % (cut, wrong[:2]))

    # Same bytes for any thread count, on a second run, and another shard size.
    base = masked("snp.recal.vcf.gz")
    files = {}
    for tag, threads, opts in (("t1", 1, ()), ("t8", 8, ()), ("shards", 8, ("--traverse_param", "20000/500"))):
        rr = varcal(tag + ".vcf.gz", extra[:-1] + ["plot_" + tag], threads=threads, tranches=tag + ".tranches",
                    driver_opts=opts)
        files[tag] = (rr.returncode, masked(tag + ".vcf.gz"), open(tag + ".tranches").read(),
                      open("plot_" + tag).read())
    ref = files["t8"]
    check(all(f[0] == 0 for f in files.values()) and files["t1"][1:] == ref[1:] and files["shards"][1:] == ref[1:],
          "-t 1, -t 8 and --traverse_param 20000/500 give the same recal VCF, tranches and plot (date masked)")
    check(masked("snp.recal.vcf.gz") == ref[1] and open("plot.txt").read() == ref[3],
          "a second run gives the same recalibration VCF and plot (the dump hook changes nothing)")

    check_aggregate(len(scored))
    check_debug_and_max_mq(model)
    check_urandom_seed()
    check_errors()


def check_aggregate(n_scored):
    # The call set once more as aggregate data: collected and trained on, never scored.
    r = varcal("agg.vcf.gz", ["--max_gaussians", "2", "--aggregate_data", "calls.vcf.gz"], tranches="agg.tranches",
               env={"varcal_dump": "agg_dump.txt"})
    dump, _ = read_dump("agg_dump.txt")
    col = dump["collected"]["rows"]
    own = [d for d in col if not d["aggregate"]]
    agg = [d for d in col if d["aggregate"]]
    strip = lambda d: tuple((k, str(v)) for k, v in sorted(d.items()) if k != "aggregate")  # noqa: E731
    recs = [l for l in masked("agg.vcf.gz").splitlines() if not l.startswith("#")]
    scored = dump["scored"]["rows"]
    rows = [(s["lod"], s["truth"], s["known"], s["snp"], s["ti"]) for s in scored]
    check(r.returncode == 0 and len(own) == len(agg) == n_scored and sorted(map(strip, own)) == sorted(map(strip, agg))
          and len(recs) == n_scored == len(scored) and not any(s["aggregate"] for s in scored)
          and open("agg.tranches").read() == python_tranches(rows, [100, 99.9, 99, 90], 1)
          and len(dump["positive"]["rows"]) > 2 * sum(1 for d in own if d["training"]) * 0.9,
          "aggregate data are collected and trained on, but not scored, written or used for tranches")


def check_debug_and_max_mq(model):
    r = varcal("mq.vcf.gz", ["--max_gaussians", "2", "--debug", "1", "--max_mq", "60", "--plot_file", "mq_plot.txt",
                             "--plot_simu_steps", "4"], tranches="mq.tranches")
    top = max(m["x"][2] for m in model if not math.isnan(m["x"][2]))
    heads = [l for l in open("mq_plot.txt").read().splitlines() if "," in l and l[0].isalpha()]
    check(r.returncode == 0 and top > 60
          and "maximum values of MQ in the vcf files is %f, bigger than --max_mq 60.000000\n" % top in r.stderr
          and re.search(r"^srand 47382911 training size \d+/\d+ vqslod range \[-?\d+\.\d{4}, \d+\.\d{4}\]$",
                        r.stderr, re.M)
          and re.search(r"^an\[2\] \w+: mean = -?\d+\.\d{6} sigma = \d+\.\d{6}$", r.stderr, re.M)
          and re.search(r"^reorder annotations by order of (\w+\(\d+\.\d{6}\) ){3}$", r.stderr, re.M)
          and heads and all("logit_MQ" in h for h in heads if "MQ" in h.upper())
          and sum(1 for l in open("mq_plot.txt") if l.count(",") == 2 and l[0] in "-0123456789") == 3 * 25,
          "--debug 1 --max_mq 60: the MQ warning with the largest MQ (%f), the seed, means and order lines; "
          "logit_MQ in the plot headers; 5 x 5 grids" % top)


def check_urandom_seed():
    seeds = []
    for i in range(2):
        r = varcal("u%d.vcf.gz" % i, ["--max_gaussians", "2", "--debug", "1", "--srand", "0"], tranches="u.tranches")
        m = re.search(r"^srand (-?\d+) training size", r.stderr, re.M)
        seeds.append(int(m.group(1)) if m and r.returncode == 0 else None)
    check(None not in seeds and seeds[0] != seeds[1] and all(-2 ** 31 <= s < 2 ** 31 for s in seeds),
          "--srand 0 seeds from /dev/urandom: two runs use different 32-bit seeds %s" % seeds)


def check_errors():
    # Extra inputs for the failure rows.
    with gzip.open("calls.vcf.gz", "rt") as f:
        head = [l for l in f if l.startswith("#")]
    with open("indels.vcf", "w") as f:
        f.writelines(head)
        f.write("c1\t100\t.\tA\tAT\t50\tPASS\tQD=3;FS=1;MQ=60\n")
    with open("elsewhere.vcf", "w") as f:
        f.writelines(head)
        f.write("c3\t100\t.\tA\tT\t.\tPASS\t.\n")
    for name in ("indels", "elsewhere"):
        subprocess.run(["bgzip", "-f", name + ".vcf"], check=True)
        subprocess.run(["tabix", "-f", "-p", "vcf", name + ".vcf.gz"], check=True)
    res1 = [RESOURCES[0]]
    rows = [
        (["--max_gaussians", "0"], {}, "Error: VarCal: max_gaussians val 0 is not an integer >= 1\n"),
        (["--tranche", "100.5"], {}, "Error: VarCal: tranche val 100.5 is out of range [0.000000, 100.000000]\n"),
        (["--max_iter", "abc"], {}, "Error: VarCal: Invalid max_iter value abc\n"),
        (["--max_iter", "0"], {}, "Error: VarCal: max_iter val 0 is not an integer >= 1\n"),
        (["--max_mq", "-1"], {}, "Error: VarCal: max_mq val -1 is not a double >= 0.000000\n"),
        (["--kmeans_iter", "99999999999"], {}, "Error: VarCal: kmeans_iter val 99999999999 is out of range\n"),
        (["--plot_file", "p.txt", "--plot_simu_steps", "0"], {},
         "Error: VarCal: plot_simu_steps val 0 is not an integer >= 1\n"),
        (["--plot_sample_size", "-3", "--plot_file", "p.txt"], {},
         "Error: VarCal: plot_sample_size val -3 is not an integer >= 1\n"),
        (["--var_type", "MNP"], {}, "Error: VarCal: Invalid var_type value MNP\n"),
        (["--resource", "dbsnp.vcf.gz"], {}, "VarCal: --resource_param need follow --resource"),
        (["--resource_param", "x,known=true"], {}, "VarCal: --resource_param need follow --resource"),
        (["--annotation", "QD"], {}, "VarCal: --annotation QD duplicated"),
        (["--bogus", "1"], {}, "VarCal: unknown option"),
        (["--all_poly", "maybe"], {}, "Error: VarCal: Invalid all_poly value maybe\n"),
        ([], {"resources": [("truth.vcf.gz", "truth")]},
         "Error: ValCal: Failed to parse training data source truth\n"),
        ([], {"resources": [("truth.vcf.gz", "truth,training=maybe")]},
         "Error: resource_param: Invalid training value maybe\n"),
        ([], {"resources": []}, "VarCal: missing options --resource and --resource_param"),
        ([], {"tranches": None}, "VarCal: missing option --tranches_file"),
        ([], {"annotations": []}, "VarCal: missing option --annotation"),
        ([], {"vcf": None}, "VarCal: missing input vcf file"),
        ([], {"annotations": ["QD", "XX"]},
         "There is no training data for annotation XX for var_type SNP. Please remove XX from annotations\n"
         "VarCal: input calls.vcf.gz, training resources truth.vcf.gz, hapmap.vcf.gz\n"),
        ([], {"annotations": ["QD", "CONST"]},
         "Training data is constant for annotation CONST for var_tpe SNP. Please remove CONST from annotations\n"),
        ([], {"resources": [("bad.vcf.gz", "bad,bad=true")]},
         "There is no training data for annotation QD for var_type SNP. Please remove QD from annotations\n"
         "VarCal: input calls.vcf.gz, training resources none (no resource has training=true)\n"),
        ([], {"vcf": "elsewhere.vcf.gz"},
         "There is no training data for annotation QD for var_type SNP. Please remove QD from annotations\n"
         "VarCal: input elsewhere.vcf.gz, training resources truth.vcf.gz, hapmap.vcf.gz\n"),
        (["--iter_for_marginal", "0"], {"resources": res1}, "VarCal failed\nVarCal: the "),
        ([], {"vcf": "missing.vcf.gz"}, "missing.vcf.gz"),
    ]
    for extra, kw, message in rows:
        out = "err.vcf.gz"
        for f in (out, out + ".tbi", "err.tranches", "p.txt"):
            if os.path.exists(f):
                os.remove(f)
        args = dict(kw)
        tranches = args.pop("tranches", "err.tranches")
        vcf = args.pop("vcf", "calls.vcf.gz")
        r = run_raw(out, extra, tranches, vcf, **args)
        left = [f for f in (out, out + ".tbi") if os.path.exists(f)]
        check(r.returncode != 0 and message in r.stderr and "Segmentation" not in r.stderr and not left,
              "%s %s: status %d, message %r, no output left %s" % (" ".join(extra), kw, r.returncode,
                                                                   message.strip(), left))
    # A run that fails in its training keeps the earlier plot and tranches files of its
    # names byte for byte, and leaves no temporary file beside them.
    for extra, kw in ((["--iter_for_marginal", "0"], {"resources": res1}), ([], {"annotations": ["QD", "CONST"]})):
        for f in ("keep.tranches", "keep_plot.txt"):
            with open(f, "w") as h:
                h.write("earlier\n")
        r = run_raw("keep.vcf.gz", extra + ["--plot_file", "keep_plot.txt"], "keep.tranches", "calls.vcf.gz", **kw)
        kept = [open(f).read() == "earlier\n" for f in ("keep.tranches", "keep_plot.txt")]
        debris = [f for f in os.listdir(".") if f.startswith(".keep")]
        check(r.returncode != 0 and all(kept) and not debris and not os.path.exists("keep.vcf.gz"),
              "%s %s: a failed run keeps the earlier tranches and plot (%s), no debris %s" % (" ".join(extra), kw,
                                                                                             kept, debris))
    # No usable record: an empty recalibration VCF and tranches file, a normal end.
    r = varcal("empty.vcf.gz", vcf="indels.vcf.gz", tranches="empty.tranches")
    body = [l for l in masked("empty.vcf.gz").splitlines() if not l.startswith("#")]
    check(r.returncode == 0 and "could not find training data. Skip the recalibration.\n" in r.stderr
          and not body and len(open("empty.tranches").read().splitlines()) == 3 and "data size = 0\n" in r.stderr,
          "no data: header-only recalibration VCF, tranches header, the skip message, status 0")


def run_raw(out, extra, tranches, vcf, resources=RESOURCES, annotations=ANN):
    args = [DRIVER, "-t", "4", "-r", "ref.fa", "--algo", "VarCal"]
    if vcf:
        args += ["--vcf", vcf]
    for path, param in resources:
        args += ["--resource", path, "--resource_param", param]
    for a in annotations:
        args += ["--annotation", a]
    if tranches:
        args += ["--tranches_file", tranches]
    args += extra + [out]
    return subprocess.run(args, capture_output=True, text=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # a crash of the checker is a failure, not a pass
        import traceback
        traceback.print_exc()
        check(False, "checker raised %s: %s" % (type(e).__name__, e))
    print("%d passed, %d failed" % (oracles.passed, oracles.failed))
    sys.exit(1 if oracles.failed else 0)
