/*
 * Builds a region's candidate haplotypes by phasing per-position alleles, and decides which
 * assemblers a region runs. Control goes through assemble: alleles are collected and filtered, the
 * combinations that reads show are counted as scaffolds, scaffolds are merged into colours, gaps
 * are filled, and each colour is spelled out as a haplotype. Keys and colours share one index, a
 * feature's place in the ascending `features` list, and each assigned entry is an index into that
 * feature's alleles. The list must therefore stay unchanged from filtering until the haplotypes
 * are built.
 */
#include "algo/assembler/feature_assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "base/logger.h"

namespace galvorin {
namespace {

Logger fgLog("FeatureGraphAssembler");

// Folds the operation into the last element when the kinds match, so 1M followed by 7M becomes 8M.
// Zero lengths vanish, which lets buildHaplotype pass the empty gap between adjacent alleles.
void appendOp(Cigar& c, uint32_t len, uint32_t op) {
  if (!len) return;
  if (!c.empty() && cigarOp(c.back()) == op)
    c.back() = cigarElem(cigarLen(c.back()) + len, op);
  else
    c.push_back(cigarElem(len, op));
}

// When `counts` is given it replaces the alleles' own counts, so it needs one entry per allele of
// `p`.
void printFeatureLine(FILE* f, const char* label, const char* contig, const FeaturePos& p,
                      const std::vector<int64_t>* counts) {
  fprintf(f, "%s at %s:%u(%c,%d) ", label, contig, unsigned(p.pos), p.refBase, p.depth);
  for (size_t a = 0; a < p.alleles.size(); ++a) {
    const long long n = counts ? (*counts)[a] : p.alleles[a].count;
    if (p.alleles[a].allele.empty())
      fprintf(f, "-(%lld) ", n);
    else
      fprintf(f, "%s(%lld) ", p.alleles[a].allele.c_str(), n);
  }
  fputc('\n', f);
}

}  // namespace

// Keys that differ only past the shorter one's end compare as equal, so a map ordered this way
// needs keys of one length. Sorting -1 last groups the keys by their first assigned feature, as in
// {0,-1}, {1,0}, {-1,0}; colourScaffolds depends on that grouping.
bool compareFeatureKeys(const FeatureKey& a, const FeatureKey& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (b[i] == -1) return true;
    if (a[i] == -1) return false;
    return a[i] < b[i];
  }
  return false;
}

bool haplotypeLess(const Haplotype* a, const Haplotype* b) {
  if (a == b) return false;
  if (a->isRef) return true;
  if (b->isRef) return false;
  const int32_t sa = int32_t(a->score * 1e6), sb = int32_t(b->score * 1e6);
  if (sa != sb) return sa > sb;
  if (a->len != b->len) return a->len < b->len;
  return std::memcmp(a->bases, b->bases, a->len) < 0;
}

// Splits the mode into bit 8 and the rest: 12 gives multiKmer and m = 4. The fallback exists only
// where the local assembler runs, so mode 4 at sufficient depth goes straight to the feature
// assembler and has none.
AssemblePlan assemblePlan(int32_t mode, bool depthBelow, bool givenAlleles, bool germline) {
  AssemblePlan p;
  p.multiKmer = mode & 8;
  const int32_t m = givenAlleles ? 0 : (mode & ~8);
  switch (m) {
    case 0: p.local = true; break;
    case 1: case 4:
      p.local = depthBelow;
      p.feature = !depthBelow;
      break;
    case 2: p.feature = true; break;
    case 3: p.local = p.feature = true; break;
    default: break;
  }
  const bool fallback = germline ? m == 4 : mode == 4;
  p.featureFallback = fallback && p.local;
  return p;
}

