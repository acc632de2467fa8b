"""Truth comparisons for a germline call set and the training tables expected from them,
written independently of the driver.

    truth_labels.py truth CALLS.vcf TRUTH.vcf SEED [SAMPLES]
        a two-sample comparison VCF (TRUTH, QUERY; FORMAT GT:BD) for the calls: TP with
        every Q genotype class, FP against T "N" or against T FN with every T genotype
        class, Q FN, calls without a record, records one base early (a different
        start: no label), truth-only FN records, and ties (the last record of a
        start and end wins). SAMPLES other than 2 makes a broken file.
    truth_labels.py label CALLS.vcf OUT.vcf SEED
        the calls with INFO LABEL: absent, 0..3, "+2", "3x" (trailing text ignored),
        an empty value.
    truth_labels.py expect CALLS.vcf TRUTH.vcf|- STEM [PARAM.json]
        STEM.SNP and STEM.INDEL as the training run must write them ("-": LABEL mode).
"""
import json
import random
import sys

import germline_features as g

HET = ["0/1", "0/2", "0|1", "1|0", "0|2", "2|0"]
HOM = ["1/1", "2/2", "1|1", "2|2", "3|3", "3/3"]


def split(text):
    head = [l for l in text.split("\n") if l.startswith("#")]
    body = [l for l in text.split("\n") if l and not l.startswith("#")]
    return head, body


def key(line):
    c = line.split("\t")
    start = int(c[1]) - 1
    end = start + len(c[3])
    for item in c[7].split(";"):
        if item.startswith("END="):
            end = int(item[4:])
    return c[0], start, end


def label_of(tgt, tbd, qgt, qbd):
    if qbd == "TP":
        return 1 if qgt == "0/1" else 2 if qgt == "1/1" else 3
    if qbd != "FP":
        return -1
    if tbd != "FN":
        return 0
    if tgt in HET:
        return 1
    if tgt in HOM:
        return 2
    return 3 if qgt == "1/2" else -1


