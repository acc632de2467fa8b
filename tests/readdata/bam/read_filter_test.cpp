/*
 * Checks how option texts become read filters and flag masks, and how the filters then keep or
 * drop reads. Filters are parsed directly or built by name through a registry, and filter() is
 * judged by its pointer: the same read back means kept, null means dropped. Bad options show up as
 * text on stderr together with a failed parse, a null filter or an exception, so the tests capture
 * stderr around such calls. The registry outlives a single test, which is why the test that swaps
 * a builder puts the earlier one back.
 */
#include "readdata/bam/read_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/help_topics.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// dropMode and mask are compared only when ok is true, message only when it is false. In drop mode
// the mask holds the bits that reject a read; otherwise it holds the bits that let one through.
struct FlagCase {
  const char* options;
  bool ok;
  bool dropMode;
  uint32_t mask;
  const char* message;  // part of what is printed, or ""
};

TEST(FlagFilter, ParsesItems) {
  // Flag names ignore case, and pass edits what drop has set: DUP+SECONDARY is 0x500, and pass=dup
  // then clears 0x400 to leave 0x100. Naming all twelve flags equals drop=all, so the mode flips
  // and the mask is 0. The value 4096 parses but leaves the mask empty, as it lies above the
  // twelve flag bits.
  const FlagCase cases[] = {
      {"drop=dup+QCFail", true, true, 0x600, ""},
      {"pass=all", true, true, 0, ""},
      {"drop=all", true, false, 0, ""},
      {"drop=all,pass=0x40+0x80", true, false, 0xc0, ""},
      {"drop=0x400,pass=all", true, true, 0, ""},
      {"drop=DUP+SECONDARY,pass=dup", true, true, 0x100, ""},
      {"drop=4096", true, true, 0, ""},
      {"drop=PAIRED+PROPER_PAIR+UNMAP+MUNMAP+REVERSE+MREVERSE+READ1+READ2+SECONDARY+QCFAIL+DUP+SUPPLEMENTARY", true,
       false, 0, ""},
      {"drop=", false, true, 0, "FlagFilter: Empty drop"},
      {"drop=all+DUP", false, false, 0, "\"all\" cannot be combined"},
      {"keep=DUP", false, true, 0, "FlagFilter: Unknown option keep"},
      {"drop=FOO", false, true, 0, "FlagFilter: Unknown bam flag value FOO"},
      {"drop=0x80000000", false, true, 0, "Unknown bam flag value 0x80000000"},
  };
  for (const FlagCase& c : cases) {
    FlagFilter f;
    ::testing::internal::CaptureStderr();
    bool ok = f.parse(c.options);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.options;
    if (c.ok) {
      EXPECT_EQ(f.dropMode, c.dropMode) << c.options;
      EXPECT_EQ(f.mask, c.mask) << c.options;
      EXPECT_EQ(err, "") << c.options;
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.options << ": " << err;
    }
  }
}

TEST(FlagFilter, FiltersByCombinedFlagWord) {
  FlagFilter drop;
  ASSERT_TRUE(drop.parse("drop=DUP"));
  FlagFilter keepRead1;
  ASSERT_TRUE(keepRead1.parse("drop=all,pass=READ1"));
  ReadSpec s;
  // This read carries 0x480, so the drop filter rejects it for its DUP bit and the pass filter
  // rejects it for lacking READ1.
  s.flag = bamflag::kDuplicate | bamflag::kRead2;
  auto dup = makeRead(s);
  s.flag = bamflag::kRead1;
  auto r1 = makeRead(s);
  EXPECT_EQ(drop.filter(dup.get()), nullptr);
  EXPECT_EQ(drop.filter(r1.get()), r1.get());
  EXPECT_EQ(keepRead1.filter(dup.get()), nullptr);
  EXPECT_EQ(keepRead1.filter(r1.get()), r1.get());
  // Null options are valid and mask nothing, so even the duplicate comes back.
  FlagFilter none;
  EXPECT_TRUE(none.parse(nullptr));
  EXPECT_EQ(none.filter(dup.get()), dup.get());
}

