"""The seeded Lumenvar-like call set of the germline model benchmarks: N records on 4
contigs of 12.5 Mb (ref.fa, in.vcf in the working directory), every INFO and FORMAT
value the germline features read, 70% SNPs. Returns the random generator, for more
seeded data after the calls."""
import random


def write_calls(n):
    rnd = random.Random(61)
    contigs = [("b%d" % i, 60 * 208_334) for i in range(1, 5)]
    with open("ref.fa", "w") as f:
        line = "ACGTTGCAAC" * 6 + "\n"
        for c, l in contigs:
            f.write(">%s\n" % c)
            f.write(line * (l // 60))
    out = open("in.vcf", "w")
    out.write("##fileformat=VCFv4.2\n")
    for c, l in contigs:
        out.write("##contig=<ID=%s,length=%d>\n" % (c, l))
    for k in ["AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQRankSum", "FS", "SOR", "QD", "NBQ", "GC", "UDP",
              "ReadPosEndDist", "Entropy", "RU"]:
        out.write('##INFO=<ID=%s,Number=.,Type=String,Description="%s">\n' % (k, k))
    out.write('##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP">\n')
    for k, num, t in [("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
                     ("PL", "G", "Integer")]:
        out.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (k, num, t, k))
    out.write("##GalvorinModelID=B1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
    ref = "ACGTTGCAAC"
    per = n // len(contigs)
    for c, l in contigs:
        step = l // (per + 1)
        buf = []
        for k in range(1, per + 1):
            p = k * step + rnd.randint(0, step // 2)
            r = ref[(p - 1) % 10]
            if rnd.random() < 0.7:
                alt, ru = "ACGT"[("ACGT".index(r) + 1) % 4], ""
            else:
                alt, ru = r + "CAG", ";RU=CAG"
            info = ("AC=1;AF=0.5;AN=2;DP=%d;MLEAC=1;MLEAF=0.5;MQ=%.2f;MQRankSum=%.3f;FS=%.3f;SOR=%.3f;QD=%.2f;NBQ=%.2f;"
                    "GC=0.4%d;UDP=%d;ReadPosEndDist=%.2f;Entropy=%.3f%s%s" % (
                        rnd.randint(5, 60), rnd.uniform(30, 60), rnd.uniform(-2, 2), rnd.uniform(0, 20),
                        rnd.uniform(0, 3), rnd.uniform(2, 30), rnd.uniform(20, 40), k % 10, rnd.randint(5, 70),
                        rnd.uniform(0, 40), rnd.uniform(0, 2), ru, ";DB" if k % 7 == 0 else ""))
            sample = "%s:%d,%d:%d:%d:%d,%d,%d" % (rnd.choice(["0/1", "1/1"]), rnd.randint(0, 30), rnd.randint(0, 30),
                                                 rnd.randint(5, 60), rnd.randint(0, 99), rnd.randint(0, 500),
                                                 rnd.randint(0, 100), rnd.randint(0, 500))
            buf.append("%s\t%d\t.\t%s\t%s\t%.2f\t.\t%s\tGT:AD:DP:GQ:PL\t%s\n" % (c, p, r, alt, rnd.uniform(10, 800), info,
                                                                                sample))
            if len(buf) == 100000:
                out.write("".join(buf))
                buf = []
        out.write("".join(buf))
    out.close()
    return rnd
