/*
 * Finds duplicate reads and writes the BAM with them flagged or dropped, or lists their names; it
 * can also repair mate fields or mark reads from a name list. An engine fetches a wide window of
 * reads per step, loads the score-info lines that stand in for far mates, and lets calc decide and
 * write a narrower range. markDup compares pairs first and single reads second, and returns a set
 * of read pointers that calc then applies. merge sums the counters of the shards, and finish
 * checks the score-info files against the reads walked before it writes metrics. The neighbouring
 * steps that see the two ends of a far pair must reach the same verdict on their own, which is why
 * the sort orders are so strict.
 */
#include "algo/preproc/dedup.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>
#include <unordered_map>

#include "algo/preproc/score_info.h"
#include "algo/preproc/step_window_internal.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/logger.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_name_filter.h"
#include "readdata/reference/locus.h"
#include "readdata/reference/part_range.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

using preproc::minusClamped;
using preproc::plusClamped;
using preproc::toInt;

namespace {

const OptionDescriptor kOptions[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"clip", required_argument, 0, nullptr},
    {"fun", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"metrics", required_argument, 0, "Output dedup metrics file"},
    {"optical_dup_pix_dist", required_argument, 0, "Optical duplicate distance (default: 100)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"optical_dup_histogram", no_argument, 0, nullptr},
    {"rmdup", no_argument, 0, "Remove duplicates"},
    {"fixmate", no_argument, 0, nullptr},
    {"fixisize", no_argument, 0, nullptr},
    {"score_info", required_argument, 0, "Input score info file, output from algo DadarAdodivoze"},
    {"output_dup_read_name", no_argument, 0, "Output duplicated read name in output"},
    {"dup_read_name", required_argument, 0, "Input file for duplicated read name"},
    {nullptr, 0, 0, nullptr},
};

// Contigs are looked up by name in the merged header, so both reads are numbered on the same
// scale. The result is a's signed view of the pair; fixPair uses the negated value for b.
int isize(const MergedBamHeader& h, const Read& a, const Read& b) {
  return bam_calc_isize(contigIndexByName(h, a.contigName()), a.flag, static_cast<int32_t>(a.pos),
                        static_cast<int32_t>(a.end), contigIndexByName(h, b.contigName()), b.flag,
                        static_cast<int32_t>(b.pos), static_cast<int32_t>(b.end));
}

// One pair under its comparison key. A near pair has both reads set; a far pair has only the read
// at hand, as first or second depending on which end comes first, so one of the pointers is null
// but not both. Bit 0 of orientation is the strand of the first end, bit 1 that of the second.
struct PairEnd {
  int32_t library = 0;
  int32_t score = 0;
  uint32_t fivePrime1 = 0;
  uint32_t fivePrime2 = 0;
  int32_t windowIndex = 0;
  int32_t mateContig = -1;
  const Read* first = nullptr;
  const Read* second = nullptr;
  uint8_t orientation = 0;
  uint8_t duplicate = 0;
  // Set when a far mate has no score-info line. Its 5' end and score are then unknown, so the
  // record neither becomes a duplicate nor makes another pair one.
  uint8_t noMateInfo = 0;

  const Read* representative() const { return first ? first : second; }
  // When only the second read is at hand, its mate position gives the place where the first one
  // starts, so both ends of a far pair arrive at the same tie-break value.
  uint32_t representativePos() const { return first ? first->pos : static_cast<uint32_t>(second->matePos); }
};

// A read judged without a mate: unpaired, with an unmapped mate, or with a near mate that was not
// paired up in the window.
struct Fragment {
  int32_t library = 0;
  uint32_t fivePrime = 0;
  int32_t score = 0;
  int32_t windowIndex = 0;
  uint8_t reverse = 0;
  uint8_t duplicate = 0;
  uint8_t hasMappedMate = 0;
  const Read* read = nullptr;
};

// The score-info file is read through the VCF cache, whose messages call every file a
// "vcf file"; the user gave the score pass's output, so the messages say so.
std::unique_ptr<VCFCache> openScoreInfo(const std::string& path) {
  try {
    return std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
  } catch (const Error& e) {
    std::string text = e.what();
    // The loop ends because the replacement text does not itself contain the words searched for.
    for (size_t at; (at = text.find("vcf file")) != std::string::npos;) text.replace(at, 8, "score info file");
    throw Error(text, e.context());
  }
}

}  // namespace

// lo is usually equal to from, and calc lowers it at the start of an interval. With lo 900 and
// from 1000, a read over [950, 1050) belongs to the range and one over [950, 1000) does not, as
// its exclusive end only touches from.
bool WriteRange::contains(const Read& r) const {
  const int32_t pos = static_cast<int32_t>(r.pos);
  return lo <= pos && pos < to && from < static_cast<int32_t>(r.end);
}

// A missing name gives -1, which callers use as "no contig".
int32_t contigIndexByName(const MergedBamHeader& header, const char* name) {
  if (!name) return -1;
  return header.contigIndexOf(name);
}

// ------------------------------------------------------------------ mate fixing

void fixPair(const MergedBamHeader& header, MateFixMap& fixes, const Read* x, const Read* y,
             const WriteRange& range) {
  // The insert size takes the first segment's view, whichever of the two came first.
  const Read* a = (y->flag & bamflag::kRead1) ? y : x;
  const Read* b = a == y ? x : y;
  uint16_t fa = a->flag, fb = b->flag;
  bam_sync_mate_flags(fa, fb);
  const int32_t size = isize(header, *a, *b);
  // Flags and insert size are worked out on copies, and a fix is stored only where something
  // differs. Each read is tested against the range separately: if one mate lies outside, the step
  // that writes that mate stores its fix. A size of 300 for a means -300 for b.
  if ((fa != a->flag || size != a->isize) && range.contains(*a)) fixes[a] = {fa, size};
  if ((fb != b->flag || b->isize != -size) && range.contains(*b)) fixes[b] = {fb, -size};
}

void fixFromMateInfo(const MergedBamHeader& header, MateFixMap& fixes, const Read* r, int32_t mateEnd,
                     int32_t mateFlags, const WriteRange& range) {
  // Only the read at hand is fixed. The far mate is known just by the end and flags of its
  // score-info line, and gets its own fix in the step that writes it.
  if (!range.contains(*r)) return;
  uint16_t fr = r->flag, fm = static_cast<uint16_t>(mateFlags);
  bam_sync_mate_flags(fr, fm);
  const int32_t size = bam_calc_isize(contigIndexByName(header, r->contigName()), r->flag,
                                      static_cast<int32_t>(r->pos), static_cast<int32_t>(r->end),
                                      contigIndexByName(header, r->mateContigName()),
                                      static_cast<uint16_t>(mateFlags), r->matePos, mateEnd);
  if (fr != r->flag || size != r->isize) fixes[r] = {fr, size};
}

