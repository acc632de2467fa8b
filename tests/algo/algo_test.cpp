/*
 * Tests the algorithm base class, the builder registry and temporary file naming through a small
 * probe subclass. make() looks the probe's builder up by name and builds an instance from an
 * argument list. The tests then change the run context and check what prepare(), the engines and
 * tempfile() do with it. Algorithms and engines read their context through a pointer at call time,
 * so a test can switch mode or shard after construction, and the context has to outlive them. The
 * registry is shared by the tests in this program, so a test that changes entries puts them back.
 */
#include "algo/algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace galvorin {
namespace {

class Probe : public Algo {
 public:
  // Help mode returns before the options are read, so a help run keeps only the modes the base
  // class sets.
  Probe(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    if (helpMode()) return;
    for (int i = 1; i < argc; ++i) {
      if (!strcmp(argv[i], "sharded")) addSupportedMode(kModeShardedTraversal);
      if (!strcmp(argv[i], "passthru")) addSupportedMode(kModeNonTraversal);
      if (!strcmp(argv[i], "throw")) throw std::invalid_argument("Probe: bad option");
    }
  }
  // The destructor reports through a flag that lives in the Probe, so an engine must be destroyed
  // before its algorithm. Engines of one probe share that flag.
  class Eng : public Engine {
   public:
    Eng(RunContext* c, Algo* a, bool* deleted) : Engine(c, a), deleted_(deleted) {}
    ~Eng() override { *deleted_ = true; }
    void process(Locus, Locus) override {}
    Result* endShard() override { return new Result(); }
    bool* deleted_;
  };
  // Takes ownership of the result that endShard() allocated.
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext* c, int) override { return new Eng(c, this, &engineDeleted); }
  bool engineDeleted = false;
};

// Constructing this static object is what registers the probe; make() finds it by this name.
const TemplateAlgoBuilder<Probe> kProbe("_Probe", "_probe");

