#!/usr/bin/env python3
"""Checks a somatic caller's haplotype BAM and reports which planted events its
haplotypes carry.

    check_somatic_hapbam.py HAP.BAM REF.FA TRUTH.VCF.GZ [--min-found F]

Checks (each failure is printed and makes the exit status 1):
- every record has a ZH tag, every read record (not HAPLOTYPE) a ZR tag;
- HAPLOTYPE records have flag 64 and mapping quality 60; read MAPQs lie in 0-254;
- every CIGAR consumes exactly the record's bases;
- the reads' single indels stand where `bcftools norm -f REF.FA` puts them.

Then, per planted event of TRUTH.VCF.GZ (INFO CLASS, TAF), whether some HAPLOTYPE
record carries it (its alignment holds the same REF/ALT after both are normalised by
bcftools norm, or its bases hold the event between 12 reference bases on each side), as
a table by class and tumor allele fraction, and the share found
overall; --min-found makes a lower share a failure.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

import pysam


def record_events(rec, ref):
    """(pos, REF, ALT) of the record's differences from the reference, anchored."""
    out = []
    seq = rec.query_sequence
    rpos, qpos = rec.reference_start, 0
    for op, n in rec.cigartuples:
        if op in (0, 7, 8):
            for i in range(n):
                if seq[qpos + i] != ref[rpos + i]:
                    out.append((rpos + i, ref[rpos + i], seq[qpos + i]))
            rpos += n
            qpos += n
        elif op == 1:
            if rpos > 0:
                out.append((rpos - 1, ref[rpos - 1], ref[rpos - 1] + seq[qpos:qpos + n]))
            qpos += n
        elif op == 2:
            if rpos > 0:
                out.append((rpos - 1, ref[rpos - 1:rpos + n], ref[rpos - 1]))
            rpos += n
        elif op == 4:
            qpos += n
        elif op == 3:
            rpos += n
    return out


