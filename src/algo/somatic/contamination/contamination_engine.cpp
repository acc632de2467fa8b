// ContaminationAssessment::Engine: per window, the population sites where the sampled
// person is homozygous for the ALT allele, the bases the reads show there, and one
// ContaminationData record per (site, category) with enough bases.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "algo/somatic/contamination/contamination_assessment.h"
#include "algo/somatic/contamination/contamination_pileup.h"
#include "base/error_catalog.h"
#include "base/nucleotide.h"
#include "base/qual_tables.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace contamination {

// Walks a shard window by window: process loads the reference, the reads and both VCFs, marks
// sites in flags_, has collectSiteBases fill one pileup per site, and has addSites turn the
// pileups into records. The population VCF is read first, because the genotype pass accepts only
// positions already marked. An index k ties sites_[k] to pileups_[k], and SparseEvents converts a
// position into that index. beginShard must run before process, and endShard hands the gathered
// Result to its caller. For each category, selectCategory sets flags on the shared pileup that the
// likelihood and dump functions then read.
bool parsePopulationField(const char* info, const std::string& population, PopulationAlleles& out) {
  if (!info || population.empty()) return false;
  const size_t n = population.size();
  // The first occurrence of the name followed by one character and '{'; an occurrence
  // whose next '{' lies farther on sends the search on past that '{'.
  const char* brace = nullptr;
  for (const char* at = std::strstr(info, population.c_str()); at; at = std::strstr(at, population.c_str())) {
    const char* next = std::strchr(at + n, '{');
    if (!next) return false;
    if (next == at + n + 1) {
      brace = next;
      break;
    }
    at = next + 1;
  }
  if (!brace) return false;
  const char* close = std::strchr(brace + 1, '}');
  if (!close) return false;
  // The '=' is looked for only before the comma, so the frequency read is that of the first
  // allele; the second allele's number is not parsed.
  const char* comma = static_cast<const char*>(std::memchr(brace + 1, ',', close - (brace + 1)));
  if (!comma) return false;
  const char* eq = static_cast<const char*>(std::memchr(brace + 1, '=', comma - (brace + 1)));
  if (!eq) return false;
  const char first = brace[1];
  const char second = comma[1];
  const double f = std::strtod(eq + 1, nullptr);
  // Orders the pair so that maf is at most 0.5 when f lies in 0..1. "{A=0.73,G=0.27}" gives major
  // A, minor G, maf 0.27; "{A=0.2,G=0.8}" gives major G, minor A, maf 0.2. At exactly 0.5 the
  // first allele becomes the minor one.
  if (f > 0.5) {
    out.major = first;
    out.minor = second;
    out.maf = 1 - f;
  } else {
    out.major = second;
    out.minor = first;
    out.maf = f;
  }
  return true;
}

// Finds the index of GT among the FORMAT keys, then steps over that many colons in the sample
// text. With "AD:GT:DP" and "0,30:1/1:30" the key is 1 and the field is "1/1", so the result is
// true. A sample with too few fields gives false.
bool isHomAltGenotype(const char* format, const char* sample) {
  if (!format || !sample) return false;
  // FORMAT keys at ':' until the first "GT".
  int key = -1, k = 0;
  for (const char* p = format;; ++k) {
    const char* colon = std::strchr(p, ':');
    const size_t len = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
    if (len == 2 && p[0] == 'G' && p[1] == 'T') {
      key = k;
      break;
    }
    if (!colon) break;
    p = colon + 1;
  }
  if (key < 0) return false;
  // Stops at the first tab, so only the first sample column is looked at.
  const char* end = sample + std::strcspn(sample, "\t");
  const char* p = sample;
  for (int i = 0; i < key; ++i) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
    if (!colon) return false;
    p = colon + 1;
  }
  const char* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
  const size_t len = colon ? static_cast<size_t>(colon - p) : static_cast<size_t>(end - p);
  // The length test comes first, so memcmp stays inside the field. Only the exact text 1/1 passes;
  // 0/1, 1|1 and ./. do not.
  return len == 3 && std::memcmp(p, "1/1", 3) == 0;
}

