// VEvez::Engine: the shard lifecycle, one window's stages and the read and base
// filters that decide what each stage counts.
//
// Stage 1 counts bases per locus (every locus a read touches gets its wiggle values),
// stage 2 sums an initial tumor LOD per alternate base, stage 3 builds one pileup
// element per read and surviving locus. Overlapping mates count once: by the pair
// rule in stages 1 and 2, by read name inside each pileup in stage 3.
#include <errno.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "algo/somatic/pileup/vevez.h"
#include "base/nucleotide.h"
#include "base/qual_tables.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace vevez {

namespace {

// Reference bases kept on each side of the window. isBadRead compares a read against this padded
// stretch, so mismatches further than 350 bases outside the window do not enter its sum.
constexpr Locus kRefMargin = 350;
// Elements reserved per pileup, and also the size above which process gives a pileup's memory back
// after the window.
constexpr size_t kPileupCapacity = 1000;
constexpr int kNearIndelReach = 5;

// A BAM cigar entry holds the operation in its low four bits and the length in the rest, so 2I is
// stored as 2 << 4 | 1. Zero-length entries do not count as indels.
bool hasIndel(const Read& r) {
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigar[i] & 0xf;
    if ((op == 1 || op == 2) && (r.cigar[i] >> 4)) return true;  // I, D of some length
  }
  return false;
}

// Calls fn(kind, reference position, read offset) for every aligned base (kind SNP)
// or deleted reference base (kind DEL) of the read inside [start, end), after the
// fragment clip.
template <typename Fn>
void walkRead(const Read& read, Locus start, Locus end, uint32_t mask, Fn&& fn) {
  // Callers may pass 0 and kContigEnd to walk the whole read, because the range is first cut to
  // the read's own span. The fragment clip can empty it again, hence the test after the clip and
  // not before.
  start = std::max(start, read.pos);
  end = std::min(end, read.end);
  clipToFragment(read, start, end);
  if (start >= end) return;
  CigarCursor c;
  beginCigarWalk(read, c, start, end, mask);
  while (nextCigarEvent(read, c)) {
    // Events that span no reference bases have no locus to report and are skipped.
    if (c.refStart >= c.refEnd) continue;
    const uint32_t kind = c.type & (cigarkind::SNP | cigarkind::DEL);
    if (!kind) continue;
    // For aligned bases the read offset advances with p. A deletion has no read bases, so each
    // deleted position reports the same offset, c.readStart.
    for (Locus p = c.refStart; p < c.refEnd; ++p) fn(kind, p, c.readStart + (kind == cigarkind::SNP ? p - c.refStart : 0));
  }
}

}  // namespace

// Narrows [start, end) so that bases beyond the mate's end of a short fragment are not used. It
// applies to pairs with both mates mapped, on opposite strands and with an isize of at most 100; a
// negative isize passes that limit and is judged by strand below. The range may come back empty.
void clipToFragment(const Read& r, Locus& start, Locus& end) {
  if (r.isize == 0 || r.isize > 100) return;
  if ((r.flag & (bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped)) != bamflag::kPaired) return;
  if (!(r.flag & bamflag::kReverse) == !(r.flag & bamflag::kMateReverse)) return;
  const int64_t mate = r.matePos;
  if (r.isReverse()) {
    // A reverse read that starts left of its mate has run past the fragment's start. With the mate
    // at 1000 and this read at 990, start rises to 1000 and ten bases drop out.
    if (static_cast<int64_t>(r.end) > mate + 1 && mate >= 0) start = std::max<Locus>(start, static_cast<Locus>(mate));
  } else if (static_cast<int64_t>(r.pos) <= mate + r.isize) {
    // A forward read ends where the fragment does: pos 1000 and isize 80 give stop 1080, so
    // position 1080 and later ones are dropped.
    const int64_t stop = static_cast<int64_t>(r.pos) + std::abs(static_cast<int64_t>(r.isize));
    end = std::min<Locus>(end, static_cast<Locus>(std::max<int64_t>(stop, 0)));
  }
}

// Decides which mate speaks for a locus: 1 or 2 names the mate, 0 means the pair adds nothing. In
// mark, bits 1 and 2 say that the first or second mate has an ACGT base here, and 0x40 and 0x80
// that it has a deletion.
int pairRule(uint8_t mark, uint8_t base1, uint8_t qual1, uint8_t base2, uint8_t qual2, uint8_t ref,
             bool discordance) {
  const bool has1 = mark & 1, has2 = mark & 2, del1 = mark & 0x40, del2 = mark & 0x80;
  if (has1 && has2) {
    // Agreeing mates count once with the better quality, and a tie goes to the first. Qualities 30
    // and 35 return 2; 30 and 30 return 1.
    if (base1 == base2) return qual2 > qual1 ? 2 : 1;
    // Disagreeing mates cancel out unless discordance is set. If it is, a non-reference base beats
    // the reference one, and the second mate wins when both differ from the reference.
    if (!discordance) return 0;
    return base2 == ref ? 1 : 2;
  }
  if (has1) return del2 ? 0 : 1;
  if (has2) {
    if (!del1) return 2;
    return discordance && base2 != ref ? 2 : 0;
  }
  return 0;
}