// The mate-fixing run without duplicate marking: near pairs are fixed from both reads, far ones
// from the score-info lines. Reads outside the range take part because they may be the mate of one
// inside it.
void fixMate(const DedupParams& params, const MergedBamHeader& header, MateInfoBase& mateInfo,
             const WriteRange& range, const std::list<Read*>& reads, uint32_t mask, MateFixMap& fixes) {
  if (reads.empty()) return;
  static TimerStats* const timer = getTimerStats("fixMate");
  static TimerStats* const pairTimer = getTimerStats("find_pairEnds");
  ScopedTimer t(timer);
  std::list<Read*> work, pairs;
  for (Read* r : reads)
    if (!(r->flag & mask)) work.push_back(r);
  {
    ScopedTimer tp(pairTimer);
    extractMatePairs(work, pairs, 0);
  }
  // Mates stand one after the other in the list and are taken two at a time; an odd read at the
  // end is left out.
  for (auto it = pairs.begin(); it != pairs.end();) {
    const Read* x = *it++;
    if (it == pairs.end()) break;
    const Read* y = *it++;
    fixPair(header, fixes, x, y, range);
  }
  for (Read* r : work) {
    // The first pass writes lines for far pairs only, so a lookup makes sense only for those. Its
    // distance threshold has to agree with the one used here.
    if (!range.contains(*r) || !isFarPair(*r, params.pair_start_dist_thr)) continue;
    if (const MateInfo* info = mateInfo.lookup(r)) fixFromMateInfo(header, fixes, r, info->end, info->flags, range);
  }
}

// ------------------------------------------------------------------ marking

