// Comparisons with the outputs of samtools, bedtools and picard, prepared on seeded
// data by tests/integration/reference_peers.sh (which sets GALVORIN_PEER_DIR). Without
// that directory there is nothing to compare with and the tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

// An unset variable gives a null pointer, which std::string must not be built from, so unset and
// empty both come back as "".
std::string peerDir() {
  const char* d = std::getenv("GALVORIN_PEER_DIR");
  return d ? d : "";
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in; it has
// to come before a test opens its files.
#define REQUIRE_PEER_DIR()                                                  \
  if (peerDir().empty()) GTEST_SKIP() << "run through tests/integration/reference_peers.sh"

using Range = std::tuple<std::string, Locus, Locus>;

// The set orders ranges by contig name, start and end, so comparisons ignore the list's own order
// and collapse equal ranges.
std::set<Range> ranges(IntervalList& list) {
  std::set<Range> out;
  for (size_t s = 0; s < list.perContig().size(); ++s)
    for (const IntervalEntry& e : list.perContig()[s]) out.emplace(e.contig, e.start, e.end);
  return out;
}

// Reads rows of exactly three columns and stops at the first that doesn't parse; a file that can't
// be opened gives an empty set.
std::set<Range> bedRanges(const std::string& path) {
  std::set<Range> out;
  std::ifstream in(path);
  std::string c;
  Locus a, b;
  while (in >> c >> a >> b) out.emplace(c, a, b);
  return out;
}

TEST(PeerOutputs, FetchMatchesSamtoolsFaidx) {
  REQUIRE_PEER_DIR();
  for (const char* kind : {"lf", "crlf"}) {
    FAHandle fa((peerDir() + "/" + kind + ".fa").c_str());
    std::ifstream expected(peerDir() + "/" + kind + ".expected.tsv");
    std::string line;
    int compared = 0;
    while (std::getline(expected, line)) {
      std::string region = line.substr(0, line.find('\t'));
      std::string want = line.substr(line.find('\t') + 1);
      // Parsed from a copy, so region stays intact for the failure messages.
      std::string text = region;
      Interval iv;
      ASSERT_TRUE(parseLocus(iv, text.data())) << region;
      std::string got(iv.end - iv.start, '\0');
      int n = fa.fetch(iv.contig, iv.start, iv.end, got.data());
      ASSERT_GE(n, 0) << region;
      // Cuts the buffer to the count fetch returned, or leftover NULs would break the comparison.
      got.resize(static_cast<size_t>(n));
      ASSERT_EQ(got, want) << kind << " " << region;
      ++compared;
    }
    // Without this count, a missing or shortened expected file would pass with few or no
    // comparisons.
    EXPECT_EQ(compared, 500) << kind;
  }
}

TEST(PeerOutputs, BedPaddedAndMergedMatchesBedtools) {
  REQUIRE_PEER_DIR();
  IntervalList list;
  ASSERT_TRUE(list.load((peerDir() + "/a.bed").c_str()));
  ASSERT_EQ(list.kind(), IntervalList::Bed);
  // Padding comes first because it can make neighbours overlap: [100,200) and [280,300) become
  // [50,250) and [230,350), which merge to [50,350).
  list.pad(50);
  list.merge();
  std::set<Range> want = bedRanges(peerDir() + "/padded_merged.bed");
  // Guards against a missing or nearly empty peer file.
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(ranges(list), want);
}

TEST(PeerOutputs, PicardListLoadsToTheBedSet) {
  REQUIRE_PEER_DIR();
  IntervalList bed, picard;
  ASSERT_TRUE(bed.load((peerDir() + "/a.bed").c_str()));
  ASSERT_TRUE(picard.load((peerDir() + "/a.interval_list").c_str()));
  ASSERT_EQ(picard.kind(), IntervalList::Picard);
  FAHandle fa((peerDir() + "/lf.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  fa.getContigs(contigs, indexOf);
  EXPECT_TRUE(picard.checkContigs(contigs, false));
  EXPECT_TRUE(bed.checkContigs(contigs, false));
  // Unmerged: every BED row appears once, 1-based inclusive turned back to 0-based.
  EXPECT_EQ(ranges(picard), ranges(bed));
  // Padding and merging change both lists in place, so the unmerged comparison has to come before
  // this.
  bed.pad(50);
  bed.merge();
  picard.pad(50);
  picard.merge();
  EXPECT_EQ(ranges(picard), ranges(bed));
}

}  // namespace
}  // namespace galvorin
