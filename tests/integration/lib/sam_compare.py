#!/usr/bin/env python3
"""sam_compare.py OURS PEER [CALMD]: two SAM record texts (no header) must hold the same
records in the same order: columns 1-11 equal, optional fields equal as sets. With
CALMD (samtools calmd output of the same records), the NM of spliced records (N in the
CIGAR) is taken from it instead of from PEER. Prints the first differences; exit 1 when
any."""
import sys


def main():
    ours = open(sys.argv[1]).read().splitlines()
    peer = open(sys.argv[2]).read().splitlines()
    calmd = open(sys.argv[3]).read().splitlines() if len(sys.argv) > 3 else None
    bad = 0
    if len(ours) != len(peer):
        print("record counts differ: ours %d, peer %d" % (len(ours), len(peer)))
        bad += 1
    for i, (x, y) in enumerate(zip(ours, peer)):
        xs, ys = x.split("\t"), y.split("\t")
        want = set(ys[11:])
        if calmd and "N" in ys[5] and ys[9] != "*" and any(t.startswith("NM:i:") for t in want):
            nm = [t for t in calmd[i].split("\t")[11:] if t.startswith("NM:i:")]
            want = {t for t in want if not t.startswith("NM:i:")} | set(nm)
        if xs[:11] != ys[:11] or set(xs[11:]) != want or len(xs) != len(ys):
            bad += 1
            if bad <= 3:
                print("record %d differs:\n  ours: %s\n  peer: %s" % (i + 1, x[:400], y[:400]))
    print("%d records, %d differ" % (len(peer), bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
