/*
 * Sends clips and candidate sequences out as FASTQ, reads their alignments back from SAM and turns
 * the clip hits into variant records. The read name ties the steps together: its last part indexes
 * the list that was written, so that list must keep its order until the SAM is read. Clip results
 * go into the hit map, which writeHitRecords consumes, while the other kinds update their
 * candidates in place. Clips handled there join the explained list, which keeps
 * chooseForRealignment from picking records that agree with them. Malformed SAM lines make the
 * reader return -1; failed opens, reads and FASTQ writes throw.
 */
#include "algo/sv/engine/sv_realign.h"

#include <errno.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/file_ptr.h"

namespace galvorin {
namespace svengine {

namespace {

enum Prefix { kRS = 0, kDS = 1, kIS = 2, kDD = 3, kID = 4, kFS = 5, kFD = 6 };

// An unknown prefix gives -1, which the SAM reader reports and skips; FS and FD have codes so that
// their lines are passed over silently.
int prefixCode(const std::string& p) {
  static const std::map<std::string, int> codes = {{"RS", kRS}, {"DS", kDS}, {"IS", kIS}, {"DD", kDD},
                                                    {"ID", kID}, {"FS", kFS}, {"FD", kFD}};
  const auto it = codes.find(p);
  return it == codes.end() ? -1 : it->second;
}

// The sequence is printed again as the quality line: FASTQ needs one quality character per base,
// and base letters are valid ones, so the length matches without real qualities.
void fastq(std::FILE* out, const std::string& name, const std::string& seq) {
  if (std::fprintf(out, "@%s\n%s\n+\n%s\n", name.c_str(), seq.c_str(), seq.c_str()) < 0)
    throw std::runtime_error(formatError("Failed to write realignment reads: %s", std::strerror(errno)));
}

std::string readName(const std::string& prefix, const std::string& middle, size_t i) {
  return prefix + "_" + middle + "_" + std::to_string(i);
}

int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

bool twoSamples(const RealignLists& l) { return l.coverageNames && l.coverageNames->size() == 2 && l.coverage; }

// One remembered side-L placement of a two-sequence candidate.
struct LeftEntry {
  std::vector<float> cov;
  float ratio = 0;
  // Stays false until a side-L line beats the starting ratio; before that the junction is
  // meaningless and no side-R line may pair with it.
  bool placed = false;
  int64_t junction = 0;
};

// The side-L placements of the candidate under way, per aligned contig and strand
// (0 reverse, 1 forward); forgotten when the candidate changes.
struct PairState {
  long index = -1;
  std::map<std::string, std::array<std::vector<int64_t>, 2>> junctions;   // one sample
  std::map<std::string, std::array<LeftEntry, 2>> entries;                // two samples
  float bound = 0;
  // Only one candidate is remembered, so the SAM has to keep a candidate's lines together with
  // side L before side R. Coming back to an earlier index starts from empty, and a side-R line
  // read first finds nothing to pair with.
  void startCandidate(long i, const RealignCandidate& c) {
    if (i == index) return;
    index = i;
    junctions.clear();
    entries.clear();
    bound = c.bestRatio + c.ratioLimit;
  }
};

// A side-R junction y on strand k of `contig` paired with the closest remembered side-L
// junction (with two samples, only where the coverage between them agrees with the
// candidate's kind of event).
void pairClosest(RealignCandidate& c, PairState& st, int64_t y, int k, const std::string& contig,
                 const RealignLists& lists) {
  // The candidate's present span is the distance to beat, and each accepted pair tightens it. With
  // a span of 800, forward side-L junctions 1000 and 1400 and y = 1500, the first pair (500) is
  // taken and then replaced by the second (100), leaving otherPos 1400 and pos 1500. Ties keep the
  // earlier pair.
  int64_t d = absDiff(c.pos, c.otherPos);
  const auto it = st.junctions.find(contig);
  if (it == st.junctions.end()) return;
  for (const int64_t e : it->second[k]) {
    const int64_t lo = k == 1 ? e : y, hi = k == 1 ? y : e;
    if (twoSamples(lists)) {
      const float r = coverageRatio(coverageVector(*lists.coverage, *lists.coverageNames,
                                                   static_cast<uint32_t>(std::max<int64_t>(lo, 0)),
                                                   static_cast<uint32_t>(std::max<int64_t>(hi, 0)), contig, contig));
      if ((lo < hi && r > 1) || (hi < lo && r < 1)) continue;
    }
    if (absDiff(e, y) < d) {
      c.otherPos = static_cast<uint32_t>(lo);
      c.pos = static_cast<uint32_t>(hi);
      c.contig = contig;
      d = absDiff(e, y);
    }
  }
}

std::vector<std::string> split(std::string& line, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = line.find(sep, from)) != std::string::npos; from = at + 1) parts.push_back(line.substr(from, at - from));
  parts.push_back(line.substr(from));
  return parts;
}

// "prefix_middle_index": the prefix up to the first '_', the index after the last.
bool splitName(const std::string& name, std::string& prefix, std::string& middle, long& index) {
  // Cutting at the first and last '_' lets the middle part contain underscores: "RS_chrUn_x_12"
  // gives "RS", "chrUn_x" and 12. An empty middle, a signed index or trailing non-digits are
  // refused.
  const size_t first = name.find('_'), last = name.rfind('_');
  if (first == std::string::npos || first == last || last + 1 >= name.size()) return false;
  prefix = name.substr(0, first);
  middle = name.substr(first + 1, last - first - 1);
  char* end = nullptr;
  const std::string digits = name.substr(last + 1);
  index = std::strtol(digits.c_str(), &end, 10);
  return !middle.empty() && *end == 0 && index >= 0 && digits[0] != '-' && digits[0] != '+';
}

}  // namespace