// Builds a table in which count_[i] is the number of positions below first + i. For first 100, end
// 105 and positions 101 and 103 it becomes 0,0,1,1,2,2, so the count before 103 is 1 and before
// 105 is 2. Positions must be ascending and distinct: the check after the summing throws
// otherwise, since callers use the count as an index into the same list.
void SparseEvents::init(uint32_t first, uint32_t end, const std::vector<uint32_t>& positions) {
  first_ = first;
  last_ = end;
  // One entry more than the window has positions, so that end itself can be queried as an
  // exclusive bound.
  count_.assign(static_cast<size_t>(end - first) + 1, 0);
  events_.clear();
  for (uint32_t p : positions) {
    if (p < first || p > end) throw std::out_of_range("in SparseEvents::getEventCntBefore");
    if (p < end) {
      events_.push_back(p);
      count_[p - first + 1] = 1;
    }
  }
  for (size_t i = 1; i < count_.size(); ++i) count_[i] += count_[i - 1];
  for (size_t i = 0; i < positions.size(); ++i)
    if (getEventCntBefore(positions[i]) != i) throw std::runtime_error("assertion fail");
  if (events_.size() != count_[end - first]) throw std::runtime_error("assertion fail");
}

// The difference of two calls is the number of events in a half-open range. Both first_ and last_
// are valid arguments; anything outside them throws.
uint64_t SparseEvents::getEventCntBefore(uint32_t x) const {
  if (x < first_ || x > last_ || count_.empty()) throw std::out_of_range("in SparseEvents::getEventCntBefore");
  return count_[x - first_];
}

// A precision of 1 gives 101 bins and 0.3 gives ceil(333.3) + 1 = 335. Zero, negative and NaN
// precisions return 0.
int contaminationBins(double precision) {
  if (!(precision > 0)) return 0;
  const double steps = std::ceil(100.0 / precision);
  // Keeps the cast and the + 1 within int; an infinite quotient from a tiny precision fails here
  // too.
  if (!(steps < 2147483646.0)) return 0;
  return static_cast<int>(steps) + 1;
}

// Adding 1 to each count keeps both shape parameters positive when a count is zero. Counts 0 and 0
// give 0.5, 2 major and 0 minor give 0.875, and 0 major and 30 minor give 0.5^31.
double probMajorAtLeastHalf(int64_t major, int64_t minor) {
  // P(Beta(major + 1, minor + 1) > 0.5) = 1 - I_0.5(major + 1, minor + 1).
  return boost::math::ibetac(static_cast<double>(major + 1), static_cast<double>(minor + 1), 0.5);
}

void SiteTerms::reset(int bins, double maf) {
  // The terms depend on the bins and the frequency only: the categories of one site
  // share them.
  if (bins == bins_ && maf == maf_ && !cache_[0].empty()) return;
  bins_ = bins;
  maf_ = maf;
  for (int k = 0; k < 2; ++k) {
    cache_[k].resize(static_cast<size_t>(bins) * kPhredErrorProbSize);
    // Clearing the marks is enough to invalidate the old rows; stale numbers in cache_ are
    // overwritten before terms returns them.
    have_[k].assign(kPhredErrorProbSize, 0);
  }
  computed_ = 0;
}