// A read is bad if its XT tag is M, it has no bases, too much of it is soft-clipped, or its
// mismatches carry too much quality. ref[0] must correspond to refStart and hold refLength bases,
// since the mismatch walk indexes it without further checks.
bool isBadRead(const Read& r, const char* ref, Locus refStart, size_t refLength, const Settings& s) {
  if (const bam1_t* rec = r.storedRecord()) {
    const uint8_t* xt = bam_find_tag(rec, "XT");
    if (xt && bam_tag_char(xt) == 'M') return true;
  }
  if (r.length == 0) return true;
  int64_t clipped = 0, total = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t len = r.cigar[i] >> 4;
    // The denominator is the summed length of all cigar operations, not the read length. 30S70M
    // gives 30/100, which fails a limit of 0.25. An empty cigar leaves total at 0 and skips the
    // division.
    total += len;
    if ((r.cigar[i] & 0xf) == 4) clipped += len;
  }
  if (total > 0 && static_cast<float>(clipped) / static_cast<float>(total) >= s.max_read_clip_frac) return true;
  const char* bases = const_cast<Read&>(r).getBases();
  const uint8_t* quals = const_cast<Read&>(r).getQuals();
  if (!bases || !quals) return false;
  int64_t sum = 0;
  CigarCursor c;
  const Locus refEnd = refStart + static_cast<Locus>(refLength);
  // This walk does not go through walkRead, so the fragment clip is not applied and mismatches
  // past the fragment end still count against the read.
  beginCigarWalk(r, c, refStart, refEnd, cigarkind::SNP);
  while (nextCigarEvent(r, c)) {
    for (Locus p = c.refStart; p < c.refEnd; ++p) {
      const uint32_t off = c.readStart + (p - c.refStart);
      // Raw characters are compared, so an N on one side alone counts as a mismatch. A read with
      // three mismatches of quality 30 scores 90.
      if (bases[off] != ref[p - refStart]) sum += quals[off];
    }
  }
  return sum > s.maxMismatchQualSum;
}

// Fills marks with one entry per read base: 0 for none, 1 near an insertion, 2 near a deletion.
// The vector is a reused buffer, so it is resized and zeroed for each read.
void markNearIndels(const Read& r, std::vector<uint8_t>& marks) {
  const int64_t length = r.length;
  marks.assign(static_cast<size_t>(std::max<int64_t>(length, 0)), 0);
  int64_t o = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    const uint32_t op = r.cigar[i] & 0xf;
    if ((op == 1 || op == 2) && (r.cigar[i] >> 4)) {
      const uint8_t mark = op == 1 ? 1 : 2;
      // The reach is inclusive on both sides and cut to the read. For 50M2I48M, o is 50 and
      // offsets 45 to 55 are marked. Where two indels' ranges overlap, the earlier mark stays.
      const int64_t lo = std::max<int64_t>(o - kNearIndelReach, 0), hi = std::min<int64_t>(o + kNearIndelReach + 1, length);
      for (int64_t k = lo; k < hi; ++k)
        if (!marks[k]) marks[k] = mark;
    }
    o += r.cigar[i] >> 4;
  }
}

// Sets PE_COUNTED on every element, then takes it away until at most one element per read name
// still has it. Elements are never removed, so indexes into the pileup stay valid throughout.
void removeOverlappingMates(Pileup& pileup, uint8_t ref, bool keepNonReference, bool tumor) {
  // 4 stands for a deletion: it never equals a reference base code.
  auto allele = [](const PileupElement& e) { return (e.flags & PE_BASE) ? e.base : uint8_t{4}; };
  // Maps a read name to the index of its counted element. The keys are views into the reads' own
  // name buffers, so the reads must outlive this call.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(pileup.size());
  for (size_t i = 0; i < pileup.size(); ++i) {
    PileupElement& e = pileup[i];
    e.flags |= PE_COUNTED;
    // Elements without a read or a name share the empty key and are therefore treated as one
    // fragment.
    const std::string_view name = e.read && e.read->name ? e.read->name : "";
    auto [it, fresh] = seen.emplace(name, i);
    if (fresh) continue;
    PileupElement& kept = pileup[it->second];
    // Same allele: the later element replaces the kept one only with strictly higher quality, so a
    // tie keeps the earlier.
    if (allele(kept) == allele(e)) {
      if (e.qual > kept.qual) {
        kept.flags &= ~PE_COUNTED;
        it->second = i;
      } else {
        e.flags &= ~PE_COUNTED;
      }
    } else if (tumor && !keepNonReference) {
      // In a tumor pileup a disagreeing pair loses both elements unless keepNonReference is set.
      // The name is erased as well, so a further element with that name would start afresh.
      kept.flags &= ~PE_COUNTED;
      e.flags &= ~PE_COUNTED;
      seen.erase(it);
    } else if (allele(e) == ref) {
      // The mates disagree, so if the later one shows the reference the kept one does not, and the
      // kept one stays. Otherwise the later element takes over, also when neither shows the
      // reference.
      e.flags &= ~PE_COUNTED;
    } else {
      kept.flags &= ~PE_COUNTED;
      it->second = i;
    }
  }
}

