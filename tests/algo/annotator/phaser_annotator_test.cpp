/*
 * Checks the annotator behind the PGT and PID FORMAT fields: its registration, the header lines
 * that follow from switching the fields by name, in-process and on the driver's command line, and
 * phased records read back by bcftools. In-process, the toggles go in first, initAnnotators() then
 * settles the header, and the written text is filtered down to the PGT and PID lines. The last
 * test calls two phasers directly on one shared record buffer, since annotate() leaves records as
 * they were.
 */
#include "algo/annotator/phaser_annotator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/phaser.h"
#include "algo/annotator/raw_data.h"
#include "algo/calling/vcalgo.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"
#include "support/driver_run.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

const char kPgtLine[] =
    "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"Physical phasing haplotype information, describing how "
    "the alternate alleles are phased in relation to one another\">";
const char kPidLine[] =
    "##FORMAT=<ID=PID,Number=1,Type=String,Description=\"Physical phasing ID information, where each unique ID "
    "within a given sample (but not across samples) connects records within a phasing group\">";

// A caller that phases: it only builds its header, in-process.
class PhasingCaller : public VariantCallAlgo {
 public:
  explicit PhasingCaller(RunContext* context) : VariantCallAlgo(context, "_PhasingCaller") {}
  Engine* createEngine(RunContext*, int) override { return nullptr; }
};

// Lines come back without their newline and in text order. A last line without a newline still
// counts, and text that ends in one yields no empty extra line.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The prefix P alone would also let through IDs such as PL, so the second test includes the comma
// after the full ID. Order is kept, so comparing lists also checks that PGT precedes PID.
std::vector<std::string> phasingLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : linesWith(text, "##FORMAT=<ID=P"))
    if (l.rfind("##FORMAT=<ID=PGT,", 0) == 0 || l.rfind("##FORMAT=<ID=PID,", 0) == 0) out.push_back(l);
  return out;
}

TEST(PhaserAnnotatorTest, RegisteredForPgtAndPidWithMedianRawData) {
  RunContext ctx;
  PhasingCaller caller(&ctx);
  AnnotatorBuilder* pgt = chooseAnnotatorBuilder(formatAnnotationRegistry(), "PGT", &caller);
  AnnotatorBuilder* pid = chooseAnnotatorBuilder(formatAnnotationRegistry(), "PID", &caller);
  ASSERT_NE(pgt, nullptr);
  EXPECT_EQ(pgt, pid);
  EXPECT_EQ(pgt->definitions(), kPhaserAnnotations);
  EXPECT_EQ(pgt->score(&caller), 1);
  EXPECT_EQ(pgt->score(nullptr), 1);
  EXPECT_EQ(chooseAnnotatorBuilder(infoAnnotationRegistry(), "PGT", &caller), nullptr);

  std::unique_ptr<Annotator> a(pgt->create(true));
  ASSERT_NE(dynamic_cast<PhaserAnnotator*>(a.get()), nullptr);
  EXPECT_TRUE(a->gvcfMode());
  EXPECT_TRUE(a->formatEnabled.empty());

  for (const char* id : {"PGT", "PID"}) {
    std::unique_ptr<Annotator::RawData> raw(pgt->createRawData(id));
    ASSERT_NE(dynamic_cast<rawdata::MedianRawData*>(raw.get()), nullptr) << id;
    ASSERT_TRUE(raw->accumulate({0}, "3", 1));
    ASSERT_TRUE(raw->accumulate({0}, "9", 1));
    std::string key, value;
    ASSERT_TRUE(raw->output(key, value));
    EXPECT_EQ(key, id);
    EXPECT_EQ(value, "9");
  }

  // The per-call pass leaves a call as it was.
  VCFRecord r;
  r.chrom = "chr1";
  r.pos = 10;
  r.ref = Allele("A", 1);
  r.alts.push_back(Allele("G", 1));
  r.addFormat("S1", "GT", "%s", "0/1");
  std::string before, after;
  r.format(before, {"S1"});
  alignas(64) unsigned char context[512] = {};  // never read: the annotator ignores it
  a->annotate(r, *reinterpret_cast<AnnotationContext*>(context));
  r.format(after, {"S1"});
  EXPECT_EQ(after, before);
}

