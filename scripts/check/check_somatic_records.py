#!/usr/bin/env python3
"""Per-record consistency of a somatic call VCF (DEdurarudaze2 output).

For every record and sample column: F1R2 + F2R1 equals AD allele by allele, AD has one
value per REF and ALT; on the tumor column SA_POST_PROB has three values summing to 1
(within --tolerance) and SA_MAP_AF three values; no INFO or FORMAT value is printed as
inf or nan. Prints one line per fault and a summary; exits 1 on any fault.

Usage: check_somatic_records.py calls.vcf.gz --tumor TUMOR [--tolerance 0.002]
"""
import argparse
import subprocess
import sys


def query(vcf, fmt):
    out = subprocess.run(["bcftools", "query", "-f", fmt, vcf], check=True, capture_output=True, text=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


def ints(text):
    return [int(v) for v in text.split(",")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vcf")
    ap.add_argument("--tumor", required=True)
    ap.add_argument("--tolerance", type=float, default=0.002)
    a = ap.parse_args()

    samples = subprocess.run(["bcftools", "query", "-l", a.vcf], check=True, capture_output=True,
                             text=True).stdout.split()
    if a.tumor not in samples:
        sys.exit(f"{a.vcf}: no sample column {a.tumor}")
    faults = []
    records = 0
    for row in query(a.vcf, "%CHROM:%POS\t%ALT\t%INFO[\t%AD|%F1R2|%F2R1|%SA_POST_PROB|%SA_MAP_AF|%AF|%MBQ]\n"):
        records += 1
        site, alts, info = row[0], row[1].split(","), row[2]
        for item in info.split(";"):
            value = item.partition("=")[2].lower()
            if "inf" in value or "nan" in value:
                faults.append(f"{site}: INFO {item}")
        for name, cell in zip(samples, row[3:]):
            ad, f1r2, f2r1, post, mapaf, af, mbq = cell.split("|")
            for key, v in (("SA_POST_PROB", post), ("SA_MAP_AF", mapaf), ("AF", af), ("MBQ", mbq)):
                if "inf" in v.lower() or "nan" in v.lower():
                    faults.append(f"{site} {name}: {key}={v}")
            try:
                depth, one, two = ints(ad), ints(f1r2), ints(f2r1)
            except ValueError:
                faults.append(f"{site} {name}: AD/F1R2/F2R1 missing ({ad} {f1r2} {f2r1})")
                continue
            if len(depth) != len(alts) + 1:
                faults.append(f"{site} {name}: AD {ad} for {len(alts)} ALT(s)")
            if [x + y for x, y in zip(one, two)] != depth or len(one) != len(depth) or len(two) != len(depth):
                faults.append(f"{site} {name}: F1R2 {f1r2} + F2R1 {f2r1} != AD {ad}")
            if name != a.tumor:
                continue
            p = post.split(",")
            if len(p) != 3 or abs(sum(float(x) for x in p) - 1.0) > a.tolerance:
                faults.append(f"{site}: SA_POST_PROB {post}")
            if len(mapaf.split(",")) != 3:
                faults.append(f"{site}: SA_MAP_AF {mapaf}")
    for f in faults:
        print("fault", f)
    print(f"records {records} faults {len(faults)}")
    sys.exit(1 if faults or records == 0 else 0)


if __name__ == "__main__":
    main()
