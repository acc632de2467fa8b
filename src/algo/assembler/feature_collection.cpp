/*
 * Finds the alleles that reads show at each position of a region and sorts the positions into
 * features and single features. collectFeatures counts the alleles of the selected clips and sets
 * soft-clipped bases aside as runs, extendSoftclips aligns those runs to the region and adds the
 * alleles they imply, and filterFeatures drops the weak ones. The steps must run in that order;
 * the first two share one index, the offset from the region's start. An allele is the text that
 * replaces one reference base, empty when that base is deleted.
 */
#include "algo/assembler/feature_collection.h"

#include <algorithm>
#include <stdexcept>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/smith_waterman.h"
#include "readdata/bam/cigar_walk.h"

namespace galvorin {

// An allele's index is its order of first arrival and stays fixed as others are added, so feature
// keys can hold it.
void FeaturePos::add(const std::string& allele, int32_t count) {
  auto it = alleleIndex.find(allele);
  if (it == alleleIndex.end()) {
    alleleIndex.emplace(allele, int32_t(alleles.size()));
    alleles.push_back({allele, count});
  } else {
    alleles[size_t(it->second)].count += count;
  }
  ++depth;
}

int32_t FeaturePos::find(const std::string& allele) const {
  auto it = alleleIndex.find(allele);
  return it == alleleIndex.end() ? -1 : it->second;
}

// The binary search needs `reads` sorted by address, which extendSide does once a group is
// complete.
bool ClipExtension::hasRead(const Read* r) const { return std::binary_search(reads.begin(), reads.end(), r); }

// Both ranges are half-open, so a clip ending exactly at start is left out. buildScaffolds applies
// the same test and thus sees the same clips.
bool featureClipSelected(const ReadClip& clip, int32_t start, int32_t end, int32_t minClipLength,
                         int32_t minMappingQuality) {
  const Read* r = clip.read;
  return r && clip.eoff - clip.soff >= minClipLength && r->mapq >= minMappingQuality &&
         !(r->extFlags & extflag::kBadMate) && int64_t(clip.sloc) < end && int64_t(clip.eloc) > start;
}

ClipQuals::ClipQuals(const ReadClip& clip) : clip_(clip) {
  if (clip.mate && clip.eoff > clip.soff) {
    buffer_.resize(size_t(clip.eoff - clip.soff));
    adjusted_ = clip.mateAdjustedQuals(buffer_.data());
  }
}

// Adjusted qualities are indexed from the clip's first base, the read's own from offset 0. A
// missing quality counts as 0, which fails the callers' strict comparison for any limit of 0 or
// more.
int ClipQuals::quality(int32_t off) const {
  if (adjusted_ && off >= clip_.soff && off < clip_.eoff) return adjusted_[off - clip_.soff];
  const Read* r = clip_.read;
  if (!r->quals || off < 0 || off >= r->length) return 0;
  return r->quals[off];
}

namespace {

// The allele being read at one position while a read is walked.
struct OpenAllele {
  int64_t pos = -1;  // -1: nothing open
  std::string text;
};

}  // namespace

namespace featuredetail {

// Keeps one allele open so that an insertion can take in the base aligned right after it: TT
// inserted before position 102, followed by G there, is emitted as TTG at 102.
void walkClipAllelesImpl(const ReadClip& clip, const char* bases, const ClipQuals& q, int32_t start, int32_t end,
                         int32_t minBaseQual, void (*emit)(void*, int64_t, const std::string&), void* arg) {
  const Read& read = *clip.read;
  const int64_t cs = std::max<int64_t>(clip.sloc, start), ce = std::min<int64_t>(clip.eloc, end);
  OpenAllele open;
  auto commit = [&]() {
    if (open.pos >= 0) emit(arg, open.pos, open.text);
    open.pos = -1;
    open.text.clear();
  };
  CigarCursor c;
  beginCigarWalk(read, c, Locus(cs), Locus(ce), cigarkind::SNP | cigarkind::INS | cigarkind::DEL);
  while (nextCigarEvent(read, c)) {
    if (c.type == cigarkind::SNP) {
      for (int64_t k = c.refStart; k < c.refEnd && k < end; ++k) {
        const int64_t r = c.readStart + (k - c.refStart);
        // This base completes an insertion open at the same position and joins it without a
        // quality test, as the inserted bases did.
        if (open.pos == k) {
          open.text += bases[r];
          continue;
        }
        commit();
        // A base at or below the limit opens nothing, so the read gives no allele here.
        if (q.quality(int32_t(r)) > minBaseQual) {
          open.pos = k;
          open.text.assign(1, bases[r]);
        }
      }
    } else if (c.type == cigarkind::DEL) {
      for (int64_t k = c.refStart; k < c.refEnd && k < end; ++k) {
        // An insertion already open at this position keeps its text; otherwise each deleted
        // position becomes an empty allele of its own.
        if (open.pos == k) continue;
        commit();
        open.pos = k;
      }
    } else if (c.type == cigarkind::INS) {
      const int64_t p = c.refStart;
      if (p >= end) break;
      if (open.pos == p) {
        open.text.append(bases + c.readStart, c.readEnd - c.readStart);
      } else {
        commit();
        open.pos = p;
        open.text.assign(bases + c.readStart, c.readEnd - c.readStart);
      }
    }
  }
  commit();
}

}  // namespace featuredetail

void collectFeatures(int32_t start, int32_t end, const std::vector<ReadClip>& clips, const char* refBases,
                     std::vector<FeaturePos>& features, std::vector<ClipRuns>& runs, int32_t minBaseQual,
                     bool extendSoftclip, int32_t minClipLength, int32_t minMappingQuality) {
  const size_t n = size_t(std::max(0, end - start));
  features.assign(n, FeaturePos());
  runs.assign(n, ClipRuns());
  for (size_t i = 0; i < n; ++i) {
    features[i].pos = start + int32_t(i);
    features[i].refBase = refBases[i];
  }
  for (const ReadClip& clip : clips) {
    if (!featureClipSelected(clip, start, end, minClipLength, minMappingQuality)) continue;
    Read& read = *const_cast<Read*>(clip.read);
    const char* bases = read.getBases();
    if (!bases) continue;
    const ClipQuals q(clip);
    const int64_t cs = std::max<int64_t>(clip.sloc, start), ce = std::min<int64_t>(clip.eloc, end);

    // The clip is read outwards from the first aligned base and cut at the first weak one, so runs
    // at one position can be compared by prefix. With sloc 95, soff 0, read.pos 100 and start 97,
    // a is 2 and b is 5, which takes bases 4, 3 and 2.
    if (extendSoftclip) {
      const int64_t a0 = std::min<int64_t>(read.pos, end);
      if (cs < a0 && a0 < end) {
        const int64_t a = clip.soff + (cs - clip.sloc), b = clip.soff + (a0 - clip.sloc);
        std::string run;
        for (int64_t k = b - 1; k >= a && k >= 0 && k < read.length && q.quality(int32_t(k)) > minBaseQual; --k)
          run += bases[k];
        if (!run.empty()) runs[size_t(a0 - start)].leading[run].push_back(clip.read);
      }
    }

    walkClipAlleles(clip, bases, q, start, end, minBaseQual, [&](int64_t p, const std::string& t) {
      if (p >= start && p < end) features[size_t(p - start)].add(t, 1);
    });

    // A trailing clip already runs outwards. With eloc 150, eoff 50, read.end 145 and end 148, a
    // is 45 and b is 48.
    if (extendSoftclip) {
      const int64_t a1 = std::max<int64_t>(read.end, start);
      if (a1 < ce) {
        const int64_t a = clip.eoff - (clip.eloc - a1), b = clip.eoff - (clip.eloc - ce);
        std::string run;
        for (int64_t k = a; k < b && k >= 0 && k < read.length && q.quality(int32_t(k)) > minBaseQual; ++k)
          run += bases[k];
        if (!run.empty()) runs[size_t(a1 - start)].trailing[run].push_back(clip.read);
      }
    }
  }
}

namespace {

// Aligns each group's text once, on behalf of all its reads. A clip joins only a group that
// already exists, so `map` must deliver a longer text before its prefixes; ACG then shares the
// alleles found for ACGTA.
void extendSide(int32_t start, int32_t i, bool leading, const std::map<std::string, std::vector<const Read*>, ClipTextLess>& map,
                const std::string& refFwd, const std::string& refRev, std::vector<FeaturePos>& features,
                std::vector<ClipExtension>& out, int32_t thresh) {
  // Shorter clips that are prefixes of a longer one join its group.
  std::vector<std::pair<std::string, std::vector<const Read*>>> groups;
  for (const auto& [text, reads] : map) {
    bool joined = false;
    for (auto& g : groups)
      if (g.first.size() > text.size() && g.first.compare(0, text.size(), text) == 0) {
        g.second.insert(g.second.end(), reads.begin(), reads.end());
        joined = true;
        break;
      }
    if (!joined) groups.emplace_back(text, reads);
  }
  const int32_t L = int32_t(refFwd.size());
  static const SWWeights kWeights = {25, -50, -110, -6};
  for (auto& [s, reads] : groups) {
    out.emplace_back();
    ClipExtension& ext = out.back();
    ext.seq = s;
    ext.reads = reads;
    std::sort(ext.reads.begin(), ext.reads.end());
    // On the leading side clip and reference both run backwards: offset L - i in refRev is the
    // base just before position start + i.
    const char* ref = leading ? refRev.data() + (L - i) : refFwd.data() + i;
    const int32_t refLen = leading ? i : L - i;
    if (refLen <= 0) continue;  // nothing to align against at the region's edge
    Cigar cigar;
    SWResult res;
    res.cigar_out = &cigar;
    SWPairwiseAlignmentWithAlterPath sw(false, FREE_REFERENCE_END);
    sw.align(&res, ref, refLen, s.data(), int32_t(s.size()), &kWeights);
    // The score must reach `thresh` per clipped base: 10 bases at 15 need 150. A group that falls
    // short keeps its reads but generates nothing.
    if (cigar.empty() || int64_t(res.score) < int64_t(thresh) * int64_t(s.size())) continue;

    const int32_t count = int32_t(ext.reads.size());
    const std::string clipBases = leading ? std::string(s.rbegin(), s.rend()) : s;
    size_t next = 0;
    // The leading side is walked in forward order again, with the CIGAR taken from its back. With
    // start 100, i 10 and 6 reference bases consumed, q runs from 104 to 110.
    int64_t q = leading ? int64_t(start) + i - cigarRefLength(cigar) : int64_t(start) + i;
    OpenAllele open;
    auto commit = [&]() {
      if (open.pos < 0) return;
      if (open.pos >= start && open.pos - start < int64_t(features.size()))
        features[size_t(open.pos - start)].add(open.text, count);
      ext.generated.emplace_back(int32_t(open.pos), open.text);
      open.pos = -1;
      open.text.clear();
    };
    const size_t nc = cigar.size();
    for (size_t k = 0; k < nc; ++k) {
      const uint32_t e = cigar[leading ? nc - 1 - k : k];
      const uint32_t op = cigarOp(e), len = cigarLen(e);
      if ((op == kCigarM || op == kCigarI) && next + len > clipBases.size())
        throw std::runtime_error("soft-clip alignment consumes more bases than the clip " + s);
      if (op == kCigarM) {
        for (uint32_t j = 0; j < len; ++j) {
          commit();
          open.pos = q++;
          open.text.assign(1, clipBases[next++]);
        }
      } else if (op == kCigarD) {
        for (uint32_t j = 0; j < len; ++j) {
          commit();
          open.pos = q++;
        }
      } else if (op == kCigarI) {
        // An insertion is appended to the base before it. When it comes first, that base is
        // borrowed from the reference: with q at 110, G at 109 and TT inserted, the allele is GTT
        // at 109.
        if (open.pos < 0) {
          if (q > start) {
            open.pos = q - 1;
            open.text.assign(1, refFwd[size_t(q - 1 - start)]);
          } else {
            open.pos = q;
          }
        }
        open.text.append(clipBases, next, len);
        next += len;
      } else {
        throw std::runtime_error("invalid cigar op ");
      }
    }
    commit();
    if (leading && q != int64_t(start) + i) throw std::runtime_error("pos != s + i");
  }
}

}  // namespace

void extendSoftclips(int32_t start, int32_t end, const char* refBases, const std::vector<ClipRuns>& runs,
                     std::vector<FeaturePos>& features, std::vector<ClipExtensions>& extensions, int32_t thresh) {
  const int32_t n = std::max(0, end - start);
  extensions.assign(size_t(n), ClipExtensions());
  const std::string fwd(refBases, size_t(n));
  const std::string rev(fwd.rbegin(), fwd.rend());
  for (int32_t i = 0; i < n && size_t(i) < runs.size(); ++i) {
    if (!runs[size_t(i)].leading.empty())
      extendSide(start, i, true, runs[size_t(i)].leading, fwd, rev, features, extensions[size_t(i)].leading, thresh);
    if (!runs[size_t(i)].trailing.empty())
      extendSide(start, i, false, runs[size_t(i)].trailing, fwd, rev, features, extensions[size_t(i)].trailing,
                 thresh);
  }
}

// Single-base alleles, the reference base included, use the SNP limits; empty and longer ones use
// the indel limits. Both limits must hold: at depth 40, support 3 and ratio 0.25 need a count of
// 10. Kept alleles are numbered anew, and positions keep the order of `all`, which buildHaplotype
// needs ascending.
void filterFeatures(const std::vector<FeaturePos>& all, std::vector<FeaturePos>& features,
                    std::vector<FeaturePos>& singleFeatures, const FeatureParams& p) {
  for (const FeaturePos& f : all) {
    if (f.depth < p.fg_min_depth) continue;
    FeaturePos kept;
    kept.pos = f.pos;
    kept.refBase = f.refBase;
    kept.depth = f.depth;
    for (const AlleleCount& a : f.alleles) {
      const bool snp = a.allele.size() == 1;
      const int32_t support = snp ? p.fg_min_snp_support : p.fg_min_indel_support;
      const double ratio = snp ? p.fg_min_snp_ratio : p.fg_min_indel_ratio;
      if (a.count >= support && double(a.count) >= double(f.depth) * ratio) kept.add(a.allele, a.count);
    }
    if (kept.alleles.empty()) continue;
    if (kept.alleles.size() == 1) {
      // With only the reference base left, the position cannot set haplotypes apart.
      if (kept.alleles[0].allele.size() == 1 && kept.alleles[0].allele[0] == f.refBase) continue;
      singleFeatures.push_back(std::move(kept));
    } else {
      features.push_back(std::move(kept));
    }
  }
}

}  // namespace galvorin