// ASSERT_TRUE returns from the function it stands in and needs a void one, so it sits in the
// lambda. A failed write ends only the lambda, and the test's comparison still runs.
std::string headerText(VariantCallAlgo& caller, const std::string& path) {
  return vcftest::writeVia(path, [&](IOHandle* out) { ASSERT_TRUE(caller.header.write(out)); });
}

TEST(PhaserAnnotatorTest, HeaderLinesFollowEnablingByName) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, bool>> toggles;
    std::vector<std::string> want;
  } cases[] = {
      {"both enabled", {{"PGT", true}, {"PID", true}}, {kPgtLine, kPidLine}},
      {"never enabled", {}, {}},
      {"enabled, then disabled", {{"PGT", true}, {"PID", true}, {"PGT", false}, {"PID", false}}, {}},
      {"one of the two", {{"PID", true}}, {kPidLine}},
  };
  for (const Case& c : cases) {
    RunContext ctx;
    PhasingCaller caller(&ctx);
    for (const auto& [id, on] : c.toggles)
      EXPECT_TRUE(on ? caller.enableFormatAnnotation(id) : caller.disableFormatAnnotation(id)) << c.what;
    caller.initAnnotators();
    EXPECT_EQ(phasingLines(headerText(caller, dir.file("h.vcf"))), c.want) << c.what;
  }
  // A line of either ID taken over from elsewhere ends as the annotator defines it, or
  // gone when its ID is not enabled.
  RunContext ctx;
  PhasingCaller caller(&ctx);
  // Both stale lines say Integer while the annotator's say String, so a leftover would show. With
  // only PGT enabled, the PGT line is replaced and the PID line goes.
  caller.header.addFormat("PID", "1", "Integer", "\"stale\"");
  caller.header.addFormat("PGT", "1", "Integer", "\"stale\"");
  ASSERT_TRUE(caller.enableFormatAnnotation("PGT"));
  caller.initAnnotators();
  EXPECT_EQ(phasingLines(headerText(caller, dir.file("h.vcf"))), std::vector<std::string>{kPgtLine});
}

TEST(PhaserAnnotatorTest, TheCallerOptionEnablesAndDisablesByName) {
  TempDir dir;
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 2000}});
  struct Case {
    const char* annotation;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, {}},
      {"PGT,PID", {kPgtLine, kPidLine}},
      {"PGT,PID,!PGT", {kPidLine}},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("out.vcf");
    std::vector<std::string> args = {"-r", ref, "--algo", "_TestCaller"};
    if (c.annotation) {
      args.push_back("--annotation");
      args.push_back(c.annotation);
    }
    args.push_back(out);
    testing_driver::DriverRun r = testing_driver::runDriver(args);
    // The cases reuse out.vcf, so a failed run has to end the test: the comparison could otherwise
    // read the output of the case before.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phasingLines(vcftest::readText(out)), c.want) << (c.annotation ? c.annotation : "default");
  }
}

