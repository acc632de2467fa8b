#include "algo/sv/engine/sv_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace svengine {
namespace {

// The text the writers put on a stream.
template <typename F>
std::string written(bool normal, F write, FAHandle* fasta = nullptr) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  write(SvOutput{f, normal, fasta});
  std::fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}

TEST(SvRecords, QualityAndFilter) {
  int q = 0;
  EXPECT_EQ(qualityFilter(29.5, 30, &q), "PASS");
  EXPECT_EQ(q, 30);
  EXPECT_EQ(qualityFilter(29.4, 30, &q), "q30");
  EXPECT_EQ(q, 29);
}

TEST(SvRecords, Lines) {
  uint32_t counter = 0;
  EXPECT_EQ(written(false, [&](const SvOutput& o) { writeInsRecord(o, "chr1", 500, 'A', 6, 8, 29.4, 30, 5, 9, counter); }),
            "chr1\t500\t.\tA\t<INS>\t29\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:6,11\n");
  // Depths below the supports: a ref count of 0; the normal column when there is one.
  EXPECT_EQ(written(true, [&](const SvOutput& o) { writeInsRecord(o, "chr1", 500, 'A', 6, 2, 40, 30, 5, 1, counter); }),
            "chr1\t500\t.\tA\t<INS>\t40\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,11\t./.:.,.\n");
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(written(false,
                    [&](const SvOutput& o) {
                      writeBndPair(o, true, true, "TT", "AA", "chr1", 35, 30, "chr2", 1000, 2000, 'G', 'C', 10, 30, 8,
                                   5);
                    }),
            "chr1\t1000\t.\tG\t]chr2:2000]TTG\t35\tPASS\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:20,10\n"
            "chr2\t2000\t.\tC\tCAA[chr1:1000[\t35\tPASS\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:0,8\n");
  EXPECT_EQ(written(true,
                    [&](const SvOutput& o) {
                      writeBndPair(o, false, false, "", "", "chr1", 10, 30, "chr1", 1000, 5000, 'G', 'C', 4, 30, 4, 30);
                    }),
            "chr1\t1000\t.\tG\tG[chr1:5000[\t10\tq30\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:26,4\t./.:.,.\n"
            "chr1\t5000\t.\tC\t]chr1:1000]C\t10\tq30\tSVTYPE=BND;SOMATIC\tGT:AD\t./.:26,4\t./.:.,.\n");
  // A long inserted text is never cut.
  const std::string longIns(3000, 'A');
  const std::string bnd = written(false, [&](const SvOutput& o) {
    writeBndPair(o, true, true, longIns, longIns, "chr1", 35, 30, "chr2", 1000, 2000, 'G', 'C', 10, 30, 8, 5);
  });
  EXPECT_NE(bnd.find("]chr2:2000]" + longIns + "G\t"), std::string::npos);
  EXPECT_EQ(written(false, [&](const SvOutput& o) { writeImpreciseRecord(o, "DEL", "chr3", 1500, 1000, counter, 'T'); }),
            "chr3\t1000\t.\tT\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=501;SOMATIC;CIEND=-100,100;"
            "END=1501\tGT\t./.\n");
  EXPECT_EQ(counter, 3u);
  EXPECT_NE(written(true, [&](const SvOutput& o) { writeImpreciseRecord(o, "FUS", "chr3", 5, 9, counter, 'T'); })
                .find("\t<FUS>\t100\tPASS\t"),
            std::string::npos);
}

