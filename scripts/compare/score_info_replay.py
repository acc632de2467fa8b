#!/usr/bin/python3
"""Independent model of the score-info pass: replays the traversal (shards of
--shard_size, steps of --step from each shard start) over a coordinate-sorted BAM
with pysam and prints the data lines the pass must write, unsorted.

    score_info_replay.py in.bam [--fixmate] [--reduce 1] [--readahead 600]
        [--readbehind 0] [--thr 600] [--region chr1:1-50000 ...]

Regions are 1-based inclusive, as the driver's --shard takes them; without any, every
contig is walked whole.
"""
import argparse
import re
import sys

import pysam

EXT_BAD_MATE, EXT_MAPQ255, EXT_MAPQ0 = 1, 4, 8


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("--fixmate", action="store_true")
    ap.add_argument("--reduce", type=int, default=1)
    ap.add_argument("--readahead", type=int, default=0)
    ap.add_argument("--readbehind", type=int, default=0)
    ap.add_argument("--thr", type=int, default=600)
    ap.add_argument("--shard_size", type=int, default=1000000)
    ap.add_argument("--step", type=int, default=1000)
    ap.add_argument("--region", action="append", default=[])
    a = ap.parse_args()
    ra = a.readahead if a.readahead > 0 else 600
    rb = a.readbehind if a.readbehind > 0 else 2 * ra
    mask = 0x900 if a.fixmate else 0x90C
    reduce = a.reduce != 0 and not a.fixmate

    bam = pysam.AlignmentFile(a.bam)
    lengths = dict(zip(bam.references, bam.lengths))
    ranges = []
    if not a.region:
        ranges = [(c, 0, lengths[c]) for c in bam.references]
    for r in a.region:
        m = re.match(r"^([^:]+)(?::(\d+)-(\d+))?$", r)
        c = m.group(1)
        ranges.append((c, int(m.group(2)) - 1, int(m.group(3))) if m.group(2) else (c, 0, lengths[c]))

    cache = {}

    def contig_reads(c):
        if c not in cache:
            rs = []
            for r in bam.fetch(c):
                end = r.reference_end if r.reference_end is not None else r.reference_start + 1
                end = max(end, r.reference_start + 1)
                rs.append((r.reference_start, end, r))
            cache.clear()
            cache[c] = rs
        return cache[c]

    def clip_lengths(r):
        ops = r.cigartuples or []
        ops = [o for o in ops if o[0] != 5]  # hard clips never count
        lead = trail = 0
        i = 0
        while i < len(ops) and ops[i][0] == 4:
            lead += ops[i][1]
            i += 1
        j = len(ops) - 1
        while j >= i and ops[j][0] == 4:
            trail += ops[j][1]
            j -= 1
        return lead, trail

    def s32(v):
        v &= 0xFFFFFFFF
        return v - (1 << 32) if v >= 1 << 31 else v

    out = sys.stdout
    for contig, rstart, rend in ranges:
        reads = contig_reads(contig)
        for sstart in range(rstart, rend, a.shard_size):
            send = min(sstart + a.shard_size, rend)
            for frm in range(sstart, send, a.step):
                to = min(frm + a.step, send)
                last = to == send
                fs, fe = max(0, frm - rb), (to + ra if last else to)
                fetched = [x for x in reads if x[0] < fe and x[1] > fs]
                ws, we = max(sstart, max(0, frm - ra)), (to if last else max(0, to - ra))
                entries = []
                for k, (pos, end, r) in enumerate(fetched):
                    lead, trail = clip_lengths(r)
                    five = s32(end + trail - 1) if r.is_reverse else s32(pos - lead)
                    mc = r.next_reference_id if r.next_reference_id >= 0 else -1
                    orient = (1 if r.is_reverse else 0) | (2 if r.mate_is_reverse else 0)
                    entries.append((five & 0xFFFFFFFF, orient, mc, k + 1, five, pos, end, r))
                entries.sort(key=lambda e: e[:4])
                for i, (_, orient, mc, widx, five, pos, end, r) in enumerate(entries):
                    ext = 0
                    if r.flag & 0x9 == 0x1 and r.next_reference_id != r.reference_id:
                        ext |= EXT_BAD_MATE
                    if r.mapping_quality == 255:
                        ext |= EXT_MAPQ255
                    if r.mapping_quality == 0:
                        ext |= EXT_MAPQ0
                    flags = (ext << 16) | r.flag
                    if flags & mask or not r.flag & 0x1:
                        continue
                    other = r.next_reference_id != r.reference_id
                    far = (other and r.reference_id >= 0 and r.next_reference_id >= 0) or \
                        abs(pos - r.next_reference_start) >= a.thr
                    if not far or not (ws <= pos < we):
                        continue
                    key = (five, mc, orient)
                    if reduce and not ((i > 0 and (entries[i - 1][4], entries[i - 1][2], entries[i - 1][1]) == key) or
                                       (i + 1 < len(entries) and
                                        (entries[i + 1][4], entries[i + 1][2], entries[i + 1][1]) == key)):
                        continue
                    if r.next_reference_id < 0:
                        continue
                    q = r.query_qualities
                    score = sum(x for x in q if x >= 15) if q is not None else 255 * r.query_length
                    out.write("%s\t%d\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;%s\n" %
                              (r.next_reference_name, r.next_reference_start + 1, five, end, score, flags, widx,
                               r.query_name))


if __name__ == "__main__":
    main()