// Writes the read as one tab-separated line in SAM column order, with 0-based positions turned
// into 1-based ones.
void printDebugRead(std::FILE* out, const Read& r) {
  const char* contig = r.contigName();
  const char* mate = r.mateContigName();
  std::fprintf(out, "%s\t%d\t%s\t%d\t", r.name ? r.name : "", r.flag, contig ? contig : "*", static_cast<int>(r.pos) + 1);
  std::fprintf(out, "%d\t%s\t", r.mapq, r.cigarString().c_str());
  std::fprintf(out, "%s\t%d\t%d\t", mate ? mate : "*", r.matePos + 1, r.isize);
  Read& w = const_cast<Read&>(r);
  const char* bases = w.getBases();
  const uint8_t* quals = w.getQuals();
  // Qualities are written as Phred+33 and capped at '~' (126). If the read has none, the column is
  // filled with '!', which means quality 0.
  std::string q(static_cast<size_t>(std::max(r.length, 0)), '!');
  for (int i = 0; quals && i < r.length; ++i) q[i] = static_cast<char>(std::min(quals[i] + 33, 126));
  // The precision argument bounds the output to r.length characters, so the base buffer need not
  // end in a null byte.
  std::fprintf(out, "%.*s\t%s\n", bases ? r.length : 0, bases ? bases : "", q.c_str());
}

// header is used as a printf format and must contain exactly one integer conversion, for locus. An
// element is printed when it has all bits of mask, so a mask of 0 prints the whole pileup.
void pileupDump(std::FILE* out, const char* header, int32_t locus, const Pileup& pileup, uint32_t mask) {
  std::fprintf(out, header, locus);
  for (const PileupElement& e : pileup) {
    if ((e.flags & mask) != mask) continue;
    std::fprintf(out, "%c\t%d\t%x\t", (e.flags & PE_BASE) ? "ACGT"[e.base & 3] : '*', e.qual, e.flags);
    if (e.read) printDebugRead(out, *e.read);
  }
}

}  // namespace vevez

using namespace vevez;

// Each engine works on its own clones of the databases and the writer, because their contig and
// open file are set per shard in beginShard.
VEvez::Engine::Engine(RunContext* walkerContext, VEvez* owner)
    : Algo::Engine(walkerContext, owner), owner_(owner), s_(owner->s_) {
  if (owner->dbsnp_) dbsnp_ = owner->dbsnp_->clone();
  for (const auto& c : owner->cosmic_) cosmic_.push_back(c->clone());
  for (const auto& c : owner->pon_) pon_.push_back(c->clone());
  if (owner->writer_) writer_.reset(owner->writer_->clone());
}

// Closes streams that are still open when a shard did not reach the end of endShard. endShard
// nulls each slot it closes, so nothing is closed twice.
VEvez::Engine::~Engine() {
  for (std::FILE*& f : files_)
    if (f) {
      std::fclose(f);
      f = nullptr;
    }
}

void VEvez::Engine::beginShard() {
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // The window end may lie past the contig and is cut back before windowEnd_ is taken from it,
  // since process uses windowEnd_ to bound the last read fetch.
  if (context_->contig && end > context_->contig->length) end = context_->contig->length;
  shardEnd_ = shard.end;
  windowEnd_ = end;
  if (dbsnp_) dbsnp_->setContig(shard.contig);
  for (auto& c : cosmic_) c->setContig(shard.contig);
  for (auto& c : pon_) c->setContig(shard.contig);
  for (int slot = 0; slot < kOutputSlots; ++slot) {
    files_[slot] = nullptr;
    temp_[slot].clear();
    const std::string& path = owner_->paths_[slot];
    // An empty path means the output is off. temp_ stays empty for that slot, which endShard uses
    // to tell whether the VCF writer was opened.
    if (path.empty()) continue;
    // One file per shard, never per walker: the merger may not have read the last one.
    temp_[slot] = owner_->shardDir_.createFile(path, shard.seq);
    if (slot == OUT_VCF) {
      if (writer_) {
        writer_->setOpenExistingOnly(true);
        writer_->open(temp_[slot].c_str());
        writer_->beginContig(shard.contig);
      }
    } else if (!(files_[slot] = openWriteStream(temp_[slot], "w"))) {
      std::perror(temp_[slot].c_str());
      throw std::runtime_error(owner_->name() + ": failed to open temp file");
    }
  }
  empty_ = true;
  startPos_ = endPos_ = 0;
  startContig_ = endContig_ = shard.contig ? shard.contig : "";
}