// Returns the row of per-bin log terms for one quality, filling it on first use. The row stays
// valid until reset changes the bins or the frequency. q must be below kPhredErrorProbSize, as it
// indexes the tables unchecked.
const double* SiteTerms::terms(int kind, uint8_t q) {
  double* t = cache_[kind].data() + static_cast<size_t>(q) * bins_;
  if (have_[kind][q]) return t;
  const double e = phredErrorProb[q];
  const double V = maf_;
  const double n = bins_;
  // c = 1 - j / n, the contamination fraction of bin j.
  if (kind == 0) {  // the minor allele, the sample's own
    // Chance of reading the minor allele from a population draw: a true minor base read correctly,
    // or a major base misread as this one of three others. With V = 0.2 and e = 0.01 it is 0.198 +
    // 0.00267 = 0.20067, and at c = 0.5 the logged value is 0.5 * 0.20067 + 0.5 * 0.99 = 0.5953.
    const double own = V * (1 - e) + (1 - V) * e / 3;
    for (int j = 0; j < bins_; ++j) {
      const double c = 1 - j / n;
      t[j] = std::log(c * own + (1 - c) * (1 - e));
    }
  } else {  // the major allele
    const double foreign = (1 - V) * (1 - e) + V * e / 3;
    for (int j = 0; j < bins_; ++j) {
      // c runs from 1 in bin 0 down to 1 / n in the last bin and does not reach 0, so a major base
      // keeps some share of the foreign term in each bin. Without contamination only the misread
      // chance e / 3 would explain it, which is why such bases pull the maximum toward low bins.
      const double c = 1 - j / n;
      t[j] = std::log(c * foreign + (1 - c) * e / 3);
    }
  }
  have_[kind][q] = 1;
  computed_ += bins_;
  return t;
}

void SiteTerms::addMinor(ContaminationData& d, uint8_t q) {
  const double* t = terms(0, q);
  double* L = d.logLik.data();
  // The diagnostic fit takes its term once per bin.
  d.popFit += std::log(phredErrorProb[q]) * bins_;
  for (int j = 0; j < bins_; ++j) L[j] += t[j];
}

void SiteTerms::addMajor(ContaminationData& d, uint8_t q) {
  const double* t = terms(1, q);
  double* L = d.logLik.data();
  d.popFit += std::log(maf_ + phredErrorProb[q]) * bins_;
  for (int j = 0; j < bins_; ++j) L[j] += t[j];
}

// Marks the bases of one category and tallies them in A, C, G, T order. Code 4 and bases that
// failed the quality limits are left out.
void selectCategory(std::vector<PileupBase>& list, int category, int counts[4], int& total) {
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  total = 0;
  for (PileupBase& b : list) {
    // Drops the mark of the previous category, since the same list is reused for each category of
    // a site.
    b.flags &= ~kPileupSelected;
    if (b.code <= 3 && (b.flags & kPileupPassQual) && b.category == category) {
      b.flags |= kPileupSelected;
      ++counts[b.code];
      ++total;
    }
  }
}

// Sums the log terms of the marked bases, so selectCategory must have run for this category just
// before. Bases that are neither population allele add nothing.
void addSiteLikelihoods(const std::vector<PileupBase>& list, const PositionInfo& info, int bins, SiteTerms& terms,
                        ContaminationData& d) {
  d.logLik.assign(static_cast<size_t>(bins), 0.0);
  d.popFit = 0;
  terms.reset(bins, info.pop.maf);
  const uint8_t minor = kAcgtCodes.code[static_cast<uint8_t>(info.pop.minor)];
  const uint8_t major = kAcgtCodes.code[static_cast<uint8_t>(info.pop.major)];
  for (const PileupBase& b : list) {
    if (!(b.flags & kPileupSelected)) continue;
    if (b.code == minor) {
      terms.addMinor(d, b.qual);
    } else if (b.code == major) {
      terms.addMajor(d, b.qual);
    }
  }
}

// Column order has to match kBaseReportHeader. The position is printed 1-based, rs_id stays empty
// (the two tabs in a row), and the genotype is the minor letter twice. Category and contig are
// appended outside buf, so long names cannot cut the line short.
std::string baseReportLine(const char* category, const char* contig, uint32_t pos0, char ref, char major, char minor,
                           double maf, int majorCount, int minorCount, const int counts[4]) {
  std::string line = category;
  line += '\t';
  line += contig;
  char buf[256];
  std::snprintf(buf, sizeof buf, "\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n",
                static_cast<int>(pos0 + 1), ref, major, minor, minor, minor, maf, majorCount, minorCount, counts[0],
                counts[1], counts[2], counts[3]);
  line += buf;
  return line;
}