// The result points into the vectors of `map`, so those must not grow or be reordered while it is
// in use. A contig whose records are all inactive or explained gets no entry.
RealignMap chooseForRealignment(BreakpointMap& map, const std::vector<PMUGroup>& groups,
                                const ExplainedList& explained) {
  RealignMap out;
  for (auto& [contig, recs] : map)
    for (PointMtStruct& r : recs) {
      if (!isActive(r, groups)) continue;
      bool known = false;
      if (!explained.empty()) {
        const auto texts = junctionTexts(r);
        for (const auto& [text, junction] : explained) {
          if (agreeNearShift(text, junction, texts[0].first, texts[0].second) ||
              agreeNearShift(text, junction, texts[1].first, texts[1].second)) {
            known = true;
            break;
          }
        }
      }
      if (!known) out[contig].push_back(&r);
    }
  return out;
}

// The contig becomes the middle part of the name, which readRealignedSam compares with the aligned
// contig when sameContigOnly is set.
void writeSingleFastq(const std::vector<RealignCandidate>& list, std::FILE* out, const std::string& prefix) {
  for (size_t i = 0; i < list.size(); ++i) fastq(out, readName(prefix, list[i].contig, i), list[i].seq1);
}

void writePairFastq(const std::vector<RealignCandidate>& list, std::FILE* out, const std::string& prefix) {
  for (size_t i = 0; i < list.size(); ++i) {
    // Side L goes first because the reader can place a side-R line only against side-L lines it
    // has already seen.
    fastq(out, readName(prefix, "L", i), list[i].seq1);
    fastq(out, readName(prefix, "R", i), list[i].seq2);
  }
}

void writeClipFastq(const std::vector<PointMtStruct*>& recs, std::FILE* out, const std::string& contig,
                    const std::vector<PMUGroup>& groups, const BreakpointMap& map, std::vector<HitRecord>& hits,
                    uint32_t minClip1, uint32_t minSupport1, uint32_t minClip2, uint32_t minSupport2) {
  // One slot per record, including those skipped below, keeps hits[i], recs[i] and the index in
  // the read name in step.
  hits.assign(recs.size(), HitRecord());
  for (size_t i = 0; i < recs.size(); ++i) {
    const PointMtStruct& r = *recs[i];
    if (!isActive(r, groups) || meanMapq(r) < 5) continue;
    const int64_t support = totalSupport(groups, map, {&r});
    // Either pair of thresholds is enough. Clip lengths must exceed their limit while support may
    // equal it: with minClip1 = 30 and minSupport1 = 2, a clip of 31 with support 2 passes and one
    // of 30 does not, unless the second pair admits it.
    if ((r.clipLen > minClip1 && support >= minSupport1) || (support >= minSupport2 && r.clipLen > minClip2)) {
      fastq(out, readName("RS", contig, i), clipSeq(r));
      hits[i].support = static_cast<uint32_t>(support);
      hits[i].meanMapq = meanMapq(r);
    }
  }
}

