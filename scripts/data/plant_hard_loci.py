#!/usr/bin/env python3
"""Seeded diploid donors carrying the variant classes that are hard for a haplotype
caller, planted into a random genome of a few Mb.

    plant_hard_loci.py OUTDIR [--length 2000000] [--contigs 2] [--seed 47]
                       [--samples 1] [--spacing 1500]

Classes (one planted site every --spacing bases, the class drawn in turn; het or hom
at random, a het on one haplotype at random):
  del30_100 del101_200     deletions of 30-100 and 101-200 bases
  ins30_100 ins101_200     insertions of random sequence
  dup30_100 dup101_200     tandem duplications (the copy follows the original)
  mnp2_4                   2-4 adjacent substitutions, none equal to its reference base
  tr_snv tr_indel          an SNV, or the loss or gain of 1-3 units, inside an 80-160
                           base tandem repeat of a 1-6 base unit laid into the
                           reference (the SNV not in the repeat's outer two units)
  dense                    a cluster of 4-6 SNVs and 1-3 base indels within 60 bases
Every sample shares the reference and the sites; with --samples N > 1 each sample gets
its own zygosity per site and, at a dense site, its own subset of the cluster (at
least one variant), so a site may be present in some samples only.

Writes OUTDIR/ref.fa, OUTDIR/<sample>.hap1.fa and .hap2.fa (samples S1, S2, ...),
OUTDIR/truth.<sample>.vcf (VCF 4.2, anchored indels, INFO CLASS) and
OUTDIR/sites.tsv (contig, 1-based start, end, class) with the span each site touches.
"""
import argparse
import os
import random

CLASSES = ["del30_100", "del101_200", "ins30_100", "ins101_200", "dup30_100", "dup101_200",
           "mnp2_4", "tr_snv", "tr_indel", "dense"]


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def other_base(rng, b):
    return rng.choice([c for c in "ACGT" if c != b])


