"""A seeded two-contig call set in the form Lumenvar writes, made to reach every value
the germline features read and their edge cases: PL[0] 0, DP 0, QUAL "." and 3000, three
QUAL 1000 in one window, gaps of 1000 and 1001, symbolic and multi-allelic ALTs, a SNP
and an indel at one start, "." values, every MLEAF class, GT 1/2, 0|1, 1/1 and a
haploid GT after the first record.

    germline_calls.py OUT.vcf REF.fa [SEED] [EXTRA_RECORDS]
"""
import random
import sys

LENGTHS = [("c1", 20000), ("c2", 8000)]


def main():
    out, ref = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    extra = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    rnd = random.Random(seed)
    seqs = {c: "".join(rnd.choice("ACGT") for _ in range(n)) for c, n in LENGTHS}
    with open(ref, "w") as f:
        for c, _ in LENGTHS:
            f.write(">%s\n" % c)
            s = seqs[c]
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")

    def num(lo, hi, digits=3):
        return ("%." + str(digits) + "f") % rnd.uniform(lo, hi)

    def record(c, pos, kind="snp", **over):
        base = seqs[c][pos - 1]
        others = [b for b in "ACGT" if b != base]
        if kind == "snp":
            ref_, alt = base, rnd.choice(others)
        elif kind == "multi":
            ref_, alt = base, ",".join(rnd.sample(others, 2))
        elif kind == "multi3":
            ref_, alt = base, ",".join(others)
        elif kind == "del":
            ref_, alt = seqs[c][pos - 1:pos + 2], base
        elif kind == "ins":
            ref_, alt = base, base + "CAG"
        elif kind == "nonref":
            ref_, alt = base, "<NON_REF>"
        elif kind == "altnonref":
            ref_, alt = base, rnd.choice(others) + ",<NON_REF>"
        elif kind == "longdel":
            ref_, alt = seqs[c][pos - 1:pos + 5], base
        info = {
            "AC": rnd.choice(["1", "2", "1,1"]),
            "AF": "0.500",
            "AN": "2",
            "DP": str(rnd.randint(5, 80)),
            "MLEAC": "1",
            "MLEAF": rnd.choice(["0.5", "1.0", "0.5,0.5", "1.0,0.5"]),
            "MQ": num(20, 60, 2),
            "MQRankSum": num(-3, 3),
            "FS": num(0, 30),
            "SOR": num(0, 4),
            "QD": num(0, 35, 2),
            "NBQ": num(10, 40, 2),
            "GC": num(0.2, 0.7, 2),
            "UDP": str(rnd.randint(0, 90)),
            "ReadPosEndDist": num(0, 50, 2),
            "Entropy": num(0, 2),
        }
        if kind in ("del", "ins", "longdel"):
            info["RU"] = rnd.choice(["CAG", "CAGCAG", "AAAT", "ACGTACGTACGTACGT", "A", "ac"])
        for k in list(info):
            if rnd.random() < 0.08:
                del info[k]
        if rnd.random() < 0.2:
            info["DB"] = None
        info.update(over.pop("info", {}))
        qual = over.pop("qual", num(10, 900, 2))
        gt = over.pop("gt", rnd.choice(["0/1", "1/1", "0/1", "0|1", "1/2"]))
        dp = info.get("DP") or "30"
        ad = "%d,%d" % (rnd.randint(0, 40), rnd.randint(0, 40))
        if "," in alt:
            ad += ",%d" % rnd.randint(0, 20)
        pl = ",".join(str(rnd.randint(0, 900)) for _ in range(6 if "," in alt else 3))
        sample = {"GT": gt, "AD": ad, "DP": str(rnd.randint(0, 90)), "GQ": str(rnd.randint(0, 99)), "PL": pl}
        sample.update(over.pop("sample", {}))
        assert not over, over
        info_text = ";".join(k if v is None else "%s=%s" % (k, v) for k, v in info.items()) or "."
        keys = "GT:AD:DP:GQ:PL"
        values = ":".join(sample[k] for k in keys.split(":"))
        return "\t".join([c, str(pos), ".", ref_, alt, qual, ".", info_text, keys, values])

    recs = []
    c1 = [
        record("c1", 11, gt="0/1"),
        record("c1", 40, "multi", sample={"PL": "0,12,40,30,50,90"}),
        record("c1", 60, info={"DP": "0"}),
        record("c1", 75, qual="."),
        record("c1", 90, "nonref", gt="1/1"),
        record("c1", 140, qual="3000"),
        record("c1", 160, qual="1000.00"),
        record("c1", 170, qual="1000.00", gt="1/2"),
        record("c1", 185, qual="1000.00"),
        record("c1", 400, "del"),
        record("c1", 400, "snp"),
        record("c1", 1400, "ins", info={"MQ": "."}),
        record("c1", 2400, "snp"),
        record("c1", 3401, "snp", sample={"AD": ".", "PL": "."}),
        record("c1", 3480, "multi3"),
        record("c1", 3500, "altnonref"),
        record("c1", 3600, "longdel", info={"MLEAF": "1.0,0.5"}),
        record("c1", 4200, "snp", info={"MQ": "35.5"}),
        record("c1", 4210, "snp", info={"MQ": "."}),
        record("c1", 4230, "snp", gt="1"),
        record("c1", 5000, "snp", gt="0|1", qual="200.00"),
        record("c1", 5999, "snp", gt="1|2", qual="250.00"),
        record("c1", 6999, "ins"),
        record("c1", 9000, "snp", qual="2147.483647"),
        record("c1", 9010, "snp", qual="2147.4837"),
        record("c1", 12000, "del", gt="1/1"),
    ]
    c2 = [
        record("c2", 5, "snp", gt="0/1"),
        record("c2", 30, "ins"),
        record("c2", 31, "snp", sample={"PL": "0,0,0"}),
        record("c2", 500, "multi"),
        record("c2", 1500, "snp", gt="1/1"),
        record("c2", 2501, "snp"),
        record("c2", 2600, "nonref"),
        record("c2", 3601, "del"),
        record("c2", 3700, "snp", gt="./."),
        record("c2", 4700, "snp"),
        record("c2", 5701, "ins"),
        record("c2", 6000, "snp", info={"DP": "0", "UDP": "0"}),
        record("c2", 7990, "snp"),
    ]
    # Further records for training-size sets, spread over the free stretches.
    for _ in range(extra):
        c, n = rnd.choice(LENGTHS)
        pos = rnd.randint(13000, n - 10) if c == "c1" else rnd.randint(6100, n - 20)
        (c1 if c == "c1" else c2).append(record(c, pos, rnd.choice(["snp", "snp", "del", "ins", "multi"])))
    for lst in (c1, c2):
        lst.sort(key=lambda l: int(l.split("\t")[1]))
        recs += lst

    head = ["##fileformat=VCFv4.2"]
    for c, n in LENGTHS:
        head.append("##contig=<ID=%s,length=%d>" % (c, n))
    for k, num_, t in [("AC", "A", "Integer"), ("AF", "A", "Float"), ("AN", "1", "Integer"), ("DP", "1", "Integer"),
                       ("MLEAC", "A", "Integer"), ("MLEAF", "A", "Float"), ("MQ", "1", "Float"),
                       ("MQRankSum", "1", "Float"), ("FS", "1", "Float"), ("SOR", "1", "Float"), ("QD", "1", "Float"),
                       ("NBQ", "1", "Float"), ("GC", "1", "Float"), ("UDP", "1", "Integer"),
                       ("ReadPosEndDist", "1", "Float"), ("Entropy", "1", "Float"), ("RU", "1", "String")]:
        head.append('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, num_, t, k))
    head.append('##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP">')
    for k, num_, t in [("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
                       ("PL", "G", "Integer")]:
        head.append('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, num_, t, k))
    head.append("##GalvorinModelID=M1")
    head.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1")
    with open(out, "w") as f:
        f.write("\n".join(head + recs) + "\n")


if __name__ == "__main__":
    main()