def norm(rows, contig, length, ref_fa):
    """bcftools norm -f of (pos, REF, ALT) rows; returns the normalised rows in order."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.vcf")
        with open(path, "w") as f:
            f.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (contig, length))
            f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for i, (p, r, a) in enumerate(rows):
                f.write("%s\t%d\t%d\t%s\t%s\t.\t.\t.\n" % (contig, p + 1, i, r, a))
        out = subprocess.run(["bcftools", "norm", "-f", ref_fa, "--no-version", path], check=True,
                             capture_output=True, text=True).stdout
    got = {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        c = line.split("\t")
        got[int(c[2])] = (int(c[1]) - 1, c[3], c[4])
    return [got[i] for i in range(len(rows))]


def merge_mnvs(events):
    """Adjacent substitutions of one haplotype as one MNV row too."""
    subs = sorted(e for e in events if len(e[1]) == 1 and len(e[2]) == 1)
    out = list(events)
    i = 0
    while i < len(subs):
        j = i
        while j + 1 < len(subs) and subs[j + 1][0] == subs[j][0] + 1:
            j += 1
        if j > i:
            out.append((subs[i][0], "".join(s[1] for s in subs[i:j + 1]), "".join(s[2] for s in subs[i:j + 1])))
        i = j + 1
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("ref")
    ap.add_argument("truth")
    ap.add_argument("--min-found", type=float, default=0.0)
    a = ap.parse_args()
    fa = pysam.FastaFile(a.ref)
    faults = []
    hap_events = collections.defaultdict(set)
    hap_seqs = collections.defaultdict(list)
    read_indels = []
    refs = {}
    with pysam.AlignmentFile(a.bam) as bam:
        for rec in bam:
            if rec.is_unmapped:
                continue
            contig = rec.reference_name
            if contig not in refs:
                refs[contig] = fa.fetch(contig).upper()
            ref = refs[contig]
            name = rec.query_name
            if not rec.has_tag("ZH"):
                faults.append("%s: no ZH tag" % name)
            if name == "HAPLOTYPE":
                if rec.flag != 64 or rec.mapping_quality != 60:
                    faults.append("HAPLOTYPE at %d: flag %d MAPQ %d" % (rec.reference_start, rec.flag,
                                                                         rec.mapping_quality))
            else:
                if not rec.has_tag("ZR"):
                    faults.append("%s: no ZR tag" % name)
                if rec.mapping_quality > 254:
                    faults.append("%s: MAPQ %d" % (name, rec.mapping_quality))
            qlen = sum(n for op, n in rec.cigartuples if op in (0, 1, 4, 7, 8))
            if qlen != len(rec.query_sequence or ""):
                faults.append("%s at %d: CIGAR consumes %d of %d bases" % (name, rec.reference_start, qlen,
                                                                            len(rec.query_sequence or "")))
                continue
            ev = record_events(rec, ref)
            if name == "HAPLOTYPE":
                for e in merge_mnvs(ev):
                    hap_events[contig].add(e)
                hap_seqs[contig].append((rec.reference_start, rec.reference_end, rec.query_sequence))
            else:
                indels = [e for e in ev if len(e[1]) != len(e[2])]
                ops = [op for op, n in rec.cigartuples if op in (1, 2)]
                if len(ops) == 1 and len(indels) == 1 and rec.cigartuples[0][0] == 0 and rec.cigartuples[-1][0] == 0:
                    read_indels.append((contig, name, indels[0]))
    # Left-alignment of the reads' indels against bcftools norm.
    by_contig = collections.defaultdict(list)
    for contig, name, e in read_indels:
        by_contig[contig].append((name, e))
    checked = 0
    for contig, rows in by_contig.items():
        normed = norm([e for _, e in rows], contig, fa.get_reference_length(contig), a.ref)
        for (name, e), n in zip(rows, normed):
            checked += 1
            if n[0] != e[0]:
                faults.append("%s: indel %d %s>%s is at %d after bcftools norm" % (name, e[0] + 1, e[1], e[2], n[0] + 1))
    # Planted events in the haplotypes.
    normed_haps = {}
    for contig, evs in hap_events.items():
        rows = sorted(evs)
        normed_haps[contig] = set(norm(rows, contig, fa.get_reference_length(contig), a.ref)) if rows else set()
    table = collections.defaultdict(lambda: [0, 0])
    missed = []
    with pysam.VariantFile(a.truth) as truth:
        trows = [(r.chrom, r.pos - 1, r.ref, r.alts[0], r.info["CLASS"], float(r.info["TAF"])) for r in truth]
    by_c = collections.defaultdict(list)
    for t in trows:
        by_c[t[0]].append(t)
    for contig, ts in by_c.items():
        nts = norm([(t[1], t[2], t[3]) for t in ts], contig, fa.get_reference_length(contig), a.ref)
        ref = fa.fetch(contig).upper()
        for t, n in zip(ts, nts):
            # Carried when the haplotype's alignment states the event, or when its bases
            # hold the event with 12 reference bases on each side (an MNV the haplotype's
            # CIGAR writes as a deletion and an insertion).
            p, r, alt = t[1], t[2], t[3]
            context = ref[max(0, p - 12):p] + alt + ref[p + len(r):p + len(r) + 12]
            found = n in normed_haps.get(contig, set()) or any(
                hs <= p and p + len(r) <= he and context in seq for hs, he, seq in hap_seqs.get(contig, []))
            cell = table[(t[4], t[5])]
            cell[1] += 1
            cell[0] += found
            if not found:
                missed.append("%s:%d %s>%s %s TAF=%.2f" % (contig, t[1] + 1, t[2], t[3], t[4], t[5]))
    fracs = sorted({k[1] for k in table})
    classes = sorted({k[0] for k in table})
    print("class\t" + "\t".join("TAF=%.2f" % f for f in fracs) + "\tall")
    tot = [0, 0]
    for c in classes:
        cells = [table.get((c, f), [0, 0]) for f in fracs]
        row = sum(x[0] for x in cells), sum(x[1] for x in cells)
        tot[0] += row[0]
        tot[1] += row[1]
        print(c + "\t" + "\t".join("%d/%d" % tuple(x) for x in cells) + "\t%d/%d" % row)
    print("found %d of %d planted events in the haplotypes; %d read indels checked against bcftools norm"
          % (tot[0], tot[1], checked))
    for m in missed:
        print("missed " + m)
    for f in faults[:50]:
        print("FAULT " + f, file=sys.stderr)
    share = tot[0] / tot[1] if tot[1] else 0.0
    if faults or share < a.min_found:
        if share < a.min_found:
            print("FAULT found share %.3f below %.3f" % (share, a.min_found), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