void markDup(const DedupParams& params, const MergedBamHeader& header, MateInfoBase& mateInfo,
             const WriteRange& range, const std::list<Read*>& reads, uint32_t readMask,
             std::set<const Read*>& duplicates, const std::vector<int32_t>& readGroupLibrary,
             LibraryCounters& counters, int32_t opticalDistance, std::vector<Histogram>& opticalHistograms,
             MateFixMap* mateFixes) {
  // Works in phases that depend on each other: count the reads, pair up near mates, build a record
  // for each near or far pair, sort and mark the pairs, and only then judge single reads, which
  // need the surviving pair ends. The early return also covers reads.front() below.
  if (reads.empty()) return;
  static TimerStats* const timer = getTimerStats("markDup");
  static TimerStats* const pairTimer = getTimerStats("find_pairEnds");
  ScopedTimer t(timer);
  const bool clip = params.clip != 0;
  const bool fix = mateFixes != nullptr;
  // Reads without a read group, or with an index beyond the table, fall into library 0, which the
  // constructor makes sure exists.
  auto libraryOf = [&](const Read& r) -> int32_t {
    const int32_t rg = r.readGroup ? r.readGroup->index : -1;
    return rg >= 0 && static_cast<size_t>(rg) < readGroupLibrary.size() ? readGroupLibrary[rg] : 0;
  };
  auto fivePrime = [&](const Read& r) { return static_cast<uint32_t>(fivePrimePosition(r, clip)); };
  auto rev = [](const Read& r) -> uint8_t { return (r.flag & bamflag::kReverse) ? 1 : 0; };
  auto mateRev = [](const Read& r) -> uint8_t { return (r.flag & bamflag::kMateReverse) ? 1 : 0; };
  const int32_t currentContig = contigIndexByName(header, reads.front()->contigName());

  // Window index: 0 at the first read not before the range, counting back before it.
  std::unordered_map<const Read*, int32_t> windowIndex;
  windowIndex.reserve(reads.size());
  {
    int32_t firstIn = -1, n = 0;
    for (Read* r : reads) {
      if (firstIn < 0 && static_cast<int32_t>(r->pos) >= range.from) firstIn = n;
      ++n;
    }
    // If no read starts at or after range.from, the zero point lies behind the last one: three
    // reads are numbered -3, -2, -1.
    if (firstIn < 0) firstIn = n;
    int32_t i = 0;
    for (Read* r : reads) windowIndex[r] = i++ - firstIn;
  }

  std::list<Read*> candidates, pairs;
  for (Read* r : reads) {
    const uint32_t flags = r->combinedFlag();
    // Windows of neighbouring steps overlap, so a read is counted only by the step that writes it.
    if (range.contains(*r)) {
      auto& c = counters[libraryOf(*r)];
      ++c["reads"];
      const int32_t tid = contigIndexByName(header, r->contigName());
      const int32_t mtid = contigIndexByName(header, r->mateContigName());
      if (tid != mtid && tid >= 0 && mtid >= 0) ++c["chimeric_paired"];
      // The classes exclude each other and the order decides: an unmapped supplementary read
      // counts as secondary_supplementary. "paired" needs the paired bit 0x1 set and the
      // mate-unmapped bit 0x8 clear.
      if (flags & 0x900)
        ++c["secondary_supplementary"];
      else if (flags & bamflag::kUnmapped)
        ++c["unmapped"];
      else if ((flags & 0x9) != 0x1)
        ++c["unpaired"];
      else
        ++c["paired"];
    }
    // Reads outside the range are kept as candidates too: they compete with those inside it, and
    // leaving them out would change which one of a group survives.
    if (!(flags & readMask)) candidates.push_back(r);
  }
  {
    ScopedTimer tp(pairTimer);
    // When fixing, pairs with an unmapped mate are wanted as well, because their flags may need
    // repair; otherwise the mate-unmapped bit is passed.
    extractMatePairs(candidates, pairs, fix ? 0 : bamflag::kMateUnmapped);
  }

  std::vector<PairEnd> ends;
  ends.reserve(candidates.size() + pairs.size() / 2);
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* r1 = *it++;
    if (it == pairs.end()) break;
    Read* r2 = *it++;
    if (fix) {
      fixPair(header, *mateFixes, r1, r2, range);
      const bool m1 = !r1->isUnmapped(), m2 = !r2->isUnmapped();
      // A pair with just one mapped read has been fixed but has only one 5' end to compare. Its
      // mapped read goes back among the candidates to be judged there, and two unmapped reads take
      // no further part.
      if (m1 != m2) candidates.push_back(m1 ? r1 : r2);
      if (!m1 || !m2) continue;
    }
    // The end with the smaller 5' position comes first, whichever read was listed first. Ends at
    // 700 and 400 give fivePrime1 400 and fivePrime2 700, so two copies of a fragment get the same
    // key.
    const bool order = fivePrime(*r1) <= fivePrime(*r2);
    const Read* first = order ? r1 : r2;
    const Read* second = order ? r2 : r1;
    PairEnd e;
    e.library = libraryOf(*r1);
    // Pairs compete by the summed score of both reads; the far branch below adds the score from
    // the line for the same reason.
    e.score = readScore(*r1) + readScore(*r2);
    e.fivePrime1 = fivePrime(*first);
    e.fivePrime2 = fivePrime(*second);
    e.windowIndex = windowIndex[first];
    e.mateContig = contigIndexByName(header, first->mateContigName());
    e.first = first;
    e.second = second;
    // The shift binds tighter than the bitwise or: a forward first end and a reverse second end
    // give 2.
    e.orientation = static_cast<uint8_t>(rev(*first) | rev(*second) << 1);
    ends.push_back(e);
  }

  std::vector<const Read*> fragmentCandidates;
  for (Read* r : candidates) {
    // In fix mode the read's own mate-unmapped flag may be the very thing that is wrong, so it is
    // not used here; the flags in the score-info line decide further down.
    const bool fragment = !(r->flag & bamflag::kPaired) || (!fix && (r->flag & bamflag::kMateUnmapped)) ||
                          !isFarPair(*r, params.pair_start_dist_thr);
    if (fragment) {
      fragmentCandidates.push_back(r);
      continue;
    }
    const MateInfo* info = mateInfo.lookup(r);
    if (fix) {
      if (info) fixFromMateInfo(header, *mateFixes, r, info->end, info->flags, range);
      // An unmapped read may have received its mate fix above, but it has no position to compare
      // and stops here.
      if (r->isUnmapped()) continue;
      // Without a line, or with a mate the line calls unmapped, there is no second end, so the
      // read is judged alone.
      if (!info || (info->flags & bamflag::kUnmapped)) {
        fragmentCandidates.push_back(r);
        continue;
      }
    }
    PairEnd e;
    e.library = libraryOf(*r);
    e.first = r;
    e.mateContig = contigIndexByName(header, r->mateContigName());
    e.fivePrime1 = fivePrime(*r);
    e.windowIndex = windowIndex[r];
    if (info) {
      // With clipping the mate's 5' position comes from the line. Without it, a reverse mate's 5'
      // end is its last aligned base, so an exclusive end of 5100 gives 5099, and a forward mate's
      // is its start.
      e.fivePrime2 = clip ? static_cast<uint32_t>(info->fivePrime)
                          : (mateRev(*r) ? static_cast<uint32_t>(info->end - 1) : static_cast<uint32_t>(r->matePos));
      e.orientation = static_cast<uint8_t>(rev(*r) | mateRev(*r) << 1);
      e.score = readScore(*r) + info->score;
      // A read with 5' position 9000 whose mate on the same contig has 2000 becomes the second
      // end, with fivePrime1 2000 and fivePrime2 9000. A mate on a contig of lower number comes
      // first whatever the positions are.
      if (e.mateContig < currentContig || (e.mateContig == currentContig && e.fivePrime1 > e.fivePrime2)) {
        // The mate's end comes first: the record is the one its mate's step builds.
        std::swap(e.fivePrime1, e.fivePrime2);
        e.orientation = static_cast<uint8_t>(mateRev(*r) | rev(*r) << 1);
        // The window index always belongs to the first end, which here is the mate, so the number
        // stored by the first pass is used.
        e.windowIndex = info->windowIndex;
        e.first = nullptr;
        e.second = r;
      }
    } else {
      e.orientation = static_cast<uint8_t>(rev(*r) | mateRev(*r) << 1);
      // A line can be absent because the first pass's reduce filter found no neighbour sharing the
      // mate's key. The record then carries this read's score alone and stays out of the pair
      // comparison, but its end still counts as a surviving one.
      e.score = readScore(*r);
      e.noMateInfo = 1;
      if (e.mateContig < currentContig) {
        // The mate's 5' position is unknown, so 0 stands in its place. It does not reach the
        // survivors, because only ends with a read behind them are entered there.
        e.fivePrime1 = 0;
        e.fivePrime2 = fivePrime(*r);
        e.orientation = static_cast<uint8_t>(mateRev(*r) | rev(*r) << 1);
        e.windowIndex = 0;
        e.first = nullptr;
        e.second = r;
      }
    }
    ends.push_back(e);
  }

  const bool byName = params.output_dup_read_name != 0;
  // Sorts equal keys next to each other with the best pair last. Among equal keys the highest
  // score wins; ties go to the alphabetically smaller name when a name list is written, otherwise
  // to the smaller start, then the smaller window index, then the name. Values that differ between
  // the steps of a far pair's two ends must not come early in this order, or the ends could be
  // judged differently.
  std::sort(ends.begin(), ends.end(), [byName](const PairEnd& a, const PairEnd& b) {
    if (a.library != b.library) return a.library < b.library;
    if (a.fivePrime1 != b.fivePrime1) return a.fivePrime1 < b.fivePrime1;
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
    if (a.fivePrime2 != b.fivePrime2) return a.fivePrime2 < b.fivePrime2;
    if (a.score != b.score) return a.score < b.score;
    const int names = std::strcmp(a.representative()->name, b.representative()->name);
    if (byName && names != 0) return names > 0;
    if (a.representativePos() != b.representativePos()) return a.representativePos() > b.representativePos();
    if (a.windowIndex != b.windowIndex) return a.windowIndex > b.windowIndex;
    return names > 0;
  });
  // Comparing each record with the next one marks all of a run but its last. Scores 60, 75, 75
  // under one key leave the 60 and the first 75 marked.
  for (size_t i = 1; i < ends.size(); ++i) {
    PairEnd& p = ends[i - 1];
    const PairEnd& q = ends[i];
    if (p.library == q.library && p.mateContig == q.mateContig && p.orientation == q.orientation &&
        p.fivePrime1 == q.fivePrime1 && p.fivePrime2 == q.fivePrime2 && !p.noMateInfo && !q.noMateInfo)
      p.duplicate = 1;
  }
  // For each library, the 5' position and strand of pair ends that were not marked. Single reads
  // are checked against it below.
  std::vector<std::set<std::pair<uint32_t, int32_t>>> survivors(counters.size() + 1);
  std::vector<int64_t> optical(counters.size() + 1, 0);
  std::vector<const Read*> group;
  size_t runStart = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const PairEnd& e = ends[i];
    if (!e.duplicate) {
      // The group [runStart, i] ends here, its survivor last. It is counted by the calc
      // range that writes the first read of its first record, so only once.
      const PairEnd& head = ends[runStart];
      // The constructor sets the distance to -1 when no metrics are wanted, which skips this work.
      // A group whose head has no first read at hand is left to the step that holds it.
      if (opticalDistance > 0 && i > runStart && head.first && range.contains(*head.first)) {
        group.clear();
        for (size_t j = runStart; j <= i; ++j) group.push_back(ends[j].representative());
        const int32_t n = countOpticalDuplicates(group, opticalDistance);
        const size_t library = static_cast<size_t>(head.library);
        if (library >= optical.size()) optical.resize(library + 1, 0);
        optical[library] += n;
        // Only groups with at least one optical duplicate enter the histogram, so its total counts
        // clusters and not all duplicate groups.
        if (n > 0) {
          if (library >= opticalHistograms.size()) opticalHistograms.resize(library + 1);
          opticalHistograms[library].add(n);
        }
      }
      // A record that is not a duplicate closes its run, and the next run starts right behind it.
      runStart = i + 1;
    }
    if (static_cast<size_t>(e.library) >= survivors.size()) survivors.resize(e.library + 1);
    // Each end is handled only if its read is in this window. The far end is marked by its own
    // step from the same comparison.
    if (e.first) {
      if (e.duplicate)
        duplicates.insert(e.first);
      else
        survivors[e.library].insert({e.fivePrime1, e.orientation & 1});
    }
    if (e.second) {
      if (e.duplicate)
        duplicates.insert(e.second);
      else
        survivors[e.library].insert({e.fivePrime2, (e.orientation >> 1) & 1});
    }
  }
  // Also adds zeros, so that each library has an optical_dup entry even where nothing was found.
  for (size_t i = 0; i < counters.size(); ++i) counters[i]["optical_dup"] += static_cast<uint64_t>(optical[i]);

  std::vector<Fragment> fragments;
  fragments.reserve(fragmentCandidates.size());
  for (const Read* r : fragmentCandidates) {
    const int32_t library = libraryOf(*r);
    const bool noMate = !r->mateContigName() || (r->flag & bamflag::kMateUnmapped);
    // A read without a mapped mate that sits on the end of a surviving pair is a duplicate
    // whatever its score, as the pair is the better evidence. Reads with a mapped mate are not
    // decided here.
    if (noMate && static_cast<size_t>(library) < survivors.size() &&
        survivors[library].count({fivePrime(*r), rev(*r)})) {
      duplicates.insert(r);
      continue;
    }
    Fragment f;
    f.library = library;
    f.fivePrime = fivePrime(*r);
    f.score = readScore(*r);
    f.windowIndex = windowIndex[r];
    f.reverse = rev(*r);
    f.hasMappedMate = r->mateContigName() && !(r->flag & bamflag::kMateUnmapped);
    f.read = r;
    fragments.push_back(f);
  }
  // Reads with a mapped mate sort behind the lone ones at the same position and strand, ahead of
  // any look at the score. The last entry of a run is the one kept.
  std::sort(fragments.begin(), fragments.end(), [byName](const Fragment& a, const Fragment& b) {
    if (a.library != b.library) return a.library < b.library;
    if (a.fivePrime != b.fivePrime) return a.fivePrime < b.fivePrime;
    if (a.reverse != b.reverse) return a.reverse < b.reverse;
    if (a.hasMappedMate != b.hasMappedMate) return a.hasMappedMate < b.hasMappedMate;
    if (a.score != b.score) return a.score < b.score;
    if (byName) return std::strcmp(a.read->name, b.read->name) > 0;
    return a.windowIndex > b.windowIndex;
  });
  for (size_t i = 1; i < fragments.size(); ++i) {
    Fragment& p = fragments[i - 1];
    const Fragment& q = fragments[i];
    // Only lone reads can be marked. Lone reads with scores 30 and 40 next to one with a mapped
    // mate and score 10 are both marked, and the third stays.
    if (p.library == q.library && p.fivePrime == q.fivePrime && p.reverse == q.reverse && !p.hasMappedMate)
      p.duplicate = 1;
  }
  for (const Fragment& f : fragments)
    if (f.duplicate) duplicates.insert(f.read);
}