int readRealignedSam(const std::string& path, const RealignMap& recs, HitMap& hits, const RealignLists& lists,
                     int64_t maxLen, bool sameContigOnly) {
  FilePtr file(std::fopen(path.c_str(), "r"));
  if (!file)
    throw std::runtime_error(formatError("Failed to open file %s: %s", path.c_str(), std::strerror(errno)));
  PairState idState, ddState;
  const bool two = twoSamples(lists);
  char* buf = nullptr;
  size_t cap = 0;
  // getline may move the buffer, so the guard holds a reference to the pointer and frees whatever
  // it last pointed to, on early returns and exceptions too.
  struct Free {
    char*& p;
    ~Free() { std::free(p); }
  } release{buf};
  for (ssize_t n; (n = ::getline(&buf, &cap, file.get())) >= 0;) {
    std::string line(buf, static_cast<size_t>(n));
    if (!line.empty() && line[0] == '@') continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() < 11) {
      std::cerr << "Wrong line from: " << path << ":";
      for (const std::string& x : f) std::cerr << " " << x;
      std::cerr << "\n";
      return -1;
    }
    const long flag = std::strtol(f[1].c_str(), nullptr, 10);
    if (flag & 4) continue;
    std::string prefix, middle;
    long index = 0;
    if (!splitName(f[0], prefix, middle, index)) {
      std::cerr << "Wrong Qname:";
      std::string name = f[0];
      for (const std::string& x : split(name, '_')) std::cerr << " " << x;
      std::cerr << "\n";
      return -1;
    }
    const int code = prefixCode(prefix);
    if (code < 0) {
      std::cerr << "Unrecognized SV prefix: " << prefix << "\n";
      continue;
    }
    if (code == kFS || code == kFD) continue;
    const std::string& rname = f[2];
    const bool reverse = (flag & 16) != 0;
    if ((code == kDS || code == kIS) && sameContigOnly && (reverse || middle != rname)) continue;
    const int64_t pos = std::strtol(f[3].c_str(), nullptr, 10);
    std::vector<RealignCandidate>* list = code == kDS ? lists.ds : code == kIS ? lists.is : code == kDD ? lists.dd
                                                                                : code == kID ? lists.id : nullptr;
    if (code != kRS && (!list || static_cast<size_t>(index) >= list->size())) {
      std::cerr << "Wrong Qname: " << prefix << " " << middle << " " << index << "\n";
      return -1;
    }
    if (code == kRS) {
      const auto rec = recs.find(middle);
      auto hit = hits.find(middle);
      if (rec == recs.end() || hit == hits.end() || static_cast<size_t>(index) >= rec->second.size() ||
          static_cast<size_t>(index) >= hit->second.size()) {
        std::cerr << "Wrong Qname: " << prefix << " " << middle << " " << index << "\n";
        return -1;
      }
      const int64_t p = rec->second[static_cast<size_t>(index)]->pos;
      HitRecord& h = hit->second[static_cast<size_t>(index)];
      const bool own = rname == middle;
      // The first hit is always taken; after that only hits on the record's own contig can replace
      // it, either because the kept one lies elsewhere or because the new one is nearer. For a
      // breakpoint at 5000, a hit at 9000 gives way to 5200, and 4700 then loses (300 against
      // 200).
      const bool replace = h.pos == kNoHit || (h.contig != middle && own) ||
                           (h.contig == middle && own && absDiff(pos, p) < absDiff(h.pos, p));
      if (replace) {
        h.pos = static_cast<uint32_t>(pos);
        h.mapq = static_cast<uint32_t>(std::strtol(f[4].c_str(), nullptr, 10));
        h.contig = rname;
        h.reverse = reverse;
      }
      continue;
    }
    RealignCandidate& c = (*list)[static_cast<size_t>(index)];
    const int k = reverse ? 0 : 1;
    if (code == kDS) {
      if (absDiff(pos, c.otherPos) < absDiff(c.pos, c.otherPos)) c.pos = static_cast<uint32_t>(pos);
    } else if (code == kIS) {
      const int64_t x = pos + c.offset1;
      // Distance from the fixed breakpoint, counted in the direction of orient, so a negative
      // value means the wrong side. With pos 1000 and orient -1, x = 900 gives 100 and x = 1100
      // gives -100.
      const int64_t d = (x - int64_t(c.pos)) * c.orient;
      if (d < 0 || d > maxLen) continue;
      if (two) {
        std::vector<float> cov =
            coverageAround(*lists.coverage, *lists.coverageNames, static_cast<uint32_t>(std::max<int64_t>(x, 0)), rname);
        const float r = coverageRatio(cov);
        if (r < c.bestRatio) {
          c.bestRatio = r;
          c.otherPos = static_cast<uint32_t>(x);
          (c.orient == -1 ? c.cov1 : c.cov2) = std::move(cov);
        }
      } else if (d < int64_t(c.offset1) + c.otherPos - c.pos) {
        c.otherPos = static_cast<uint32_t>(x);
      }
    } else if (code == kID) {
      idState.startCandidate(index, c);
      const bool left = middle == "L";
      const int64_t h = left ? c.offset1 : c.offset2;
      const int64_t len = static_cast<int64_t>((left ? c.seq1 : c.seq2).size());
      // The junction lies h bases into the sequence as written, which is len - h bases from the
      // left end once it aligned reversed. For pos 1000, len 100 and h 60 that is 1060 forward and
      // 1040 reverse.
      const int64_t y = k == 1 ? pos + h : pos + len - h;
      if (two) {
        std::vector<float> cov =
            coverageAround(*lists.coverage, *lists.coverageNames, static_cast<uint32_t>(std::max<int64_t>(y, 0)), rname);
        const float r = coverageRatio(cov);
        auto known = idState.entries.find(rname);
        if (known == idState.entries.end()) {
          std::array<LeftEntry, 2> start;
          for (LeftEntry& e : start) {
            // Starting from the candidate's own cov1 means a side-L placement counts only if its
            // coverage ratio is lower than what the candidate already has.
            e.cov = c.cov1;
            e.ratio = coverageRatio(c.cov1);
          }
          known = idState.entries.emplace(rname, std::move(start)).first;
        }
        LeftEntry& e = known->second[k];
        if (left) {
          if (r < e.ratio) {
            e.cov = std::move(cov);
            e.ratio = r;
            e.junction = y;
            e.placed = true;
          }
        } else if (r < c.ratioLimit && e.placed && (k == 1 ? e.junction < y : y < e.junction) &&
                   e.ratio + r < idState.bound) {
          // The sum of both ratios has to fall, so later pairs must beat this one. With bestRatio
          // 0.4 and ratioLimit 0.5 the bound starts at 0.9; ratios 0.3 and 0.45 sum to 0.75, which
          // is accepted and becomes the new bound.
          idState.bound = e.ratio + r;
          c.otherPos = static_cast<uint32_t>(e.junction);
          c.pos = static_cast<uint32_t>(y);
          // Here orient receives the strand (1 forward, 0 reverse), not the sign that the IS
          // branch multiplies by.
          c.orient = k;
          c.contig = rname;
          // Copied rather than moved, because a later side-R line may pair with the same side-L
          // entry.
          c.cov1 = e.cov;
          c.cov2 = std::move(cov);
        }
      } else if (left) {
        idState.junctions[rname][k].push_back(y);
      } else {
        pairClosest(c, idState, y, k, rname, lists);
      }
    } else {  // DD
      ddState.startCandidate(index, c);
      // The junction is the end of each piece that faces the other one. Forward, an 80-base side L
      // at 1000 gives 1080 and a side R at 1500 gives 1500; on the reverse strand the two pieces
      // swap these roles.
      if (middle == "L")
        ddState.junctions[rname][k].push_back(k == 1 ? pos + int64_t(c.seq1.size()) : pos);
      else
        pairClosest(c, ddState, k == 0 ? pos + int64_t(c.seq2.size()) : pos, k, rname, lists);
    }
  }
  // getline returns -1 at the end of the file and on an error alike, so only this check tells a
  // truncated read from a finished one.
  if (std::ferror(file.get()))
    throw std::runtime_error(formatError("Failed to read file %s: %s", path.c_str(), std::strerror(EIO)));
  return 0;
}