// Lists the bases that carry all bits of mask; a mask of 0 lists the whole pileup. Sorting the
// texts makes the dump independent of read order. The base is printed as its character code, so A
// appears as 65.
void dumpSiteBases(const std::vector<PileupBase>& list, uint32_t mask, std::FILE* out) {
  static const char kLetters[] = "ACGTN";
  std::vector<std::string> texts;
  for (const PileupBase& b : list) {
    if ((b.flags & mask) != mask) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, " %d %d %d", static_cast<int>(b.read->mapq), static_cast<int>(kLetters[b.code]),
                  static_cast<int>(b.qual));
    texts.push_back(std::string(b.read->name ? b.read->name : "") + buf);
  }
  std::sort(texts.begin(), texts.end());
  for (const std::string& t : texts) std::fprintf(out, "%s\n", t.c_str());
  std::fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(texts.size()));
}

}  // namespace contamination

using namespace contamination;

class ContaminationAssessment::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, ContaminationAssessment* algo)
      : Algo::Engine(walkerContext, algo), ca_(algo), s_(algo->settings()) {
    // The engine moves its own clones to a contig and window in beginShard and process.
    popVcf_ = algo->populationVcf()->clone();
    gtVcf_ = algo->genotypeVcf()->clone();
  }

  ~Engine() override {
    // A shard abandoned by a failing run: its part is never merged.
    if (temp_) {
      std::fclose(temp_);
      ::unlink(tempPath_.c_str());
      forgetRunFile(tempPath_);
    }
    popVcf_.reset();
    gtVcf_.reset();
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    popVcf_->setContig(context_->shard.contig);
    gtVcf_->setContig(context_->shard.contig);
    // The base report's part is made at the shard's first line: a shard without any (a
    // contig or stretch without covered sites) costs no file to create, open again and
    // remove.
    tempPath_.clear();
    result_.reset(new Result);
    // addSites takes the number of categories from this size and indexes by category, so the lists
    // must exist before the first window.
    result_->siteData.resize(ca_->categoryCount());
  }

  void process(Locus from, Locus to) override;

  Algo::Result* endShard() override {
    if (temp_) {
      std::FILE* f = temp_;
      // Cleared before the close, so that if the throw below unwinds to the destructor, the stream
      // is not closed a second time.
      temp_ = nullptr;
      // Writes to the part are not checked one by one; a failed one leaves the stream's error flag
      // set. It is read before fclose, and reported as EIO because errno may have changed since.
      const bool failed = std::ferror(f) != 0;
      if (std::fclose(f) != 0 || failed) {
        const int err = failed ? EIO : errno;
        throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", ca_->name().c_str(),
                                             s_.baseReport.c_str(), std::strerror(err)));
      }
    }
    tempPath_.clear();
    // The caller takes ownership. With result_ now null, process does nothing until the next
    // beginShard.
    return result_.release();
  }

 private:
  void collectSiteBases(Locus from, Locus to);
  void addSites();
  // Creates the shard's part of the base report (tempPath_) and opens temp_ on it.
  void openPart() {
    tempPath_ = shardPart(s_.baseReport);
    temp_ = openWriteStream(tempPath_, "w");
    if (!temp_)
      throw std::runtime_error(formatError("%s: Failed to open file %s: %s\n", ca_->name().c_str(),
                                           tempPath_.c_str(), std::strerror(errno)));
    // Set only after the open succeeded, so a result names a part only if one was created.
    result_->baseReportTemp = tempPath_;
  }

  ContaminationAssessment* ca_;
  const Settings& s_;
  std::unique_ptr<VCFCache> popVcf_, gtVcf_;
  std::string tempPath_;
  std::FILE* temp_ = nullptr;
  std::unique_ptr<Result> result_;
  Locus first_ = 0, end_ = 0;
  std::vector<char> ref_;
  // One entry per window offset: bit 1 marks a population site, bit 2 a site that is also
  // homozygous ALT in the genotype VCF.
  std::vector<uint32_t> flags_;
  std::vector<PositionInfo> info_;
  std::vector<uint32_t> sites_;
  // May hold more lists than sites_ has entries; the lists are kept between windows to reuse their
  // memory.
  std::vector<std::vector<PileupBase>> pileups_;
  SparseEvents events_;
  std::vector<Read*> reads_;
  std::vector<const VCFCache::Event*> vcfEvents_;
  SiteTerms terms_;
};