// ------------------------------------------------------------------ algorithm

namespace {
[[maybe_unused]] TemplateAlgoBuilder<Dedup> registration("Dedup", "Dedup");
}

// Settles one of four ways of working: marking, mate fixing, marking from a name list, or merging
// partial metrics. Each leaves at its own point, so members set further down stay at their
// defaults in the modes that returned earlier.
Dedup::Dedup(RunContext* context, int argc, char** argv) : ReadWriterAlgo(context, argc, argv, BaseOnly{}) {
  buildCommandLine(argc, argv);
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s --score_info "
            "score.txt[.gz] [algo_options] output.bam\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const char* option = kOptions[index].name;
    // Writer options are taken by the base class first; only what it declines reaches the
    // comparisons below.
    if (storeWriterOption(option, optarg)) continue;
    const std::string o = option;
    if (o == "clip") {
      params.clip = toInt(optarg);
    } else if (o == "fun") {
      if (!std::strcmp(optarg, "dedup"))
        function = 0;
      else if (!std::strcmp(optarg, "fixmate"))
        function = 1;
      else
        throw std::invalid_argument(std::string("Dedup: unknown function ") + optarg);
    } else if (o == "merge") {
      mergeMode = true;
    } else if (o == "metrics") {
      metricsPath = optarg;
    } else if (o == "optical_dup_pix_dist") {
      optical_dup_pix_dist = toInt(optarg);
    } else if (o == "optical_dup_histogram") {
      optical_dup_histogram = 1;
    } else if (o == "pair_start_dist_thr") {
      params.pair_start_dist_thr = toInt(optarg);
    } else if (o == "readahead") {
      params.readahead = toInt(optarg);
    } else if (o == "readbehind") {
      params.readbehind = toInt(optarg);
    } else if (o == "rmdup") {
      rmdup = 1;
    } else if (o == "fixmate") {
      fixmate = 1;
    } else if (o == "fixisize") {
      fixisize = 1;
    } else if (o == "score_info") {
      scoreInfoPaths.push_back(optarg);
      declareInput(optarg);
    } else if (o == "output_dup_read_name") {
      params.output_dup_read_name = 1;
    } else if (o == "dup_read_name") {
      dupReadNamePaths.push_back(optarg);
      declareInput(optarg);
    }
  }
  // writeFixed tests fixmate for non-zero, so --fun fixmate applies the fixes even without
  // --fixmate.
  if (function == 1) fixmate += 2;
  // A name list takes precedence over whatever --fun selected.
  if (!dupReadNamePaths.empty()) function = 2;
  // Fixing keeps unmapped reads (bit 0x4) because their mate fields may need repair; marking alone
  // has no use for them.
  readMask = fixmate ? 0x900 : 0x904;
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc && !mergeMode) throw std::invalid_argument(name_ + ": extra argument after output");
  outputPath = argv[optind];
  if (params.output_dup_read_name) {
    // The name list replaces the reads; mate fixing and name marking write reads only.
    if (function != 0) throw std::invalid_argument(name_ + ": --output_dup_read_name needs duplicate marking");
    dupNamePath = outputPath;
    // With an empty output path createEngine makes no writer, so no reads are written.
    outputPath.clear();
  }
  addSupportedMode(kModeShardedTraversal);
  addSupportedMode(kModeNonTraversal);
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  if (mode == kModeNonTraversal) {
    if (!mergeMode) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
    // In merge mode the first positional argument is the metrics file to write, and those after it
    // are the partial files to add up.
    metricsPath = argv[optind];
    outputPath.clear();
    dupNamePath.clear();
    if (optind + 1 >= argc) throw std::invalid_argument("Dedup: no partial files for merge");
    for (int i = optind + 1; i < argc; ++i) declareInput(argv[i]);
    readPartialMetrics(std::vector<std::string>(argv + optind + 1, argv + argc));
    return;
  }
  if (mergeMode) throw std::invalid_argument("Dedup: --merge must not have input reference or bam files");
  if (!context_ || !context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));

  const MergedBamHeader* header = context_->cache->header();
  // Libraries are numbered in the order they first appear, and read groups naming the same library
  // share a number: A, B, A gives 0, 1, 0. Read groups without a library share the empty name.
  for (const ReadGroupRecord& rg : header->readGroups) {
    const std::string lb = rg.library ? rg.library : "";
    auto it = libraryMap.find(lb);
    int32_t number;
    if (it == libraryMap.end()) {
      number = static_cast<int32_t>(libraryNames.size());
      libraryMap[lb] = number;
      libraryNames.push_back(lb);
    } else {
      number = it->second;
    }
    if (rg.index >= 0) {
      // The table is indexed by read group number and grows as needed; gaps are filled with
      // library 0.
      if (readGroupLibrary.size() <= static_cast<size_t>(rg.index)) readGroupLibrary.resize(rg.index + 1, 0);
      readGroupLibrary[rg.index] = number;
    }
  }
  // Without read groups every read still needs a library: one without a name.
  if (libraryNames.empty()) {
    libraryNames.push_back("");
    libraryMap[""] = 0;
  }

  if (function == 2) {
    if (!scoreInfoPaths.empty()) throw std::invalid_argument(name_ + ": --score_info and --dup_read_name are exclusive");
    // The paths go over as a list: ',', '=' or '|' in a file name stay part of it.
    auto filter = std::make_unique<ReadNameFilter>();
    std::string list;
    for (const std::string& p : dupReadNamePaths) list += (list.empty() ? "" : "|") + p;
    if (!filter->excludeNameFiles(dupReadNamePaths)) throw std::invalid_argument(name_ + ": Cannot open files " + list);
    nameFilters.push_back(std::move(filter));
    // Marking by name needs neither score-info files nor windows or counters, so it returns before
    // they are set up.
    return;
  }
  if (scoreInfoPaths.empty()) throw std::invalid_argument("Dedup: missing score_info file");
  if (params.readahead < 1) params.readahead = 600;
  if (params.readbehind < 1) params.readbehind = 2 * params.readahead;
  for (const std::string& p : scoreInfoPaths) {
    scoreInfoReaders.push_back(openScoreInfo(p));
    VCFHeader header;
    scoreInfoReaders.back()->readHeader(header);
    size_t cursor = 0;
    const char* text = header.getOther(kScoreInfoRecordKey, cursor);
    ScoreInfoRecord record;
    if (text && !parseScoreInfoRecord(text, record))
      throw std::invalid_argument(
          formatError("Dedup: score info file %s has a damaged %s header line\n", p.c_str(), kScoreInfoRecordKey));
    if (!text)
      Logger("Dedup").warn(
          "score info file %s has no record of the reads it was made from (an older "
          "DadarAdodivoze wrote it): it cannot be checked against the input\n",
          p.c_str());
    // An empty record is stored even for a file without one, so that paths, readers, records and
    // line counts keep the same index.
    scoreInfoRecords.push_back(record);
    scoreInfoHasRecord.push_back(text != nullptr);
  }
  linesMet_.assign(scoreInfoReaders.size(), 0);
  // Optical duplicates only feed the metrics, and markDup skips them for a distance that is not
  // positive.
  if (metricsPath.empty()) optical_dup_pix_dist = -1;
  libraryCounters.assign(libraryNames.size(), {});
  opticalHistograms.assign(libraryNames.size(), Histogram());
  // The name list is opened by prepare, after the run has checked its outputs.
  if (!dupNamePath.empty())
    if (const int err = outputFileProblem(dupNamePath))
      throw std::runtime_error("Dedup: cannot open file " + dupNamePath + ", " + std::strerror(err));
}

