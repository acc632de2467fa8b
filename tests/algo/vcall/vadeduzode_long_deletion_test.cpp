// Long deletions and duplications at an assembly task's window: a deletion whose far end
// lies inside the window is kept through trimming; one whose far end lies past it widens
// the window and is assembled; a breakpoint whose other side the assembly cannot reach
// never comes out as an insertion of reference bases from there.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/far_junction.h"
#include "algo/assembler/haplotype.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_clip.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

std::string seededBases(int n, unsigned seed) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s += "ACGT"[(seed >> 24) & 3];
  }
  return s;
}

// A 1200-base contig; active region [300, 401), extended [200, 501), its flanks the
// reference outside. The donor is homozygous for a junction at `j`: its bases are the
// reference up to j, then the reference from j + shift on (a deletion of `shift` bases
// for shift > 0, a tandem duplication of -shift bases for shift < 0). Its 150-base
// reads are placed as bwa mem places reads across a long junction: soft-clipped at it,
// on the side holding more of the read.
struct Junction {
  static constexpr int32_t kReadLength = 150;
  std::string ref;
  ReadGroupRecord rg;
  std::vector<std::unique_ptr<BAMRead>> owned;
  Vadeduzode::Param param;
  Vadeduzode::AssemblyHistograms histograms;

  Junction(int32_t j, int32_t shift) {
    ref = seededBases(1200, 4711);
    rg.id = "r1";
    rg.sample = "s1";
    rg.sampleIndex = 0;
    const std::string alt = ref.substr(0, static_cast<size_t>(j)) + ref.substr(static_cast<size_t>(j + shift));
    int n = 0;
    const int32_t L = kReadLength;
    for (int32_t off = 50; off + L <= static_cast<int32_t>(alt.size()); off += 4) {
      testing_reads::ReadSpec s;
      s.name = "read" + std::to_string(n);
      s.flag = n++ % 2 ? 0x10 : 0;
      s.bases = alt.substr(static_cast<size_t>(off), static_cast<size_t>(L));
      s.quals.assign(static_cast<size_t>(L), 35);
      const int32_t left = j - off;  // read bases before the junction
      const std::string all = std::to_string(L) + "M";
      if (left >= L) {
        s.pos = off;
        s.cigar = all;
      } else if (left <= 0) {
        s.pos = off + shift;
        s.cigar = all;
      } else if (2 * left >= L) {
        s.pos = off;
        s.cigar = std::to_string(left) + "M" + std::to_string(L - left) + "S";
      } else {
        s.pos = j + shift;
        s.cigar = std::to_string(left) + "S" + std::to_string(L - left) + "M";
      }
      if (s.pos + L <= 200 || s.pos >= 501) continue;  // outside the window's fetch
      owned.push_back(testing_reads::makeRead(s, &rg));
    }
  }

  std::unique_ptr<Vadeduzode::AssemblyTask> task() {
    auto t = std::make_unique<Vadeduzode::AssemblyTask>();
    t->activeRegion = Interval{"c1", 300, 401};
    t->extendedRegion = Interval{"c1", 200, 501};
    t->refBases.assign(ref.begin() + 200, ref.begin() + 501);
    t->flankBefore = ref.substr(0, 200);
    t->flankAfter = ref.substr(501);
    for (auto& r : owned) t->reads.push_back(r.get());
    param.clipMode = 0;  // the clips here, and those of a widened window
    makeReadClips(200, 501, 10, t->reads, t->clips, param.clipMode);
    linkMateClips(t->clips);
    t->activity.assign(301, 0.0);
    t->depth = 30;
    t->variantTypes = 3;
    t->param = &param;
    t->histograms = &histograms;
    return t;
  }
};

