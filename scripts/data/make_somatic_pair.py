#!/usr/bin/env python3
"""Seeded tumor/normal pair for the pileup somatic caller.

    make_somatic_pair.py OUTDIR [make_somatic_dataset.py options]

Runs make_somatic_dataset.py (planted somatic SNVs, MNVs and indels at tumor fractions
0.05-0.4, germline variants, art_illumina 2x150, bwa mem, read groups TUMOR / NORMAL)
and rewrites its known-site files for what the pileup caller reads from them:

- dbsnp.vcf.gz: every record gets an ID (rs1, rs2, ...), and the planted SNVs at
  fraction >= 0.2 that are not in COSMIC are added (a somatic call at a dbSNP site
  that stays a PASS when the normal is clearly homozygous reference);
- pon.vcf.gz: every record gets INFO AC, alternating "AC=2,3" (no ';' after it) and
  "AC=2,3;AF=0.1", so that the panel counts 2 and 5 both occur.

Everything else is as make_somatic_dataset.py writes it (truth.vcf.gz with CLASS and
TAF, cosmic.vcf.gz, germline*.vcf.gz, ref.fa, tumor.bam, normal.bam; with --svs the
planted 5 kb deletion and 3 kb inversion in sv_truth.tsv, with --other-sample a third
sample OTHER in other.bam, with --purity the tumor sample's share of tumor reads).
"""
import gzip
import os
import subprocess
import sys


def records(path):
    head, body = [], []
    with gzip.open(path, "rt") as f:
        for line in f:
            (head if line.startswith("#") else body).append(line.rstrip("\n").split("\t") if not line.startswith("#") else line)
    return head, body


def write(path, head, body):
    plain = path[:-3]
    with open(plain, "w") as f:
        f.writelines(head)
        for r in body:
            f.write("\t".join(r) + "\n")
    subprocess.run(["bgzip", "-f", plain], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path], check=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "make_somatic_dataset.py")] + sys.argv[1:], check=True)
    _, truth = records(os.path.join(out, "truth.vcf.gz"))
    _, cosmic = records(os.path.join(out, "cosmic.vcf.gz"))
    in_cosmic = {(r[0], r[1]) for r in cosmic}
    head, db = records(os.path.join(out, "dbsnp.vcf.gz"))
    have = {(r[0], r[1], r[3], r[4]) for r in db}
    for r in truth:
        taf = float(r[7].split("TAF=")[1].split(";")[0])
        if "CLASS=SNV" in r[7] and taf >= 0.2 and (r[0], r[1]) not in in_cosmic and (r[0], r[1], r[3], r[4]) not in have:
            db.append([r[0], r[1], ".", r[3], r[4], ".", ".", "."])
    db.sort(key=lambda r: (r[0], int(r[1])))
    for i, r in enumerate(db):
        r[2] = "rs%d" % (i + 1)
    write(os.path.join(out, "dbsnp.vcf.gz"), head, db)
    head, pon = records(os.path.join(out, "pon.vcf.gz"))
    for i, r in enumerate(pon):
        r[7] = "AC=2,3" if i % 2 == 0 else "AC=2,3;AF=0.1"
    write(os.path.join(out, "pon.vcf.gz"), head, pon)


if __name__ == "__main__":
    main()