TEST(ReadFlagMask, AppliesToTheDefault) {
  // A set bit means drop, so pass clears bits and drop sets them: 0x700 with pass=DUP loses 0x400
  // and gives 0x300, while drop=SUPPLEMENTARY adds 0x800 and gives 0xf00. Bits in locked survive a
  // pass, which is why the pass=all row stays at 0x400.
  struct Case {
    uint32_t dflt;
    const char* value;
    uint32_t locked;
    uint32_t expected;
  } cases[] = {
      {0x700, "pass=DUP", 0, 0x300},     {0x700, "drop=all", 0, 0xfff},
      {0x700, "drop=all,pass=PAIRED", 0, 0xffe}, {0x400, "pass=all", 0x400, 0x400},
      {0x700, "", 0, 0x700},             {0x700, "drop=SUPPLEMENTARY", 0, 0xf00},
  };
  for (const Case& c : cases) EXPECT_EQ(parseReadFlagMask(c.dflt, c.value, c.locked), c.expected) << c.value;
  ::testing::internal::CaptureStderr();
  // A bad value that makes FlagFilter::parse return false surfaces here as an exception, since the
  // return value is the mask itself.
  EXPECT_THROW(parseReadFlagMask(0x700, "drop=", 0), std::invalid_argument);
  ::testing::internal::GetCapturedStderr();
  try {
    ::testing::internal::CaptureStderr();
    parseReadFlagMask(0x700, "drop=FOO", 0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(e.what(), "Error: read_flag_mask: Invalid value \"drop=FOO\"\n");
  }
}

TEST(ReadFlagMask, PrintsLettersWhenAsked) {
  // The variable is removed again after the call because the environment is shared by the tests
  // that run later in this process.
  setenv("PRINT_READ_FLAG_MASK", "1", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parseReadFlagMask(0x700, "pass=SECONDARY", 0), 0x600u);
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("PRINT_READ_FLAG_MASK");
  // The letters run from the highest flag bit down: 0x800 is clear and prints a dash, 0x400 and
  // 0x200 print d and q, and 0x600 has no lower bits.
  EXPECT_EQ(err, "read_flag_mask: -dq---------\n");
}

TEST(MapQualFilter, ThresholdAndOptions) {
  // Without options the default threshold applies, and it is inclusive: 10 is kept and 9 is
  // dropped.
  std::unique_ptr<ReadFilter> f(buildReadFilter("MapQualFilter"));
  ASSERT_TRUE(f);
  ReadSpec s;
  s.mapq = 10;
  auto q10 = makeRead(s);
  s.mapq = 9;
  auto q9 = makeRead(s);
  // SAM uses 255 for an unavailable mapping quality, yet such a read is kept.
  s.mapq = 255;
  auto q255 = makeRead(s);
  EXPECT_EQ(f->filter(q10.get()), q10.get());
  EXPECT_EQ(f->filter(q9.get()), nullptr);
  EXPECT_EQ(f->filter(q255.get()), q255.get());
  std::unique_ptr<ReadFilter> zero(buildReadFilter("MapQualFilter,min_map_qual=0"));
  ASSERT_TRUE(zero);
  s.mapq = 0;
  auto q0 = makeRead(s);
  EXPECT_EQ(zero->filter(q0.get()), q0.get());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(buildReadFilter("MapQualFilter,min_qual=3"), nullptr);
  EXPECT_EQ(buildReadFilter("MapQualFilter,min_map_qual=x"), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("MapQualFilter: Unknown option min_qual"), std::string::npos);
  // Null also comes back for bad options, as just above, so the out flag is what reports that the
  // name itself has no builder.
  bool unknown = false;
  EXPECT_EQ(buildReadFilter("NoSuchFilter,a=b", &unknown), nullptr);
  EXPECT_TRUE(unknown);
}

TEST(OverclippingFilter, AlignedLengthAndEnds) {
  // By default a short alignment is dropped only when both ends are clipped: 40S20M40S goes,
  // 80S20M stays. With count_both_ends=false the single clip is enough to drop 80S20M. Lowering
  // min_align_len to 10 keeps 40S20M40S, because its 20 aligned bases reach the limit.
  struct Case {
    const char* options;
    const char* cigar;
    bool kept;
  } cases[] = {
      {nullptr, "40S20M40S", false},
      {nullptr, "80S20M", true},
      {"count_both_ends=false", "80S20M", false},
      {nullptr, "25M", true},
      {"min_align_len=10", "40S20M40S", true},
      {"count_both_ends=TRUE", "40S20M40S", false},
  };
  for (const Case& c : cases) {
    OverclippingFilter f;
    ASSERT_TRUE(f.parse(c.options));
    ReadSpec s;
    s.cigar = c.cigar;
    auto r = makeRead(s);
    EXPECT_EQ(f.filter(r.get()) == r.get(), c.kept) << c.cigar << " " << (c.options ? c.options : "");
  }
  OverclippingFilter bad;
  ::testing::internal::CaptureStderr();
  // Both failing parses run under one capture, so the text checked below holds both messages.
  EXPECT_FALSE(bad.parse("min_align_len=-1"));
  EXPECT_FALSE(bad.parse("count_both_ends=maybe"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OverclippingFilter: min_align_len need be non-negative\n"), std::string::npos);
  EXPECT_NE(err.find("OverclippingFilter: Unknown count_both_ends val maybe\n"), std::string::npos);
}

// "_NullFilter" is registered by a static object in tests/support.
TEST(ReadFilterRegistry, BuildersAreFoundByName) {
  ReadFilterBuilder* b = findReadFilterBuilder("_NullFilter");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->listed());
  // A registered builder may still create nothing, so finding one does not guarantee a filter.
  EXPECT_EQ(b->create(nullptr), nullptr);
  ReadFilterBuilder* over = findReadFilterBuilder("OverclippingFilter");
  ASSERT_NE(over, nullptr);
  EXPECT_TRUE(over->listed());
  std::unique_ptr<ReadFilter> f(over->create("min_align_len=5"));
  // This assertion is fatal on failure, which makes the static_cast after it valid.
  ASSERT_NE(dynamic_cast<OverclippingFilter*>(f.get()), nullptr);
  EXPECT_EQ(static_cast<OverclippingFilter*>(f.get())->minAlignLen, 5);
  EXPECT_EQ(findReadFilterBuilder("NoSuch"), nullptr);

  bool unknown = false;
  EXPECT_EQ(buildReadFilter("NoSuch,x=1", &unknown), nullptr);
  EXPECT_TRUE(unknown);
  // The flag is still true from the call before, so this also shows that a known name resets it to
  // false.
  std::unique_ptr<ReadFilter> built(buildReadFilter("MapQualFilter,min_map_qual=3", &unknown));
  EXPECT_FALSE(unknown);
  ASSERT_NE(dynamic_cast<MapQualFilter*>(built.get()), nullptr);
  EXPECT_EQ(static_cast<MapQualFilter*>(built.get())->minMapQual, 3);
}

// The stand-in QualCalFilter builder registered until recalibration exists must give
// way to the real one whichever of the two initialises first.
class FakeQualCalBuilder : public ReadFilterBuilder {
 public:
  FakeQualCalBuilder() : ReadFilterBuilder("QualCalFilter") {}
  // The options are ignored; the MapQualFilter type only serves to show which builder ran.
  ReadFilter* create(const char*) override { return new MapQualFilter(); }
};

TEST(ReadFilterRegistry, RealBuilderWinsOverThePlaceholderInEitherOrder) {
  // Kept so that the end of the test can put it back.
  ReadFilterBuilder* placeholder = findReadFilterBuilder("QualCalFilter");
  ASSERT_NE(placeholder, nullptr);
  // The registry is given the address of this local, so the entry must be gone before the test
  // returns. The checks up to that point are EXPECTs, which do not return early.
  FakeQualCalBuilder real;

  // Placeholder first (as linked today), then the real builder.
  registerReadFilterBuilder("QualCalFilter", &real);
  EXPECT_EQ(findReadFilterBuilder("QualCalFilter"), &real);
  // Real first: a placeholder registered afterwards does not displace it.
  readFilterRegistry().remove("QualCalFilter");
  registerReadFilterBuilder("QualCalFilter", &real);
  // Rank decides here, not order: a builder registered as placeholder is ignored while a real one
  // holds the name.
  registerReadFilterBuilder("QualCalFilter", placeholder, RegistrationRank::kPlaceholder);
  EXPECT_EQ(findReadFilterBuilder("QualCalFilter"), &real);
  std::unique_ptr<ReadFilter> f(buildReadFilter("QualCalFilter,table=t"));
  EXPECT_NE(dynamic_cast<MapQualFilter*>(f.get()), nullptr);

  // Removal has to come first, because the placeholder could not displace the real builder.
  readFilterRegistry().remove("QualCalFilter");
  registerReadFilterBuilder("QualCalFilter", placeholder, RegistrationRank::kPlaceholder);
  EXPECT_EQ(findReadFilterBuilder("QualCalFilter"), placeholder);
}

TEST(ReadFilterHelp, TopicsPrintTheirTexts) {
  HelpTopicFn list = findHelpTopic("read_filter");
  ASSERT_NE(list, nullptr);
  // Help functions take their arguments as main does, with the topic in argv[0]. The names are
  // arrays because argv holds pointers to non-const char.
  char topic[] = "read_filter";
  char* argv1[] = {topic};
  ::testing::internal::CaptureStderr();
  list(1, argv1);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("\nAvailable read filters:\n"), std::string::npos);
  EXPECT_NE(out.find("  OverclippingFilter\n"), std::string::npos);
  // The list leaves this filter out, though its own help can still be asked for by name below.
  EXPECT_EQ(out.find("MapQualFilter"), std::string::npos);
  EXPECT_NE(out.find("  driver --help read_filter read_filter_name\n"), std::string::npos);

  char name[] = "MapQualFilter";
  char* argv2[] = {topic, name};
  ::testing::internal::CaptureStderr();
  list(2, argv2);
  out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT\n\n");

  HelpTopicFn mask = findHelpTopic("read_flag_mask");
  ASSERT_NE(mask, nullptr);
  char mtopic[] = "read_flag_mask";
  char* argv3[] = {mtopic};
  ::testing::internal::CaptureStderr();
  mask(1, argv3);
  out = ::testing::internal::GetCapturedStderr();
  // With position 0, rfind can match only at the very start, so this is a prefix test.
  EXPECT_EQ(out.rfind("  --read_flag_mask drop=xxx,pass=yyy\n\n  read_flag_mask option supports", 0), 0u);
  EXPECT_NE(out.find("          abbr\tflag\tdescr\n  " + std::string(68, '-') + "\n"), std::string::npos);
  EXPECT_NE(out.find("           DUP\t0x400\tPCR or optical duplicate\n"), std::string::npos);
}

TEST(ReadFilterHelpDeath, UnknownNameExits) {
  HelpTopicFn list = findHelpTopic("read_filter");
  char topic[] = "read_filter";
  char name[] = "Nope,x=1";
  char* argv[] = {topic, name};
  // The call ends the process, so the macro runs it in a child. The name is cut at the comma
  // before the look-up, hence Nope without its options in the message.
  EXPECT_EXIT(list(2, argv), ::testing::ExitedWithCode(1), "Unknown ReadFilter name Nope\n");
}

}  // namespace
}  // namespace galvorin
