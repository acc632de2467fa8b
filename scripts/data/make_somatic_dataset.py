#!/usr/bin/env python3
"""Seeded tumor/normal pair for somatic calling.

    make_somatic_dataset.py OUTDIR [--length 120000] [--seed 7] [--tumor-depth 60]
                            [--normal-depth 30] [--normal-tumor-share 0.0]
                            [--spacing 1500] [--threads 4] [--read-length 150]
                            [--fragment 400,50] [--purity 1.0] [--svs FRAC]
                            [--other-sample]

A random reference (one contig, "chr1", with short tandem repeats laid in), a diploid
donor with heterozygous germline SNVs and small indels, and a tumor made of 20 copies
of the donor genome (10 per parental haplotype) into which somatic events are planted:
SNVs, MNVs of 2-3 bases, deletions and insertions of 1-30 bases and unit indels in
tandem repeats, each at one of the tumor allele fractions 0.05, 0.1, 0.2, 0.3, 0.4
(an event at fraction f is carried by round(20 f) copies of one parental haplotype).

art_illumina simulates 2x150 read pairs (HS25 profile, fragments 400 +- 50; both can be
changed, e.g. 2x75 over 90 +- 20 for fragments shorter than their reads): each tumor
copy at tumor-depth / 20, each normal haplotype at normal-depth / 2; with
--normal-tumor-share s that share of the normal's reads comes from the tumor copies
instead. With --purity p the tumor sample holds that share of tumor-copy reads and the
rest from the donor's two haplotypes (TAF then is the fraction in the sample). bwa mem
aligns them under read groups TUMOR and NORMAL (SM likewise).

--svs FRAC plants two structural variants in the tumor, carried by round(20 FRAC) copies
of both haplotypes alike: a 5 kb deletion from 30% of the contig and a 3 kb inversion
from 70%; no small somatic or germline event lies within 500 bases of them. They are
listed in sv_truth.tsv ("TYPE contig start end contig end 0", 0-based start, the
format of make_sv_dataset.py's truth.tsv). --other-sample writes other.bam: the normal's
reads under read group and SM "OTHER".

OUTDIR gets ref.fa(.fai), tumor.bam(.bai), normal.bam(.bai) and, bgzipped and indexed:
truth.vcf.gz (planted somatic events; INFO CLASS, TAF), germline_truth.vcf.gz (the
donor's variants), germline.vcf.gz (a population resource with INFO AF: the donor's
variants plus unrelated sites), pon.vcf.gz (panel-of-normals sites, none at planted
events), dbsnp.vcf.gz and cosmic.vcf.gz (half of the planted events).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

FRACTIONS = [0.05, 0.1, 0.2, 0.3, 0.4]
CLASSES = ["SNV", "MNV", "DEL", "INS", "STR"]
COPIES = 20


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def make_reference(rng, length):
    seq = list(rand_seq(rng, length))
    strs = []
    for p in range(700, length - 700, 1500):
        unit = rand_seq(rng, rng.randint(1, 3))
        while len(set(unit)) < len(unit) or (len(unit) > 1 and unit[0] == unit[-1]):
            unit = rand_seq(rng, rng.randint(2, 3))
        n = rng.randint(6, 10)
        rep = unit * n
        seq[p:p + len(rep)] = list(rep)
        strs.append((p, unit, n))
    return "".join(seq), strs


def other_base(rng, b):
    return rng.choice([x for x in "ACGT" if x != b])


def vcf_allele_edit(ref, pos, cls, rng, strs_at):
    """(pos, REF, ALT) of an event of class cls near pos (0-based)."""
    if cls == "SNV":
        return pos, ref[pos], other_base(rng, ref[pos])
    if cls == "MNV":
        n = rng.randint(2, 3)
        alt = "".join(other_base(rng, ref[pos + i]) for i in range(n))
        return pos, ref[pos:pos + n], alt
    if cls == "DEL":
        n = rng.choice([1, 2, 3, 5, 8, 12, 20, 30])
        return pos, ref[pos:pos + n + 1], ref[pos]
    if cls == "INS":
        n = rng.choice([1, 2, 4, 6, 10, 15, 25, 30])
        return pos, ref[pos], ref[pos] + rand_seq(rng, n)
    # STR: one unit more or less at the repeat's anchor base.
    p, unit, n = strs_at
    anchor = p - 1
    if rng.random() < 0.5:
        return anchor, ref[anchor:anchor + 1 + len(unit)], ref[anchor]
    return anchor, ref[anchor], ref[anchor] + unit


def apply_edits(ref, edits):
    out = []
    last = 0
    for pos, r, a in sorted(edits):
        out.append(ref[last:pos])
        out.append(a)
        last = pos + len(r)
    out.append(ref[last:])
    return "".join(out)


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def simulate(work, fasta, depth, prefix, seed, shape):
    """art_illumina pairs of one genome; returns the two FASTQ paths."""
    out = os.path.join(work, prefix)
    length, mean, sd = shape
    run(["art_illumina", "-ss", "HS25", "-i", fasta, "-p", "-l", str(length), "-f", "%.4f" % depth, "-m", str(mean),
         "-s", str(sd),
         "-rs", str(seed), "-na", "-d", prefix + "_", "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out + "1.fq", out + "2.fq"


def cat(paths, dest):
    with open(dest, "wb") as o:
        for p in paths:
            with open(p, "rb") as f:
                shutil.copyfileobj(f, o)


def write_vcf(path, rows, info_keys, contig, length):
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write("##contig=<ID=%s,length=%d>\n" % (contig, length))
        for k, num, typ, desc in info_keys:
            f.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, num, typ, desc))
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for pos, r, a, info in sorted(rows):
            f.write("%s\t%d\t.\t%s\t%s\t.\t.\t%s\n" % (contig, pos + 1, r, a, info or "."))
    run(["bgzip", "-f", path])
    run(["tabix", "-f", "-p", "vcf", path + ".gz"])


def align(work, ref, fq1, fq2, sample, dest, threads):
    rg = "@RG\\tID:%s\\tSM:%s" % (sample, sample)
    with open(os.path.join(work, sample + ".bwa.log"), "w") as log:
        bwa = subprocess.Popen(["bwa", "mem", "-t", str(threads), "-R", rg, ref, fq1, fq2], stdout=subprocess.PIPE,
                               stderr=log)
        run(["samtools", "sort", "-@2", "-o", dest, "-"], stdin=bwa.stdout, stderr=subprocess.DEVNULL)
        if bwa.wait() != 0:
            sys.exit("make_somatic_dataset.py: bwa mem failed for %s" % sample)
    run(["samtools", "index", dest])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--length", type=int, default=120000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--tumor-depth", type=float, default=60)
    ap.add_argument("--normal-depth", type=float, default=30)
    ap.add_argument("--normal-tumor-share", type=float, default=0.0)
    ap.add_argument("--spacing", type=int, default=1500)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--read-length", type=int, default=150)
    ap.add_argument("--fragment", default="400,50", help="mean,sd of the fragment length")
    ap.add_argument("--purity", type=float, default=1.0)
    ap.add_argument("--svs", type=float, default=0.0, help="tumor fraction of the planted DEL and INV")
    ap.add_argument("--other-sample", action="store_true")
    a = ap.parse_args()
    mean, sd = (int(x) for x in a.fragment.split(","))
    shape = (a.read_length, mean, sd)
    rng = random.Random(a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    contig = "chr1"
    ref, strs = make_reference(rng, a.length)

    # The structural variants (only with --svs), and the spans kept clear around them.
    svs = []
    if a.svs > 0:
        d0 = int(a.length * 0.3)
        i0 = int(a.length * 0.7)
        svs = [("DEL", d0, d0 + 5000), ("INV", i0, i0 + 3000)]
    clear = [(s - 500, e + 500) for _, s, e in svs]

    def near_sv(p):
        return any(lo <= p < hi for lo, hi in clear)

    # Germline: heterozygous, every ~900 bases, away from the planted somatic events.
    somatic_sites = [s for s in range(1000, a.length - 1000, a.spacing) if not near_sv(s)]
    germ = []
    for p in range(450, a.length - 450, 900):
        p += rng.randint(-100, 100)
        if any(abs(p - s) < 200 for s in somatic_sites) or any(abs(p - s) < 60 for s, _, _ in strs):
            continue
        if near_sv(p):
            continue
        if rng.random() < 0.8:
            e = (p, ref[p], other_base(rng, ref[p]))
        elif rng.random() < 0.5:
            e = (p, ref[p:p + 3], ref[p])
        else:
            e = (p, ref[p], ref[p] + rand_seq(rng, 2))
        germ.append((e, rng.randint(0, 1)))
    haps = [[e for e, h in germ if h == k] for k in (0, 1)]

    # Somatic events: classes and fractions cycle so that every pairing occurs.
    truth = []
    copy_edits = [list(haps[c % 2]) for c in range(COPIES)]
    str_index = {s: (s, u, n) for s, u, n in strs}
    for i, s in enumerate(somatic_sites):
        cls = CLASSES[i % len(CLASSES)]
        frac = FRACTIONS[(i // len(CLASSES)) % len(FRACTIONS)]
        if cls == "STR":
            near = [x for x in strs if abs(x[0] - s) < a.spacing // 2 and not near_sv(x[0]) and
                    all(abs(x[0] - t[0]) > 300 for t in truth)]
            if not near:
                cls = "SNV"
            else:
                site = near[0]
        pos, r, alt = vcf_allele_edit(ref, s, cls, rng, site if cls == "STR" else None)
        parent = rng.randint(0, 1)
        carriers = [c for c in range(COPIES) if c % 2 == parent][:round(frac * COPIES)]
        for c in carriers:
            copy_edits[c].append((pos, r, alt))
        truth.append((pos, r, alt, "CLASS=%s;TAF=%.2f" % (cls, len(carriers) / COPIES * a.purity)))
    comp = str.maketrans("ACGT", "TGCA")
    for kind, s0, e0 in svs:
        seg = ref[s0:e0]
        edit = (s0, seg, "") if kind == "DEL" else (s0, seg, seg.translate(comp)[::-1])
        for c in range(round(a.svs * COPIES)):
            copy_edits[c].append(edit)

    work = tempfile.mkdtemp(prefix=".gen.", dir=a.outdir)
    try:
        ref_fa = os.path.join(a.outdir, "ref.fa")
        write_fasta(ref_fa, contig, ref)
        run(["samtools", "faidx", ref_fa])
        wref = os.path.join(work, "ref.fa")
        shutil.copy(ref_fa, wref)
        run(["bwa", "index", wref], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        tumor_fq = ([], [])
        normal_fq = ([], [])
        share = a.normal_tumor_share
        for c in range(COPIES):
            fa = os.path.join(work, "copy%d.fa" % c)
            write_fasta(fa, contig, apply_edits(ref, copy_edits[c]))
            f1, f2 = simulate(work, fa, a.tumor_depth * a.purity / COPIES, "t%d" % c, a.seed * 100 + c, shape)
            tumor_fq[0].append(f1)
            tumor_fq[1].append(f2)
            if share > 0:
                f1, f2 = simulate(work, fa, a.normal_depth * share / COPIES, "nt%d" % c, a.seed * 100 + 50 + c, shape)
                normal_fq[0].append(f1)
                normal_fq[1].append(f2)
        for k in (0, 1):
            fa = os.path.join(work, "hap%d.fa" % k)
            write_fasta(fa, contig, apply_edits(ref, haps[k]))
            f1, f2 = simulate(work, fa, a.normal_depth * (1 - share) / 2, "n%d" % k, a.seed * 100 + 90 + k, shape)
            normal_fq[0].append(f1)
            normal_fq[1].append(f2)
            if a.purity < 1:
                f1, f2 = simulate(work, fa, a.tumor_depth * (1 - a.purity) / 2, "tn%d" % k, a.seed * 100 + 95 + k,
                                  shape)
                tumor_fq[0].append(f1)
                tumor_fq[1].append(f2)
        for name, fq in (("tumor", tumor_fq), ("normal", normal_fq)):
            cat(fq[0], os.path.join(work, name + "_1.fq"))
            cat(fq[1], os.path.join(work, name + "_2.fq"))
            align(work, wref, os.path.join(work, name + "_1.fq"), os.path.join(work, name + "_2.fq"), name.upper(),
                  os.path.join(a.outdir, name + ".bam"), a.threads)

        if a.other_sample:
            run(["samtools", "addreplacerg", "-r", "@RG\\tID:OTHER\\tSM:OTHER", "-o", os.path.join(a.outdir, "other.bam"),
                 os.path.join(a.outdir, "normal.bam")])
            run(["samtools", "index", os.path.join(a.outdir, "other.bam")])
        if svs:
            with open(os.path.join(a.outdir, "sv_truth.tsv"), "w") as f:
                for kind, s0, e0 in svs:
                    f.write("%s\t%s\t%d\t%d\t%s\t%d\t0\n" % (kind, contig, s0, e0, contig, e0))
        L = a.length
        write_vcf(os.path.join(a.outdir, "truth.vcf"), truth,
                  [("CLASS", "1", "String", "Event class"), ("TAF", "1", "Float", "Tumor allele fraction")], contig, L)
        write_vcf(os.path.join(a.outdir, "germline_truth.vcf"), [(p, r, x, "HAP=%d" % h) for (p, r, x), h in germ],
                  [("HAP", "1", "Integer", "Parental haplotype")], contig, L)
        pop = [(p, r, x, "AF=%.3f" % rng.uniform(0.05, 0.6)) for (p, r, x), h in germ]
        taken = {p for p, _, _, _ in truth} | {e[0] for e, _ in germ}
        for p in range(300, L - 300, 2300):
            if p not in taken and all(abs(p - t[0]) > 50 for t in truth):
                pop.append((p, ref[p], other_base(rng, ref[p]), "AF=%.4f" % rng.choice([0.001, 0.005, 0.02, 0.2])))
        write_vcf(os.path.join(a.outdir, "germline.vcf"), pop, [("AF", "A", "Float", "Allele frequency")], contig, L)
        pon = [(p, ref[p], other_base(rng, ref[p]), None) for p in range(1200, L - 300, 3100)
               if all(abs(p - t[0]) > 50 for t in truth)]
        write_vcf(os.path.join(a.outdir, "pon.vcf"), pon, [], contig, L)
        write_vcf(os.path.join(a.outdir, "dbsnp.vcf"), [(p, r, x, None) for (p, r, x), h in germ], [], contig, L)
        write_vcf(os.path.join(a.outdir, "cosmic.vcf"), [t[:3] + (None,) for t in truth[::2]], [], contig, L)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
