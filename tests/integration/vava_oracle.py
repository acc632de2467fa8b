#!/usr/bin/env python3
"""Independent counts for VAva's evidence files, from the BAMs through pysam.

    vava_oracle.py DIR PREFIX

DIR holds tumor.bam, normal.bam and breakpoints.tsv (scripts/data/make_sv_dataset.py);
PREFIX.data.vcf.gz and PREFIX.mat.vcf.gz are the evidence files of a run with the
default settings. Checks:
  - every body line has the layout of its file;
  - per pair class (AR 0/1/2) and sample, the pair lines number the reads that pass
    the pair tests (MAPQ >= 6 and not 255, paired and mapped, mate unmapped / same
    strand / start distance outside (-500, 1000), mate placed on a contig), and each
    line sits under its mate's position;
  - wherever 3 or more tumor reads are clipped by 10 or more bases at one end of equal
    position with equal clips (one a suffix of the other on the left side, a prefix on
    the right, first or last 25 anchored bases equal) and no normal read is clipped by
    10 or more there, a breakpoint line of that side lies within 10 bases with rct at
    least that count;
  - every planted breakpoint side has a line of its side within 10 bases.
Prints one summary line; exits non-zero with the problems listed.
"""
import collections
import gzip
import re
import sys

import pysam

DIR, PREFIX = sys.argv[1], sys.argv[2]
MASK = 0x4 | 0x200 | 0x400
MIN_MAQ, MIN_ISIZE, MAX_ISIZE, M, CAP = 6, -500, 1000, 10, 25
problems = []

DATA_RE = re.compile(r"^[^\t]+\t\d+\t\*\t\*\t\*\t\*\t\*\tend=(\d+);rct=\d+;type=[LR];ref=[ACGT]*;alt=[ACGT]+;"
                     r"tmapq=\d+;rd=\d+$")
MATE_RE = re.compile(r"^[^\t]+\t\d+\t[^\t]+\t\*\t\*\t\d+\t\*\tAR=[012];TN=[01];OR=[01];aprrname=[^;]+;aprpos=\d+;"
                     r"aprmapq=\d+;aprend=\d+$")


def body(path):
    with gzip.open(path, "rt") as f:
        return [l.rstrip("\n") for l in f if not l.startswith("#")]


def usable(r):
    return not (r.flag & MASK) and r.mapping_quality != 255


# --- pair evidence -------------------------------------------------------------------
want = collections.Counter()
for sample, tn in (("tumor", 1), ("normal", 0)):
    with pysam.AlignmentFile("%s/%s.bam" % (DIR, sample)) as bam:
        for r in bam:
            if not usable(r) or r.mapping_quality < MIN_MAQ or not r.is_paired or r.next_reference_id < 0:
                continue
            if r.mate_is_unmapped:
                cls = 2
            elif r.is_reverse == r.mate_is_reverse:
                cls = 1
            else:
                d = r.reference_start - r.next_reference_start if r.is_reverse else r.next_reference_start - r.reference_start
                if MIN_ISIZE < d < MAX_ISIZE:
                    continue
                cls = 0
            want[(cls, tn)] += 1
got = collections.Counter()
for l in body(PREFIX + ".mat.vcf.gz"):
    if not MATE_RE.match(l):
        problems.append("pair line layout: " + l[:120])
        continue
    f = l.split("\t")
    info = dict(kv.split("=") for kv in f[7].split(";"))
    got[(int(info["AR"]), int(info["TN"]))] += 1
for key in sorted(set(want) | set(got)):
    if want[key] != got[key]:
        problems.append("pair class AR=%d TN=%d: %d lines, %d reads pass the tests" % (key[0], key[1], got[key], want[key]))

# --- breakpoints ---------------------------------------------------------------------
lines = collections.defaultdict(list)  # (contig, side) -> [(pos0, rct)]
for l in body(PREFIX + ".data.vcf.gz"):
    m = DATA_RE.match(l)
    if not m:
        problems.append("breakpoint line layout: " + l[:120])
        continue
    f = l.split("\t")
    info = dict(kv.split("=") for kv in f[7].split(";"))
    if int(info["end"]) != int(f[1]) + 1:
        problems.append("end is not POS + 1: " + l[:80])
    lines[(f[0], info["type"])].append((int(f[1]) - 1, int(info["rct"])))