Algo::Engine* ContaminationAssessment::createEngine(RunContext* walkerContext, int) {
  return new Engine(walkerContext, this);
}

void ContaminationAssessment::Engine::process(Locus from, Locus to) {
  static TimerStats* const execTimer = getTimerStats("Engine_exec");
  static TimerStats* const refTimer = getTimerStats("fetch_ref");
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const estTimer = getTimerStats("calcReadEst");
  ScopedTimer exec(execTimer);
  start = to;  // reads that end before the next window may go
  // Without a preceding beginShard there is no result to add to.
  if (to <= from || !result_) return;
  const uint32_t len = to - from;
  result_->basesScanned += len;
  first_ = from;
  end_ = to;
  flags_.assign(len, 0);
  info_.assign(len, PositionInfo());
  {
    ScopedTimer t(refTimer);
    ref_.assign(len, 'N');
    if (context_->reference) context_->reference->fetch(context_->shard.contig, from, to, ref_.data());
    for (uint32_t i = 0; i < len; ++i) info_[i].ref = ref_[i];
  }
  {
    ScopedTimer t(fetchTimer);
    reads_.clear();
    context_->cache->getReads(from, to, s_.readFlagMask, reads_);
  }
  // A window without reads looks at no VCF record.
  if (reads_.empty()) return;

  popVcf_->fetch(from, to);
  vcfEvents_.clear();
  popVcf_->getEvents(from, to, vcfEvents_);
  for (const VCFCache::Event* e : vcfEvents_) {
    // A record belongs to the window that holds its start. This keeps the offset i in range and
    // stops neighbouring windows from counting one record twice.
    if (e->start < 0 || static_cast<Locus>(e->start) < from || static_cast<Locus>(e->start) >= to) continue;
    const char* refText = e->refText();
    const char* altText = e->altText();
    // Only records with one REF and one ALT letter pass; an ALT text such as "A,G" has length 3
    // and is dropped.
    if (std::strlen(refText) != 1 || std::strlen(altText) != 1) continue;
    PopulationAlleles pop;
    if (!parsePopulationField(e->infoText(), s_.population, pop)) continue;
    const uint32_t i = static_cast<uint32_t>(e->start) - from;
    info_[i].pop = pop;
    flags_[i] |= 1;
    // Counts records, not positions: with two records at one position both count, and the alleles
    // of the later one stay.
    ++result_->populationSites;
  }
  gtVcf_->fetch(from, to);
  vcfEvents_.clear();
  gtVcf_->getEvents(from, to, vcfEvents_);
  for (const VCFCache::Event* e : vcfEvents_) {
    if (e->start < 0 || static_cast<Locus>(e->start) < from || static_cast<Locus>(e->start) >= to) continue;
    const char* refText = e->refText();
    const char* altText = e->altText();
    if (std::strlen(refText) != 1 || std::strlen(altText) != 1) continue;
    const uint32_t i = static_cast<uint32_t>(e->start) - from;
    if (!(flags_[i] & 1)) continue;
    if (!isHomAltGenotype(e->formatText(), e->samplesText())) continue;
    flags_[i] |= 2;
    ++result_->homAltSites;
    // Kept for addSites, which compares it with the population's minor allele.
    info_[i].gtAlt = altText[0];
  }
  sites_.clear();
  // Scanning offsets upward gives ascending, distinct positions, as events_.init demands.
  for (uint32_t i = 0; i < len; ++i)
    if (flags_[i] & 2) sites_.push_back(from + i);
  events_.init(from, to, sites_);
  if (pileups_.size() < sites_.size()) pileups_.resize(sites_.size());
  for (size_t k = 0; k < sites_.size(); ++k) {
    pileups_[k].clear();
    if (pileups_[k].capacity() < 1000) pileups_[k].reserve(1000);
  }
  ScopedTimer t(estTimer);
  collectSiteBases(from, to);
  addSites();
}