// The strings are copied because argv needs writable characters. Both vectors die on return, so an
// algorithm must not keep argv pointers after its constructor. The closing null is not counted in
// argc.
std::unique_ptr<Algo> make(RunContext* ctx, std::initializer_list<const char*> args) {
  std::vector<std::string> store(args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return std::unique_ptr<Algo>(
      findAlgoBuilder("_Probe")->create(ctx, static_cast<int>(store.size()), argv.data()));
}

// An empty string means prepare() accepted the mode. Exceptions other than runtime_error pass
// through and fail the test.
std::string prepareError(RunContext& ctx, Algo& a) {
  try {
    a.prepare();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(Algo, PrepareChecksTheRunMode) {
  RunContext ctx;
  auto a = make(&ctx, {"_Probe"});
  EXPECT_EQ(a->name(), "_Probe");
  EXPECT_EQ(a->group(), "_probe");
  EXPECT_EQ(a->supportedModes(), 1u);
  ctx.mode = kModeTraversal;
  EXPECT_EQ(prepareError(ctx, *a), "");
  ctx.mode = kModeShardedTraversal;
  EXPECT_EQ(prepareError(ctx, *a), "Algo _Probe does not support sharded traversal mode");
  ctx.mode = kModeNonTraversal;
  EXPECT_EQ(prepareError(ctx, *a), "Algo _Probe does not support non-traversal mode");
  ctx.mode = 7;
  EXPECT_EQ(prepareError(ctx, *a), "Algo _Probe unknown mode 7");
  ctx.mode = -1;
  EXPECT_EQ(prepareError(ctx, *a), "Algo _Probe unknown mode -1");

  ctx.mode = kModeTraversal;
  auto b = make(&ctx, {"_Probe", "sharded", "passthru"});
  // The default bit 1 plus the two added modes gives 7.
  EXPECT_EQ(b->supportedModes(), 7u);
  ctx.mode = kModeShardedTraversal;
  EXPECT_EQ(prepareError(ctx, *b), "");
  ctx.mode = kModeNonTraversal;
  EXPECT_EQ(prepareError(ctx, *b), "");

  RunContext help;
  help.mode = kModeHelp;
  auto h = make(&help, {"_Probe"});
  EXPECT_EQ(h->supportedModes(), 1u | (1u << 31));
  EXPECT_EQ(prepareError(help, *h), "");
}

TEST(Algo, BuilderPassesConstructorErrorsAndGroupsDecideListing) {
  RunContext ctx;
  EXPECT_THROW(make(&ctx, {"_Probe", "throw"}), std::invalid_argument);
  struct Builder : TemplateAlgoBuilder<Probe> {
    using TemplateAlgoBuilder<Probe>::TemplateAlgoBuilder;
  };
  // A group that starts with an underscore hides the entry from help; an empty group does not, and
  // a null group reads as empty.
  Builder hidden("_ProbeHidden", "_x"), open("_ProbeOpen", ""), grouped("_ProbeGrouped", "Metrics"),
      nullGroup("_ProbeNull", nullptr);
  EXPECT_FALSE(hidden.listedInHelp());
  EXPECT_TRUE(open.listedInHelp());
  EXPECT_TRUE(grouped.listedInHelp());
  EXPECT_TRUE(nullGroup.listedInHelp());
  EXPECT_EQ(nullGroup.group(), "");
  // These builders are locals that registered themselves, so they must leave the registry before
  // they go out of scope. The checks above are EXPECTs, so a failure still reaches this line.
  for (const char* n : {"_ProbeHidden", "_ProbeOpen", "_ProbeGrouped", "_ProbeNull"}) algoRegistry().remove(n);
}

// "_TestCount" and "_TestListed" are registered by static objects in tests/support;
// finding them proves that registration objects of another file survive linking.
TEST(AlgoRegistry, EntriesFromSeparateFilesAreFoundByName) {
  AlgoBuilder* a = findAlgoBuilder("_TestCount");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->group(), "_test");
  EXPECT_EQ(findAlgoBuilder("_TestListed")->group(), "TestGroup");
  EXPECT_EQ(findAlgoBuilder("NoSuch"), nullptr);
  EXPECT_EQ(findAlgoBuilder("_testcount"), nullptr);
  EXPECT_EQ(algoRegistry().find("_TestCount"), a);
}

TEST(AlgoRegistry, SecondRegistrationReplaces) {
  AlgoBuilder* original = findAlgoBuilder("_TestListed");
  ASSERT_NE(original, nullptr);
  registerAlgoBuilder("_TestListed", findAlgoBuilder("_TestCount"));
  EXPECT_EQ(findAlgoBuilder("_TestListed"), findAlgoBuilder("_TestCount"));
  registerAlgoBuilder("_TestListed", original);
  EXPECT_EQ(findAlgoBuilder("_TestListed"), original);
}

TEST(Algo, EngineWindowReleaseAndResultDefaults) {
  RunContext driverCtx;
  auto a = make(&driverCtx, {"_Probe"});
  RunContext walker = driverCtx;
  walker.shard.start = 1000;
  walker.shard.end = 2000;
  auto* probe = static_cast<Probe*>(a.get());
  Algo::Engine* e = a->createEngine(&walker, 0);
  // The window stays 0 to 0 until beginShard() copies it from the walker's shard.
  EXPECT_EQ(e->start, 0u);
  EXPECT_EQ(e->end, 0u);
  e->beginShard();
  EXPECT_EQ(e->start, 1000u);
  EXPECT_EQ(e->end, 2000u);
  std::unique_ptr<Algo::Result> r(e->endShard());
  EXPECT_EQ(r->memoryEstimate(), 1024u);
  EXPECT_TRUE(a->skipsUnmapped());
  a->releaseEngine(e, 0);
  EXPECT_TRUE(probe->engineDeleted);
  // Releasing a null engine must be harmless.
  a->releaseEngine(nullptr, 0);
}

using testing_support::TempDir;

TEST(AlgoTempfile, NamesFilesUniquelyInTheDirectory) {
  EXPECT_EQ(Algo::tempfile("", "a/b/out.bam", 4), "a/b/out.bam");
  TempDir dir;
  // The last argument is the length of the suffix to keep: 4 covers ".bam", so the random part
  // lands between "out" and ".bam".
  std::string f = Algo::tempfile(dir.path(), "a/b/out.bam", 4);
  EXPECT_TRUE(std::regex_match(f, std::regex(dir.path() + "/out_[A-Za-z0-9]{6}\\.bam"))) << f;
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(Algo::tempfile(dir.path(), "out.bam", 4), f);
}

TEST(AlgoTempfile, FailuresAreErrorsNotTheBaseName) {
  try {
    Algo::tempfile("/nonexistent/galvorin", "out.bam", 4);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("/nonexistent/galvorin"), std::string::npos) << m;
    EXPECT_NE(m.find(strerror(ENOENT)), std::string::npos) << m;
  }
  TempDir dir;
  // "bam" is shorter than the 4-character suffix, and "x/.bam" leaves no stem before it; both are
  // refused.
  EXPECT_THROW(Algo::tempfile(dir.path(), "bam", 4), std::invalid_argument);
  EXPECT_THROW(Algo::tempfile(dir.path(), "x/.bam", 4), std::invalid_argument);
}

TEST(AlgoTempfile, EngineNamesCarryTheShardNumber) {
  TempDir dir;
  RunContext driverCtx;
  driverCtx.temp_dir = dir.path();
  auto a = make(&driverCtx, {"_Probe"});
  auto b = make(&driverCtx, {"_Probe"});
  RunContext w = driverCtx;
  w.shard.seq = 12;
  std::unique_ptr<Algo::Engine> ea(a->createEngine(&w, 0)), eb(b->createEngine(&w, 1));
  std::string f12 = ea->tempfile("out.vcf.gz", 7);
  EXPECT_TRUE(std::regex_match(f12, std::regex(dir.path() + "/out_12_[A-Za-z0-9]{6}\\.vcf\\.gz"))) << f12;
  // Same shard and base name as the first engine, so only the random part keeps the two files
  // apart.
  std::string other = eb->tempfile("out.vcf.gz", 7);
  EXPECT_NE(other, f12);
  w.shard.seq = 13;
  std::string f13 = ea->tempfile("out.vcf.gz", 7);
  EXPECT_NE(f13.find("/out_13_"), std::string::npos) << f13;
  // The shard tag must not make up for an empty stem.
  EXPECT_THROW(ea->tempfile(".vcf.gz", 7), std::invalid_argument);
  // Without a temporary directory the tagged name itself is used.
  RunContext plain;
  auto c = make(&plain, {"_Probe"});
  std::unique_ptr<Algo::Engine> ec(c->createEngine(&w, 0));
  // The walker context still has a temporary directory, so this result shows that the directory
  // comes from the algorithm's own context and only the shard number from the engine's.
  EXPECT_EQ(ec->tempfile("dir/out.bam", 4), "dir/out_13.bam");
}

}  // namespace
}  // namespace galvorin