// Closes the shard's outputs and hands their temp paths and the covered range to the caller, who
// owns the returned object. The result is filled in first because the writer's endContig receives
// it.
Algo::Result* VEvez::Engine::endShard() {
  auto result = std::make_unique<VEvez::Result>();
  for (int slot = 0; slot < kOutputSlots; ++slot) result->temp[slot] = temp_[slot];
  result->startContig = startContig_;
  result->startPos = startPos_;
  result->endContig = endContig_;
  result->endPos = endPos_;
  result->empty = empty_;
  if (writer_ && !temp_[OUT_VCF].empty()) {
    writer_->endContig(result.get());
    writer_->close();
  }
  for (int slot = 0; slot < kOutputSlots; ++slot) {
    if (!files_[slot]) continue;
    // The error flag has to be read before fclose, which destroys the stream. fclose can fail on
    // its own when the last buffer is flushed, so both outcomes are checked.
    const bool bad = std::ferror(files_[slot]);
    const int rc = std::fclose(files_[slot]);
    // Cleared before the throw below, otherwise the destructor would close the same stream again.
    files_[slot] = nullptr;
    if (rc != 0 || bad) {
      std::perror(temp_[slot].c_str());
      throw std::runtime_error(owner_->name() + ": failed to close tmp file");
    }
  }
  return result.release();
}

// A read without a read group is not tumor, and the stages then count it as normal.
bool VEvez::Engine::isTumor(const Read& read) const {
  return read.readGroup && read.readGroup->sampleIndex == owner_->tumorIndex_;
}

// Returns the debug level if a debug interval touches [start, end), else 0. Intervals are
// half-open, so one ending at start does not match; a contig of "*" matches everywhere.
int VEvez::Engine::debugLevelFor(const char* contig, Locus start, Locus end) const {
  for (const Interval& iv : owner_->debugLoci) {
    if (std::strcmp(iv.contig, "*") && std::strcmp(iv.contig, contig)) continue;
    if (!std::strcmp(iv.contig, "*") || (iv.start < end && start < iv.end)) return owner_->debugLevel;
  }
  return 0;
}