void ContaminationAssessment::Engine::collectSiteBases(Locus from, Locus to) {
  if (sites_.empty()) return;
  for (Read* read : reads_) {
    const Locus cs = std::max(read->pos, from);
    const Locus ce = std::min(read->end, to);
    if (ce <= cs) continue;
    // Equal counts mean no site in [cs, ce), so the read is dropped before its CIGAR is walked.
    // Clipping to the window above keeps both queries in range.
    if (events_.getEventCntBefore(ce) == events_.getEventCntBefore(cs)) continue;
    CigarCursor cur;
    beginCigarWalk(*read, cur, cs, ce, cigarkind::SNP | cigarkind::DEL);
    // Short inserts: the part of the read that its mate covers is left out.
    const int64_t isize = read->isize;
    const uint16_t flag = read->flag;
    // Applies to mapped pairs whose mates lie on opposite strands. A reverse read at 980-1080 with
    // its mate at 1000 keeps 1000-1080; a forward read at 1000-1100 with isize 80 keeps 1000-1080.
    // The comparisons with winStart and winEnd let the window shrink but not grow.
    if (isize != 0 && isize <= 100 && (flag & bamflag::kPaired) && !(flag & bamflag::kUnmapped) &&
        !(flag & bamflag::kMateUnmapped) && !(flag & bamflag::kReverse) != !(flag & bamflag::kMateReverse)) {
      const int64_t matePos = read->matePos;
      if (flag & bamflag::kReverse) {
        if (static_cast<int64_t>(read->end) > matePos + 1 && matePos > static_cast<int64_t>(cur.winStart))
          cur.winStart = static_cast<uint32_t>(matePos);
      } else if (static_cast<int64_t>(read->pos) <= matePos + isize) {
        const int64_t stop = static_cast<int64_t>(read->pos) + (isize < 0 ? -isize : isize);
        if (stop < static_cast<int64_t>(cur.winEnd)) cur.winEnd = static_cast<uint32_t>(std::max<int64_t>(stop, 0));
      }
    }
    if (cur.winEnd <= cur.winStart) continue;
    const int category = ca_->categoryOf(*read);
    const char* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    // The count of sites before cs is also the index of the first site at or after it. From there
    // the index only moves forward, which relies on events coming in ascending reference order.
    size_t site = events_.getEventCntBefore(cs);
    while (nextCigarEvent(*read, cur)) {
      const Locus s = cur.refStart, e = cur.refEnd;
      if (e <= s) continue;
      if (events_.getEventCntBefore(e) == events_.getEventCntBefore(s)) continue;
      while (site < sites_.size() && sites_[site] < s) ++site;
      if (cur.type != cigarkind::SNP) continue;  // a deletion adds nothing at its sites
      for (size_t k = site; k < sites_.size() && sites_[k] < e; ++k) {
        // Distance into the aligned stretch carried over to the read: with s = 1000, readStart = 5
        // and a site at 1003, the base is at offset 8.
        const uint32_t off = cur.readStart + (sites_[k] - s);
        PileupBase b;
        b.read = read;
        b.code = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
        b.qual = quals[off];
        b.category = category;
        // Bases below a limit are stored without the flag instead of being skipped, so the debug
        // dump of the original pileup still shows them.
        b.flags = (static_cast<int>(b.qual) >= s_.minBaseQual && static_cast<int>(read->mapq) >= s_.minMapQual)
                      ? kPileupPassQual
                      : 0;
        pileups_[k].push_back(b);
      }
    }
  }
}

