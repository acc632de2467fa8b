// RealignedRead: the CIGAR cut to a clip (soft clips reached into, edge insertions,
// where the walk stops), a new alignment with leading deletions, and its RG tag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/calling/realigned_read.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// There are 20 bases, so spec() needs a len of at most 20; beyond that the qualities would
// outnumber the bases.
const std::string kBases = "ACGTTGCAAGCTTACGGATC";

// Base i gets quality 10 + i, so the qualities are all different and the first one of a cut read
// tells at which offset the cut began.
ReadSpec spec(const std::string& cigar, int len) {
  ReadSpec s;
  s.name = "q1";
  s.pos = 100;
  s.cigar = cigar;
  s.bases = kBases.substr(0, size_t(len));
  s.quals.clear();
  for (int i = 0; i < len; ++i) s.quals.push_back(uint8_t(10 + i));
  return s;
}

TEST(RealignedRead, CutToClipTable) {
  // soff and eoff are a half-open range of read bases, sloc and eloc a half-open range of
  // reference positions. For "5S10M" at 100, offset 2 is three bases into the clip from the right,
  // so the start is 100 - 3 = 97 and bases 2 to 10 become 8M ending at 105.
  struct Case {
    const char* name;
    const char* cigar;
    int len;
    int32_t soff, eoff, sloc, eloc;
    // Decides what becomes of an insertion at the edge of the cut. Offsets 5 to 12 of "5M2I5M"
    // begin with the inserted bases, which come out as 2S when this is true and stay 2I when it is
    // false.
    bool edgeAsClip;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"inside", "10M", 10, 2, 7, 102, 107, true, "5M"},
      {"leading clip reached", "5S10M", 15, 2, 10, 97, 105, true, "8M"},
      {"leading clip not reached", "5S10M", 15, 5, 10, 100, 105, true, "5M"},
      {"trailing clip reached", "10M5S", 15, 5, 13, 105, 113, true, "8M"},
      {"edge insertion clipped", "5M2I5M", 12, 5, 12, 105, 110, true, "2S5M"},
      {"edge insertion kept", "5M2I5M", 12, 5, 12, 105, 110, false, "2I5M"},
      {"deletion inside", "5M3D5M", 10, 2, 8, 102, 111, true, "3M3D3M"},
      {"stops before an insertion at the end", "5M2I5M", 12, 0, 5, 100, 105, false, "5M"},
      {"hard clips span nothing", "3H10M", 10, 0, 4, 100, 104, true, "4M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = makeRead(spec(c.cigar, c.len));
    ReadClip clip;
    clip.read = read.get();
    clip.soff = c.soff;
    clip.eoff = c.eoff;
    clip.sloc = c.sloc;
    clip.eloc = c.eloc;
    // The hapIndex of -1 checked below is what a read has when it is cut without a new alignment.
    RealignedRead r(clip, c.edgeAsClip);
    EXPECT_EQ(r.cigarString(), c.expected);
    EXPECT_EQ(r.pos, c.sloc);
    EXPECT_EQ(r.end, c.eloc);
    EXPECT_EQ(r.length, c.eoff - c.soff);
    EXPECT_EQ(r.hapIndex, -1);
    EXPECT_EQ(std::string(r.getBases(), size_t(r.length)), kBases.substr(size_t(c.soff), size_t(r.length)));
    EXPECT_EQ(r.getQuals()[0], uint8_t(10 + c.soff));
    EXPECT_STREQ(r.name, "q1");
    EXPECT_EQ(r.mapq, 60);
    // The CIGAR consumes exactly the read's bases.
    int64_t consumed = 0;
    for (int i = 0; i < r.nCigar; ++i)
      if (cigarConsumesQuery(r.cigar[i])) consumed += cigarLen(r.cigar[i]);
    EXPECT_EQ(consumed, r.length);
  }
}

// Each CIGAR is laid at position 200. A leading deletion is dropped and the start moves past it:
// "2D5M" becomes 5M at 202, ending at 207. A deletion between matches stays.
TEST(RealignedRead, NewAlignmentTable) {
  struct Case {
    const char* cigar;
    bool edgeAsClip;
    const char* expected;
    int32_t pos, end;
  };
  const std::vector<Case> cases = {
      {"2D5M", true, "5M", 202, 207},       // starts after the deletion
      {"1D1D5M", true, "5M", 202, 207},
      {"2M1D3M", true, "2M1D3M", 200, 206},  // inner ops unchanged
      {"1I4M", true, "1S4M", 200, 204},
      {"4M1I", false, "4M1I", 200, 204},
      {"2M3M", true, "2M3M", 200, 205},      // not merged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto read = makeRead(spec("10M", 10));
    ReadClip clip;
    clip.read = read.get();
    // Offsets 2 to 7 leave five bases, which is why every CIGAR in the table consumes five.
    clip.soff = 2;
    clip.eoff = 7;
    clip.sloc = 102;
    clip.eloc = 107;
    RealignedRead r(clip, 200, testing_reads::parseCigar(c.cigar), 3, c.edgeAsClip);
    EXPECT_EQ(r.cigarString(), c.expected);
    EXPECT_EQ(r.pos, c.pos);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.hapIndex, 3);
    EXPECT_EQ(r.length, 5);
    EXPECT_EQ(std::string(r.getBases(), 5), kBases.substr(2, 5));
    // The constructor also writes to the clip it was given: the new start and end replace the old
    // ones, and the offsets are rebased from 2..7 to 0..5.
    EXPECT_EQ(clip.sloc, c.pos);
    EXPECT_EQ(clip.eloc, c.end);
    EXPECT_EQ(clip.soff, 0);
    EXPECT_EQ(clip.eoff, 5);
  }
  auto read = makeRead(spec("10M", 10));
  ReadClip clip{read.get(), 2, 7, 102, 107};
  // 6M needs six bases and the clip has five. The throw must come before the clip is changed.
  EXPECT_THROW(RealignedRead(clip, 200, testing_reads::parseCigar("6M"), 0, true), std::invalid_argument);
  EXPECT_EQ(clip.soff, 2);  // a refused alignment leaves the clip alone
}

TEST(RealignedRead, RecordCarriesReadGroup) {
  ReadGroupRecord rg;
  rg.id = "grp7";
  auto withGroup = makeRead(spec("10M", 10), &rg);
  auto without = makeRead(spec("10M", 10));
  ReadClip a{withGroup.get(), 0, 10, 100, 110};
  ReadClip b{without.get(), 0, 10, 100, 110};
  RealignedRead ra(a, true), rb(b, true);
  bam1_t ka, kb;
  ra.toBam(ka);
  rb.toBam(kb);
  const uint8_t* t = bam_find_tag(&ka, "RG");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(bam_tag_string(t), "grp7");
  // A read without a group gets no RG tag at all, not an empty one.
  EXPECT_EQ(bam_find_tag(&kb, "RG"), nullptr);
  EXPECT_EQ(ka.pos, 100);
  EXPECT_EQ(ka.n_cigar, 1);
}

}  // namespace
}  // namespace galvorin
