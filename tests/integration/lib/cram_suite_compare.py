#!/usr/bin/env python3
"""cram_suite_compare.py OURS EXPECTED PEER CALMD [--drop TAG]...: SAM record texts (no
header lines). OURS must hold the records of EXPECTED in the same order:

- columns 2-11 equal;
- the read name equal where PEER (samtools view of the same CRAM) gives EXPECTED's name,
  i.e. where the file stores names; elsewhere the file stores none and names are made
  up, so only which records share a name must agree;
- optional fields as sets: every field of EXPECTED present, and beyond them only MD:Z
  and NM:i, each equal to what CALMD (samtools calmd of EXPECTED) gives that record.

--drop TAG:TYPE:VALUE removes that field from OURS first (a read group the test added).
Prints the first differences; exit 1 when any."""
import sys


def records(path):
    return [l.split("\t") for l in open(path, newline="\n", errors="surrogateescape").read().split("\n") if l and not l.startswith("@")]


def main():
    args = sys.argv[1:]
    drop = set()
    while "--drop" in args:
        i = args.index("--drop")
        drop.add(args[i + 1])
        del args[i:i + 2]
    ours, want, peer, calmd = (records(p) for p in args[:4])
    bad = []
    if len(ours) != len(want):
        bad.append("record counts differ: ours %d, expected %d" % (len(ours), len(want)))
    if len(peer) != len(want) or len(calmd) != len(want):
        bad.append("peer or calmd record counts differ from expected: %d, %d, %d" % (len(peer), len(calmd), len(want)))
    # Generated names: the partition of records by name must agree.
    first_of = {}
    for i, (o, w, p) in enumerate(zip(ours, want, peer)):
        if p[0] == w[0]:
            if o[0] != w[0]:
                bad.append("record %d: name %s, expected %s" % (i + 1, o[0], w[0]))
        else:
            key = first_of.setdefault(w[0], o[0])
            if key != o[0]:
                bad.append("record %d: made-up name %s, but its mate got %s" % (i + 1, o[0], key))
    made = [o[0] for o, w, p in zip(ours, want, peer) if p[0] != w[0]]
    if len(set(made)) != len(set(first_of)):
        bad.append("records of different names share a made-up name")
    for i, (o, w, c) in enumerate(zip(ours, want, calmd)):
        if o[1:11] != w[1:11]:
            bad.append("record %d differs:\n  ours:     %s\n  expected: %s" % (i + 1, "\t".join(o)[:400], "\t".join(w)[:400]))
            continue
        ot = [t for t in o[11:] if t not in drop]
        wt = set(w[11:])
        if len(ot) != len(set(ot)):
            bad.append("record %d: a tag twice: %s" % (i + 1, " ".join(ot)))
        extra = set(ot) - wt
        missing = wt - set(ot)
        allowed = {t for t in c[11:] if t.startswith(("MD:Z:", "NM:i:"))}
        wrong = {t for t in extra if t not in allowed}
        if missing or wrong:
            bad.append("record %d (%s) tags: missing %s, not expected %s" % (i + 1, w[0], sorted(missing), sorted(wrong)))
    for b in bad[:5]:
        print(b)
    print("%d records, %d differences" % (len(want), len(bad)))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
