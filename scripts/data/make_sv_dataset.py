#!/usr/bin/env python3
"""Seeded tumor/normal set for structural-variant tests: a random reference of three
contigs (chr1, chr2 and chrUn_x_1), a normal donor (the reference with germline SNVs)
and a tumor derived from it with planted deletions, tandem duplications and inversions
(300 bp - 50 kb, as the contigs allow), reciprocal translocations between chr1 and chr2
and novel insertions of 30-300 bases. 2x150 reads by art_illumina: the tumor at 60x with
purity 0.7 (70 % of the reads from the tumor genome, 30 % from the normal donor), the
normal at 30x; aligned with bwa mem (read groups T/TUMOR and N/NORMAL), sorted and
indexed with samtools.

    make_sv_dataset.py OUTDIR [--seed 17] [--lengths 260000,200000,90000]
                       [--tumor-depth 60] [--normal-depth 30] [--purity 0.7]
                       [--threads 8] [--no-reads] [--segdups]

OUTDIR gets ref.fa (+ .fai and the bwa index), normal.fa, tumor.fa, truth.tsv (one
planted event per line: type, contig, start, end, partner contig, partner position,
inserted length; 0-based, end exclusive), breakpoints.tsv (one junction side per line:
contig, 0-based position, side L/R as a clip of a read there would lie: L = the clip
lies left of the position, R = from it on), tumor.bam and normal.bam with their .bai.
The same options always give the same files. --segdups adds, without changing anything
else, a segmental duplicate (3 kb of chr1 copied over a free stretch of chr2, in the
reference and both genomes) and a 2 kb deletion of the tumor that starts inside the
chr2 copy, so that one of its ends lies where reads map with MAPQ 0.
"""
import argparse
import os
import random
import subprocess
import sys

COMP = str.maketrans("ACGTN", "TGCAN")


def rc(s):
    return s.translate(COMP)[::-1]


