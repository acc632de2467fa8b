/*
 * Checks how annotation builders are registered, looked up, chosen and removed, and how an
 * annotator writes header lines and INFO values. A Scoped object registers a builder for a
 * definition table and takes it out when destroyed, so the lifetimes of these objects decide what
 * a lookup in the process-wide registries sees. Stub annotators and algorithms supply just enough
 * class structure for creation and scoring. The annotator tests at the end build Plain directly on
 * a table and need no registry.
 */
#include "algo/calling/annotation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// IDs no real annotator uses, so the process-wide registries can hold them for the
// length of one test.
const AnnotationDef kDefs[] = {
    {kInfoAnnotation, "_TA", "1", "Integer", "\"Test count, first\""},
    {kInfoAnnotation, "_TB", "A", "Float", "\"Test fraction\""},
    {kFormatAnnotation, "_TF", "1", "Integer", "\"Test per-sample value\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Shares only _TA with kDefs, so two builders compete for that ID while _TB and _TF have a single
// owner. The differing description tells the two rows apart. The row with a null ID ends the
// table.
const AnnotationDef kOtherDefs[] = {
    {kInfoAnnotation, "_TA", "1", "Integer", "\"Test count, second\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Annotates nothing itself, so the tests see only what the Annotator base class does.
class Plain : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord&, AnnotationContext&) override {}
};

class Mergeable : public Plain {
 public:
  using Plain::Plain;
  // Defined further down, because it creates a Named, which is not yet a complete type here.
  static Annotator::RawData* createRawData(const std::string& id);
};

// Reports the ID it was created with as its output key, which lets a test see that the builder
// passed the ID on.
struct Named : Annotator::RawData {
  explicit Named(std::string n) : name(std::move(n)) {}
  void clear() override {}
  bool accumulate(const std::vector<int>&, const char*, int) override { return true; }
  bool output(std::string& k, std::string& v) override {
    k = name;
    v = "x";
    return true;
  }
  std::string name;
};
Annotator::RawData* Mergeable::createRawData(const std::string& id) { return id == "_TA" ? new Named(id) : nullptr; }

// Exists only for its type, by which builders score it. merge deletes the result because it is
// handed over to it.
class AlgoA : public Algo {
 public:
  using Algo::Algo;
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }
};
class AlgoADerived : public AlgoA {
 public:
  using AlgoA::AlgoA;
};
class AlgoB : public AlgoA {
 public:
  using AlgoA::AlgoA;
};

// Builders registered for one test and taken out again.
template <typename B>
struct Scoped {
  explicit Scoped(const AnnotationDef* d) : defs(d), builder(d) {}
  // The destructor body runs before the members are destroyed, so the registry entries go while
  // the builder they point to still exists.
  ~Scoped() { unregisterAnnotations(defs, &builder); }
  const AnnotationDef* defs;
  B builder;
};

std::vector<AnnotatorBuilder*> registered(const AnnotationRegistry& r, const char* id) {
  std::vector<AnnotatorBuilder*> out;
  auto range = r.findAll(id);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

TEST(AnnotationRegistryTest, RowsGoToTheirKindsRegistryInRegistrationOrder) {
  // Held by pointer so that the test can destroy one registration while the other stays; plain
  // locals would both last until the end.
  auto first = std::make_unique<Scoped<TemplateAnnotatorBuilder<Plain>>>(kDefs);
  auto second = std::make_unique<Scoped<TemplateAnnotatorBuilder<Mergeable>>>(kOtherDefs);
  AnnotatorBuilder* b1 = &first->builder;
  AnnotatorBuilder* b2 = &second->builder;
  EXPECT_EQ(registered(infoAnnotationRegistry(), "_TA"), (std::vector<AnnotatorBuilder*>{b1, b2}));
  EXPECT_EQ(registered(infoAnnotationRegistry(), "_TB"), (std::vector<AnnotatorBuilder*>{b1}));
  EXPECT_EQ(registered(formatAnnotationRegistry(), "_TF"), (std::vector<AnnotatorBuilder*>{b1}));
  EXPECT_TRUE(registered(infoAnnotationRegistry(), "_TF").empty());
  EXPECT_TRUE(registered(formatAnnotationRegistry(), "_TA").empty());

  // Taking one builder out keeps the other's entry under the shared ID.
  first.reset();
  EXPECT_EQ(registered(infoAnnotationRegistry(), "_TA"), (std::vector<AnnotatorBuilder*>{b2}));
  EXPECT_EQ(infoAnnotationRegistry().count("_TB"), 0u);
  second.reset();
  EXPECT_EQ(infoAnnotationRegistry().count("_TA"), 0u);
}

TEST(AnnotationRegistryTest, BuilderCreatesAnnotatorAndOptionalAccumulator) {
  Scoped<TemplateAnnotatorBuilder<Plain>> plain(kDefs);
  Scoped<TemplateAnnotatorBuilder<Mergeable>> mergeable(kOtherDefs);
  for (bool gvcf : {false, true}) {
    std::unique_ptr<Annotator> a(plain.builder.create(gvcf));
    // Compares addresses: the annotator refers to the table it was registered with, not to a copy.
    EXPECT_EQ(a->definitions(), kDefs);
    EXPECT_EQ(a->gvcfMode(), gvcf);
    // Nothing is enabled at first, so a new annotator writes no INFO or FORMAT value until its
    // user fills these sets.
    EXPECT_TRUE(a->infoEnabled.empty());
    EXPECT_TRUE(a->formatEnabled.empty());
  }
  EXPECT_EQ(plain.builder.createRawData("_TA"), nullptr);
  std::unique_ptr<Annotator::RawData> raw(mergeable.builder.createRawData("_TA"));
  ASSERT_NE(raw, nullptr);
  std::string k, v;
  ASSERT_TRUE(raw->output(k, v));
  EXPECT_EQ(k, "_TA");
  // Mergeable has an accumulator for _TA only, and its null for another ID comes through the
  // builder unchanged.
  EXPECT_EQ(mergeable.builder.createRawData("_TB"), nullptr);
}

TEST(AnnotationRegistryTest, ChoiceTakesHighestScoreAboveZeroFirstAmongEquals) {
  RunContext ctx;
  char name[] = "_A";
  char* argv[] = {name, nullptr};
  AlgoA a(&ctx, 1, argv);
  AlgoADerived derived(&ctx, 1, argv);
  AlgoB b(&ctx, 1, argv);  // derives from AlgoA too

  {
    // Only a builder bound to another class: nothing suits.
    Scoped<AlgoSpecificAnnotatorBuilder<Plain, AlgoB>> boundB(kOtherDefs);
    // The scores are 0 for an unsuitable algorithm, 1 for a general builder and 10 for a bound one
    // that fits. Zero excludes a builder even when it is the only one under the ID.
    EXPECT_EQ(boundB.builder.score(&a), 0);
    EXPECT_EQ(boundB.builder.score(&b), 10);
    EXPECT_EQ(chooseAnnotatorBuilder(infoAnnotationRegistry(), "_TA", &a), nullptr);
    EXPECT_EQ(chooseAnnotatorBuilder(infoAnnotationRegistry(), "_TA", &b), &boundB.builder);
  }

  // Registration order matters: all three offer _TA, and general1 has to come first to win the tie
  // with general2 when no algorithm is given. boundA comes last, so only its score can put it
  // ahead. _TB is in kDefs alone, so there general1 wins although boundA scores higher.
  Scoped<TemplateAnnotatorBuilder<Plain>> general1(kDefs);
  Scoped<TemplateAnnotatorBuilder<Plain>> general2(kOtherDefs);
  Scoped<AlgoSpecificAnnotatorBuilder<Plain, AlgoA>> boundA(kOtherDefs);
  EXPECT_EQ(general1.builder.score(&a), 1);
  EXPECT_EQ(general1.builder.score(nullptr), 1);
  EXPECT_EQ(boundA.builder.score(nullptr), 0);

  struct Case {
    const Algo* algo;
    const char* id;
    AnnotatorBuilder* want;
  } cases[] = {
      {&a, "_TA", &boundA.builder},        // bound beats the general ones registered earlier
      {&derived, "_TA", &boundA.builder},  // and serves derived classes
      {&b, "_TA", &boundA.builder},
      {nullptr, "_TA", &general1.builder},  // equal scores: first registered
      {&a, "_TB", &general1.builder},
      {&a, "_NONE", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseAnnotatorBuilder(infoAnnotationRegistry(), c.id, c.algo), c.want) << c.id;
}

// Writes the header through a real file and returns its text, so the tests check the printed lines
// and not the header's inner state.
std::string headerText(VCFHeader& h) {
  TempDir dir;
  return vcftest::writeVia(dir.file("h.vcf"), [&](IOHandle* out) { EXPECT_TRUE(h.write(out)); });
}

TEST(AnnotatorTest, HeaderLinesFollowEnabledSetsAndReplaceInputLines) {
  VCFHeader h;
  // Taken over from an input: one of ours enabled, one not, and an unrelated line.
  h.addInfo("_TA", "2", "String", "\"from input\"");
  h.addInfo("_TB", "1", "String", "\"from input\"");
  h.addFormat("_TF", "1", "String", "\"from input\"");
  h.addInfo("KEEP", "1", "Integer", "\"unrelated\"");
  h.addSample("S1");

  Plain ann(kDefs, false);
  ann.infoEnabled = {"_TA"};
  ann.formatEnabled = {"_TF"};
  // For each row of the table the line already in the header gives way: an enabled ID gets the
  // table's own definition, a disabled one disappears. IDs outside the table are left alone.
  ann.addHeaderLines(h);
  std::string text = headerText(h);
  EXPECT_NE(text.find("##INFO=<ID=_TA,Number=1,Type=Integer,Description=\"Test count, first\">\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("##FORMAT=<ID=_TF,Number=1,Type=Integer,Description=\"Test per-sample value\">\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ID=_TB"), std::string::npos) << text;
  EXPECT_EQ(text.find("from input"), std::string::npos) << text;
  EXPECT_NE(text.find("ID=KEEP"), std::string::npos) << text;

  // Nothing enabled: every line of the table goes, the unrelated one stays.
  Plain none(kDefs, false);
  // Runs on the same header, so it also has to remove the two lines the first annotator has just
  // added.
  none.addHeaderLines(h);
  text = headerText(h);
  EXPECT_EQ(text.find("ID=_T"), std::string::npos) << text;
  EXPECT_NE(text.find("ID=KEEP"), std::string::npos) << text;
}

TEST(AnnotatorTest, InfoSettersWriteOnlyEnabledIdsAndJoinRepeatedValues) {
  Plain ann(kDefs, false);
  ann.infoEnabled = {"_TA", "_TB"};
  static const char kRef[] = "A";
  VCFRecord r;
  r.ref = Allele(kRef, 1);
  r.chrom = "c";
  ann.addInfoInt(r, "_TA", 7);
  // Floats are printed with two decimals: 0.125 lies exactly halfway and becomes 0.12, 2/3 becomes
  // 0.67. addInfo uses the caller's format instead, giving 0.500. Repeated calls for one ID append
  // with a comma.
  ann.addInfoFloat(r, "_TB", 0.125);
  ann.addInfoFloat(r, "_TB", 2.0 / 3);
  ann.addInfo(r, "_TB", "%.3f", 0.5);
  ann.addInfoInt(r, "_TF", 1);  // a FORMAT ID is not INFO-enabled
  ann.addInfoInt(r, "_TC", 1);
  ann.addInfo(r, "DP", "%d", 3);
  EXPECT_EQ(r.infoMap.count("_TF"), 0u);
  EXPECT_EQ(r.infoMap.count("_TC"), 0u);
  EXPECT_EQ(r.infoMap.count("DP"), 0u);
  std::string line;
  r.format(line, {});
  // The leading tab pins _TA to the start of the INFO column, so an entry that slipped in before
  // it would fail the test.
  EXPECT_NE(line.find("\t_TA=7;_TB=0.12,0.67,0.500"), std::string::npos) << line;
}

}  // namespace
}  // namespace galvorin