void Dedup::prepare() {
  ReadWriterAlgo::prepare();
  if (dupNamePath.empty() || !context_ || context_->mode == kModeNonTraversal) return;
  // Text or LMDB, the list is written under a temporary name beside it and takes its
  // name when the run succeeds.
  try {
    dupNameFile = std::make_unique<OutputFile>(dupNamePath);
  } catch (const std::exception& e) {
    throw std::runtime_error("Dedup: cannot open file " + dupNamePath + ", " + e.what());
  }
  // The suffix .db selects an LMDB store and any other name a text stream. merge and finish tell
  // the two apart by which member is set.
  if (dupNamePath.size() >= 3 && dupNamePath.compare(dupNamePath.size() - 3, 3, ".db") == 0) {
    dupNameStore = std::make_unique<StringMdbSet>(dupNameFile->writePath(), "w", StringMdbSet::kDefaultMapSize);
    dupNameStore->open();
  } else {
    dupNameStream = openWriteStream(dupNameFile->writePath(), "w");
    if (!dupNameStream)
      throw std::runtime_error("Dedup: cannot open file " + dupNamePath + ", " + std::strerror(errno));
  }
}

Dedup::~Dedup() {
  // finish clears the pointer, so a stream still open here belongs to a run that did not get that
  // far. The file is not committed then.
  if (dupNameStream) std::fclose(dupNameStream);
}

