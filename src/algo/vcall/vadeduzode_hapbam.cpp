// The Vadeduzode haplotype BAM records of a region: one record per candidate
// haplotype and one per read clip, tagged with the region and the haplotype (and, for
// reads, the clip index), so that a viewer shows each region's haplotypes with the
// reads realigned to them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "algo/assembler/haplotype.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/vadeduzode.h"

namespace galvorin {

int hapBamMappingQuality(const double* row, size_t n, int readMapq) {
  if (n == 0) return readMapq;
  if (std::isnan(row[0])) return std::signbit(row[0]) ? readMapq : 0;
  double best = -INFINITY, second = -INFINITY;
  for (size_t i = 0; i < n; ++i) {
    const double v = row[i];
    if (v > best) {
      second = best;
      best = v;
    } else {
      second = std::max(second, v);
    }
  }
  // The 8-bit field holds 0-254 (255 means "unavailable"): a gap too large for it, or
  // a row without a finite second value, is the most confident value it can hold.
  const double gap = best - second;
  if (!std::isfinite(gap)) return gap < 0 ? 0 : 254;
  const double q = std::round(10.0 * gap);
  return q > 254.0 ? 254 : q < 0.0 ? 0 : static_cast<int>(q);
}

namespace {

void checkStart(const bam1_t* b, uint32_t s) {
  if (b->pos < static_cast<int32_t>(s)) throw std::logic_error("Vadeduzode: b->core.pos >= (int)s");
}

}  // namespace

void Vadeduzode::Engine::writeHapBamRecords(const Interval& activeRegion, const std::vector<const Haplotype*>& haplotypes,
                                            const std::vector<ReadClip>& realigned,
                                            const std::vector<double>& likelihoods, size_t nHaps) {
  if (silent_ || !hapBam_ || realigned.empty()) return;
  if (!hapBam_->isOpen()) openHapBam();
  hapBam_->flushBefore(activeRegion.start < 100 ? 0 : static_cast<int32_t>(activeRegion.start - 100));
  const Haplotype* ref = nullptr;
  for (const Haplotype* h : haplotypes)
    if (h->isRef) {
      ref = h;
      break;
    }
  if (!ref && !haplotypes.empty()) ref = haplotypes.front();
  const uint32_t s = ref ? static_cast<uint32_t>(ref->loc.start) : activeRegion.start;
  const uint32_t e = ref ? static_cast<uint32_t>(ref->loc.end) : activeRegion.end;

  for (size_t h = 0; h < haplotypes.size(); ++h) {
    HapRead hr(*haplotypes[h], *realigned.front().read);
    BamRecordPtr b(new bam1_t);
    hr.toBam(*b);
    const std::string zh = hapBamRegionTag(s, e, static_cast<int32_t>(h));
    bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
    checkStart(b.get(), s);
    hapBam_->add(b.release());
  }

  for (size_t r = 0; r < realigned.size(); ++r) {
    const ReadClip& clip = realigned[r];
    std::unique_ptr<RealignedRead> temporary;
    RealignedRead* read = dynamic_cast<RealignedRead*>(const_cast<Read*>(clip.read));
    int32_t h = -1;
    if (read) {
      h = read->hapIndex;
    } else {
      temporary = std::make_unique<RealignedRead>(clip, true);
      read = temporary.get();
    }
    BamRecordPtr b(new bam1_t);
    read->toBam(*b);
    const std::string zh = hapBamRegionTag(s, e, h);
    const std::string zr = hapBamReadTag(s, e, h, static_cast<int32_t>(r));
    bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
    bam_append_tag(b.get(), "ZR", 'Z', static_cast<int>(zr.size()) + 1, zr.c_str());
    if (nHaps > 0 && likelihoods.size() >= (r + 1) * nHaps)
      b->mapq = static_cast<uint8_t>(hapBamMappingQuality(&likelihoods[r * nHaps], nHaps, b->mapq));
    checkStart(b.get(), s);
    hapBam_->add(b.release());
  }
}

}  // namespace galvorin