TEST(VadeduzodeLongDeletion, FarEndInsideTheWindowSurvivesTrimming) {
  // 140 bases from 349: the trimming window's right edge would fall on its last base.
  Junction f(349, 140);
  auto t = f.task();
  t->run();
  bool carried = false;
  for (const Haplotype* h : t->haplotypes)
    for (uint32_t e : h->cigar) carried = carried || (cigarOp(e) == kCigarD && cigarLen(e) == 140);
  EXPECT_TRUE(carried) << "no trimmed haplotype carries the 140-base deletion";
  EXPECT_LE(t->callRegion.start, 349u);
  EXPECT_GT(t->callRegion.end, 349u);
}

bool carriesDeletion(const Vadeduzode::AssemblyTask& t, uint32_t length) {
  for (const Haplotype* h : t.haplotypes)
    for (uint32_t e : h->cigar)
      if (cigarOp(e) == kCigarD && cigarLen(e) == length) return true;
  return false;
}

// Far ends 28 and 78 bases past the window end (501): the reads soft-clipped at the near
// side place the far end, the window grows over it, and the deletion is assembled and
// trimmed into a call region that holds its start. Before, the window stayed and no
// haplotype carried the deletion.
TEST(VadeduzodeLongDeletion, FarEndPastTheWindowIsAssembled) {
  for (int32_t shift : {180, 230}) {
    SCOPED_TRACE(shift);
    Junction f(349, shift);
    auto t = f.task();
    t->run();
    EXPECT_TRUE(carriesDeletion(*t, static_cast<uint32_t>(shift)));
    EXPECT_GE(t->extendedRegion.end, static_cast<Locus>(349 + shift));
    EXPECT_LE(t->callRegion.start, 349u);
    EXPECT_GT(t->callRegion.end, 349u);
    EXPECT_EQ(t->refBases.size(), t->extendedRegion.end - t->extendedRegion.start);
    EXPECT_EQ(std::string(t->refBases.begin(), t->refBases.end()),
              f.ref.substr(200, t->extendedRegion.end - 200));
  }
  // A far end with the window's margin after it leaves the window as it is.
  Junction inside(349, 50);
  auto t = inside.task();
  t->run();
  EXPECT_EQ(t->extendedRegion.end, 501u);
  EXPECT_TRUE(carriesDeletion(*t, 50));
}

// No haplotype inserts 10 or more bases that the reference holds elsewhere.
void expectNoDisplacedInsertion(const Junction& f, const Vadeduzode::AssemblyTask& t) {
  for (const Haplotype* h : t.haplotypes) {
    int64_t hp = 0, rp = h->loc.start;
    for (uint32_t e : h->cigar) {
      const uint32_t op = cigarOp(e), len = cigarLen(e);
      if (op == kCigarI && len >= 10) {
        const std::string ins(h->bases + hp, len);
        for (size_t at = f.ref.find(ins); at != std::string::npos; at = f.ref.find(ins, at + 1))
          EXPECT_TRUE(static_cast<int64_t>(at) >= rp - len && static_cast<int64_t>(at) <= rp)
              << "haplotype inserts " << len << " reference bases from " << at << ": " << cigarText(h->cigar);
      }
      if (cigarConsumesRead(op)) hp += len;
      if (op == kCigarM || op == kCigarD) rp += len;
    }
  }
}

TEST(VadeduzodeLongDeletion, NoBreakpointIsJoinedBackInTheWrongPlace) {
  struct Case {
    const char* name;
    int32_t j, shift;
  } cases[] = {
      // The far breakpoint (579) 78 bases past the window.
      {"deletion of 230 from 349", 349, 230},
      // The copy's start (219) lies 131 bases before the junction, further than any
      // k-mer size reaches.
      {"duplication of 131 before 350", 350, -131},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Junction f(c.j, c.shift);
    auto t = f.task();
    t->run();
    expectNoDisplacedInsertion(f, *t);
  }
}

