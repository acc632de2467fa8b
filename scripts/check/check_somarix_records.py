#!/usr/bin/env python3
"""Per-record checks of the composite caller's SNV/indel VCF, on every record (not only PASS).

    check_somarix_records.py calls.vcf.gz SAMPLE=BAM [SAMPLE=BAM ...] [--min-mapq 20]
                             [--dbsnp dbsnp.vcf.gz] [--cosmic cosmic.vcf.gz] [--nlod]

Per record and named sample column:
  * AD has a REF and an ALT value, and REF + ALT is at most the number of that sample's
    reads over the REF span [POS, POS + len(REF)) with mapping quality >= --min-mapq (the
    caller's minimum: 20, or 6 with --syn_mode) and none of the flags 0x704 (unmapped,
    secondary, QC fail, duplicate), a read's soft-clipped bases counting as part of its
    span (the caller keeps them unless --trim_soft_clip, then give --trimmed: the bound
    is then `samtools view -c -q MINMAPQ -F 0x704 BAM CHROM:POS-END`). The caller's reads
    are realigned through its haplotypes, so the span is widened by the deleted bases of
    the file's deletion records within a read length before POS or after END (an MNV
    called as a deletion and an insertion: a read ending just inside the deletion in the
    BAM reaches the insertion's POS once realigned through the deletion). The count over POS
    alone (`samtools view -c ... CHROM:POS-POS`) is no bound: at a deletion a read that
    starts inside the deleted bases takes part, and so does a read soft-clipped over POS.
    Values above it are counted (and listed with --verbose), not faults;
  * ALT_F1R2 + ALT_F2R1 is at most AD's ALT value.
With --nlod (a run without --syn_mode), every PASS record has INFO NLOD >= 2.20, and
>= 5.50 where a --dbsnp record starts at POS and no --cosmic record does.
Records of the structural-variant detector (INFO SVTYPE) are counted and left out.
Prints one line per fault and a summary line; exits 1 on any fault.
"""
import argparse
import collections
import sys

import pysam

SOFT_REACH = 1000  # longest soft clip looked for around a record
READ_REACH = 300  # longest read


def starts(path):
    if not path:
        return set()
    with pysam.VariantFile(path) as f:
        return {(r.chrom, r.pos) for r in f}


def reads_over(bam, chrom, start, end, min_mapq, soft=False):
    """Reads as samtools view -c -q min_mapq -F 0x704 counts them over [start, end] (1-based);
    with soft, a read's soft-clipped ends count as part of its span."""
    n = 0
    lo = start - 1 - (SOFT_REACH if soft else 0)
    for r in bam.fetch(chrom, max(lo, 0), end + (SOFT_REACH if soft else 0)):
        if r.flag & 0x704 or r.mapping_quality < min_mapq:
            continue
        first, last = r.reference_start, r.reference_end
        if soft and r.cigartuples:
            if r.cigartuples[0][0] == 4:
                first -= r.cigartuples[0][1]
            if r.cigartuples[-1][0] == 4:
                last += r.cigartuples[-1][1]
        if first < end and last > start - 1:
            n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vcf")
    ap.add_argument("bams", nargs="+", metavar="SAMPLE=BAM")
    ap.add_argument("--min-mapq", type=int, default=20)
    ap.add_argument("--dbsnp")
    ap.add_argument("--cosmic")
    ap.add_argument("--nlod", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--trimmed", action="store_true", help="the run had --trim_soft_clip")
    a = ap.parse_args()
    bams = {}
    for item in a.bams:
        name, _, path = item.partition("=")
        if not path:
            sys.exit("check_somarix_records.py: expected SAMPLE=BAM, got %s" % item)
        bams[name] = pysam.AlignmentFile(path)
    dbsnp, cosmic = starts(a.dbsnp), starts(a.cosmic)
    faults = []
    at_risk = 0
    over_pos = collections.Counter()  # by record kind
    with pysam.VariantFile(a.vcf) as vcf:
        for name in bams:
            if name not in vcf.header.samples:
                sys.exit("%s: no sample column %s" % (a.vcf, name))
        every = list(vcf)
        calls = [r for r in every if "SVTYPE" not in r.info]
        records, sv = len(calls), len(every) - len(calls)
        dels = [(r.chrom, r.pos, r.pos + len(r.ref) - 1, len(r.ref) - len(r.alts[0]))
                for r in calls if r.alts and len(r.ref) > len(r.alts[0])]
        for rec in calls:
            site = "%s:%d %s>%s" % (rec.chrom, rec.pos, rec.ref, ",".join(rec.alts or ()))
            end = rec.pos + len(rec.ref) - 1
            # A read realigned through a called deletion nearby spans that many more
            # reference bases than its alignment in the BAM.
            left = sum(n for c, s0, e0, n in dels if c == rec.chrom and e0 < rec.pos and rec.pos - s0 <= READ_REACH)
            right = sum(n for c, s0, e0, n in dels if c == rec.chrom and s0 > end and s0 - end <= READ_REACH)
            for name, bam in bams.items():
                s = rec.samples[name]
                ad = s.get("AD")
                if ad is None or len(ad) != 2 or None in ad:
                    faults.append("%s %s: AD %s" % (site, name, ad))
                    continue
                depth = reads_over(bam, rec.chrom, rec.pos - left, end + right, a.min_mapq, soft=not a.trimmed)
                at_pos = reads_over(bam, rec.chrom, rec.pos, rec.pos, a.min_mapq)
                if ad[0] + ad[1] > depth:
                    faults.append("%s %s: AD %d,%d above the %d reads over REF" % (site, name, ad[0], ad[1], depth))
                elif ad[0] + ad[1] > at_pos:
                    over_pos["deletion" if len(rec.ref) > 1 else "insertion" if len(rec.alts[0]) > 1 else "SNV"] += 1
                    if a.verbose:
                        print("%s %s: AD %d,%d above the %d reads over POS, within the %d over REF%s" % (
                            site, name, ad[0], ad[1], at_pos, depth, "" if a.trimmed else " with soft clips"))
                f1, f2 = s.get("ALT_F1R2"), s.get("ALT_F2R1")
                if f1 is None or f2 is None:
                    faults.append("%s %s: ALT_F1R2/ALT_F2R1 missing" % (site, name))
                elif f1 + f2 > ad[1]:
                    faults.append("%s %s: ALT_F1R2 %d + ALT_F2R1 %d above AD alt %d" % (site, name, f1, f2, ad[1]))
            if a.nlod and list(rec.filter) == ["PASS"]:
                risk = (rec.chrom, rec.pos) in dbsnp and (rec.chrom, rec.pos) not in cosmic
                at_risk += risk
                need = 5.50 if risk else 2.20
                nlod = rec.info.get("NLOD")
                if nlod is None or round(nlod, 2) < need:
                    faults.append("%s: PASS with NLOD %s below %.2f%s" % (site, nlod, need,
                                                                          " (dbSNP, not COSMIC)" if risk else ""))
    for f in faults:
        print(f)
    print("%s: %d records checked (%d SV records left out), %d PASS at dbSNP sites not in COSMIC, "
          "AD values above the reads over POS alone: %s; %d faults" % (
              a.vcf, records, sv, at_risk, ", ".join("%d %s" % (n, k) for k, n in sorted(over_pos.items())) or "none",
              len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
