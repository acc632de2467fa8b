#!/usr/bin/env python3
"""Tables of compare_somarix_calls.sh from one `bcftools isec -c none -n +1` run.

    somarix_isec_table.py sites.txt truth ours ours-syn fb fb-som germline_truth

All five call/truth files are normalised and atomised; sites.txt holds one allele per line
with the presence mask over them in that order. The truth's ID names the planted event an
allele belongs to and its INFO CLASS/TAF the event's class and tumor fraction; an event
counts as found by a set when every one of its alleles is in it, and as PASS-found when
every one is matched by a PASS record. STR events are also shown split into one-unit
contractions (STR-) and expansions (STR+).
"""
import collections
import gzip
import sys

SETS = ["ours", "ours-syn", "fb", "fb-som"]
CLASSES = ["SNV", "MNV", "DEL", "INS", "STR", "STR-", "STR+"]
BINS = ["0.05", "0.10", "0.20", "0.30", "0.40"]


def body(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def info(field, key):
    for kv in field.split(";"):
        if kv.startswith(key + "="):
            return kv[len(key) + 1:]
    return None


def main():
    sites, truth_path, *call_paths, germ_path = sys.argv[1:]
    events = {}  # id -> class, bin, alleles
    allele_event = {}
    spans = []  # planted events' reference spans, 1-based inclusive, and their classes
    for r in body(truth_path):
        key = (r[0], int(r[1]), r[3], r[4])
        ev = r[2]
        cls = info(r[7], "CLASS")
        if ev not in events:
            events[ev] = {"cls": cls, "bin": "%.2f" % float(info(r[7], "TAF")), "alleles": set(), "strdir": None}
        events[ev]["alleles"].add(key)
        allele_event[key] = ev
    for ev, e in events.items():
        if e["cls"] == "STR":
            (_, _, ref, alt), = e["alleles"]
            e["strdir"] = "STR-" if len(ref) > len(alt) else "STR+"
    with gzip.open(truth_path.replace(".n.vcf.gz", ".id.vcf.gz"), "rt") as f:
        for line in f:
            if not line.startswith("#"):
                r = line.split("\t")
                spans.append((r[0], int(r[1]), int(r[1]) + len(r[3]) - 1, info(r[7], "CLASS")))
    germ = [(r[0], int(r[1]), int(r[1]) + len(r[3]) - 1, "germline") for r in body(germ_path)]
    filters = []  # per call set: key -> FILTER (PASS wins over the rest)
    for p in call_paths:
        fl = {}
        for r in body(p):
            key = (r[0], int(r[1]), r[3], r[4])
            if fl.get(key) != "PASS":
                fl[key] = r[6]
        filters.append(fl)
    present = [set() for _ in call_paths]
    with open(sites) as f:
        for line in f:
            c, p, ref, alt, mask = line.split()
            key = (c, int(p), ref, alt)
            for i in range(len(call_paths)):
                if mask[i + 1] == "1":
                    present[i].add(key)

    def near_class(spans_, key):
        c, p = key[0], key[1]
        for sc, s, e, cls in spans_:
            if sc == c and s - 3 <= p <= e + 3:
                return cls
        return None

    def near(spans_, key):
        return near_class(spans_, key) is not None

    def by_class(keys, cls_of):
        n = collections.Counter(cls_of(k) for k in keys)
        return " ".join("%s %d" % (c, n[c]) for c in sorted(n)) or "-"

    def status(i, e):
        """'P' PASS-found, 'F' found with a filtered record, 'M' missed, for set i."""
        if not all(a in present[i] for a in e["alleles"]):
            return "M"
        return "P" if all(filters[i].get(a) == "PASS" for a in e["alleles"]) else "F"

    def group_rows(title, groups, keyof):
        print("%-6s %5s | %-16s | %-16s | %5s %6s" % (title, "plant", "ours pass/filt/miss", "syn pass/filt/miss",
                                                      "fb", "fb-som"))
        rows = [(g, [e for e in events.values() if g in keyof(e)]) for g in groups]
        for g, evs in rows + [("all", list(events.values()))]:
            if not evs:
                continue
            cols = []
            for i in (0, 1):
                s = collections.Counter(status(i, e) for e in evs)
                cols.append("%4d/%4d/%4d" % (s["P"], s["F"], s["M"]))
            fb = [sum(status(i, e) != "M" for e in evs) for i in (2, 3)]
            print("%-6s %5d | %-19s | %-18s | %5d %6d" % (g, len(evs), cols[0], cols[1], fb[0], fb[1]))
        print()

    print("Planted events found (ours/syn: PASS, found only with a filtered record, missed; fb: any record)")
    group_rows("class", CLASSES, lambda e: (e["cls"], e["strdir"]))
    group_rows("TAF", BINS, lambda e: (e["bin"],))

    for i, name in ((0, "ours"), (1, "ours-syn")):
        print("%s by FILTER (atomised records): on a planted allele | extra: near a planted event / at a germline "
              "site / elsewhere" % name)
        tab = collections.defaultdict(lambda: [0, 0, 0, 0])
        for key, fl in filters[i].items():
            if key not in present[i]:
                continue
            row = tab[fl]
            if key in allele_event:
                row[0] += 1
            elif near(spans, key):
                row[1] += 1
            elif near(germ, key):
                row[2] += 1
            else:
                row[3] += 1
        for fl in sorted(tab, key=lambda x: (x != "PASS", x)):
            print("  %-40s %5d | %5d %5d %5d" % (fl, *tab[fl]))
        print()

    print("Extra alleles (not planted) per set: total near/germ/elsewhere (ours: PASS records only); class of the planted event they are near")
    for i, name in enumerate(SETS):
        keys = [k for k in present[i] if k not in allele_event and (i > 1 or filters[i].get(k) == "PASS")]
        n = sum(near(spans, k) for k in keys)
        g = sum(not near(spans, k) and near(germ, k) for k in keys)
        print("  %-9s %5d  %5d / %5d / %5d   near: %s" % (name, len(keys), n, g, len(keys) - n - g,
                                                  by_class([k for k in keys if near(spans, k)],
                                                           lambda k: near_class(spans, k))))
    print()

    print("PASS alleles against fb-som: both | ours only | fb-som only (each: planted + not planted)")
    fbs = present[3]
    for i, name in ((0, "ours"), (1, "ours-syn")):
        ours = {k for k in present[i] if filters[i].get(k) == "PASS"}
        parts = [ours & fbs, ours - fbs, fbs - ours]
        print("  %-9s " % name + " | ".join("%5d (%d + %d)" % (len(p), sum(k in allele_event for k in p),
                                                               sum(k not in allele_event for k in p)) for p in parts))
        print("            planted, ours only: %s; fb-som only: %s" % tuple(
            by_class([k for k in p if k in allele_event], lambda k: events[allele_event[k]]["cls"]) for p in parts[1:]))


if __name__ == "__main__":
    main()
