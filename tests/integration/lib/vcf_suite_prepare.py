#!/usr/bin/env python3
"""Makes the VCF conformance files readable through an index, as a user would.

Usage: vcf_suite_prepare.py SUITE_DIR OUT_DIR

For every SUITE_DIR/4.N/{passed,failed}/NAME.vcf writes OUT_DIR/<k>.vcf (the header as
it is, the data lines byte for byte, sorted by contig, in the order of the ##contig
lines and then of first use, and by POS) and OUT_DIR/<k>.fa (one sequence per contig
of the header and of the records, as long as the header says or else long enough for
every record, with the REF bases where records give them and N elsewhere; none when a
contig name cannot be a FASTA name), and prints one line "k<TAB>4.N/kind/NAME.vcf<TAB>data lines"
per file. Files that are not text are left out.
"""
import os
import re
import sys

suite, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
files = []
for version in sorted(os.listdir(suite)):
    for kind in ("passed", "failed"):
        d = os.path.join(suite, version, kind)
        if os.path.isdir(d):
            files += [os.path.join(version, kind, n) for n in sorted(os.listdir(d)) if n.endswith(".vcf")]

for k, rel in enumerate(files):
    try:
        text = open(os.path.join(suite, rel), "rb").read().decode("utf-8")
    except UnicodeDecodeError:
        text = open(os.path.join(suite, rel), "rb").read().decode("latin-1")
    lines = text.splitlines(True)
    head = [l for l in lines if l.startswith("#")]
    body = [l for l in lines if not l.startswith("#") and l.strip()]
    cut = bool(body) and not body[-1].endswith("\n")
    rank = {}
    seq = {}
    for l in head:
        m = re.match(r"##contig=<ID=([^,>]+)", l)
        if m:
            if m.group(1) not in rank:
                rank[m.group(1)] = len(rank)
                seq[m.group(1)] = {"len": 1, "header": False}
            n = re.search(r"[<,]length=(\d+)", l)
            if n:  # of a contig given twice, the longest length
                s = seq[m.group(1)]
                s["len"] = max(s["len"] if s["header"] else 0, int(n.group(1)))
                s["header"] = True
    keyed = []
    for i, l in enumerate(body):
        f = l.rstrip("\r\n").split("\t")
        chrom = f[0]
        if chrom not in rank:
            rank[chrom] = len(rank)
        pos = int(f[1]) if len(f) > 1 and f[1].isdigit() else -1
        keyed.append((rank[chrom], pos, i, l))
        ref = f[3].upper() if len(f) > 3 else ""
        end = max(pos, 1) + len(ref)
        m = re.search(r"(?:^|;)END=(\d+)", f[7]) if len(f) > 7 else None
        if m:
            end = max(end, int(m.group(1)) + 1)
        s = seq.setdefault(chrom, {"len": 1, "header": False})
        # The length the header gives stays (readers compare it with the reference's).
        if not s["header"]:
            s["len"] = max(s["len"], end + 100)
        if pos >= 1 and re.fullmatch(r"[ACGTN]+", ref):
            for j, b in enumerate(ref):
                s.setdefault(pos + j, b)
    keyed.sort()
    data = [l for _, _, _, l in keyed]
    # A last line without its newline stays so where it stays last.
    data = [l if l.endswith("\n") or (cut and j == len(data) - 1) else l + "\n" for j, l in enumerate(data)]
    with open(os.path.join(out, "%d.vcf" % k), "w", newline="") as f:
        f.write("".join(head) + "".join(data))
    # A contig name no FASTA can hold (empty, or with blanks) leaves the file without a
    # reference: the readers that need one are not run on it.
    fasta = bool(seq) and all(c and not any(x.isspace() for x in c) for c in seq)
    if fasta:
        with open(os.path.join(out, "%d.fa" % k), "w") as f:
            for chrom, s in seq.items():
                f.write(">%s\n" % chrom)
                bases = "".join(s.get(p, "N") for p in range(1, s["len"] + 1))
                for j in range(0, len(bases), 60):
                    f.write(bases[j:j + 60] + "\n")
    print("%d\t%s\t%d" % (k, rel, len(body)))