void writeHitRecords(const RealignMap& recs, const HitMap& hits, const SvOutput& out, uint32_t& counter,
                     std::vector<PMUGroup>& groups, ExplainedList& explained, bool otherContig, int64_t minLen,
                     int64_t maxLen) {
  for (const auto& [contig, list] : recs) {
    const auto found = hits.find(contig);
    if (found == hits.end()) {
      std::cerr << "Unable to find hit record for " << contig << "\n";
      continue;
    }
    for (size_t i = 0; i < list.size() && i < found->second.size(); ++i) {
      PointMtStruct& r = *list[i];
      const HitRecord& h = found->second[i];
      if (!isActive(r, groups) || h.pos == kNoHit) continue;
      const int64_t m = r.pos, v = h.pos, c = r.clipLen;
      const std::string clip = clipSeq(r);
      const char ref = clip.empty() ? 'N' : clip[0];
      if (h.contig != contig) {
        // The clip's base next to the junction: its first (side R) or last (side L) base
        // in reference orientation, the other way round when the clip aligned reversed.
        const int64_t mate = (r.side == 'R') != h.reverse ? v : v + c - 1;
        if (otherContig) writeFusionRecord(out, contig, static_cast<int>(m), h.contig, static_cast<int>(mate), counter, ref);
      } else if (h.reverse) {
        // A clip that reads on the other strand of its own contig is an inversion
        // junction: the inverted stretch runs from the breakpoint to the clip's far end.
        int64_t lo = 0, hi = 0;
        // With m = 1000 and a 50-base clip on side R, v = 3000 gives 1000 to 3049, while v = 500
        // gives 550 to 999, leaving out the clip itself. On side L, v = 600 gives 600 to 999.
        if (r.side == 'R') {
          lo = v > m ? m : v + c;
          hi = v > m ? v + c - 1 : m - 1;
        } else {
          lo = v < m ? v : m;
          hi = v < m ? m - 1 : v - 1;
        }
        const int64_t len = hi - lo + 1;
        if (minLen <= len && len <= maxLen)
          writeImpreciseRecord(out, "INV", contig, static_cast<int>(lo), static_cast<int>(hi), counter, ref);
      } else {
        // p is where the left part of the read stops and q where its right part resumes. On side R
        // with m = 1000, v = 1500 skips sequence and is a DEL from 1000 to 1499, while v = 700
        // goes back and is a DUP from 700 to 999. The length is the gap between them, 500 and 300.
        int64_t p = 0, q = 0;
        if (r.side == 'R') {
          p = m;
          q = v;
        } else {
          p = v + c;
          q = m;
        }
        const int64_t len = absDiff(q, p);
        if (minLen <= len && len <= maxLen)
          writeImpreciseRecord(out, p < q - 1 ? "DEL" : "DUP", contig, static_cast<int>(std::min(p, q)),
                               static_cast<int>(std::max(p, q) - 1), counter, ref);
      }
      // Reached for every hit, even when the length limits or otherContig kept a record from being
      // written, so such a clip is still used up and counts as explained.
      explained.emplace_back(anchorSeq(r) + clip, static_cast<int>(r.anchorLen));
      markUsed(r, groups);
    }
  }
}

}  // namespace svengine
}  // namespace galvorin
