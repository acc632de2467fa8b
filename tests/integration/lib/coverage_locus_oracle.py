#!/usr/bin/env python3
"""Brute-force per-locus depth table of CoverageMetrics, from pysam records.

    coverage_locus_oracle.py BAM REF [--bed FILE] [--partition P]... [--count-type N]
        [--include-del] [--ignore-del-sites] [--print-base-counts] [--include-ref-n]
        [--min-map-qual N] [--max-map-qual N] [--min-base-qual N] [--max-base-qual N]
        [--flag-mask N]

Written from the counting rules, position by position, without the engine's event
walk: every read gets its counted window (the short-fragment trimming), a map from
reference position to (base, quality) and its deletion positions; two mates of one
name count by the overlap rule where both have an aligned base, and each on its own
everywhere else. Prints the whole table to standard output.
"""
import argparse
import sys

import pysam

ATTRS = ["sample", "readgroup", "library", "platform", "center"]
SHORT = ["sm", "rg", "lb", "pl", "cn"]
TAGS = ["SM", "ID", "LB", "PL", "CN"]
COLUMNS = "ACGTND"


def partition_mask(text):
    pieces = text.split(",")
    if pieces and pieces[-1] == "":
        pieces.pop()
    mask = 0
    for p in pieces:
        mask |= 1 << ATTRS.index(p)
    return mask


def read_group_layout(header, masks):
    """Per attribute the names by first appearance, per read group its indexes, and
    per partition its keys (attribute tuples in order) with the key of each group."""
    groups = header.to_dict().get("RG", [])
    names = [[] for _ in ATTRS]
    attrs = []
    for rg in groups:
        idx = []
        for a, tag in enumerate(TAGS):
            v = rg.get(tag)
            if v is None:
                idx.append(-1)
                continue
            v = str(v)
            if v not in names[a]:
                names[a].append(v)
            idx.append(names[a].index(v))
        attrs.append(idx)
    layouts = []
    for mask in masks:
        bits = [a for a in range(len(ATTRS)) if mask & (1 << a)]
        first = {}
        for g, idx in enumerate(attrs):
            k = tuple(idx[a] for a in bits)
            first.setdefault(k, g)
        keys = sorted(first)
        key_of = [keys.index(tuple(idx[a] for a in bits)) for idx in attrs]
        key_names = []
        for k in keys:
            rep = attrs[first[k]]
            nm = lambda a: "null" if rep[a] < 0 else names[a][rep[a]]
            s = nm(0)
            for a in bits:
                if a != 0:
                    s += "_%s_%s" % (SHORT[a], nm(a))
            key_names.append(s)
        layouts.append((mask, key_names, key_of))
    return groups, layouts


def traversal(ref, bed, bam_contigs):
    order = [c for c in ref.references]
    lengths = dict(zip(ref.references, ref.lengths))
    if not bed:
        return [(c, 0, lengths[c]) for c in order if c in bam_contigs]
    per = {}
    for line in open(bed):
        f = line.split()
        if not f or f[0] in ("browser", "track") or f[0].startswith("#"):
            continue
        per.setdefault(f[0], []).append((int(f[1]), int(f[2])))
    out = []
    for c in order:
        merged = []
        for s, e in sorted(per.get(c, [])):
            if e <= s:
                continue
            if merged and s <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], e)
            else:
                merged.append([s, e])
        out += [(c, s, min(e, lengths[c])) for s, e in merged]
    return out