def make_truth(calls, out, seed, samples):
    rnd = random.Random(seed)
    head, body = split(open(calls).read())
    contigs = [l for l in head if l.startswith("##contig")]
    order = [l.split("ID=")[1].split(",")[0] for l in contigs]
    recs = []

    def rec(chrom, pos, ref, alt, t, q):
        cols = [chrom, str(pos), ".", ref, alt, ".", ".", ".", "GT:BD", "%s:%s" % t, "%s:%s" % q]
        if samples == 3:
            cols.append("./.:.")
        recs.append((order.index(chrom), pos, "\t".join(cols)))

    for line in body:
        c = line.split("\t")
        chrom, pos, ref, alt = c[0], int(c[1]), c[3], c[4]
        case = rnd.choice(["tp", "tp", "fp", "fpfn", "fpfn", "qfn", "none", "early", "tie", "nobd"])
        if case == "tp":
            rec(chrom, pos, ref, alt, (rnd.choice(HET + HOM), "TP"), (rnd.choice(["0/1", "1/1", "0|1", "1/2", "."]), "TP"))
        elif case == "fp":
            rec(chrom, pos, ref, alt, ("./.", rnd.choice(["N", "."])), (rnd.choice(["0/1", "1/1"]), "FP"))
        elif case == "fpfn":
            rec(chrom, pos, ref, alt, (rnd.choice(HET + HOM + ["1/0", "1/2", "0/0"]), "FN"),
                (rnd.choice(["1/2", "0/1", "1/1", "./."]), "FP"))
        elif case == "qfn":
            rec(chrom, pos, ref, alt, ("0/1", "TP"), ("0/1", "FN"))
        elif case == "early" and pos > 1:
            rec(chrom, pos - 1, "N", "A", ("0/1", "TP"), ("0/1", "TP"))
        elif case == "tie":
            rec(chrom, pos, ref, alt, ("./.", "N"), ("0/1", "FP"))
            rec(chrom, pos, ref, alt, ("./.", "N"), ("1/1", "TP"))
        elif case == "nobd":
            rec(chrom, pos, ref, alt, ("0/1", "."), ("0/1", "."))
        if rnd.random() < 0.2:
            rec(chrom, pos + rnd.randint(1, 40), "A", "C", ("0/1", "FN"), ("./.", "."))
    recs.sort(key=lambda r: (r[0], r[1]))
    names = ["TRUTH", "QUERY", "THIRD"][:samples]
    with open(out, "w") as f:
        f.write("##fileformat=VCFv4.2\n" + "\n".join(contigs) + "\n")
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write('##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(names) + "\n")
        for _, _, line in recs:
            f.write(line + "\n")


def make_labels(calls, out, seed):
    rnd = random.Random(seed)
    head, body = split(open(calls).read())
    head.insert(-1, '##INFO=<ID=LABEL,Number=1,Type=String,Description="Label">')
    lines = []
    for line in body:
        c = line.split("\t")
        v = rnd.choice([None, None, "0", "1", "2", "3", "+2", "3x", ""])
        if v is not None:
            item = "LABEL" if v == "" else "LABEL=" + v
            c[7] = item if c[7] == "." else c[7] + ";" + item
        lines.append("\t".join(c))
    with open(out, "w") as f:
        f.write("\n".join(head + lines) + "\n")


def info_label(line):
    for item in line.split("\t")[7].split(";"):
        k, eq, v = item.partition("=")
        if k == "LABEL":
            if not v:
                return -1
            digits = v.lstrip(" ")
            sign = 1
            if digits[:1] in "+-" and digits[:1]:
                sign = -1 if digits[0] == "-" else 1
                digits = digits[1:]
            n = ""
            while digits[len(n):len(n) + 1].isdigit():
                n += digits[len(n)]
            return sign * int(n)
    return -1


def expect(calls, truth, stem, param):
    text = open(calls).read()
    head, body = split(text)
    p = json.load(open(param)) if param else {}
    lists = {False: g.BASE + g.SNP_ONLY, True: g.BASE + g.INDEL_ONLY}
    if "SNP_features" in p and "INDEL_features" in p:
        lists = {False: p["SNP_features"], True: p["INDEL_features"]}
    if truth == "-":
        kept = [(line, info_label(line)) for line in body]
    else:
        th, tb = split(open(truth).read())
        last = {}
        for line in tb:
            c = line.split("\t")
            fmt = c[8].split(":")
            vals = [dict(zip(fmt, s.split(":"))) for s in c[9:11]]
            v = lambda s, k: vals[s].get(k, "")
            last[key(line)] = label_of(v(0, "GT"), v(0, "BD"), v(1, "GT"), v(1, "BD"))
        kept = [(line, last[key(line)]) for line in body if key(line) in last]
        # A step's batch is in start, then end order.
        kept.sort(key=lambda x: key(x[0])[1:])
        order = [l.split("ID=")[1].split(",")[0] for l in head if l.startswith("##contig")]
        kept.sort(key=lambda x: order.index(key(x[0])[0]))
    rows = g.feature_rows("\n".join(head + [line for line, _ in kept]) + "\n")
    out = {False: "TRUTH,CHROM,POS" + "".join("," + n for n in lists[False]) + "\n",
           True: "TRUTH,CHROM,POS" + "".join("," + n for n in lists[True]) + "\n"}
    for (f, vec, names), (_, label) in zip(rows, kept):
        if label >= 0:
            out[f["indel"]] += g.row_text(vec, names, f["chrom"], f["pos"], lists[f["indel"]], label)
    open(stem + ".SNP", "w").write(out[False])
    open(stem + ".INDEL", "w").write(out[True])


if __name__ == "__main__":
    a = sys.argv
    if a[1] == "truth":
        make_truth(a[2], a[3], int(a[4]), int(a[5]) if len(a) > 5 else 2)
    elif a[1] == "label":
        make_labels(a[2], a[3], int(a[4]))
    else:
        expect(a[2], a[3], a[4], a[5] if len(a) > 5 else None)