def make_reference(rng, length, spacing):
    """A random contig with the sites laid out; tandem-repeat sites get their repeat."""
    seq = list(rand_seq(rng, length))
    sites = []
    n = 0
    for p in range(spacing, length - spacing, spacing):
        cls = CLASSES[n % len(CLASSES)]
        n += 1
        site = {"pos": p, "class": cls}
        if cls in ("tr_snv", "tr_indel"):
            unit = rand_seq(rng, rng.randint(1, 6))
            while len(set(unit)) == 1 and len(unit) > 1:  # a unit that is itself a shorter repeat
                unit = rand_seq(rng, len(unit))
            copies = max(2, rng.randint(80, 160) // len(unit))
            rep = unit * copies
            seq[p:p + len(rep)] = list(rep)
            site["unit"], site["replen"] = unit, len(rep)
        sites.append(site)
    return "".join(seq), sites


def variants_at(rng, ref, site):
    """The site's variants as (0-based pos, REF, ALT) with anchored indels."""
    p, cls = site["pos"], site["class"]
    if cls.startswith(("del", "ins", "dup")):
        lo, hi = (30, 100) if cls.endswith("30_100") else (101, 200)
        n = rng.randint(lo, hi)
        if cls.startswith("del"):
            return [(p, ref[p:p + n + 1], ref[p])]
        if cls.startswith("ins"):
            return [(p, ref[p], ref[p] + rand_seq(rng, n))]
        # The copy of ref[p+1 : p+1+n] inserted right after it; written at its end.
        seg = ref[p + 1:p + 1 + n]
        return [(p + n, ref[p + n], ref[p + n] + seg)]
    if cls == "mnp2_4":
        n = rng.randint(2, 4)
        alt = "".join(other_base(rng, b) for b in ref[p:p + n])
        return [(p, ref[p:p + n], alt)]
    if cls == "tr_snv":
        u, L = len(site["unit"]), site["replen"]
        q = p + rng.randint(2 * u, L - 2 * u - 1)
        return [(q, ref[q], other_base(rng, ref[q]))]
    if cls == "tr_indel":
        unit, L = site["unit"], site["replen"]
        k = rng.randint(1, 3)
        q = p + rng.randint(1, max(1, L // len(unit) - k - 1)) * len(unit) - 1
        if rng.random() < 0.5:
            return [(q, ref[q:q + 1 + k * len(unit)], ref[q])]
        return [(q, ref[q], ref[q] + unit[0:] * k)]
    if cls == "dense":
        out, q = [], p
        for _ in range(rng.randint(4, 6)):
            q += rng.randint(4, 12)
            r = rng.random()
            if r < 0.6:
                out.append((q, ref[q], other_base(rng, ref[q])))
                q += 1
            elif r < 0.8:
                n = rng.randint(1, 3)
                out.append((q, ref[q:q + n + 1], ref[q]))
                q += n + 1
            else:
                out.append((q, ref[q], ref[q] + rand_seq(rng, rng.randint(1, 3))))
                q += 1
        return out
    raise ValueError(cls)


def site_span(site, variants):
    lo = min(v[0] for v in variants)
    hi = max(v[0] + len(v[1]) for v in variants)
    if site["class"].startswith("dup"):
        lo = site["pos"]  # left alignment moves the copy to the start of what it copies
    if "replen" in site:
        lo, hi = min(lo, site["pos"]), max(hi, site["pos"] + site["replen"])
    return lo, hi


def apply(ref, edits):
    """ref with the (pos, REF, ALT) edits, sorted and non-overlapping."""
    out, at = [], 0
    for pos, r, a in sorted(edits):
        assert pos >= at, (pos, at)
        out.append(ref[at:pos])
        out.append(a)
        at = pos + len(r)
    out.append(ref[at:])
    return "".join(out)


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--length", type=int, default=2000000)
    ap.add_argument("--contigs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=47)
    ap.add_argument("--samples", type=int, default=1)
    ap.add_argument("--spacing", type=int, default=1500)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    names = ["S%d" % (i + 1) for i in range(a.samples)]
    refs, haps = [], {s: ([], []) for s in names}
    truth = {s: [] for s in names}
    spans = []
    per = a.length // a.contigs
    for c in range(a.contigs):
        contig = "chr%d" % (c + 1)
        ref, sites = make_reference(rng, per, a.spacing)
        refs.append((contig, ref))
        edits = {s: ([], []) for s in names}
        for site in sites:
            variants = variants_at(rng, ref, site)
            lo, hi = site_span(site, variants)
            spans.append((contig, lo + 1, hi, site["class"]))
            for s in names:
                chosen = variants
                if site["class"] == "dense" and a.samples > 1:
                    chosen = [v for v in variants if rng.random() < 0.7] or [variants[0]]
                hom = rng.random() < 0.5
                side = rng.randint(0, 1)
                for v in chosen:
                    if hom:
                        edits[s][0].append(v)
                        edits[s][1].append(v)
                        gt = "1/1"
                    else:
                        edits[s][side].append(v)
                        gt = "0|1" if side else "1|0"
                    truth[s].append((contig, v[0] + 1, v[1], v[2], gt, site["class"]))
        for s in names:
            for h in range(2):
                haps[s][h].append((contig, apply(ref, edits[s][h])))
    write_fasta(os.path.join(a.out, "ref.fa"), refs)
    for s in names:
        for h in range(2):
            write_fasta(os.path.join(a.out, "%s.hap%d.fa" % (s, h + 1)), haps[s][h])
        with open(os.path.join(a.out, "truth.%s.vcf" % s), "w") as f:
            f.write("##fileformat=VCFv4.2\n")
            for contig, seq in refs:
                f.write("##contig=<ID=%s,length=%d>\n" % (contig, len(seq)))
            f.write('##INFO=<ID=CLASS,Number=1,Type=String,Description="Planted class">\n')
            f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
            f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n" % s)
            for contig, pos, r, alt, gt, cls in truth[s]:
                f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tCLASS=%s\tGT\t%s\n" % (contig, pos, r, alt, cls, gt))
    with open(os.path.join(a.out, "sites.tsv"), "w") as f:
        for row in spans:
            f.write("%s\t%d\t%d\t%s\n" % row)


if __name__ == "__main__":
    main()
