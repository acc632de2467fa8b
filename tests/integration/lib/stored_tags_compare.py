#!/usr/bin/env python3
"""stored_tags_compare.py SOURCE BACK: SAM record texts (no header), the records of a
file and the same records read back from a CRAM copy of it, in the same order. Columns
1-11 must be equal, and every optional field of SOURCE must come back exactly once, as
it was; the only fields BACK may add are an MD:Z and an NM:i where SOURCE had no tag of
that name (decoders regenerate them). Prints the first differences; exit 1 when any."""
import sys


def main():
    src = open(sys.argv[1]).read().splitlines()
    back = open(sys.argv[2]).read().splitlines()
    bad = 0
    if len(src) != len(back):
        print("record counts differ: source %d, read back %d" % (len(src), len(back)))
        bad += 1
    for i, (x, y) in enumerate(zip(src, back)):
        xs, ys = x.split("\t"), y.split("\t")
        want, got = xs[11:], ys[11:]
        names = {t[:2] for t in want}
        extra = list(got)
        ok = xs[:11] == ys[:11]
        for t in want:
            if t in extra:
                extra.remove(t)
            else:
                ok = False
        ok = ok and all(t[:5] in ("MD:Z:", "NM:i:") and t[:2] not in names for t in extra)
        ok = ok and len({t[:2] for t in got}) == len(got)
        if not ok:
            bad += 1
            if bad <= 3:
                print("record %d differs:\n  source:    %s\n  read back: %s" % (i + 1, x[:400], y[:400]))
    print("%d records, %d differ" % (len(src), bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