// One key gathers the alleles from consecutive clips of a read and is counted when the read
// changes, so a read's clips must stand next to each other in `clips`. `extensions` must come from
// the same start, since it is indexed by offset from it.
void buildScaffolds(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                    const std::vector<FeaturePos>& features, const std::vector<ClipExtensions>& extensions,
                    ScaffoldMap& scaffolds, const FeatureParams& p) {
  const int32_t n = int32_t(features.size());
  std::vector<int32_t> posToFeature(size_t(std::max(0, end - start)), -1);
  for (int32_t j = 0; j < n; ++j) {
    const int64_t i = int64_t(features[size_t(j)].pos) - start;
    if (i >= 0 && i < int64_t(posToFeature.size())) posToFeature[size_t(i)] = j;
  }
  FeatureKey key(size_t(n), -1);
  // A text that is not among the feature's kept alleles leaves the entry as it was; a known one
  // overwrites whatever an earlier step assigned.
  auto assign = [&](int64_t pos, const std::string& t) {
    if (pos < start || pos >= end) return;
    const int32_t j = posToFeature[size_t(pos - start)];
    if (j < 0) return;
    const int32_t a = features[size_t(j)].find(t);
    if (a >= 0) key[size_t(j)] = a;
  };
  // A key with nothing assigned is not counted: its `first` would be -1, where scaffoldCompatible
  // would begin indexing.
  auto flush = [&]() {
    if (std::any_of(key.begin(), key.end(), [](int32_t v) { return v != -1; })) ++scaffolds[key];
    std::fill(key.begin(), key.end(), -1);
  };
  auto fromExtensions = [&](const std::vector<ClipExtension>& list, const Read* r) {
    for (const ClipExtension& e : list)
      if (e.hasRead(r)) {
        for (const auto& [pos, t] : e.generated) assign(pos, t);
        return;
      }
  };
  const Read* previous = nullptr;
  for (const ReadClip& clip : clips) {
    if (!featureClipSelected(clip, start, end, p.minClipLength, p.minMappingQuality)) continue;
    if (previous && clip.read != previous) flush();
    previous = clip.read;
    Read& read = *const_cast<Read*>(clip.read);
    const char* bases = read.getBases();
    if (!bases) continue;
    const ClipQuals q(clip);
    const int64_t cs = std::max<int64_t>(clip.sloc, start), ce = std::min<int64_t>(clip.eloc, end);
    // Leading extension, aligned part and trailing extension are assigned in this order, so where
    // two of them reach one feature the later known allele stays.
    if (p.fg_extend_softclip && cs < read.pos) {
      const int64_t a0 = std::min<int64_t>(read.pos, end);
      if (a0 - start < int64_t(extensions.size())) fromExtensions(extensions[size_t(a0 - start)].leading, clip.read);
    }
    walkClipAlleles(clip, bases, q, start, end, p.fg_min_base_qual, assign);
    if (p.fg_extend_softclip) {
      const int64_t a1 = std::max<int64_t>(read.end, start);
      if (a1 < ce && a1 - start < int64_t(extensions.size()))
        fromExtensions(extensions[size_t(a1 - start)].trailing, clip.read);
    }
  }
  if (previous) flush();
  for (auto it = scaffolds.begin(); it != scaffolds.end();)
    it = it->second < p.fg_min_scaffold_support ? scaffolds.erase(it) : std::next(it);
}

// Keeps the map's order, which colourScaffolds needs. `last` is exclusive: {-1,2,-1,0} gives first
// 1 and last 4.
std::vector<Scaffold> scaffoldList(const ScaffoldMap& map) {
  std::vector<Scaffold> out;
  for (const auto& [key, count] : map) {
    Scaffold s;
    s.key = key;
    s.count = count;
    s.first = -1;
    for (size_t j = 0; j < key.size(); ++j)
      if (key[j] != -1) {
        if (s.first < 0) s.first = int32_t(j);
        s.last = int32_t(j) + 1;
      }
    out.push_back(std::move(s));
  }
  return out;
}

// Only features assigned on both sides can clash, so a scaffold that shares none with the colour
// fits: {0,0,-1} accepts {-1,-1,1}.
bool scaffoldCompatible(const Colour& c, const Scaffold& s) {
  for (int32_t j = s.first; j < s.last; ++j)
    if (s.key[size_t(j)] != -1 && c.key[size_t(j)] != -1 && s.key[size_t(j)] != c.key[size_t(j)]) return false;
  return true;
}