// The same rule as the local one in markDup; both must agree, or a read would be counted in one
// library and compared in another.
int32_t Dedup::libraryOf(const Read& r) const {
  const int32_t rg = r.readGroup ? r.readGroup->index : -1;
  return rg >= 0 && static_cast<size_t>(rg) < readGroupLibrary.size() ? readGroupLibrary[rg] : 0;
}

// Returns null as soon as one filter drops the read, which the callers take to mean that its name
// is listed.
Read* Dedup::filterRead(Read* r) const {
  for (const auto& f : nameFilters)
    if (!(r = f->filter(r))) return nullptr;
  return r;
}

std::vector<std::string> Dedup::outputFiles() const {
  std::vector<std::string> files = ReadWriterAlgo::outputFiles();
  if (!metricsPath.empty()) files.push_back(metricsPath);
  if (!dupNamePath.empty()) files.push_back(dupNamePath);
  return files;
}

void Dedup::readPartialMetrics(const std::vector<std::string>& paths) {
  // The parts must abut: a part left out would leave its reads uncounted.
  PartCoverage coverage(name_);
  coverage.carriesUnplaced();
  for (const std::string& p : paths) {
    std::string record;
    readPartialDupMetrics(p, libraryCounters, libraryNames, &record);
    coverage.add(p, record);
  }
  // Can only judge whether the parts abut once all of them have been added.
  coverage.finish();
}

Algo::Engine* Dedup::createEngine(RunContext* walkerContext, int algoIndex) {
  auto* e = new Engine(walkerContext, this);
  if (!outputPath.empty())
    e->writer.reset(ReadWriter::create(outputPath, walkerContext->reference, writerOptions, outputFormat));
  return e;
}

void Dedup::merge(const Shard& shard, Algo::Result* result, int algoIndex) {
  auto* r = static_cast<Dedup::Result*>(result);
  walked_ += r->walked;
  // The loops run to the shorter of both lists, as a mode that does not use a table leaves it
  // empty.
  for (size_t i = 0; i < linesMet_.size() && i < r->linesMet.size(); ++i) linesMet_[i] += r->linesMet[i];
  farMisses_ += r->farMisses;
  for (size_t i = 0; i < libraryCounters.size() && i < r->libraryCounters.size(); ++i)
    for (const auto& kv : r->libraryCounters[i]) libraryCounters[i][kv.first] += kv.second;
  for (size_t i = 0; i < opticalHistograms.size() && i < r->opticalHistograms.size(); ++i)
    opticalHistograms[i] += r->opticalHistograms[i];
  if (dupNameStream) {
    for (const std::string& n : r->dupNames) fprintf(dupNameStream, "%s\n", n.c_str());
  } else if (dupNameStore) {
    std::list<const char*> names;
    for (const std::string& n : r->dupNames) names.push_back(n.c_str());
    if (!names.empty()) dupNameStore->insertAll(names);
  }
  // The base class gets the result last, after everything needed here has been taken from it.
  ReadWriterAlgo::merge(shard, result, algoIndex);
}

// Each file's record against this run: the lines its steps met, and the reads the
// whole run walked against the sum over all files (the parts of a --shard split first
// pass add up to the whole input). Only a run over the whole genome can be held to the
// counts; a file without a record, or with one but no lines, is caught holding nothing
// at all for far pairs the input has.
void Dedup::checkScoreInfo() const {
  if (scoreInfoReaders.empty() || !context_) return;
  // A run over intervals or over one part of the genome meets only some of the lines and reads, so
  // its totals cannot equal the recorded ones.
  if (context_->intervals || context_->mode == kModeShardedTraversal) return;
  bool allRecorded = true;
  ScoreInfoReads recorded;
  uint64_t metTotal = 0;
  std::string names;
  for (size_t i = 0; i < scoreInfoReaders.size(); ++i) {
    const std::string& path = scoreInfoPaths[i];
    names += (names.empty() ? "" : ", ") + path;
    metTotal += linesMet_[i];
    if (!scoreInfoHasRecord[i]) {
      allRecorded = false;
      continue;
    }
    recorded += scoreInfoRecords[i].input;
    // process counts a line only in the step whose own range holds its position, so the sum over a
    // full run can be compared directly with the number recorded.
    if (linesMet_[i] != scoreInfoRecords[i].lines)
      throw std::runtime_error(formatError(
          "Dedup: score info file %s is cut, damaged or read through a wrong index: its header records %" PRIu64
          " lines, the input's positions reach %" PRIu64 "\n",
          path.c_str(), scoreInfoRecords[i].lines, linesMet_[i]));
  }
  // Both the read count and the fingerprint must agree, since other reads may happen to be equally
  // many. Two files recording 600 and 400 reads fit an input of 1000.
  if (allRecorded && (recorded.reads != walked_.reads || recorded.fingerprint != walked_.fingerprint))
    throw std::runtime_error(
        formatError("Dedup: score info file %s does not match this input (made from other reads, or parts of a split "
                    "first pass are missing): it records %" PRIu64 " reads (fingerprint %016" PRIx64
                    "), the input has %" PRIu64 " (fingerprint %016" PRIx64 ")\n",
                    names.c_str(), recorded.reads, recorded.fingerprint, walked_.reads, walked_.fingerprint));
  // A file holding only its header says nothing about pairs the input does have, even
  // when its record (copied with the header) matches.
  if (metTotal == 0 && farMisses_ > 0)
    throw std::runtime_error(formatError("Dedup: score info file %s holds no line for any of the %" PRIu64
                                         " far pairs of the input\n",
                                         names.c_str(), farMisses_));
}