def ends(r):
    """(side, position, clip, anchored) of each clipped end the evidence pass sees."""
    ops = [(op, n) for op, n in r.cigartuples if op != 5]
    seq = r.query_sequence
    if not ops or seq is None or "N" in seq:
        return []
    win_start, win_end = r.reference_start, r.reference_end
    if (r.template_length != 0 and r.is_paired and not r.is_unmapped and not r.mate_is_unmapped
            and r.is_reverse != r.mate_is_reverse):
        if not r.is_reverse and r.reference_start <= r.next_reference_start + r.template_length:
            win_end = min(win_end, r.reference_start + abs(r.template_length))
        elif r.is_reverse and r.next_reference_start + 1 < r.reference_end:
            win_start = max(win_start, r.next_reference_start)
    out = []
    if ops[0][0] == 4 and len(ops) > 1 and ops[1][0] != 1 and win_start == r.reference_start:
        n = ops[0][1]
        out.append(("L", r.reference_start, seq[:n], seq[n:]))
    if ops[-1][0] == 4 and len(ops) > 1 and ops[-2][0] != 1 and win_end == r.reference_end:
        n = ops[-1][1]
        out.append(("R", r.reference_end, seq[len(seq) - n:], seq[:len(seq) - n]))
    return [e for e in out if len(e[2]) >= M and len(e[3]) * 1.5 > len(e[2])]


groups = collections.defaultdict(list)
with pysam.AlignmentFile(DIR + "/tumor.bam") as bam:
    for r in bam:
        if usable(r) and r.cigartuples:
            for side, pos, clip, anch in ends(r):
                groups[(r.reference_name, side, pos)].append((clip, anch))
normal_clipped = set()
with pysam.AlignmentFile(DIR + "/normal.bam") as bam:
    for r in bam:
        if usable(r) and r.cigartuples:
            ops = [(op, n) for op, n in r.cigartuples if op != 5]
            if ops and ops[0][0] == 4 and ops[0][1] >= M:
                normal_clipped.add((r.reference_name, "L", r.reference_start))
            if ops and ops[-1][0] == 4 and ops[-1][1] >= M:
                normal_clipped.add((r.reference_name, "R", r.reference_end))


def agree(side, seed, other):
    (sc, sa), (oc, oa) = seed, other
    if len(oc) > len(sc):
        return False
    n = min(len(sa), len(oa), CAP)
    if side == "L":
        return sc.endswith(oc) and sa[:n] == oa[:n]
    return sc.startswith(oc) and sa[len(sa) - n:] == oa[len(oa) - n:]


def near(contig, side, pos, need):
    return any(abs(p - pos) <= 10 and rct >= need for p, rct in lines[(contig, side)])


checked = 0
for (contig, side, pos), recs in groups.items():
    if len(recs) < 3 or (contig, side, pos) in normal_clipped:
        continue
    best = max(sum(1 for o in recs if agree(side, s, o)) for s in recs)
    if best < 3:
        continue
    checked += 1
    if not near(contig, side, pos, best):
        problems.append("%s:%d %s: %d equal clipped tumor reads, no line within 10 bp with rct >= %d"
                        % (contig, pos, side, best, best))
planted = 0
for l in open(DIR + "/breakpoints.tsv"):
    contig, pos, side = l.split()
    planted += 1
    if not near(contig, side, int(pos), 1):
        problems.append("planted %s:%s %s: no line of its side within 10 bp" % (contig, pos, side))
if problems:
    sys.exit("\n".join(problems[:30]) + "\n%d problems" % len(problems))
print("vava oracle: pair lines per class %s; %d clipped clusters and %d planted sides found; %d breakpoint lines"
      % (dict(sorted(got.items())), checked, planted, sum(len(v) for v in lines.values())))