void ContaminationAssessment::Engine::addSites() {
  const bool dbg = (ca_->debugLevel() & 1) != 0;
  const size_t ncat = result_->siteData.size();
  for (size_t k = 0; k < sites_.size(); ++k) {
    std::vector<PileupBase>& list = pileups_[k];
    if (list.empty()) continue;
    const uint32_t pos = sites_[k];
    const PositionInfo& info = info_[pos - first_];
    if (dbg) {
      std::fprintf(stderr, "Locus: %d\n", static_cast<int>(pos + 1));
      std::fprintf(stderr, "org pileup:\n");
      dumpSiteBases(list, 0, stderr);
    }
    for (size_t cat = 0; cat < ncat; ++cat) {
      int counts[4], total = 0;
      selectCategory(list, static_cast<int>(cat), counts, total);
      if (dbg) {
        std::fprintf(stderr, "Category: %s\n", ca_->categoryName(cat));
        std::fprintf(stderr, "filtered pileup:\n");
        dumpSiteBases(list, kPileupSelected, stderr);
      }
      // total includes bases that are neither population allele, so they count toward the depth.
      if (total < s_.minDepth) continue;
      // Counted per site and category, and before the allele check, so it can exceed the number of
      // sites and of records.
      ++result_->coveredSites;
      // The likelihood treats the minor allele as the sample's own, which holds only if the
      // genotype's ALT is that allele. With major G and minor A, a sample that is A/A is used and
      // one that is G/G is not.
      if (info.pop.minor != info.gtAlt) continue;
      const uint8_t majorCode = kAcgtCodes.code[static_cast<uint8_t>(info.pop.major)];
      const uint8_t minorCode = kAcgtCodes.code[static_cast<uint8_t>(info.pop.minor)];
      // Guards counts, which has four entries, against an allele letter that is not A, C, G or T.
      const int majorCount = majorCode < 4 ? counts[majorCode] : 0;
      const int minorCount = minorCode < 4 ? counts[minorCode] : 0;
      const bool report = !s_.baseReport.empty();
      if (report || dbg) {
        const std::string line = baseReportLine(ca_->categoryName(cat), context_->shard.contig, pos, info.ref,
                                                info.pop.major, info.pop.minor, info.pop.maf, majorCount, minorCount,
                                                counts);
        if (report) {
          if (!temp_) openPart();
          std::fwrite(line.data(), 1, line.size(), temp_);
        }
        if (dbg) std::fputs(line.c_str(), stderr);
      }
      auto* d = new ContaminationData;
      d->contig = context_->shard.contig;
      d->pos = pos;
      addSiteLikelihoods(list, info, s_.bins, terms_, *d);
      d->basesMatching = minorCount;
      d->basesMismatching = majorCount;
      d->basesOther = total - majorCount - minorCount;
      // Near 1 when most reads show the major allele although the genotype says homozygous minor;
      // estimateRecords sorts and trims by this value.
      d->p = probMajorAtLeastHalf(majorCount, minorCount);
      if (dbg) {
        std::fprintf(stderr, "pop fit: %1.4f\n", d->popFit);
        for (double v : d->logLik) std::fprintf(stderr, "%1.4f,", v);
        std::fprintf(stderr, "\n");
      }
      // The list now holds the record, and estimateCategory deletes it after use.
      result_->siteData[cat].push_back(d);
      ++result_->usedSites;
    }
  }
}

}  // namespace galvorin