TEST(SvRecords, ReferenceBaseAndJunctionsBetweenContigs) {
  // chr3: 1-based position 1000 holds 'G', 1500 'C' (lower case in the file).
  bamtest::TempDir dir;
  std::string chr3(2000, 'A');
  chr3[999] = 'G';
  chr3[1499] = 'c';
  bamtest::writeFile(dir.file("ref.fa"), ">chr3\n" + chr3 + "\n>chr4\nACGT\n");
  bamtest::run("samtools faidx " + dir.file("ref.fa"));
  FAHandle fasta(dir.file("ref.fa").c_str());
  uint32_t counter = 0;
  // REF is the reference base at POS whatever base the caller passes; the passed base
  // stands in only without a reference or outside the contig.
  EXPECT_EQ(written(false, [&](const SvOutput& o) { writeImpreciseRecord(o, "DEL", "chr3", 1500, 1000, counter, 'T'); },
                    &fasta),
            "chr3\t1000\t.\tG\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=501;SOMATIC;CIEND=-100,100;"
            "END=1501\tGT\t./.\n");
  SvOutput o{nullptr, false, &fasta};
  EXPECT_EQ(referenceBase(o, "chr3", 1500, 'T'), 'C');
  EXPECT_EQ(referenceBase(o, "chr3", 2001, 'T'), 'T');
  EXPECT_EQ(referenceBase(o, "chr3", 0, 'T'), 'T');
  EXPECT_EQ(referenceBase(o, "chrX", 5, 'T'), 'T');
  EXPECT_EQ(referenceBase(SvOutput{}, "chr3", 1000, 'T'), 'T');
  // A junction to another contig names its other end in CHR2/POS2 and has no END.
  EXPECT_EQ(written(true, [&](const SvOutput& o) { writeFusionRecord(o, "chr3", 1000, "chr4", 3, counter, 'T'); },
                    &fasta),
            "chr3\t1000\t.\tG\t<FUS>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=FUS;SOMATIC;CHR2=chr4;POS2=3\tGT\t./."
            "\t./.\n");
  EXPECT_EQ(counter, 2u);
}

TEST(SvRecords, Headers) {
  const std::string b = breakendHeader(), i = impreciseHeader();
  EXPECT_EQ(b.rfind("##fileformat=VCFv4.1\n", 0), 0u);
  EXPECT_NE(b.find("##ALT=<ID=BND,Description=\"Breakend\">\n##ALT=<ID=INS,Description=\"Insertion\">\n##ALT=<ID=INV"),
            std::string::npos);
  EXPECT_NE(i.find("##ALT=<ID=INV,Description=\"Inversion\">\n##ALT=<ID=DUP,Description=\"Duplication\">\n"
                   "##ALT=<ID=DEL,Description=\"Deletion\">\n##ALT=<ID=INS"),
            std::string::npos);
  for (const std::string& h : {b, i}) {
    EXPECT_EQ(h.substr(h.size() - 7), "\tFORMAT");  // no line end: the driver adds the samples
    EXPECT_NE(h.find("##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">"),
              std::string::npos);
  }
  // Either mode may write every kind of line (the type list and the realignment stage
  // decide): both headers declare AD, q30, CHR2/POS2 and every symbolic ALT.
  for (const std::string& h : {b, i}) {
    for (const char* want : {"##FORMAT=<ID=AD,Number=R,Type=Integer,", "##FILTER=<ID=q30,", "##INFO=<ID=CHR2,Number=1,Type=String,",
                             "##INFO=<ID=POS2,Number=1,Type=Integer,", "##ALT=<ID=DEL,", "##ALT=<ID=DUP,", "##ALT=<ID=INV,",
                             "##ALT=<ID=INS,", "##ALT=<ID=FUS,", "##ALT=<ID=BND,"})
      EXPECT_NE(h.find(want), std::string::npos) << want;
  }
}

TEST(SvRecords, SvTypeLists) {
  struct Case {
    const char* text;
    int bits;
  };
  const Case cases[] = {{"DEL,-DEL", kSvDel}, {"ALL,-INV", kSvAll & ~kSvInv}, {"-INV", 0},        {"del", kSvDel},
                        {"-INV,ALL", kSvAll & ~kSvInv}, {"-ALL", kSvAll},   {"INV,DUP", kSvInv | kSvDup},
                        {"FUS", kSvFus}};
  for (const Case& c : cases) EXPECT_EQ(parseSvTypes(c.text), c.bits) << c.text;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseSvTypes("DEL,bogus"), kSvDel);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: unrecognized SV Type: BOGUS\n");
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