// Takes the runs in order of their first feature. Given {0,0,-1} with 5 reads, {1,1,-1} with 4 and
// {-1,0,1} with 3, the first two clash and open colours of support 5 and 4; the third fits only
// the first colour, which becomes {0,0,1} with support 8.
std::vector<Colour> colourScaffolds(const std::vector<Scaffold>& scaffolds, int32_t maxColours) {
  std::vector<Colour> colours;
  size_t at = 0;
  while (at < scaffolds.size()) {
    // One run: the scaffolds that share their first assigned feature.
    size_t to = at;
    while (to < scaffolds.size() && scaffolds[to].first == scaffolds[at].first) ++to;
    std::vector<const Scaffold*> run;
    for (size_t k = at; k < to; ++k) run.push_back(&scaffolds[k]);
    // Equal counts fall back to plain vector order, larger key first, where -1 is the smallest
    // value: {1,0} goes before {0,0}.
    std::stable_sort(run.begin(), run.end(), [](const Scaffold* a, const Scaffold* b) {
      if (a->count != b->count) return a->count > b->count;
      if (a->key.size() != b->key.size()) return a->key.size() > b->key.size();
      return b->key < a->key;
    });
    for (const Scaffold* s : run) {
      Colour* best = nullptr;
      for (Colour& c : colours)
        if (scaffoldCompatible(c, *s) && (!best || c.support > best->support)) best = &c;
      if (!best) {
        colours.push_back({s->key, double(s->count)});
        continue;
      }
      for (int32_t j = s->first; j < s->last; ++j) {
        const int32_t v = s->key[size_t(j)];
        if (v == -1) continue;
        // scaffoldCompatible has already ruled this out over the same range; the throw guards the
        // rule that assigned entries do not change.
        if (best->key[size_t(j)] != -1 && best->key[size_t(j)] != v)
          throw std::runtime_error("coloring result is not compatiable");
        best->key[size_t(j)] = v;
      }
      best->support += s->count;
    }
    at = to;
  }
  // Ties swap the arguments of compareFeatureKeys, so here -1 counts as the largest value and
  // {-1,0} stands before {0,0}.
  std::stable_sort(colours.begin(), colours.end(), [](const Colour& a, const Colour& b) {
    if (a.support != b.support) return a.support > b.support;
    return compareFeatureKeys(b.key, a.key);
  });
  // Cutting after the sort drops the least supported colours; a limit of zero or less leaves none.
  if (int64_t(colours.size()) > int64_t(std::max(0, maxColours))) colours.resize(size_t(std::max(0, maxColours)));
  return colours;
}

// The choice goes by allele index, not by support: counts of 30 and 4 give allele 1. Once filled,
// an entry can no longer be told from one that reads showed.
void fillColours(std::vector<Colour>& colours, const std::vector<FeaturePos>& features) {
  for (size_t j = 0; j < features.size(); ++j) {
    const auto& alleles = features[j].alleles;
    if (alleles.empty()) continue;
    int32_t v = 0;
    for (size_t a = 0; a < alleles.size(); ++a)
      if (alleles[a].count > 0) v = int32_t(a);
    for (Colour& c : colours)
      if (c.key[j] == -1) c.key[j] = v;
  }
}