class Counted:
    """One read as the counting sees it."""

    def __init__(self, r, group):
        self.r = r
        self.group = group
        seq = r.query_sequence or ""
        quals = r.query_qualities
        self.aligned = {}
        self.deleted = set()
        pos, off = r.reference_start, 0
        for op, n in r.cigartuples or []:
            if op in (0, 7, 8):
                for i in range(n):
                    if off + i < len(seq):
                        self.aligned[pos + i] = (seq[off + i], 255 if quals is None else quals[off + i])
                pos += n
                off += n
            elif op == 2:
                self.deleted.update(range(pos, pos + n))
                pos += n
            elif op == 3:
                pos += n
            elif op in (1, 4):
                off += n
        lo, hi = r.reference_start, r.reference_end
        f, isize = r.flag, r.template_length
        if isize != 0 and isize <= 100 and f & 0x1 and not f & 0xC and bool(f & 0x10) != bool(f & 0x20):
            if f & 0x10:
                if hi > r.next_reference_start + 1:
                    lo = max(lo, r.next_reference_start)
            elif r.reference_start <= r.next_reference_start + isize:
                hi = min(hi, r.reference_start + abs(isize))
        self.lo, self.hi = lo, hi

    def base_at(self, p):
        return self.aligned.get(p) if self.lo <= p < self.hi else None

    def deletion_at(self, p):
        return self.lo <= p < self.hi and p in self.deleted


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("ref")
    ap.add_argument("--bed")
    ap.add_argument("--partition", action="append")
    ap.add_argument("--count-type", type=int, default=0)
    ap.add_argument("--include-del", action="store_true")
    ap.add_argument("--ignore-del-sites", action="store_true")
    ap.add_argument("--print-base-counts", action="store_true")
    ap.add_argument("--include-ref-n", action="store_true")
    ap.add_argument("--min-map-qual", type=int, default=-1)
    ap.add_argument("--max-map-qual", type=int, default=2147483647)
    ap.add_argument("--min-base-qual", type=int, default=-1)
    ap.add_argument("--max-base-qual", type=int, default=127)
    ap.add_argument("--flag-mask", type=lambda t: int(t, 0), default=0x704)
    a = ap.parse_args()

    bam = pysam.AlignmentFile(a.bam)
    ref = pysam.FastaFile(a.ref)
    masks = sorted(set(partition_mask(p) for p in (a.partition or ["sample"])))
    groups, layouts = read_group_layout(bam.header, masks)
    group_index = {str(g["ID"]): i for i, g in enumerate(groups)}
    ngroups = len(groups)

    maps = lambda r: a.min_map_qual <= r.mapping_quality <= a.max_map_qual
    quals_ok = lambda q: a.min_base_qual <= q <= a.max_base_qual

    out = sys.stdout
    head = "Locus\tTotal_Depth"
    head += "".join("\t%s_Average_Depth" % "_".join(ATTRS[b] for b in range(5) if m & (1 << b)) for m in masks)
    for _, key_names, _ in layouts:
        for k in key_names:
            head += "\t%s_Depth" % k + ("\t%s_base_counts" % k if a.print_base_counts else "")
    out.write(head + "\n")

    for contig, start, end in traversal(ref, a.bed, set(bam.references)):
        seq = ref.fetch(contig, start, end).upper()
        reads = [Counted(r, group_index[r.get_tag("RG")]) for r in bam.fetch(contig, start, end)
                 if not (r.flag & a.flag_mask) and r.reference_end is not None]
        # Cache order at one position: forward strand first, then the flag.
        reads.sort(key=lambda c: (c.r.reference_start, c.r.is_reverse, c.r.query_name, c.r.flag))
        mate_of = {}
        if a.count_type != 0:
            by_name = {}
            for c in reads:
                by_name.setdefault(c.r.query_name, []).append(c)
            for pair in by_name.values():
                if len(pair) == 2 and pair[1].r.reference_start < pair[0].r.reference_end:
                    mate_of[id(pair[0])] = (pair[1], True)
                    mate_of[id(pair[1])] = (pair[0], False)
        for p in range(start, end):
            b = seq[p - start]
            if not a.include_ref_n and b not in "ACGT":
                continue
            counts = [[0] * 7 for _ in range(ngroups)]  # depth, A C G T N D

            def add_base(c, letter):
                col = COLUMNS.find(letter.upper()) if letter.upper() in COLUMNS else 4
                counts[c.group][0] += 1
                counts[c.group][1 + col] += 1

            for c in reads:
                if not (c.r.reference_start <= p < max(c.r.reference_end, c.r.reference_start + 1)):
                    continue
                if c.deletion_at(p):
                    if maps(c.r) and not a.ignore_del_sites:
                        counts[c.group][6] += 1
                        counts[c.group][0] += 1 if a.include_del else 0
                    continue
                here = c.base_at(p)
                if here is None:
                    continue
                mate = mate_of.get(id(c))
                other = mate[0].base_at(p) if mate else None
                if other is None:  # alone here
                    if maps(c.r) and quals_ok(here[1]):
                        add_base(c, here[0])
                    continue
                if not mate[1]:
                    continue  # the pair is counted once, from its first read
                m = mate[0]
                if a.count_type == 1 or c.r.reference_start == m.r.reference_start:
                    if maps(c.r) and quals_ok(here[1]):
                        add_base(c, here[0])
                elif here[0] == other[0]:
                    if maps(c.r) and quals_ok(here[1]):
                        add_base(c, here[0])
                    elif maps(m.r) and quals_ok(other[1]):
                        add_base(m, other[0])

            total = sum(g[0] for g in counts)
            row = "%s:%d\t%d" % (contig, p + 1, total)
            for _, key_names, _ in layouts:
                row += "\t%.2f" % (total / len(key_names) if key_names else 0.0)
            for _, key_names, key_of in layouts:
                keys = [[0] * 7 for _ in key_names]
                for g in range(ngroups):
                    for x in range(7):
                        keys[key_of[g]][x] += counts[g][x]
                for k in keys:
                    row += "\t%d" % k[0]
                    if a.print_base_counts:
                        row += "\t" + "".join("%s:%d " % (COLUMNS[x], k[1 + x]) for x in range(5))
                        if a.include_del:
                            row += "D:%d" % k[6]
            out.write(row + "\n")


if __name__ == "__main__":
    main()
