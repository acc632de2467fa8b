#!/usr/bin/env python3
"""Planted deletions, duplications and inversions (truth.tsv of make_sv_dataset.py)
against the DEL/DUP/INV records of an SV VCF (plain or gzipped; BCF through bcftools):
a call matches a planted event of its type on its contig when both its ends lie within
--tolerance bases of the event's ends (POS against start + 1, END against end).

    score_sv_calls.py TRUTH.tsv CALLS.vcf[.gz|.bcf] [--tolerance 20] [--pass-only]
                      [--floor DEL=5,DUP=5,INV=3] [--max-extra 0]

Prints one line per type: "<type>\tfound <n>\tmissed <n>\textra <n>\trepeated <n>", then
the missed events and the extra calls. A call that matches an event another call has
matched already (a caller writing one record per inversion junction) is repeated, not
extra. With --floor, exits 1 when a type finds fewer; with
--max-extra, when a type has more extra calls.
"""
import argparse
import gzip
import subprocess
import sys

TYPES = ("DEL", "DUP", "INV")


def records(path):
    if path.endswith(".bcf"):
        text = subprocess.run(["bcftools", "view", path], check=True, capture_output=True, text=True).stdout
        lines = text.splitlines()
    else:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt") as f:
            lines = f.read().splitlines()
    for line in lines:
        if line.startswith("#"):
            continue
        col = line.split("\t")
        info = {}
        for item in col[7].split(";"):
            k, _, v = item.partition("=")
            info[k] = v
        svtype = info.get("SVTYPE") or col[4].strip("<>")
        end = int(info["END"]) if "END" in info else int(col[1])
        yield col[0], int(col[1]), end, svtype, col[6]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("truth")
    ap.add_argument("calls")
    ap.add_argument("--tolerance", type=int, default=20)
    ap.add_argument("--pass-only", action="store_true")
    ap.add_argument("--floor", default="")
    ap.add_argument("--max-extra", type=int, default=-1)
    a = ap.parse_args()
    truth = []
    with open(a.truth) as f:
        for line in f:
            t, contig, start, end = line.split("\t")[:4]
            if t in TYPES:
                truth.append((t, contig, int(start) + 1, int(end)))
    calls = [c for c in records(a.calls) if c[3] in TYPES and (not a.pass_only or c[4] in ("PASS", "."))]
    used = set()
    found = {t: [] for t in TYPES}
    missed = {t: [] for t in TYPES}
    for ev in truth:
        t, contig, s, e = ev
        hit = None
        for k, (cc, cs, ce, ct, _) in enumerate(calls):
            if k not in used and ct == t and cc == contig and abs(cs - s) <= a.tolerance and abs(ce - e) <= a.tolerance:
                hit = k
                break
        if hit is None:
            missed[t].append(ev)
        else:
            used.add(hit)
            found[t].append(ev)
    def matches_found(c):
        return any(c[3] == t and c[0] == contig and abs(c[1] - s) <= a.tolerance and abs(c[2] - e) <= a.tolerance
                   for t, contig, s, e in found[c[3]])

    rest = [c for k, c in enumerate(calls) if k not in used]
    repeated = {t: [c for c in rest if c[3] == t and matches_found(c)] for t in TYPES}
    extra = {t: [c for c in rest if c[3] == t and not matches_found(c)] for t in TYPES}
    for t in TYPES:
        print("%s\tfound %d\tmissed %d\textra %d\trepeated %d" %
              (t, len(found[t]), len(missed[t]), len(extra[t]), len(repeated[t])))
    for t in TYPES:
        for ev in missed[t]:
            print("missed\t%s\t%s:%d-%d" % ev)
        for c in extra[t]:
            print("extra\t%s\t%s:%d-%d" % (t, c[0], c[1], c[2]))
    status = 0
    if a.floor:
        for item in a.floor.split(","):
            t, _, n = item.partition("=")
            if len(found[t]) < int(n):
                print("below the floor: %s found %d < %s" % (t, len(found[t]), n), file=sys.stderr)
                status = 1
    if a.max_extra >= 0:
        for t in TYPES:
            if len(extra[t]) > a.max_extra:
                print("too many extra %s calls: %d" % (t, len(extra[t])), file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
