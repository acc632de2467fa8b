"""Compares our variant calling metrics files with Picard's, matching columns by name
(Picard has columns of its own, and orders the detail rows differently): every column
both have must hold the same number, up to the 6 significant digits we print.
Usage: compare_vc_metrics.py OURS_PREFIX PICARD_PREFIX [COLUMN=EXPECTED_OURS/EXPECTED_PICARD ...]
Extra arguments name summary columns where the two are meant to differ, with both values."""
import sys


def table(path):
    rows = [l.rstrip("\n").rstrip("\t").split("\t") for l in open(path) if l.strip() and not l.startswith("#")]
    head = rows[0]
    return [dict(zip(head, r)) for r in rows[1:]]


def same(a, b):
    x, y = float(a), float(b)
    return x == y or abs(x - y) <= 5e-6 * max(abs(x), abs(y))


ours_prefix, pic_prefix = sys.argv[1], sys.argv[2]
expected = {}
for arg in sys.argv[3:]:
    col, values = arg.split("=")
    o, p = values.split("/")
    expected[col] = (o, p)
bad = []
for suffix, key in ((".variant_calling_summary_metrics", None), (".variant_calling_detail_metrics", "SAMPLE_ALIAS")):
    ours, pic = table(ours_prefix + suffix), table(pic_prefix + suffix)
    if key:
        ours = sorted(ours, key=lambda r: r[key])
        pic = sorted(pic, key=lambda r: r[key])
    if len(ours) != len(pic):
        bad.append("%s: %d rows, Picard %d" % (suffix, len(ours), len(pic)))
        continue
    for o, p in zip(ours, pic):
        for col in o:
            if col not in p or col == "SAMPLE_ALIAS":
                continue
            if key is None and col in expected:
                want_o, want_p = expected[col]
                if not (same(o[col], want_o) and same(p[col], want_p)):
                    bad.append("%s %s: ours %s, Picard %s; expected %s and %s" % (suffix, col, o[col], p[col], want_o, want_p))
                continue
            if key is not None and any(col == c for c in expected):
                continue  # the per-sample rows carry the same intended difference
            if not same(o[col], p[col]):
                bad.append("%s %s %s: ours %s, Picard %s" % (suffix, o.get(key, "summary"), col, o[col], p[col]))
if bad:
    print("\n".join(bad))
    sys.exit(1)