// Runs one window [from, to) through the three stages. Each finish step settles which loci stay
// live before the next stage reads them, so the order is fixed. state_ is 0 for a live locus, 1
// for a reference base that is not ACGT, 2 when stage 1 rejected it and 4 when stage 2 did.
void VEvez::Engine::process(Locus from, Locus to) {
  static TimerStats* const tExec = getTimerStats("Engine_exec");
  static TimerStats* const tFetch = getTimerStats("fetch");
  static TimerStats* const tFetchRef = getTimerStats("fetch_ref");
  static TimerStats* const tFetchDb = getTimerStats("fetch_db");
  static TimerStats* const tFetchVcf = getTimerStats("fetch_vcf");
  static TimerStats* const tOverlaps = getTimerStats("find_overlaps");
  static TimerStats* const tStage1 = getTimerStats("stage1");
  static TimerStats* const tStage2 = getTimerStats("stage2");
  static TimerStats* const tStage3 = getTimerStats("stage3");
  ScopedTimer exec(tExec);
  from_ = from;
  to_ = to;
  // The shard's last window also fetches reads up to windowEnd_ when that lies beyond it. Counting
  // still stops at to_.
  fetchEnd_ = to == shardEnd_ ? std::max(windowEnd_, to) : to;
  // Moved on before the early returns, so a window without reads advances too.
  start = to;
  if (from >= to) return;
  const char* contig = context_->shard.contig;
  fetched_.clear();
  singles_.clear();
  pairs_.clear();
  {
    ScopedTimer t(tFetch);
    if (context_->cache) context_->cache->getReads(from, fetchEnd_, s_.readFlagMask, fetched_);
  }
  // With out_all_locus set, loci must be reported even where no read lies, so the window goes on.
  if (fetched_.empty() && !s_.out_all_locus) return;
  {
    ScopedTimer t(tFetchRef);
    refStart_ = from < kRefMargin ? 0 : from - kRefMargin;
    // Filled with N first, so whatever the fetch does not write reads as an unknown base. For the
    // window 1000 to 2000, refStart_ is 650 and the buffer holds 1700 bases.
    ref_.assign(static_cast<size_t>(to) + kRefMargin - refStart_, 'N');
    if (context_->reference) context_->reference->fetch(contig, refStart_, to + kRefMargin, ref_.data());
  }
  {
    ScopedTimer t(tFetchDb);
    dbsnpEvents_.clear();
    cosmicEvents_.clear();
    ponEvents_.clear();
    if (dbsnp_) {
      dbsnp_->fetch(from, to);
      dbsnp_->getEvents(from, to, dbsnpEvents_);
    }
    for (auto& c : cosmic_) {
      c->fetch(from, to);
      c->getEvents(from, to, cosmicEvents_);
    }
    for (auto& c : pon_) {
      c->fetch(from, to);
      c->getEvents(from, to, ponEvents_);
    }
  }
  const size_t n = to - from;
  stats_.assign(n, LocusStats());
  state_.assign(n, 0);
  // prefix1_[i] is the number of live loci before offset i, so a span [a, b) holds none exactly
  // when its two entries are equal. The extra entry lets b be the window end.
  prefix1_.assign(n + 1, 0);
  prefix2_.assign(n + 1, 0);
  loci1_.clear();
  loci2_.clear();
  loci1_.reserve(n + 1);
  loci2_.reserve(n + 1);
  const int windowLevel = owner_->debugLoci.empty() ? 0 : debugLevelFor(contig, from, to);
  if (windowLevel) {
    for (size_t i = 0; i < n; ++i) {
      const Locus p = from + static_cast<Locus>(i);
      for (const Interval& iv : owner_->debugLoci)
        if (!std::strcmp(iv.contig, "*") || (!std::strcmp(iv.contig, contig) && iv.start <= p && p < iv.end)) {
          stats_[i].debugLevel = owner_->debugLevel;
          std::fprintf(stderr, "debugLevel=%d at %s:%lu\n", owner_->debugLevel, contig, static_cast<unsigned long>(p));
          break;
        }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    stats_[i].position = static_cast<int32_t>(from + i);
    if (kAcgtCodes.code[static_cast<uint8_t>(ref_[from + i - refStart_])] == 4) state_[i] = 1;
  }
  {
    ScopedTimer t(tFetchVcf);
    auto flag = [&](const std::vector<const VCFCache::Event*>& events, uint8_t bit, const char* what) {
      for (const VCFCache::Event* e : events) {
        // Events are attached by start position alone, so one that begins before the window and
        // reaches into it is ignored here.
        if (e->start < static_cast<int32_t>(from) || e->start >= static_cast<int32_t>(to)) continue;
        LocusStats& st = stats_[e->start - from];
        st.flags |= bit;
        if (bit == LF_DBSNP) st.dbsnpId = e->idText();
        // This pointer comes from ponEvents_, which must stay untouched until callLoci has
        // finished with the window.
        if (bit == LF_PON) st.ponEvent = e;
        if (st.debugLevel & 1) std::fprintf(stderr, "%s event %s:%d-%d\n", what, contig, e->start, e->end);
      }
    };
    flag(dbsnpEvents_, LF_DBSNP, "dbsnp");
    flag(cosmicEvents_, LF_COSMIC, "cosmic");
    flag(ponEvents_, LF_PON, "pon");
  }
  {
    ScopedTimer t(tOverlaps);
    // extractPairedReads works on a copy, so fetched_ keeps all reads for buildPileups. The pair
    // stages read pairs_ two entries at a time, mate after mate.
    singles_ = fetched_;
    extractPairedReads(singles_, pairs_);
    if (windowLevel & 4) {
      auto list = [&](const char* what, const std::list<Read*>& reads) {
        std::fprintf(stderr, what, contig, from, to, static_cast<unsigned long>(reads.size()));
        int k = 0;
        for (const Read* r : reads) {
          std::fprintf(stderr, "%d\t", k++);
          printDebugRead(stderr, *r);
        }
      };
      list("single reads in %s:%d-%d %lu\n", singles_);
      list("overlaps reads in %s:%d-%d %lu\n", pairs_);
    }
  }
  {
    ScopedTimer t(tStage1);
    countSingleReads();
    countReadPairs();
    finishStage1();
  }
  // If no locus is live, stage 2 is skipped; prefix2_ then stays all zero and stage 3 is skipped
  // as well.
  if (prefix1_[0] != prefix1_[n]) {
    ScopedTimer t(tStage2);
    accumulateSingleReads();
    accumulateReadPairs();
    finishStage2();
  }
  if (prefix2_[0] != prefix2_[n]) {
    ScopedTimer t(tStage3);
    // One pileup per surviving locus, not per window position. The vectors only grow, so entries
    // from m upward may be left over from a larger window and are not used.
    const size_t m = static_cast<size_t>(prefix2_[n]);
    if (tumorPileups_.size() < m) tumorPileups_.resize(m);
    if (normalPileups_.size() < m) normalPileups_.resize(m);
    for (size_t i = 0; i < m; ++i) {
      tumorPileups_[i].clear();
      normalPileups_[i].clear();
      tumorPileups_[i].reserve(kPileupCapacity);
      normalPileups_[i].reserve(kPileupCapacity);
    }
    buildPileups();
    callLoci();
    // A deep locus does not keep its memory beyond its window.
    for (size_t i = 0; i < m; ++i)
      for (Pileup* p : {&tumorPileups_[i], &normalPileups_[i]}) {
        if (p->size() > kPileupCapacity) {
          Pileup fresh;
          fresh.reserve(kPileupCapacity);
          p->swap(fresh);
        } else {
          p->clear();
        }
      }
  }
  fetched_.clear();
  singles_.clear();
  pairs_.clear();
}

void VEvez::Engine::countSingleReads() {
  const Locus from = from_, to = to_;
  for (Read* read : singles_) {
    const bool tumor = isTumor(*read);
    // Deleted positions get no base but still count as touched. The cigar check spares reads
    // without indels a second walk.
    if (hasIndel(*read))
      walkRead(*read, 0, kContigEnd, cigarkind::DEL, [&](uint32_t, Locus p, uint32_t) {
        if (p >= from && p < to) stats_[p - from].flags |= LF_TOUCHED;
      });
    const char* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    walkRead(*read, from, to, cigarkind::SNP, [&](uint32_t, Locus p, uint32_t off) {
      LocusStats& st = stats_[p - from];
      // Set before the base and mapping quality tests, so a locus seen only by N bases or reads of
      // mapping quality 0 still gets its wiggle values.
      st.flags |= LF_TOUCHED;
      const uint8_t b = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
      if (b > 3 || read->mapq == 0) return;
      addStage1Base(st, tumor, b, quals[off]);
    });
  }
}

// Puts the scratch arrays in their neutral state: no marks, base 4 for none, quality 0. This is
// done once per pair stage; between pairs clearPairArrays resets just the part that was used.
void VEvez::Engine::resizePairArrays() {
  const size_t n = to_ - from_;
  mark_.assign(n, 0);
  base1_.assign(n, 4);
  qual1_.assign(n, 0);
  base2_.assign(n, 4);
  qual2_.assign(n, 0);
}

// Lays both mates of a pair out per locus in the scratch arrays, then lets pairRule pick at most
// one base for each position. The pair counts as tumor or normal by its first read.
void VEvez::Engine::countReadPairs() {
  if (pairs_.empty()) return;
  const Locus from = from_, to = to_;
  resizePairArrays();
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Read* first = *it++;
    // A last read without a partner ends the loop and is not counted.
    if (it == pairs_.end()) break;
    Read* second = *it++;
    Read* reads[2] = {first, second};
    const bool tumor = isTumor(*first);
    // A normal pair that disagrees still contributes a base, while a tumor pair is dropped at that
    // locus unless detect_pon is set.
    const bool discordance = !tumor || s_.detect_pon;
    const Locus lo = std::max(std::min(first->pos, second->pos), from);
    const Locus hi = std::min(std::max(first->end, second->end), to);
    for (int k = 0; k < 2; ++k) {
      Read* r = reads[k];
      const uint8_t delBit = k ? 0x80 : 0x40, baseBit = k ? 2 : 1;
      walkRead(*r, 0, kContigEnd, cigarkind::DEL, [&](uint32_t, Locus p, uint32_t) {
        if (p < from || p >= to) return;
        mark_[p - from] |= delBit;
        stats_[p - from].flags |= LF_TOUCHED;
      });
      const char* bases = r->getBases();
      const uint8_t* quals = r->getQuals();
      walkRead(*r, from, to, cigarkind::SNP, [&](uint32_t, Locus p, uint32_t off) {
        const size_t i = p - from;
        const uint8_t b = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
        (k ? base2_ : base1_)[i] = b;
        (k ? qual2_ : qual1_)[i] = quals[off];
        // An N leaves the bit unset, so pairRule treats the mate as having no base here.
        if (b < 4) mark_[i] |= baseBit;
        stats_[i].flags |= LF_TOUCHED;
      });
    }
    for (Locus p = lo; p < hi; ++p) {
      const size_t i = p - from;
      const uint8_t ref = kAcgtCodes.code[static_cast<uint8_t>(ref_[p - refStart_])];
      const int pick = pairRule(mark_[i], base1_[i], qual1_[i], base2_[i], qual2_[i], ref, discordance);
      if (pick) {
        const Read* r = reads[pick - 1];
        // Mapping quality is tested after the choice. If the chosen mate has 0, the locus gets
        // nothing from this pair, even if the other mate maps well.
        if (r->mapq > 0) {
          addStage1Base(stats_[i], tumor, pick == 1 ? base1_[i] : base2_[i], pick == 1 ? qual1_[i] : qual2_[i]);
        }
      }
    }
    clearPairArrays(reads, lo, hi);
  }
}