// Records of one region, phased here and written under the caller's header, read back
// by bcftools.
TEST(PhaserAnnotatorTest, PhasedRecordsReadBackWithBcftools) {
  if (!vcftest::haveTool("bcftools")) GTEST_SKIP() << "bcftools not found";
  TempDir dir;
  RunContext ctx;
  PhasingCaller caller(&ctx);
  // bcftools warns about contigs and FORMAT tags that the header does not declare, and a warning
  // fails the test below, so chr1 and GT are declared by hand.
  caller.header.addLine("contig", "chr1", "length", "1000", nullptr);
  caller.header.addStandardFormat("GT");
  caller.header.addSample("S1");
  caller.header.addSample("S2");
  ASSERT_TRUE(caller.enableFormatAnnotation("PGT"));
  ASSERT_TRUE(caller.enableFormatAnnotation("PID"));
  caller.initAnnotators();

  // The alleles point at these bytes. A deque leaves its elements in place on push_back; a vector
  // could move them, and short strings with their inline characters, leaving the alleles dangling.
  std::deque<std::string> bytes;
  auto allele = [&](const std::string& s) {
    bytes.push_back(s);
    return Allele(bytes.back().data(), static_cast<int32_t>(s.size()));
  };
  struct Site {
    int32_t pos;
    const char* ref;
    const char* alt;
    std::vector<std::vector<int>> haps;
  };
  // Four haplotypes, 0 the reference: sites 1 and 3 on one haplotype, 2 on the other;
  // site 4 is carried by a pattern no other site shares. The sample's genotypes are
  // one copy each of haplotypes 2 and 3.
  const Site sites[] = {
      {99, "A", "G", {{0, 3}, {1, 2}}},
      {120, "C", "T", {{0, 1, 2}, {3}}},
      {130, "G", "GA", {{0, 3}, {1, 2}}},
      {200, "T", "C", {{0, 2}, {1, 3}}},
  };
  // S1 is phased by carrier patterns, S2 by the genotype counts of the graph phaser.
  std::vector<VCFRecord> records;
  // Both phasers get a pointer to the buffer, not to single records, so the records may be
  // reallocated as it grows.
  BuggyPhaser phaser(4, 0, &records, 2);
  GraphPhaser graph(4, 0, &records, 1);
  for (const Site& s : sites) {
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = s.pos;
    r.end = s.pos + static_cast<int32_t>(strlen(s.ref));
    r.ref = allele(s.ref);
    r.alts.push_back(allele(s.alt));
    r.qual = 50;
    r.addFormat("S1", "GT", "%s", "0/1");
    r.addFormat("S2", "GT", "%s", "0/1");
    // The record enters the buffer before the phasers learn of its site: phase() writes PID and
    // PGT into the buffered records, not into r.
    records.push_back(r);
    phaser.add(records.back().alts, s.haps);
    graph.add(records.back().alts, s.haps);
  }
  phaser.phase("S1");
  graph.phase("S2");
  // Sites 1 to 3 form S1's group, 130 - 99 = 31; S2's window covers all four sites, 200 - 99 =
  // 101.
  EXPECT_EQ(phaser.phaseSpan(), 31);
  EXPECT_EQ(graph.phaseSpan(), 101);

  const std::string path = dir.file("phased.vcf");
  vcftest::writeVia(path, [&](IOHandle* out) {
    ASSERT_TRUE(caller.header.write(out));
    for (const VCFRecord& r : records) r.write(out, caller.header.samples);
  });
  int status = 0;
  // Redirections apply from left to right: stderr goes to the pipe first, then stdout alone is
  // dropped. The other way round both would be lost, and err would be empty whatever bcftools
  // printed.
  std::string err = vcftest::run("bcftools view " + path + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "") << vcftest::readText(path);
  std::string query = vcftest::run("bcftools query -f '[%PGT %PID ]\\n' " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << query;
  // For S1, sites 1 and 3 (carried by 1 and 2) and site 2 (carried by 3) are complements once the
  // reference is set aside, hence 0|1, 1|0, 0|1; site 4 pairs 1 with 3 and stays unphased. For S2,
  // haplotype 3 reads 0,1,0,1 and haplotype 2 reads 1,0,1,0, which side by side give its four PGT
  // values. Its PID names the window's first and last site, 100 and 201 counted from 1.
  EXPECT_EQ(query,
            "0|1 100_A_G 0|1 100_201 \n"
            "1|0 100_A_G 1|0 100_201 \n"
            "0|1 100_A_G 0|1 100_201 \n"
            ". . 1|0 100_201 \n");
  std::string header = vcftest::run("bcftools view -h " + path, &status);
  EXPECT_EQ(phasingLines(header), (std::vector<std::string>{kPgtLine, kPidLine}));
}

}  // namespace
}  // namespace galvorin
