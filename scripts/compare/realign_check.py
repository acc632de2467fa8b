#!/usr/bin/env python3
"""Independent check of a realigned BAM against its input, with pysam.

    realign_check.py IN.bam OUT.bam REF.fa CALMD.bam

Every input record must come out once. A record without OC must equal its input but
for the mate fields (RNEXT, PNEXT, TLEN) and the MC, MQ and PG tags. A realigned
record (OC present) must carry the input CIGAR in OC, OP = input position + 1 exactly
when the start moved, a move of at most 200 bases, MAPQ + 10 (254 at most, 255
kept), no MD, and the NM that samtools calmd (CALMD.bam, calmd of OUT.bam) computes.
Over all realigned records, the summed qualities of bases that mismatch the
reference must be lower than along the input alignments.

Prints "records N realigned R mismatch-quality OLD -> NEW" and exits 1 with the
first problems found.
"""
import sys
from collections import defaultdict

import pysam

IGNORED = {"MC", "MQ", "PG"}


def key_records(path):
    seen = defaultdict(int)
    out = {}
    with pysam.AlignmentFile(path, check_sq=False) as f:
        for r in f.fetch(until_eof=True):
            k = (r.query_name, r.flag)
            out[(k, seen[k])] = r
            seen[k] += 1
    return out


def mismatch_quality(r, ref):
    if r.is_unmapped or r.cigartuples is None:
        return 0
    seq, qual = r.query_sequence, r.query_qualities
    total = 0
    for qp, rp in r.get_aligned_pairs(matches_only=True):
        if seq[qp] != ref[rp]:
            total += qual[qp]
    return total


def main():
    inp, out, fasta, calmd = sys.argv[1:5]
    a, b, c = key_records(inp), key_records(out), key_records(calmd)
    refs = pysam.FastaFile(fasta)
    seqs = {n: refs.fetch(n).upper() for n in refs.references}
    problems = []
    if set(a) != set(b):
        problems.append("record sets differ: %d only in input, %d only in output" %
                        (len(set(a) - set(b)), len(set(b) - set(a))))
    realigned = 0
    old_sum = new_sum = 0
    for k in sorted(set(a) & set(b)):
        x, y = a[k], b[k]
        if not y.has_tag("OC"):
            same = (x.reference_id == y.reference_id and x.reference_start == y.reference_start and
                    x.mapping_quality == y.mapping_quality and x.cigarstring == y.cigarstring and
                    x.query_sequence == y.query_sequence and list(x.query_qualities or []) ==
                    list(y.query_qualities or []))
            tx = sorted((t, v) for t, v in x.get_tags() if t not in IGNORED)
            ty = sorted((t, v) for t, v in y.get_tags() if t not in IGNORED)
            if not same or tx != ty:
                problems.append("%s changed without OC" % (k,))
            continue
        realigned += 1
        if y.get_tag("OC") != x.cigarstring:
            problems.append("%s: OC %s, input CIGAR %s" % (k, y.get_tag("OC"), x.cigarstring))
        moved = y.reference_start != x.reference_start
        if moved != y.has_tag("OP") or (moved and y.get_tag("OP") != x.reference_start + 1):
            problems.append("%s: OP wrong (moved %s)" % (k, moved))
        if abs(y.reference_start - x.reference_start) > 200:
            problems.append("%s: moved by more than 200" % (k,))
        want = x.mapping_quality if x.mapping_quality == 255 else min(x.mapping_quality + 10, 254)
        if y.mapping_quality != want:
            problems.append("%s: MAPQ %d, want %d" % (k, y.mapping_quality, want))
        if y.has_tag("MD"):
            problems.append("%s: MD kept" % (k,))
        if y.has_tag("NM") != x.has_tag("NM"):
            problems.append("%s: NM added or lost" % (k,))
        elif y.has_tag("NM") and y.get_tag("NM") != c[k].get_tag("NM"):
            problems.append("%s: NM %d, calmd %d" % (k, y.get_tag("NM"), c[k].get_tag("NM")))
        name = y.reference_name
        old_sum += mismatch_quality(x, seqs[name])
        new_sum += mismatch_quality(y, seqs[name])
    if realigned and new_sum >= old_sum:
        problems.append("mismatching qualities did not fall: %d -> %d" % (old_sum, new_sum))
    print("records %d realigned %d mismatch-quality %d -> %d" % (len(b), realigned, old_sum, new_sum))
    for p in problems[:20]:
        print("PROBLEM:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
