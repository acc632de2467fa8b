#!/usr/bin/env python3
"""Sanity peer of the somatic calls: bcftools mpileup | bcftools call -mv.

Runs `bcftools mpileup -a AD -Q 0 -q 1 -f ref.fa BAM | bcftools call -mv` on the tumor
and on the normal BAM, normalises both and our calls with `bcftools norm -m -both`,
and reports:
  * at SNVs both call (same position): whether the ALT agrees, and every site where
    the tumor's alt AD differs by more than --ad-gap reads;
  * peer tumor calls with QUAL >= --min-qual absent from the peer's normal run that
    we do not call, with our TLOD/NLOD at that position when we have a record there
    (else "-"). Substitutions of several bases count by their single bases on both
    sides, and a peer call counts as ours when our records within 12 bases spell the
    same sequence as the peer's (an MNV we call as a deletion plus an insertion);
  * counts of each.
Exits 1 only when a tool fails or an ALT disagrees at a shared SNV (--allow-alt-mismatch
turns that off).

Usage: compare_somatic_bcftools.py ours.vcf.gz ref.fa tumor.bam normal.bam [--tumor TUMOR]
"""
import argparse
import collections
import subprocess
import sys

import pysam

from score_somatic_calls import pieces, spell


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, check=True, capture_output=True).stdout


def peer(ref, bam):
    pile = run(["bcftools", "mpileup", "-a", "AD", "-Q", "0", "-q", "1", "-f", ref, bam])
    called = run(["bcftools", "call", "-mv"], pile)
    return run(["bcftools", "norm", "-m", "-both", "-f", ref, "-"], called)


def sites(vcf_bytes, fmt):
    out = run(["bcftools", "query", "-f", fmt, "-"], vcf_bytes).decode()
    return [line.split("\t") for line in out.splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("ref")
    ap.add_argument("tumor_bam")
    ap.add_argument("normal_bam")
    ap.add_argument("--tumor", default="TUMOR")
    ap.add_argument("--ad-gap", type=int, default=2)
    ap.add_argument("--min-qual", type=float, default=50)
    ap.add_argument("--allow-alt-mismatch", action="store_true")
    a = ap.parse_args()

    ours_norm = run(["bcftools", "norm", "-m", "-both", "-f", a.ref, a.ours])
    ours = {}
    ours_raw = collections.defaultdict(list)
    for chrom, pos, ref, alt, tlod, nlod in sites(ours_norm, "%CHROM\t%POS\t%REF\t%ALT\t%TLOD\t%NLOD\n"):
        ours_raw[chrom].append((int(pos), ref, alt))
        for p in pieces(int(pos), ref, alt):
            ours[(chrom,) + p] = (tlod, nlod)
    ours_at = {}
    for (chrom, pos, ref, alt), v in ours.items():
        ours_at.setdefault((chrom, pos), []).append((ref, alt, v))
    # The tumor column's alt depth of every single-base ALT of our raw records.
    samples = run(["bcftools", "query", "-l", a.ours]).decode().split()
    tcol = samples.index(a.tumor)
    our_alt_ad = {}
    raw = run(["bcftools", "view", a.ours])
    for row in sites(raw, "%CHROM\t%POS\t%REF\t%ALT[\t%AD]\n"):
        chrom, pos, ref, alts, ad = row[0], int(row[1]), row[2], row[3].split(","), row[4 + tcol].split(",")
        for i, alt in enumerate(alts):
            if len(ref) == 1 and len(alt) == 1 and len(ad) > i + 1:
                our_alt_ad[(chrom, pos, alt)] = int(ad[i + 1])

    tumor = peer(a.ref, a.tumor_bam)
    normal = peer(a.ref, a.normal_bam)
    normal_keys = {(c, int(p), r, x) for c, p, r, x in sites(normal, "%CHROM\t%POS\t%REF\t%ALT\n")}

    fasta = pysam.FastaFile(a.ref)
    peer_rows = sites(tumor, "%CHROM\t%POS\t%REF\t%ALT\t%QUAL[\t%AD]\n")
    peer_raw = collections.defaultdict(list)
    for chrom, pos, ref, alt, qual, ad in peer_rows:
        peer_raw[chrom].append((int(pos), ref, alt))

    def spelled_alike(chrom, pos):
        lo, hi = pos - 1 - 12, pos + 12
        near = lambda evs: [e for e in evs if e[0] - 1 >= lo and e[0] - 1 + len(e[1]) <= hi]
        mine, theirs = near(ours_raw[chrom]), near(peer_raw[chrom])
        return bool(mine) and spell(fasta, chrom, lo, hi, mine) == spell(fasta, chrom, lo, hi, theirs)

    shared = agree = alike = 0
    mismatches, gaps, missed = [], [], []
    for chrom, pos, ref, alt, qual, ad in peer_rows:
        pos = int(pos)
        snv = len(ref) == 1 and len(alt) == 1
        here = ours_at.get((chrom, pos), [])
        if snv:
            ours_snv = [(r, x, v) for r, x, v in here if len(r) == 1 and len(x) == 1]
            if ours_snv:
                shared += 1
                if any(x == alt for _, x, _ in ours_snv):
                    agree += 1
                    peer_alt = int(ad.split(",")[1]) if "," in ad else 0
                    our_alt = our_alt_ad.get((chrom, pos, alt))
                    if our_alt is not None and abs(our_alt - peer_alt) > a.ad_gap:
                        gaps.append(f"{chrom}:{pos} {ref}>{alt} alt AD ours {our_alt} peer {peer_alt}")
                else:
                    mismatches.append(f"{chrom}:{pos} {ref}>{alt} ours {','.join(x for _, x, _ in ours_snv)}")
        key = (chrom, pos, ref, alt)
        if float(qual) < a.min_qual or key in normal_keys or all((chrom,) + p in ours for p in pieces(pos, ref, alt)):
            continue
        if spelled_alike(chrom, pos):
            alike += 1
        else:
            lods = ";".join(f"TLOD={v[0]} NLOD={v[1]}" for _, _, v in here) or "-"
            missed.append(f"{chrom}:{pos} {ref}>{alt} QUAL={float(qual):.1f} ours {lods}")

    print(f"shared SNV sites {shared}, ALT agrees at {agree}")
    for m in mismatches:
        print("alt mismatch", m)
    print(f"alt AD gaps over {a.ad_gap} reads: {len(gaps)}")
    for g in gaps:
        print("ad gap", g)
    print(f"peer tumor calls QUAL >= {a.min_qual:g} not in its normal run that we spell alike "
          f"with other records: {alike}")
    print(f"peer tumor calls QUAL >= {a.min_qual:g} not in its normal run that we miss: {len(missed)}")
    for m in missed:
        print("missed", m)
    sys.exit(1 if mismatches and not a.allow_alt_mismatch else 0)


if __name__ == "__main__":
    main()
