#!/usr/bin/env python3
"""Per-quality genotype likelihood rows computed directly from their definition:
value k of row q = log10(((P - k)(1 - e) + k e / 3) / P) with e = 10^(-q/10); row 256
uses e = 10^-4.5 without the division by 3; rows 257-512 are the activity rows
(max(P, 2) genotypes + 1). Prints "row k value" lines with repr() values.

Mixed genotypes add the two allele terms as log10 values the way the program's
log10 sum does: the larger term plus a correction log10(1 + 10^-d) tabulated at
steps of 1e-4 of the difference d (nearest step; none from d >= 8). Pure genotypes
are exact.

usage: qual_table_oracle.py PLOIDY
"""
import math
import sys


def log10_add(a, b):
    hi, lo = max(a, b), min(a, b)
    if lo == float('-inf'):
        return hi
    d = hi - lo
    if d >= 8:
        return hi
    i = int(d * 10000 + 0.5)
    return hi + math.log10(10 ** (-i * 0.0001) + 1.0)


def log10(x):
    return math.log10(x) if x > 0 else float('-inf')


def row(P, good, bad):
    out = []
    for k in range(P + 1):
        if k == 0:
            out.append(good)
        elif k == P:
            out.append(bad)
        else:
            out.append(log10_add(math.log10(P - k) + good, math.log10(k) + bad) - math.log10(P))
    return out


def qual_row(P, q):
    return row(P, log10(1 - 10 ** (-q / 10)), -q / 10 - math.log10(3))


def haploid_activity_row(q):
    e = 10 ** (-q / 10)
    return [log10(1 - e), math.log10((1 - e) + e / 3) - math.log10(2), -q / 10 - math.log10(3)]


def main():
    P = int(sys.argv[1])
    for q in range(256):
        for k, v in enumerate(qual_row(P, q)):
            print(q, k, repr(v))
    for k, v in enumerate(row(P, math.log10(1 - 10 ** -4.5), -4.5)):
        print(256, k, repr(v))
    for q in range(256):
        activity = qual_row(P, q) if P >= 2 else haploid_activity_row(q)
        for k, v in enumerate(activity):
            print(257 + q, k, repr(v))


main()