TEST(FarJunction, InsertionsOfDisplacedReferenceAreTold) {
  const std::string ref = seededBases(600, 99);
  // The reference from 1000 on; a window [1200, 1400), its haplotypes inserting after
  // window base 100 (before position 1301).
  const int64_t start = 1000;
  const std::string window = ref.substr(200, 200);
  const GenomeLoc loc{1200, 1400, "c"};
  struct Case {
    const char* name;
    std::string inserted;
    bool told;
  } cases[] = {
      {"bases from after the window", ref.substr(450, 14), true},
      {"bases from before the window", ref.substr(120, 12), true},
      {"the start of a longer stretch before the insertion", ref.substr(170, 12), true},
      {"new sequence", "TTGACCAGTTGACA", false},
      {"a tandem copy of what follows", ref.substr(301, 30), false},
      {"a tandem copy of what precedes", ref.substr(271, 30), false},
      {"a tandem copy across the insertion point", ref.substr(290, 30), false},
      {"too short to tell", ref.substr(450, 9), false},
  };
  for (const Case& c : cases) {
    const std::string bases = window.substr(0, 101) + c.inserted + window.substr(101);
    const Cigar cigar{cigarElem(101, kCigarM), cigarElem(static_cast<uint32_t>(c.inserted.size()), kCigarI),
                      cigarElem(99, kCigarM)};
    const Haplotype h(bases.c_str(), bases.size(), loc, false, 0, cigar);
    EXPECT_EQ(insertsDisplacedReference(h, ref, start, 10), c.told) << c.name;
  }
  const Haplotype refHap = Haplotype::reference(window.c_str(), loc);
  EXPECT_FALSE(insertsDisplacedReference(refHap, ref, start, 10));
}

// Reads ending in a soft clip at 300 whose bases are the reference from `far` on.
TEST(FarJunction, SoftClippedReadsPlaceADeletionsFarEnd) {
  const std::string ref = seededBases(900, 7);
  const int64_t start = 100;  // `ref` holds the reference from 100 on
  std::string repeated = ref;
  repeated.replace(700, 30, ref.substr(400, 30));  // the clips' first bases once more, further on
  struct Case {
    const char* name;
    int64_t far;           // reference position the clipped bases start at
    int clipped;           // reads clipped there (one 60 bases, the others 40)
    const std::string* reference;
    int64_t expected;
  } cases[] = {
      {"two reads agree", 500, 2, &ref, 500},
      {"one read is not enough", 500, 1, &ref, -1},
      {"a clip found twice places nothing", 500, 3, &repeated, -1},
      {"too close to the clip point", 320, 3, &ref, -1},
      {"before the clip point", 200, 3, &ref, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::list<Read*> reads;
    for (int i = 0; i < c.clipped; ++i) {
      const int clip = i == 0 ? 60 : 40;
      testing_reads::ReadSpec s;
      s.name = "c" + std::to_string(i);
      const int64_t aligned = 100 - clip + i;
      s.cigar = std::to_string(aligned) + "M" + std::to_string(clip) + "S";
      s.pos = static_cast<int32_t>(300 - aligned);
      s.bases = ref.substr(static_cast<size_t>(s.pos - start), static_cast<size_t>(aligned)) +
                c.reference->substr(static_cast<size_t>(c.far - start), static_cast<size_t>(clip));
      owned.push_back(testing_reads::makeRead(s));
      reads.push_back(owned.back().get());
    }
    // A read without a clip and one clipped on the left count for nothing.
    testing_reads::ReadSpec plain;
    plain.pos = 250;
    plain.cigar = "100M";
    plain.bases = ref.substr(150, 100);
    owned.push_back(testing_reads::makeRead(plain));
    reads.push_back(owned.back().get());
    testing_reads::ReadSpec left;
    left.pos = 300;
    left.cigar = "40S60M";
    left.bases = ref.substr(400, 40) + ref.substr(200, 60);
    owned.push_back(testing_reads::makeRead(left));
    reads.push_back(owned.back().get());
    EXPECT_EQ(clippedDeletionFarEnd(reads, *c.reference, start, 20, 30, 2), c.expected);
  }
}

}  // namespace
}  // namespace galvorin