// `cur` is the first reference position not yet written, and each allele replaces one reference
// base. For a region from 100 to 110, allele "TTG" at 102 gives two reference bases, TTG and seven
// more, with CIGAR 2M2I8M; an empty allele there gives 2M1D7M. Unassigned features keep the
// reference base.
Haplotype* buildHaplotype(const std::vector<FeaturePos>& features, const FeatureKey& key,
                          const std::vector<FeaturePos>& singles, const GenomeLoc& region, const char* refBases,
                          bool realign) {
  const int64_t start = region.start, end = region.end;
  std::string text;
  Cigar cigar;
  int64_t cur = start;
  bool isRef = singles.empty();
  auto apply = [&](int64_t p, const std::string& t) {
    if (p < cur || p >= end) return;  // features are inside the region and ascending
    text.append(refBases + (cur - start), size_t(p - cur));
    appendOp(cigar, uint32_t(p - cur), kCigarM);
    text += t;
    if (t.size() == 1) {
      appendOp(cigar, 1, kCigarM);
    } else if (t.empty()) {
      appendOp(cigar, 1, kCigarD);
    } else {
      appendOp(cigar, uint32_t(t.size() - 1), kCigarI);
      appendOp(cigar, 1, kCigarM);
    }
    cur = p + 1;
  };
  size_t j = 0, s = 0;
  auto nextAssigned = [&]() {
    while (j < features.size() && (j >= key.size() || key[j] == -1)) ++j;
  };
  nextAssigned();
  while (j < features.size() || s < singles.size()) {
    const bool haveF = j < features.size(), haveS = s < singles.size();
    // filterFeatures puts a position into one list or the other, so a shared position means the
    // lists do not belong together.
    if (haveF && haveS && features[j].pos == singles[s].pos) throw std::runtime_error("p_scaffold == p_singleFeature");
    if (haveF && (!haveS || features[j].pos < singles[s].pos)) {
      const std::string& t = features[j].alleles[size_t(key[j])].allele;
      if (!(t.size() == 1 && t[0] == features[j].refBase)) isRef = false;
      apply(features[j].pos, t);
      ++j;
      nextAssigned();
    } else {
      apply(singles[s].pos, singles[s].alleles.front().allele);
      ++s;
    }
  }
  text.append(refBases + (cur - start), size_t(end - cur));
  appendOp(cigar, uint32_t(end - cur), kCigarM);
  if (realign) {
    Cigar aligned;
    calculateCigar(refBases, end - start, text.data(), int64_t(text.size()), aligned);
    cigar = std::move(aligned);
  }
  char* bases = new char[text.size() + 1];
  std::memcpy(bases, text.c_str(), text.size() + 1);
  Haplotype* h = new Haplotype(bases, text.size(), region, isRef, 0, std::move(cigar));
  h->ownsBases = true;
  return h;
}

// For features at 100, 120 and 135, key {1,-1,0} choosing T and a deletion reads
// "0:100_T+2:135_-+".
std::string scaffoldKeyText(const FeatureKey& key, const std::vector<FeaturePos>& features) {
  std::string out;
  char buf[64];
  for (size_t j = 0; j < key.size() && j < features.size(); ++j) {
    if (key[j] == -1) continue;
    snprintf(buf, sizeof buf, "%lu:%d_", static_cast<unsigned long>(j), features[j].pos);
    out += buf;
    const std::string& a = features[j].alleles[size_t(key[j])].allele;
    out += a.empty() ? "-" : a;
    out += "+";
  }
  return out;
}