void Dedup::finish() {
  // Comes before the base class finishes the output, so a mismatch stops the run first. Name
  // marking and merging have no score-info files to hold against the input.
  if (function != 2 && !mergeMode) checkScoreInfo();
  ReadWriterAlgo::finish();
  if (function == 2) return;
  for (size_t i = 0; i < libraryNames.size() && i < libraryCounters.size(); ++i) {
    fprintf(stderr, "library %s:\n", libraryNames[i].c_str());
    for (const auto& kv : libraryCounters[i]) fprintf(stderr, "%s %ld\n", kv.first.c_str(), static_cast<long>(kv.second));
    if (i < opticalHistograms.size()) {
      const Histogram& h = opticalHistograms[i];
      auto it = libraryCounters[i].find("optical_dup");
      fprintf(stderr, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n",
              static_cast<long long>(h.total()), static_cast<long>(h.bins.size()),
              static_cast<long>(it == libraryCounters[i].end() ? 0 : it->second));
      if (optical_dup_histogram) {
        fputs("optical duplicates histogram:\n", stderr);
        for (size_t j = 0; j < h.bins.size(); ++j) fprintf(stderr, "%f %d\n", j * h.binsize + h.min, h.bins[j]);
      }
    }
  }
  if (!metricsPath.empty()) {
    // A run over one part writes its counters in a partial form together with the part it covered,
    // which a later --merge run needs to see that the parts abut.
    const bool partial = context_ && context_->mode == kModeShardedTraversal;
    writeDupMetrics(libraryCounters, libraryNames, metricsPath, partial, commandLine,
                    partial ? context_->part : std::string());
  }
  scoreInfoReaders.clear();
  if (dupNameStream) {
    FILE* f = dupNameStream;
    // Cleared before closing so that the destructor cannot close the stream a second time if this
    // throws. Flush and error flag are read before fclose, with errno kept, and the list is
    // committed only after a successful close.
    dupNameStream = nullptr;
    const bool bad = std::fflush(f) != 0 || std::ferror(f);
    const int err = errno;
    if (std::fclose(f) != 0 || bad)
      throw std::runtime_error("Dedup: Failed to write to file " + dupNamePath + ", " + std::strerror(bad ? err : errno));
    dupNameFile->commit();
  }
  if (dupNameStore) {
    // The store is destroyed, and with it closed, before its file takes the final name.
    dupNameStore.reset();
    dupNameFile->commit();
  }
}

// ------------------------------------------------------------------ engine

Dedup::Engine::Engine(RunContext* walkerContext, Dedup* algo)
    : ReadWriterAlgo::Engine(walkerContext, algo), dd_(algo) {
  libraryCounters.assign(algo->libraryNames.size(), {});
  opticalHistograms.assign(algo->libraryNames.size(), Histogram());
  // Each engine works on its own clones, since setContig and fetch change a reader's state.
  for (const auto& r : algo->scoreInfoReaders) readers_.push_back(r->clone());
  linesMet_.assign(readers_.size(), 0);
  sources_.resize(readers_.size());
  // The pointers refer to the algorithm's path strings, which must therefore stay unchanged while
  // engines exist.
  for (size_t i = 0; i < readers_.size(); ++i) sources_[i].path = algo->scoreInfoPaths[i].c_str();
}

Dedup::Engine::~Engine() = default;

void Dedup::Engine::beginShard() {
  ReadWriterAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  start = minusClamped(shard.start, dd_->params.readbehind);
  end = plusClamped(shard.end, dd_->params.readahead);
  for (auto& c : libraryCounters) c.clear();
  for (auto& h : opticalHistograms) h.bins.clear();
  dupNames.clear();
  for (auto& r : readers_) r->setContig(shard.contig);
  walked_ = ScoreInfoReads();
  linesMet_.assign(readers_.size(), 0);
  // The miss counter runs on over the engine's life. endShard subtracts this starting value, so 12
  // now and 15 at the end report 3.
  missesAtShardStart_ = mateInfo_.misses();
}

// With readahead 600 and readbehind 1200, a middle step [10000, 20000) fetches reads from 8800 to
// 20600 and decides those starting in [9400, 19400). The margin lets each decided read be compared
// with its rivals on either side.
void Dedup::Engine::process(Locus from, Locus to) {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const vcfTimer = getTimerStats("vcfadvance");
  static TimerStats* const calcTimer = getTimerStats("calc");
  const Shard& shard = context_->shard;
  const DedupParams& p = dd_->params;
  const bool last = to == shard.end;
  const Locus fetchStart = minusClamped(from, p.readbehind);
  // Reads up to readahead past the step, not just to its end: a pair that shares a 5'
  // key with a pair of the calc range may start up to a soft clip later, and its near
  // mate up to pair_start_dist_thr after that. Fetched only to the step's end, such a
  // pair falls apart into two single reads in the step of one far end and not in the
  // step of the other, and the far pair's two ends are then decided differently.
  const Locus fetchEnd = plusClamped(to, p.readahead);
  start = minusClamped(to, p.readbehind);
  reads_.clear();
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getReads(fetchStart, fetchEnd, 0, reads_);
  }
  if (!readers_.empty()) {
    // Fetched even for a step without reads, so that every line of the file is
    // counted by the step that holds its position.
    Locus eventStart = fetchStart;
    // The fetch also returns reads that start earlier and only reach into the window. Their lines
    // are filed under their start, so the range of lines is widened to the earliest of them.
    for (const Read* r : reads_) eventStart = std::min(eventStart, r->pos);
    ScopedTimer t(vcfTimer);
    events_.clear();
    for (auto& r : readers_) r->fetch(eventStart, fetchEnd);
    for (size_t i = 0; i < readers_.size(); ++i) {
      const size_t first = events_.size();
      readers_[i]->getEvents(eventStart, fetchEnd, events_);
      // The events of all files lie in one list, and each source notes where its share stops:
      // files with 3 and 2 events get the ends 3 and 5.
      sources_[i].end = events_.size();
      for (size_t k = first; k < events_.size(); ++k) {
        const Locus at = static_cast<Locus>(events_[k]->start);
        // Fetch windows overlap but the steps do not, so testing against [from, to) counts each
        // line once.
        if (events_[k]->start >= 0 && at >= from && at < to) ++linesMet_[i];
      }
    }
    if (!reads_.empty()) mateInfo_.load(events_, context_->pool, &sources_);
  }
  ScopedTimer t(calcTimer);
  Locus calcStart = minusClamped(from, p.readahead);
  // The contig's last step also takes the reads placed past its end.
  Locus calcEnd = last ? readsEnd(*context_->contig, to) : minusClamped(to, p.readahead);
  if (calcStart < shard.start) calcStart = shard.start;
  // The calc ranges of a shard's steps cover it once: each placed read counts once.
  for (const Read* r : reads_)
    if (r->pos >= calcStart && r->pos < calcEnd) walked_.add(*r);
  calc(calcStart, calcEnd, reads_);
}

