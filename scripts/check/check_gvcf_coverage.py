#!/usr/bin/env python3
"""check_gvcf_coverage.py GVCF [--fai REF.fai | --regions FILE] [--max-list N]

Reports the reference bases of a gVCF that no record covers and those that more than
one record covers. A block covers [POS, END]; a variant record covers its REF bases.
A variant record that starts inside the REF of an earlier variant record (a SNP or a
second deletion inside an upstream deletion) counts only for its bases past it.

The bases to cover are every base of each contig of REF.fai, or the ranges of a
regions file ("contig start end", 1-based and inclusive, one a line); without either,
each contig from its first record to its last. Prints one summary line per contig and
the first holes and overlaps as contig:start-end; exits 1 when any base is uncovered
or doubly covered, 2 on bad input.
"""
import argparse
import gzip
import sys


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    if magic == b"\x1f\x8b":
        return gzip.open(path, "rt")
    return open(path, "rt")


def spans(path):
    """Yields (contig, start, end, is_block), 1-based inclusive, in file order."""
    with open_text(path) as f:
        for n, line in enumerate(f, 1):
            if not line or line[0] == "#":
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 8:
                raise ValueError("%s:%d: fewer than 8 columns" % (path, n))
            pos = int(cols[1])
            end = pos + len(cols[3]) - 1
            block = False
            for item in cols[7].split(";"):
                if item.startswith("END="):
                    end = int(item[4:])
                    block = True
                    break
            yield cols[0], pos, end, block


def ranges_of(counts_start, counts):
    """Yields (first, last) runs of the positions whose flag is set."""
    first = None
    for i, flag in enumerate(counts):
        if flag and first is None:
            first = i
        elif not flag and first is not None:
            yield counts_start + first, counts_start + i - 1
            first = None
    if first is not None:
        yield counts_start + first, counts_start + len(counts) - 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("gvcf")
    ap.add_argument("--fai")
    ap.add_argument("--regions")
    ap.add_argument("--max-list", type=int, default=20)
    args = ap.parse_args()

    wanted = {}  # contig -> list of (start, end)
    order = []
    if args.fai:
        with open(args.fai) as f:
            for line in f:
                c = line.split("\t")
                wanted[c[0]] = [(1, int(c[1]))]
                order.append(c[0])
    elif args.regions:
        with open(args.regions) as f:
            for line in f:
                c = line.split()
                if len(c) < 3:
                    continue
                if c[0] not in wanted:
                    wanted[c[0]] = []
                    order.append(c[0])
                wanted[c[0]].append((int(c[1]), int(c[2])))

    cover = {}  # contig -> bytearray of counts from 1
    extent = {}
    last_variant_end = {}
    try:
        for contig, pos, end, block in spans(args.gvcf):
            if end < pos:
                continue
            arr = cover.get(contig)
            if arr is None:
                arr = cover[contig] = bytearray()
                extent[contig] = [pos, end]
                last_variant_end[contig] = 0
                if contig not in wanted:
                    order.append(contig)
            extent[contig][0] = min(extent[contig][0], pos)
            extent[contig][1] = max(extent[contig][1], end)
            if not block:
                # A record that starts inside an earlier record's REF (an upstream
                # deletion) adds only the bases past it.
                if pos <= last_variant_end[contig]:
                    if end <= last_variant_end[contig]:
                        continue
                    pos = last_variant_end[contig] + 1
                last_variant_end[contig] = end
            if len(arr) < end + 1:
                arr.extend(b"\0" * (end + 1 - len(arr)))
            for i in range(pos, end + 1):
                if arr[i] < 255:
                    arr[i] += 1
    except (OSError, ValueError) as e:
        print("check_gvcf_coverage.py: %s" % e, file=sys.stderr)
        return 2

    bad = False
    for contig in order:
        arr = cover.get(contig, bytearray())
        ranges = wanted.get(contig)
        if ranges is None:
            ranges = [tuple(extent[contig])] if contig in extent else []
        holes, doubles = [], []
        n_holes = n_doubles = 0
        outside = 0
        for start, end in ranges:
            flags_hole = [(arr[i] if i < len(arr) else 0) == 0 for i in range(start, end + 1)]
            flags_double = [(arr[i] if i < len(arr) else 0) > 1 for i in range(start, end + 1)]
            n_holes += sum(flags_hole)
            n_doubles += sum(flags_double)
            holes.extend(ranges_of(start, flags_hole))
            doubles.extend(ranges_of(start, flags_double))
        if args.fai or args.regions:
            inside = bytearray(len(arr))
            for start, end in ranges:
                for i in range(start, min(end, len(arr) - 1) + 1):
                    inside[i] = 1
            outside = sum(1 for i in range(1, len(arr)) if arr[i] and not inside[i])
        print("%s\tuncovered %d in %d holes\tdoubly covered %d in %d runs\toutside %d"
              % (contig, n_holes, len(holes), n_doubles, len(doubles), outside))
        for a, b in holes[: args.max_list]:
            print("  hole %s:%d-%d (%d)" % (contig, a, b, b - a + 1))
        for a, b in doubles[: args.max_list]:
            print("  double %s:%d-%d (%d)" % (contig, a, b, b - a + 1))
        bad = bad or n_holes > 0 or n_doubles > 0 or outside > 0
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