// Haplotypes are gathered in `local` first, so an error while collecting, colouring or building
// leaves `result` as it was.
void FeatureGraphAssembler::assemble(const Haplotype& ref, const std::vector<ReadClip>& clips,
                                     AssemblyResultSet& result) const {
  const FeatureParams& p = *params;
  const bool trace = debugBits & 4;
  FILE* dbg = stderr;
  AssemblyResultSet local;
  local.add(&ref);
  const int32_t start = ref.loc.start, end = ref.loc.end;
  const char* contig = ref.loc.contig ? ref.loc.contig : "";

  std::vector<FeaturePos> all, features, singles;
  std::vector<ClipRuns> runs;
  std::vector<ClipExtensions> extensions;
  collectFeatures(start, end, clips, ref.bases, all, runs, p.fg_min_base_qual, p.fg_extend_softclip,
                  p.minClipLength, p.minMappingQuality);
  // Extension adds alleles to `all`, so it must run before the filter judges them; buildScaffolds
  // later uses the same extensions to give clipped reads those alleles.
  if (p.fg_extend_softclip) extendSoftclips(start, end, ref.bases, runs, all, extensions, p.fg_extend_softclip_thresh);
  filterFeatures(all, features, singles, p);

  if (trace) {
    if (p.fg_extend_softclip)
      for (size_t i = 0; i < extensions.size(); ++i)
        for (int side = 0; side < 2; ++side)
          for (const ClipExtension& e : side ? extensions[i].trailing : extensions[i].leading) {
            fprintf(dbg, side ? "trailing softclip at %s:%u %s generates " : "leading softclip at %s:%u %s generates ",
                    contig, unsigned(start + int64_t(i)), e.seq.c_str());
            for (const auto& [pos, t] : e.generated) fprintf(dbg, "%d:%s ", pos, t.c_str());
            fputc('\n', dbg);
          }
    for (const FeaturePos& f : features) printFeatureLine(dbg, "Features", contig, f, nullptr);
    for (const FeaturePos& f : singles) printFeatureLine(dbg, "Single Features", contig, f, nullptr);
  }

  const size_t n = features.size();
  std::vector<std::pair<FeatureKey, double>> keys;
  // Without features the one empty key yields the reference with the singles applied; with one
  // feature there is nothing to phase, so each allele makes a haplotype. Both cases score 0,
  // leaving the order to length and bytes after any reference.
  if (n == 0) {
    keys.push_back({FeatureKey(), 0});
  } else if (n == 1) {
    for (size_t a = 0; a < features[0].alleles.size(); ++a) keys.push_back({FeatureKey{int32_t(a)}, 0});
  } else {
    ScaffoldMap map;
    buildScaffolds(start, end, clips, features, extensions, map, p);
    if (trace)
      for (const auto& [key, count] : map) fprintf(dbg, "%s(%d)\n", scaffoldKeyText(key, features).c_str(), count);
    const std::vector<Scaffold> scaffolds = scaffoldList(map);
    std::vector<Colour> colours = colourScaffolds(scaffolds, p.fg_max_haplotype);
    if (debugBits != 0) {
      fprintf(dbg, "Features covered by color:\n");
      for (size_t j = 0; j < n; ++j) {
        // Sums the reads whose scaffold fits a kept colour. This has to precede fillColours, as
        // filled entries could clash with scaffolds that fit before.
        std::vector<int64_t> cover(features[j].alleles.size(), 0);
        for (const Scaffold& s : scaffolds) {
          const int32_t a = s.key[j];
          if (a < 0) continue;
          if (std::any_of(colours.begin(), colours.end(), [&](const Colour& c) { return scaffoldCompatible(c, s); }))
            cover[size_t(a)] += s.count;
        }
        printFeatureLine(dbg, "Features", contig, features[j], &cover);
      }
    }
    fillColours(colours, features);
    if (trace && fgLog.enabled(kLogInfo))
      fgLog.info("%lu features, %lu scaffolds, %lu colors", static_cast<unsigned long>(n),
                 static_cast<unsigned long>(scaffolds.size()), static_cast<unsigned long>(colours.size()));
    for (const Colour& c : colours) keys.push_back({c.key, c.support});
  }

  for (const auto& [key, score] : keys) {
    std::unique_ptr<Haplotype> h(buildHaplotype(features, key, singles, ref.loc, ref.bases, p.realignHaplotypes));
    h->loc = ref.loc;
    h->score = score;
    if (trace) fprintf(dbg, "haplotype: %s \n", h->toString(true).c_str());
    local.add(h.get());
  }
  if (trace) fprintf(dbg, "total haplotype: %d \n", int(local.added().size()));

  std::vector<Haplotype*> ordered = local.added();
  std::stable_sort(ordered.begin(), ordered.end(), haplotypeLess);
  for (const Haplotype* h : ordered) result.add(h);
  if (trace) {
    fprintf(dbg, "select %d haplotypes\n", int(result.added().size()));
    for (size_t i = 0; i < result.added().size(); ++i)
      fprintf(dbg, "haplotype %d : %s \n", int(i), result.added()[i]->toString(true).c_str());
  }
}

}  // namespace galvorin