void Dedup::Engine::writeFixed(Read* r, bool duplicate, int32_t library) {
  // Changes go into the output record and not into the read, whose original flags the caller still
  // uses for counting.
  r->toBam(record_);
  if (dd_->fixmate) {
    auto it = mateFixes_.find(r);
    if (it != mateFixes_.end()) {
      auto& c = libraryCounters[library];
      const uint16_t flag = record_.flag;
      if (it->second.flags != flag) {
        // The exclusive or leaves only the bits that changed, so each kind of error is counted by
        // itself before the flags are replaced as a whole.
        if ((it->second.flags ^ flag) & bamflag::kMateUnmapped) ++c["U_errors"];
        if ((it->second.flags ^ flag) & bamflag::kMateReverse) ++c["R_errors"];
        record_.flag = static_cast<uint16_t>(it->second.flags);
      }
      // The insert size is repaired only on request; without --fixisize a differing value is
      // neither changed nor counted.
      if (dd_->fixisize && it->second.isize != record_.isize) {
        record_.isize = it->second.isize;
        ++c["isize_errors"];
      }
    }
  }
  // Has to follow the mate fix, which replaces the whole flag word and would wipe out the
  // duplicate bit.
  if (duplicate) record_.flag |= bamflag::kDuplicate;
  writeRecord(record_);
}

void Dedup::Engine::calc(Locus from, Locus to, const std::list<Read*>& reads) {
  static TimerStats* const writeTimer = getTimerStats("write");
  WriteRange range;
  range.from = static_cast<int32_t>(from);
  range.to = static_cast<int32_t>(std::min<Locus>(to, INT32_MAX));
  range.lo = range.from;
  // At the start of an interval the lower bound drops to previousEnd_, so reads that begin before
  // the interval and reach into it are written as well, though none that start before that bound.
  if (hasInterval_ && from == intervalStart_) range.lo = static_cast<int32_t>(previousEnd_);
  const MergedBamHeader& header = *context_->cache->header();
  // The fixes are keyed by read pointers of the current window and must not outlive it.
  mateFixes_.clear();
  if (dd_->function == 2) {
    markByName(range, reads);
    return;
  }
  if (dd_->function == 1) {
    fixMate(dd_->params, header, mateInfo_, range, reads, dd_->readMask, mateFixes_);
    ScopedTimer t(writeTimer);
    for (Read* r : reads)
      if (range.contains(*r)) writeFixed(r, false, dd_->libraryOf(*r));
    return;
  }
  duplicates_.clear();
  // A null map switches mate fixing off inside markDup, so the step pays nothing for it.
  markDup(dd_->params, header, mateInfo_, range, reads, dd_->readMask, duplicates_, dd_->readGroupLibrary,
          libraryCounters, dd_->optical_dup_pix_dist, opticalHistograms, dd_->fixmate ? &mateFixes_ : nullptr);
  const bool names = !dd_->dupNamePath.empty();
  ScopedTimer t(writeTimer);
  for (Read* r : reads) {
    if (!range.contains(*r)) continue;
    const int32_t library = dd_->libraryOf(*r);
    const bool duplicate = duplicates_.count(r) != 0;
    // Duplicates are counted before any of the exits below, so the metrics are the same whether
    // they are flagged, removed or only listed by name.
    if (duplicate) {
      auto& c = libraryCounters[library];
      ++c["duped"];
      if ((r->flag & 0x9) == 0x1)
        ++c["duped_paired"];
      else
        ++c["duped_unpaired"];
      const int32_t tid = contigIndexByName(header, r->contigName());
      const int32_t mtid = contigIndexByName(header, r->mateContigName());
      if (tid != mtid && tid >= 0 && mtid >= 0) ++c["duped_chimeric_paired"];
      if (names) {
        dupNames.insert(r->name);
        continue;
      }
      if (dd_->rmdup) continue;
    }
    // When a name list is written, reads that are not duplicates leave no trace in the output
    // either.
    if (names) continue;
    writeFixed(r, duplicate, library);
  }
}

void Dedup::Engine::markByName(const WriteRange& range, const std::list<Read*>& reads) {
  static TimerStats* const writeTimer = getTimerStats("write");
  ScopedTimer t(writeTimer);
  for (Read* r : reads) {
    if (!range.contains(*r)) continue;
    r->toBam(record_);
    // A null result means the name is listed: the read is dropped with --rmdup and otherwise
    // written with the duplicate bit.
    if (!dd_->filterRead(r)) {
      if (dd_->rmdup) continue;
      record_.flag |= bamflag::kDuplicate;
    }
    writeRecord(record_);
  }
}

// Handles the reads without a place on the genome. They have no 5' position to compare, so except
// by name they are not marked, only counted as unmapped and passed through.
void Dedup::Engine::processUnmapped() {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const writeTimer = getTimerStats("write");
  std::list<Read*> reads;
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getAllReads(0, reads);
  }
  ScopedTimer t(writeTimer);
  for (Read* r : reads) {
    r->toBam(record_);
    if (dd_->function == 2) {
      // A listed unplaced read is marked like a placed one, and dropped only by --rmdup.
      if (!dd_->filterRead(r)) {
        if (dd_->rmdup) continue;
        record_.flag |= bamflag::kDuplicate;
      }
      writeRecord(record_);
      continue;
    }
    ++libraryCounters[dd_->libraryOf(*r)]["unmapped"];
    if (!dd_->dupNamePath.empty()) continue;
    writeRecord(record_);
  }
}

Algo::Result* Dedup::Engine::endShard() {
  auto* result = new Dedup::Result;
  if (writer) {
    // The writer is closed before its result data is taken, so that the data covers the whole
    // shard.
    writer->close();
    result->path = shardPath_;
    result->data = writer->takeResultData();
  }
  result->libraryCounters = libraryCounters;
  result->opticalHistograms = opticalHistograms;
  // The names are swapped out and not copied; beginShard clears whatever the swap leaves behind.
  result->dupNames.swap(dupNames);
  result->walked = walked_;
  result->linesMet = linesMet_;
  result->farMisses = mateInfo_.misses() - missesAtShardStart_;
  return result;
}

}  // namespace galvorin