// b must be 0 to 3. The tumor is counted per base, the normal only as depth, and the Q20 totals do
// not depend on the minimum base quality.
void VEvez::Engine::addStage1Base(LocusStats& st, bool tumor, uint8_t b, uint8_t q) {
  if (tumor) {
    st.tumorCount[b] += s_.passesMinBaseQual[q];
    st.tumorQ20 += isQ20[q];
  } else {
    st.normalDepth += s_.passesMinBaseQual[q];
    st.normalQ20 += isQ20[q];
  }
}

// Resets what one pair wrote, at the cost of its span and not of the window. Skipping it would let
// the next pair inherit these bases and marks.
void VEvez::Engine::clearPairArrays(Read* const reads[2], Locus lo, Locus hi) {
  const Locus from = from_, to = to_;
  for (Locus p = lo; p < hi; ++p) {
    const size_t i = p - from;
    mark_[i] = 0;
    base1_[i] = base2_[i] = 4;
    qual1_[i] = qual2_[i] = 0;
  }
  // Deletion marks outside the counted span are cleared too.
  for (int k = 0; k < 2; ++k)
    walkRead(*reads[k], 0, kContigEnd, cigarkind::DEL, [&](uint32_t, Locus p, uint32_t) {
      if (p >= from && p < to) mark_[p - from] = 0;
    });
}