def rand_seq(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def write_fasta(path, contigs):
    with open(path, "w") as f:
        for name, seq in contigs:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def run(cmd, **kw):
    r = subprocess.run(cmd, shell=True, **kw)
    if r.returncode != 0:
        sys.exit("make_sv_dataset: failed: %s" % cmd)


def plan_events(rng, names, lengths):
    """Non-overlapping events per contig, 3 kb apart and 2 kb from the contig ends."""
    events = []
    busy = {n: [] for n in names}

    def free(c, a, b):
        return a >= 2000 and b <= lengths[c] - 2000 and all(b + 3000 <= s or a >= e + 3000 for s, e in busy[c])

    def place(c, size):
        for _ in range(500):
            a = rng.randint(2000, max(2001, lengths[c] - size - 2000))
            if free(c, a, a + size):
                busy[c].append((a, a + size))
                return a
        return None

    # Reciprocal translocation(s) between chr1 and chr2 first: they cut the contigs.
    cuts1 = [x for x in (place("chr1", 1) for _ in range(2)) if x is not None]
    cuts2 = [x for x in (place("chr2", 1) for _ in range(len(cuts1))) if x is not None]
    # The i-th cut of chr1 joins the i-th of chr2 (alternate tails are swapped).
    for a, b in zip(sorted(cuts1), sorted(cuts2)):
        events.append(("TRA", "chr1", a, a, "chr2", b, 0))
    # Largest first, while the contigs still have room for them.
    for size in (50000, 9000, 2500, 800, 300):
        for kind in ("DEL", "DUP", "INV"):
            for c in rng.sample(names, len(names)):
                size_here = size if size * 3 < lengths[c] else lengths[c] // 6
                a = place(c, size_here)
                if a is not None:
                    events.append((kind, c, a, a + size_here, c, a + size_here, 0))
                    break
    for _ in range(6):
        c = rng.choice(names)
        a = place(c, 1)
        if a is not None:
            events.append(("INS", c, a, a, c, a, rng.randint(30, 300)))
    return events


def plant_segdup(rng, lengths, events, ref, normal):
    """chr1[s, s + 3000) copied to chr2[d, d + 3000) in ref and normal (lists of (name,
    text), changed in place); a DEL chr2[d + 1500, d + 3500) appended to events."""
    def busy(c, a, b):
        return a < 2000 or b > lengths[c] - 2000 or any(
            e[1] == c and not (b + 3000 <= e[2] or a >= e[3] + 3000) for e in events)
    spot = {}
    for c, size in (("chr1", 3000), ("chr2", 3500)):
        for _ in range(500):
            a = rng.randint(2000, max(2001, lengths[c] - size - 2000))
            if not busy(c, a, a + size):
                spot[c] = a
                break
        else:
            sys.exit("make_sv_dataset: no room for the segmental duplicate")
    s, d = spot["chr1"], spot["chr2"]
    for genome in (ref, normal):
        texts = dict(genome)
        chr2 = texts["chr2"][:d] + texts["chr1"][s:s + 3000] + texts["chr2"][d + 3000:]
        genome[[n for n, _ in genome].index("chr2")] = ("chr2", chr2)
    events.append(("DEL", "chr2", d + 1500, d + 3500, "chr2", d + 3500, 0))


def build_tumor(rng, normal, events):
    """The tumor's contigs as texts, and the breakpoint sides (reference coordinates)."""
    seqs = dict(normal)
    sides = []
    # Intra-contig events, right to left so earlier coordinates stay valid.
    for c in list(seqs):
        s = seqs[c]
        for kind, ec, a, b, _, _, ins in sorted((e for e in events if e[1] == c and e[0] != "TRA"),
                                                 key=lambda e: -e[2]):
            if kind == "DEL":
                s = s[:a] + s[b:]
                sides += [(c, a, "R"), (c, b, "L")]
            elif kind == "DUP":
                s = s[:b] + s[a:b] + s[b:]
                sides += [(c, b, "R"), (c, a, "L")]
            elif kind == "INV":
                s = s[:a] + rc(s[a:b]) + s[b:]
                sides += [(c, a, "R"), (c, a, "L"), (c, b, "R"), (c, b, "L")]
            elif kind == "INS":
                s = s[:a] + rand_seq(rng, ins) + s[a:]
                sides += [(c, a, "R"), (c, a, "L")]
        seqs[c] = s
    # Translocations: positions in the tumor texts are the reference positions shifted
    # by the intra-contig events before them.
    def shifted(c, p):
        d = 0
        for kind, ec, a, b, _, _, ins in events:
            if ec != c or a >= p:
                continue
            if kind == "DEL":
                d -= b - a
            elif kind == "DUP":
                d += b - a
            elif kind == "INS":
                d += ins
        return p + d

    out = []
    tra = [e for e in events if e[0] == "TRA"]
    pieces = {"chr1": [(0, seqs["chr1"])], "chr2": [(0, seqs["chr2"])]}
    if tra:
        cuts1 = sorted(shifted("chr1", e[2]) for e in tra)
        cuts2 = sorted(shifted("chr2", e[5]) for e in tra)
        # Cut both contigs at every translocation point and swap alternate tails.
        def cut(s, cuts):
            parts, last = [], 0
            for x in cuts:
                parts.append(s[last:x])
                last = x
            parts.append(s[last:])
            return parts
        p1, p2 = cut(seqs["chr1"], cuts1), cut(seqs["chr2"], cuts2)
        d1, d2 = [p1[0]], [p2[0]]
        for i in range(1, len(p1)):
            if i % 2:
                d1.append(p2[i])
                d2.append(p1[i])
            else:
                d1.append(p1[i])
                d2.append(p2[i])
        out += [("der1", "".join(d1)), ("der2", "".join(d2))]
        for e in tra:
            sides += [("chr1", e[2], "R"), ("chr1", e[2], "L"), ("chr2", e[5], "R"), ("chr2", e[5], "L")]
    else:
        out += [("chr1", seqs["chr1"]), ("chr2", seqs["chr2"])]
    out += [(c, s) for c, s in seqs.items() if c not in ("chr1", "chr2")]
    return out, sorted(set(sides))


def simulate(out, fasta, depth, tag, seed, threads):
    """art_illumina 2x150 pairs; read names prefixed by `tag` so that sets can mix."""
    prefix = os.path.join(out, "art_" + tag)
    run("art_illumina -ss HS25 -p -l 150 -f %g -m 400 -s 40 -rs %d -na -q -i %s -o %s >/dev/null 2>&1"
        % (depth, seed, fasta, prefix))
    for k in (1, 2):
        src, dst = "%s%d.fq" % (prefix, k), "%s_%d.fq" % (prefix, k)
        with open(src) as f, open(dst, "w") as g:
            for i, line in enumerate(f):
                if i % 4 == 0:
                    line = "@" + tag + line[1:].replace("/%d" % k, "")
                g.write(line)
        os.remove(src)
    return prefix + "_1.fq", prefix + "_2.fq"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--lengths", default="260000,200000,90000")
    ap.add_argument("--tumor-depth", type=float, default=60)
    ap.add_argument("--normal-depth", type=float, default=30)
    ap.add_argument("--purity", type=float, default=0.7)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--no-reads", action="store_true")
    ap.add_argument("--segdups", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    names = ["chr1", "chr2", "chrUn_x_1"]
    lengths = dict(zip(names, (int(x) for x in args.lengths.split(","))))
    ref = [(n, rand_seq(rng, lengths[n])) for n in names]
    normal = []
    for n, s in ref:
        t = list(s)
        for i in range(0, len(t), 1):
            if rng.random() < 0.001:
                t[i] = rng.choice("ACGT".replace(t[i], ""))
        normal.append((n, "".join(t)))
    events = plan_events(rng, names, lengths)
    if args.segdups:
        plant_segdup(random.Random(args.seed + 1000), lengths, events, ref, normal)
    tumor, sides = build_tumor(rng, normal, events)
    write_fasta(os.path.join(args.out, "ref.fa"), ref)
    write_fasta(os.path.join(args.out, "normal.fa"), normal)
    write_fasta(os.path.join(args.out, "tumor.fa"), tumor)
    with open(os.path.join(args.out, "truth.tsv"), "w") as f:
        for e in sorted(events, key=lambda e: (names.index(e[1]), e[2])):
            f.write("\t".join(str(x) for x in e) + "\n")
    with open(os.path.join(args.out, "breakpoints.tsv"), "w") as f:
        for c, p, s in sorted(sides, key=lambda x: (names.index(x[0]), x[1], x[2])):
            f.write("%s\t%d\t%s\n" % (c, p, s))
    if args.no_reads:
        return
    o = args.out
    run("samtools faidx %s/ref.fa && bwa index %s/ref.fa 2>/dev/null" % (o, o))
    t1 = simulate(o, os.path.join(o, "tumor.fa"), args.tumor_depth * args.purity, "T", args.seed + 1, args.threads)
    t2 = simulate(o, os.path.join(o, "normal.fa"), args.tumor_depth * (1 - args.purity), "TN", args.seed + 2,
                  args.threads)
    n1 = simulate(o, os.path.join(o, "normal.fa"), args.normal_depth, "N", args.seed + 3, args.threads)
    for k in (0, 1):
        run("cat %s %s > %s/tumor_%d.fq" % (t1[k], t2[k], o, k + 1))
    for sample, rg, fq1, fq2 in (("TUMOR", "T", o + "/tumor_1.fq", o + "/tumor_2.fq"),
                                 ("NORMAL", "N", n1[0], n1[1])):
        bam = "%s/%s.bam" % (o, sample.lower())
        run("bwa mem -v 1 -t %d -R '@RG\\tID:%s\\tSM:%s' %s/ref.fa %s %s 2>/dev/null | "
            "samtools sort -@ %d -o %s - 2>/dev/null && samtools index %s"
            % (args.threads, rg, sample, o, fq1, fq2, args.threads, bam, bam))
    for f in os.listdir(o):
        if f.endswith(".fq"):
            os.remove(os.path.join(o, f))


if __name__ == "__main__":
    main()
