#include "algo/sv/engine/sv_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace galvorin {
namespace svengine {
namespace {

// The text the writers put on a stream.
template <typename F>
std::string written(bool normal, F write) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  write(SvOutput{f, normal});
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

TEST(SvRecords, Headers) {
  const std::string b = breakendHeader(), i = impreciseHeader();
  EXPECT_EQ(b.rfind("##fileformat=VCFv4.1\n", 0), 0u);
  EXPECT_NE(b.find("##ALT=<ID=BND,Description=\"Breakend\">\n##ALT=<ID=INS,Description=\"Insertion\">\n#CHROM"),
            std::string::npos);
  EXPECT_NE(i.find("##ALT=<ID=INV,Description=\"Inversion\">\n##ALT=<ID=DUP,Description=\"Duplication\">\n"
                   "##ALT=<ID=DEL,Description=\"Deletion\">\n##ALT=<ID=INS"),
            std::string::npos);
  for (const std::string& h : {b, i}) {
    EXPECT_EQ(h.substr(h.size() - 7), "\tFORMAT");  // no line end: the driver adds the samples
    EXPECT_NE(h.find("##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">"),
              std::string::npos);
  }
  // Breakend and insertion lines carry AD and may say q30: their header declares both.
  EXPECT_NE(b.find("##FORMAT=<ID=AD,Number=R,Type=Integer,"), std::string::npos);
  EXPECT_NE(b.find("##FILTER=<ID=q30,"), std::string::npos);
  EXPECT_EQ(i.find("ID=AD"), std::string::npos);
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