// Turns the counts into depths, coverage flags and allele fractions, and decides which loci go on.
// Coverage is only recorded; it does not keep a locus from stage 2.
void VEvez::Engine::finishStage1() {
  const size_t n = to_ - from_;
  const bool noNormal = owner_->normalName_.empty();
  for (size_t i = 0; i < n; ++i) {
    if (state_[i]) continue;
    LocusStats& st = stats_[i];
    st.tumorDepth = st.tumorCount[0] + st.tumorCount[1] + st.tumorCount[2] + st.tumorCount[3];
    const bool germline = (st.flags & LF_DBSNP) && !(st.flags & LF_COSMIC);
    const bool tumorCovered = st.tumorDepth >= 14;
    // A known dbSNP site that is not in COSMIC needs more normal reads. With tumor depth 14 and
    // normal depth 10 it is not covered, whereas another site would be.
    const bool normalCovered = st.normalDepth >= (germline ? 19u : 8u);
    const bool covered = tumorCovered && (noNormal || normalCovered);
    if (covered) st.flags |= LF_COVERED;
    if (st.debugLevel)
      std::fprintf(stderr,
                   "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c isGermline=%c "
                   "noNormal=%c covered=%c\n",
                   static_cast<unsigned long>(st.tumorDepth), static_cast<unsigned long>(st.normalDepth),
                   tumorCovered ? 't' : 'f', normalCovered ? 't' : 'f', germline ? 't' : 'f', noNormal ? 't' : 'f',
                   covered ? 't' : 'f');
    if (st.flags & LF_TOUCHED) writeWiggleLocus(st);
    st.refBase = ref_[st.position - refStart_];
    const uint8_t r = kAcgtCodes.code[static_cast<uint8_t>(st.refBase)];
    bool live = false;
    for (int k = 0; k < 4; ++k) {
      if (k == r) {
        st.status[k] = AS_REFERENCE;
        continue;
      }
      // The fraction compares the alternate with the reference alone and leaves other alternates
      // out: 5 alternate and 45 reference bases give 0.1. Without either base it is 0.
      const uint64_t sum = st.tumorCount[k] + st.tumorCount[r];
      st.fraction[k] = sum ? static_cast<double>(st.tumorCount[k]) / static_cast<double>(sum) : 0;
      if (st.fraction[k] < s_.min_tumor_allele_frac && !s_.out_all_locus) st.status[k] = AS_LOW_FRACTION;
      if (!st.status[k]) live = true;
    }
    if (!live)
      state_[i] = 2;
    else
      loci1_.push_back(static_cast<Locus>(st.position));
  }
  // End marker: the last entry is the window end and not a locus, so loops over loci1_ stop one
  // short.
  loci1_.push_back(to_);
  // States 0, 2, 0 give 0, 1, 1, 2. It has to run after the loop above has settled every state.
  for (size_t i = 0; i < n; ++i) prefix1_[i + 1] = prefix1_[i] + (state_[i] == 0);
}

// Adds one base's share to the LOD of each alternate still in play: its log10 likelihood at the
// fraction from stage 1 minus the table value, which uses no fraction. The indexing needs b below
// 4 and an ACGT reference, which live loci have.
void VEvez::Engine::addInitialLod(LocusStats& st, uint8_t b, uint8_t q) {
  const uint8_t r = kAcgtCodes.code[static_cast<uint8_t>(st.refBase)];
  for (uint8_t k = 0; k < 4; ++k) {
    if (st.status[k]) continue;
    st.initLod[k] += alleleFractionLog10Lik(r, k, b, q, st.fraction[k]) - readBaseLog10Lik[r][k][b][q];
  }
}

void VEvez::Engine::accumulateSingleReads() {
  const Locus from = from_, to = to_;
  for (Read* read : singles_) {
    if (!isTumor(*read) || read->mapq == 0) continue;
    const Locus a = std::max(read->pos, from), b = std::min(read->end, to);
    // The empty-range test must come first, as it keeps the prefix indexes inside the window.
    // Reads that cover no live locus are then skipped without decoding.
    if (a >= b || prefix1_[a - from] == prefix1_[b - from]) continue;
    const char* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    walkRead(*read, from, to, cigarkind::SNP, [&](uint32_t, Locus p, uint32_t off) {
      if (state_[p - from]) return;
      const uint8_t base = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
      const uint8_t q = quals[off];
      if (base > 3 || q < s_.min_base_qual) return;
      addInitialLod(stats_[p - from], base, q);
    });
  }
}

