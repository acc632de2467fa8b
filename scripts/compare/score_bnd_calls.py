#!/usr/bin/env python3
"""Planted translocations and insertions (truth.tsv and breakpoints.tsv of
make_sv_dataset.py) against the BND and INS records of an SV VCF (plain or gzipped).

    score_bnd_calls.py TRUTH.tsv BREAKPOINTS.tsv CALLS.vcf[.gz] [--tolerance 20]
                       [--floor TRA=2,INS=4] [--max-extra 0]

Every BND record must have its mate: a record at the position its ALT names, naming it
back, with the matching brackets (t[p[ with ]p]t, t]p] with t]p], [p[t with [p[t). The
side of a BND end comes from its brackets (ALT starting with the base: the sequence
kept lies left of POS, a junction side R; else L). A BND end is explained when a
planted junction side of its contig lies within the tolerance with the same side;
a translocation is found when a BND record joins its two positions (either way
round), both within the tolerance. An INS is found within the tolerance of a planted insertion.

Prints "TRA\\tfound n\\tmissed n", "INS\\tfound n\\tmissed n\\textra n",
"BND\\tends n\\texplained n\\textra n\\tunpaired n", then the missed and extra items.
Exits 1 when a floor is not met, when an end is unpaired or (with --max-extra) when
BND or INS extras are more.
"""
import argparse
import gzip
import re
import sys

ALT = re.compile(r"^(?:([ACGTN]+)([\[\]])([^:\[\]]+):(\d+)([\[\]])|([\[\]])([^:\[\]]+):(\d+)([\[\]])([ACGTN]+))$")


def parse_bnd(alt):
    m = ALT.match(alt)
    if not m:
        return None
    if m.group(1):  # t[p[ or t]p]
        return "after", m.group(2), m.group(3), int(m.group(4))
    return "before", m.group(6), m.group(7), int(m.group(8))


def mate_shape(shape):
    where, bracket = shape
    # t[p[ <-> ]p]t ; t]p] <-> t]p] ; [p[t <-> [p[t
    if where == "after" and bracket == "[":
        return ("before", "]")
    if where == "before" and bracket == "]":
        return ("after", "[")
    return shape


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("breakpoints")
    ap.add_argument("calls")
    ap.add_argument("--tolerance", type=int, default=20)
    ap.add_argument("--floor", default="")
    ap.add_argument("--max-extra", type=int, default=None)
    a = ap.parse_args()
    tol = a.tolerance

    tra, ins = [], []
    with open(a.truth) as f:
        for line in f:
            t = line.rstrip("\n").split("\t")
            if t[0] == "TRA":
                tra.append((t[1], int(t[2]), t[4], int(t[5])))
            elif t[0] == "INS":
                ins.append((t[1], int(t[2])))
    sides = []
    with open(a.breakpoints) as f:
        for line in f:
            c, p, s = line.rstrip("\n").split("\t")
            sides.append((c, int(p), s))

    bnds, calls_ins = [], []
    opener = gzip.open if a.calls.endswith(".gz") else open
    with opener(a.calls, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            t = line.rstrip("\n").split("\t")
            if t[4] == "<INS>":
                calls_ins.append((t[0], int(t[1])))
                continue
            if "SVTYPE=BND" not in t[7]:
                continue
            b = parse_bnd(t[4])
            if b is None:
                print("bad BND ALT: " + line.rstrip(), file=sys.stderr)
                return 1
            bnds.append((t[0], int(t[1]), b[0], b[1], b[2], b[3]))

    index = {}
    for c, p, where, br, mc, mp in bnds:
        index.setdefault((c, p), []).append((where, br, mc, mp))
    unpaired = []
    for c, p, where, br, mc, mp in bnds:
        want = mate_shape((where, br))
        if not any((w, b) == want and (oc, op) == (c, p) for w, b, oc, op in index.get((mc, mp), [])):
            unpaired.append((c, p))

    def side(where):
        return "R" if where == "after" else "L"

    explained = 0
    extra = []
    for c, p, where, br, mc, mp in bnds:
        if any(sc == c and abs(sp - p) <= tol and ss == side(where) for sc, sp, ss in sides):
            explained += 1
        else:
            extra.append(("BND", c, p))

    found_tra, missed_tra = 0, []
    for c1, p1, c2, p2 in tra:
        hit = any((c, mc) == (c1, c2) and abs(p - p1) <= tol and abs(mp - p2) <= tol or
                  (c, mc) == (c2, c1) and abs(p - p2) <= tol and abs(mp - p1) <= tol for c, p, _, _, mc, mp in bnds)
        found_tra += hit
        if not hit:
            missed_tra.append(("TRA", c1, p1, c2, p2))

    found_ins, missed_ins = 0, []
    for c, p in ins:
        hit = any(cc == c and abs(cp - p) <= tol for cc, cp in calls_ins)
        found_ins += hit
        if not hit:
            missed_ins.append(("INS", c, p))
    extra_ins = [("INS", cc, cp) for cc, cp in calls_ins if not any(c == cc and abs(cp - p) <= tol for c, p in ins)]

    print("TRA\tfound %d\tmissed %d" % (found_tra, len(missed_tra)))
    print("INS\tfound %d\tmissed %d\textra %d" % (found_ins, len(missed_ins), len(extra_ins)))
    print("BND\tends %d\texplained %d\textra %d\tunpaired %d" % (len(bnds), explained, len(extra), len(unpaired)))
    for item in missed_tra + missed_ins:
        print("missed\t" + "\t".join(map(str, item)))
    for item in extra + extra_ins:
        print("extra\t" + "\t".join(map(str, item)))
    for c, p in unpaired:
        print("unpaired\t%s\t%d" % (c, p))

    status = 0 if not unpaired else 1
    floors = dict(kv.split("=") for kv in a.floor.split(",") if kv)
    if found_tra < int(floors.get("TRA", 0)) or found_ins < int(floors.get("INS", 0)):
        status = 1
    if a.max_extra is not None and (len(extra) > a.max_extra or len(extra_ins) > a.max_extra):
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