void VEvez::Engine::accumulateReadPairs() {
  if (pairs_.empty()) return;
  const Locus from = from_, to = to_;
  resizePairArrays();
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Read* first = *it++;
    if (it == pairs_.end()) break;
    Read* second = *it++;
    if (!isTumor(*first)) continue;
    Read* reads[2] = {first, second};
    const Locus lo = std::max(std::min(first->pos, second->pos), from);
    const Locus hi = std::min(std::max(first->end, second->end), to);
    // Skipping here needs no cleanup, because the scratch arrays have not been written for this
    // pair yet.
    if (lo >= hi || prefix1_[lo - from] == prefix1_[hi - from]) continue;
    for (int k = 0; k < 2; ++k) {
      Read* r = reads[k];
      const Locus a = std::max(r->pos, from), b = std::min(r->end, to);
      if (a >= b || prefix1_[a - from] == prefix1_[b - from]) continue;
      const uint8_t delBit = k ? 0x80 : 0x40, baseBit = k ? 2 : 1;
      const char* bases = r->getBases();
      const uint8_t* quals = r->getQuals();
      walkRead(*r, from, to, cigarkind::SNP, [&](uint32_t, Locus p, uint32_t off) {
        const size_t i = p - from;
        if (state_[i]) return;
        const uint8_t c = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
        (k ? base2_ : base1_)[i] = c;
        (k ? qual2_ : qual1_)[i] = quals[off];
        if (c < 4) mark_[i] |= baseBit;
      });
      walkRead(*r, 0, kContigEnd, cigarkind::DEL, [&](uint32_t, Locus p, uint32_t) {
        if (p >= from && p < to) mark_[p - from] |= delBit;
      });
    }
    // loci1_ is in ascending order, so the search jumps to the first live locus at or after lo.
    // The end marker is left out of the range.
    auto at = std::lower_bound(loci1_.begin(), loci1_.end() - 1, lo);
    for (; at != loci1_.end() - 1 && *at < hi; ++at) {
      const size_t i = *at - from;
      if (state_[i]) continue;
      LocusStats& st = stats_[i];
      const uint8_t ref = kAcgtCodes.code[static_cast<uint8_t>(st.refBase)];
      // Only tumor pairs get this far, so detect_pon alone gives the same discordance setting as
      // in stage 1.
      const int pick = pairRule(mark_[i], base1_[i], qual1_[i], base2_[i], qual2_[i], ref, s_.detect_pon);
      if (pick) {
        const Read* r = reads[pick - 1];
        const uint8_t b = pick == 1 ? base1_[i] : base2_[i], q = pick == 1 ? qual1_[i] : qual2_[i];
        if (q >= s_.min_base_qual && r->mapq > 0) addInitialLod(st, b, q);
      }
    }
    clearPairArrays(reads, lo, hi);
  }
}

// Drops alternates whose summed LOD is below the minimum and keeps a locus while one of them
// remains. With out_all_locus set nothing is dropped, and all of loci1_ passes on to loci2_.
void VEvez::Engine::finishStage2() {
  const size_t n = to_ - from_;
  for (size_t j = 0; j + 1 < loci1_.size(); ++j) {
    const size_t i = loci1_[j] - from_;
    if (state_[i]) continue;
    LocusStats& st = stats_[i];
    bool live = false;
    for (int k = 0; k < 4; ++k) {
      if (st.status[k]) continue;
      if (st.initLod[k] < s_.min_init_tumor_lod && !s_.out_all_locus) st.status[k] = AS_LOW_INIT_LOD;
      if (!st.status[k]) live = true;
    }
    if (!live && !s_.out_all_locus)
      state_[i] = 4;
    else
      loci2_.push_back(loci1_[j]);
  }
  loci2_.push_back(to_);
  for (size_t i = 0; i < n; ++i) prefix2_[i + 1] = prefix2_[i] + (state_[i] == 0);
}

// Uses fetched_, so both mates of an overlapping pair get their own element. Reads that fail a
// filter are not left out here; they merely lack the matching flag.
void VEvez::Engine::buildPileups() {
  const Locus from = from_, to = to_;
  for (Read* read : fetched_) {
    const Locus a = std::max(read->pos, from), b = std::min(read->end, to);
    if (a >= b || prefix2_[a - from] == prefix2_[b - from]) continue;
    const bool tumor = isTumor(*read);
    const bool clean = !isBadRead(*read, ref_.data(), refStart_, ref_.size(), s_);
    // nearIndel_ still holds an earlier read's marks when this is false, so it must not be
    // consulted then.
    const bool marks = tumor && hasIndel(*read);
    if (marks) markNearIndels(*read, nearIndel_);
    uint32_t common = (tumor ? PE_TUMOR : 0) | (read->isReverse() ? PE_REVERSE : PE_FORWARD) |
                      (read->mapq > 0 ? PE_MAPPED : 0) | (clean ? PE_CLEAN_READ : 0);
    const char* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    std::vector<Pileup>& pileups = tumor ? tumorPileups_ : normalPileups_;
    walkRead(*read, from, to, cigarkind::SNP | cigarkind::DEL, [&](uint32_t kind, Locus p, uint32_t off) {
      const size_t i = p - from;
      if (state_[i]) return;
      PileupElement e;
      e.read = read;
      if (kind == cigarkind::SNP) {
        const uint8_t c = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
        if (c > 3) return;
        const uint8_t q = quals[off];
        e.flags = common | PE_BASE | (q >= s_.min_base_qual ? PE_GOOD_QUAL : 0);
        if (marks && off < nearIndel_.size())
          e.flags |= nearIndel_[off] == 1 ? PE_NEAR_INS : nearIndel_[off] == 2 ? PE_NEAR_DEL : 0;
        e.errorProb = phredErrorProb[q];
        e.base = c;
        e.qual = q;
      } else {
        e.flags = common;
        // A deleted base has no quality of its own and gets 60, which matches this error:
        // 10^(-60/10) is 0.000001. Base 0 is a filler; the missing PE_BASE flag marks the
        // deletion.
        e.errorProb = 0.000001;
        e.base = 0;
        e.qual = 60;
      }
      // The count of live loci before this one is also its pileup index. With live offsets 3 and 8
      // they use pileups 0 and 1, the same order as loci2_.
      pileups[prefix2_[i]].push_back(e);
    });
  }
}

}  // namespace galvorin
