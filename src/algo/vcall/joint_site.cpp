/*
 * Merges the gVCF records that several inputs hold at one position into a single allele list, then
 * rewrites the samples' FORMAT values in that list's order. The calls build on each other:
 * makeEvent for the inputs, build for the merged alleles, prune for the ALT limit, and reindex
 * last. They share the events, whose alleles carry a number into alts plus a length that prune and
 * build set to 0 for a dropped allele. Later steps read index -1 with a positive length as a
 * deletion running through the position, so both fields must change together. Texts are mostly
 * pointers into the records or into ext_, not copies.
 */
#include "algo/vcall/joint_site.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "base/text.h"

namespace galvorin {

namespace {

const char kStarText[] = "*";

bool isBreakendText(const char* b, int n) { return n > 0 && (b[0] == '.' || b[n - 1] == '.'); }





// Binomial coefficient by a running product. After step i, r equals C(n - k + i, i), so the
// division leaves no remainder: choose(4, 2) goes 1, 3, 6. Above 2^40 it gives up with LONG_MAX,
// which callers compare as "too many". An out-of-range k gives 0, and genotypeIndexOf relies on
// that for allele 0, whose terms are C(k, k + 1).
long choose(long n, long k) {
  if (k < 0 || k > n) return 0;
  long r = 1;
  for (long i = 1; i <= k; ++i) {
    r = r * (n - k + i) / i;
    if (r > (1L << 40)) return LONG_MAX;
  }
  return r;
}

// The ":"-separated subfields of one sample column.
void splitColon(const char* b, const char* e, std::vector<std::pair<const char*, const char*>>& out) {
  // The pairs point into the column text, so they hold only as long as the record does. Empty
  // subfields are kept, and an empty column gives one empty field, so positions still line up with
  // the FORMAT keys.
  out.clear();
  const char* s = b;
  for (const char* p = b;; ++p) {
    if (p == e || *p == ':') {
      out.emplace_back(s, p);
      if (p == e) break;
      s = p + 1;
    }
  }
}

bool isMissing(const char* b, const char* e) { return e - b == 1 && *b == '.'; }


// Comma-separated integers; false on a malformed item.
bool parseInts(const char* b, const char* e, std::vector<long>& out) {
  // A "." item counts as 0, while an empty item, and so an empty list, is malformed. On false, out
  // may hold the items read so far, so its contents mean nothing.
  out.clear();
  const char* s = b;
  for (const char* p = b;; ++p) {
    if (p == e || *p == ',') {
      if (p == s) return false;
      if (p - s == 1 && *s == '.') {
        out.push_back(0);
      } else {
        char* end = nullptr;
        // strtol needs a terminated string, and the item sits in the middle of the record text, so
        // it is copied first.
        std::string item(s, p);
        long v = std::strtol(item.c_str(), &end, 10);
        if (*end) return false;
        out.push_back(v);
      }
      if (p == e) break;
      s = p + 1;
    }
  }
  return true;
}

}  // namespace

namespace zavadaziv {



// Expects ascending alleles. For {1, 2} the terms are C(1, 1) = 1 and C(3, 2) = 3, giving 4, the
// place of 1/2 in 0/0, 0/1, 1/1, 0/2, 1/2, 2/2.
int genotypeIndexOf(const std::vector<int>& sortedAlleles) {
  // The sum over positions k of C(allele_k + k, k + 1). Along a run of one allele a
  // each term follows from the one before (C(a + k, k + 1) = C(a + k - 1, k) (a + k) /
  // (k + 1)), so a high ploidy costs one binomial per distinct allele, not per copy.
  long index = 0;
  const size_t n = sortedAlleles.size();
  for (size_t k = 0; k < n;) {
    const long a = sortedAlleles[k];
    long term = choose(a + static_cast<long>(k), static_cast<long>(k) + 1);
    for (;;) {
      index += term;
      if (++k == n || sortedAlleles[k] != a) break;
      // k has already moved on to the next copy here, so the factors use the new position. For {2,
      // 2} the first term is 2 and the next is 2 * 3 / 2 = 3, giving index 5.
      if (term != 0) term = term * (a + static_cast<long>(k)) / (static_cast<long>(k) + 1);
    }
  }
  return static_cast<int>(index);
}


// Multisets of size ploidy: 3 alleles at ploidy 2 give C(4, 2) = 6. The result saturates at
// LONG_MAX, so compare it before doing arithmetic on it.
long genotypeCount(int alleles, int ploidy) { return choose(alleles - 1 + ploidy, ploidy); }

// Walks the operations with a query position q and a reference position r. Clipping 10M2D10M to
// [5, 15) keeps 5M, then 2D, then 5M and returns 5. If no query-consuming operation reaches past
// a, the reference length walked so far is returned.
int clipCigar(std::vector<uint32_t>& cigar, int a, int b) {
  static const char kConsumesQuery[] = {1, 1, 0, 0, 1, 0, 0, 1, 1, 0};
  static const char kConsumesRef[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
  std::vector<uint32_t> out;
  int q = 0, r = 0, refAtA = -1;
  for (uint32_t op : cigar) {
    if (q >= b) break;
    // A BAM operation packs its kind in the low 4 bits and its length in the rest. Kinds from 10
    // up lie outside the tables and are taken to consume nothing.
    const uint32_t kind = op & 15, len = op >> 4;
    const bool cq = kind < 10 && kConsumesQuery[kind], cr = kind < 10 && kConsumesRef[kind];
    const int qEnd = q + (cq ? static_cast<int>(len) : 0);
    if (refAtA < 0 && cq && qEnd > a) refAtA = r + (cr ? std::max(0, a - q) : 0);
    // Operations that use query bases are kept when they reach past a, and are trimmed to the
    // overlap. The others have no query width, so they are kept whole once q has reached a.
    if (cq ? qEnd > a : q >= a) {
      uint32_t keep = len;
      if (cq) keep = static_cast<uint32_t>(std::min(qEnd, b) - std::max(q, a));
      if (keep > 0) {
        if (!out.empty() && (out.back() & 15) == kind)
          out.back() += keep << 4;
        else
          out.push_back(keep << 4 | kind);
      }
    }
    q = qEnd;
    if (cr) r += static_cast<int>(len);
  }
  cigar.swap(out);
  return refAtA < 0 ? r : refAtA;
}

}  // namespace zavadaziv

namespace joint {

std::string gvcfInputProblem(const VCFHeader& header, bool complete) {
  size_t cur = 0;
  VCFHeader& h = const_cast<VCFHeader&>(header);  // findLine only reads
  bool gvcf = h.findLine("ALT", "NON_REF", cur) != nullptr;
  // The search position is passed to findLine as a variable, so it is reset to let the second
  // search begin at the top again.
  cur = 0;
  gvcf = gvcf && h.findLine("INFO", "END", cur) != nullptr;
  bool block = false;
  for (const std::string& o : header.otherLines) block = block || o.rfind("GVCFBlock", 0) == 0;
  if (!gvcf || !block) return "is not a gvcf file";
  // Without the column line the samples are unknown, and their calls would vanish.
  if (!complete || header.samples.empty()) return "has no \"#CHROM\" line naming its sample columns";
  return "";
}

namespace {
// Work per sample a joint site may take: merged genotypes times ploidy (diploid: some
// 3000 alleles; 40-ploid: 3 alleles).
constexpr long kMaxMergedWork = 20000000;
}  // namespace

// Counts separators, not alleles, so "./." has ploidy 2 and a lone "." has ploidy 1.
int gtPloidy(const char* b, const char* e) {
  if (b == e) return 0;
  int n = 1;
  for (const char* p = b; p < e; ++p) n += (*p == '/' || *p == '|');
  return n;
}

// Trailing bases the allele shares with REF, at most allele length - 1.
int sharedTail(const char* a, int an, const char* r, int rn) {
  // Both lengths bound the loop, so at least one base of the allele and one of REF stay outside
  // the shared tail.
  int d = 0;
  while (d < an - 1 && d < rn - 1 && a[an - 1 - d] == r[rn - 1 - d]) ++d;
  return d;
}

// events and alleleMaps are indexed by input, gls and attrs by output sample. ploidies is kept as
// a reference, so the caller's vector must outlive the merger. The body has to read sampleMaps,
// because maps has been moved from by then.
SiteMerger::SiteMerger(const Limits& l, std::vector<std::vector<int>> maps, const std::vector<int>& ploidyList,
                       size_t samples, bool variant)
    : limits(l), sampleMaps(std::move(maps)), ploidies(ploidyList), variantMode(variant) {
  events.resize(sampleMaps.size());
  alleleMaps.resize(sampleMaps.size());
  gls.resize(samples);
  attrs.resize(samples);
}

// With a null record only src and alts are reset and the other fields keep their old values, so
// readers must test src first. starts is false for a record that began at another position and
// merely covers p.
void SiteMerger::makeEvent(size_t input, const VCFCache::Event* ev, uint32_t p) {
  SiteEvent& e = events[input];
  e.src = ev;
  e.alts.clear();
  if (!ev) return;
  e.ref = ev->refText();
  e.refLength = static_cast<int>(std::strlen(e.ref));
  e.starts = ev->start == static_cast<int32_t>(p);
  const char* alt = ev->altText();
  if (std::strcmp(alt, ".") == 0) return;
  for (const char* s = alt;;) {
    const char* comma = std::strchr(s, ',');
    const int len = comma ? static_cast<int>(comma - s) : static_cast<int>(std::strlen(s));
    SiteAllele a;
    a.bases = s;
    a.length = len;
    if (len >= 3 && s[0] == '<' && s[len - 1] == '>') {
      // A symbolic name that the lookup knows shrinks to its one-byte code, which is what nonRef()
      // and symbolic() test. An unknown name keeps its full text and is later merged by its bytes
      // like a plain allele.
      const char* code = Allele::lookupSymbolic(s, len);
      if (code[0]) {
        a.bases = code;
        a.length = 1;
      }
    }
    e.alts.push_back(a);
    if (!comma) break;
    s = comma + 1;
  }
}

namespace {

// The k-th item of an INFO key's comma-separated value, or "" when absent.
std::string infoItem(const VCFCache::Event* ev, const char* key, int k) {
  VCFFieldIterator it;
  const int klen = static_cast<int>(std::strlen(key));
  for (it.init(ev, -1); it.index >= 0; it.next()) {
    if (it.keyLength != klen || std::strncmp(it.key, key, klen) != 0) continue;
    std::string v(it.value, static_cast<size_t>(it.valueLength));
    std::vector<std::string> items = splitByChar(v, ',');
    return k < static_cast<int>(items.size()) ? items[k] : std::string();
  }
  return std::string();
}

}  // namespace

// Fills the front of alts with the breakends that have a BNDHAP value, joining those whose texts
// and haplotypes agree. The value is read as haplotype bases, a "|" and a CIGAR. Indexes set here
// are 0-based, and build adds 1 to them. A breakend without a haplotype keeps -2, which sends it
// to the byte comparison in build.
void SiteMerger::mergeBndHap() {
  alts.clear();
  bndhaps.clear();
  struct Candidate {
    SiteAllele* allele;
    size_t input;
    int alt;
  };
  std::vector<Candidate> cands;
  for (size_t i = 0; i < events.size(); ++i) {
    SiteEvent& e = events[i];
    if (!e.src || !e.starts) continue;
    for (size_t k = 0; k < e.alts.size(); ++k) {
      SiteAllele& a = e.alts[k];
      a.index = -2;  // not joined (yet)
      if (a.symbolic() || a.star() || !isBreakendText(a.bases, a.length)) continue;
      cands.push_back({&a, i, static_cast<int>(k)});
    }
  }
  // Longest first; among equal lengths the later input, then the later ALT.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
    if (x.allele->length != y.allele->length) return x.allele->length > y.allele->length;
    // The ALT number is compared before the input: at equal length, the second ALT of input 0
    // comes ahead of the first ALT of input 3. The order matters, because the first candidate of a
    // group supplies the merged text and the starting haplotype.
    if (x.alt != y.alt) return x.alt > y.alt;
    return x.input > y.input;
  });
  const int minOverlap = limits.min_bnd_overlap;
  for (Candidate& cand : cands) {
    const std::string h = infoItem(events[cand.input].src, "BNDHAP", cand.alt);
    const char* c = cand.allele->bases;
    const int cn = cand.allele->length;
    bool joined = false;
    const size_t hbar = h.find('|');
    for (size_t j = 0; j < alts.size() && !joined && hbar != std::string::npos; ++j) {
      const char* m = alts[j].bases;
      const int mn = alts[j].length;
      std::string& H = bndhaps[j];
      const size_t Hbar = H.find('|');
      // A candidate can join only an entry at least as long as itself, which is why the long ones
      // are placed first. The lengths also keep the comparisons below inside both texts.
      if (Hbar == std::string::npos || cn > mn) continue;
      int k = 0;
      bool right = false;
      // With the dot at the end, the shorter text must be a prefix of the merged one, and the
      // haplotypes are compared backwards from their last base. With the dot in front, it must be
      // a suffix, and they are compared forwards from the first base. k is the number of haplotype
      // bases that agree.
      if (c[cn - 1] == '.' && m[mn - 1] == '.') {
        if (std::memcmp(c, m, static_cast<size_t>(cn - 1)) != 0) continue;
        right = true;
        while (k < static_cast<int>(hbar) && k < static_cast<int>(Hbar) && h[hbar - 1 - k] == H[Hbar - 1 - k]) ++k;
      } else if (c[0] == '.' && m[0] == '.') {
        if (std::memcmp(c + 1, m + mn - (cn - 1), static_cast<size_t>(cn - 1)) != 0) continue;
        while (k < static_cast<int>(hbar) && k < static_cast<int>(Hbar) && h[k] == H[k]) ++k;
      } else {
        continue;
      }
      if (k < minOverlap) continue;
      // The merged entry keeps just the stretch that both haplotypes share, so it can shrink with
      // each join and later candidates are measured against the shorter one. The CIGAR is clipped
      // to match, over mn - 2 more query bases than the stretch. With 50 bases, k = 30 and mn = 5,
      // the range is [20, 53) for a trailing dot and [0, 33) for a leading one.
      if (k < static_cast<int>(Hbar)) {
        const int hapLen = static_cast<int>(Hbar);
        Cigar cig = parseCigar(H.substr(Hbar + 1));
        std::string stretch;
        if (right) {
          stretch = H.substr(Hbar - k, static_cast<size_t>(k));
          zavadaziv::clipCigar(cig, hapLen - k, hapLen + mn - 2);
        } else {
          stretch = H.substr(0, static_cast<size_t>(k));
          zavadaziv::clipCigar(cig, 0, k + mn - 2);
        }
        H = stretch + "|" + cigarText(cig);
      }
      // The joined allele takes over the merged text, so its bases may now belong to another
      // input's record.
      cand.allele->bases = m;
      cand.allele->length = mn;
      cand.allele->index = static_cast<int>(j);
      joined = true;
    }
    // A BNDHAP value without "|" cannot join anything, but it still gets an entry of its own.
    if (joined || h.empty()) continue;
    cand.allele->index = static_cast<int>(alts.size());
    alts.emplace_back(c, cn);
    bndhaps.push_back(h);
  }
}

// Runs in two passes over the alleles: the first classifies them and adds up the bytes needed for
// extended texts, the second assigns merged numbers.
bool SiteMerger::build(const char* refBase) {
  mergeBndHap();
  const int nBnd = static_cast<int>(alts.size());
  ref = Allele(refBase, 1);
  int L = 1;
  for (const SiteEvent& e : events)
    if (e.src && e.starts) L = std::max(L, e.refLength);
  // Alleles are re-expressed against the longest REF; take its text from the first
  // record that has it (the reference itself when the longest REF came with no ALT).
  for (const SiteEvent& e : events) {
    if (e.src && e.starts && e.refLength == L) {
      ref = Allele(e.ref, L);
      break;
    }
  }
  int stars = 0;
  size_t extSpace = 0;
  for (SiteEvent& e : events) {
    if (!e.src) continue;
    for (SiteAllele& a : e.alts) {
      if (a.nonRef()) continue;
      if (a.length == 1 && a.bases[0] == 4) {  // <*:DEL>
        a.bases = kStarText;
        a.length = 1;
      }
      if (e.starts) {
        if (a.star())
          ++stars;
        else if (e.refLength < L)
          extSpace += static_cast<size_t>(L - e.refLength + a.length);
      } else if (a.length < e.refLength) {
        ++stars;
      } else {
        a.length = 0;
      }
    }
  }
  ext_.clear();
  // The reservation must cover the insertions below, since alleles keep pointers into ext_ and a
  // reallocation would leave them dangling. The sum is an upper bound, as it also counts symbolic
  // alleles and breakends that are not extended.
  ext_.reserve(extSpace + 1);
  snpLike = false;
  for (SiteEvent& e : events) {
    if (!e.src) continue;
    for (SiteAllele& a : e.alts) {
      if (a.nonRef()) {
        a.index = 0;
        continue;
      }
      // Running deletions, "*" alleles and dropped alleles share -1. The length tells them apart,
      // being 0 for the dropped ones.
      if (!e.starts || a.star()) {
        a.index = -1;
        continue;
      }
      if (a.index >= 0 && isBreakendText(a.bases, a.length) && !a.symbolic()) {
        a.index += 1;
        continue;
      }
      // Breakends without a haplotype, and every other allele, merge by their bytes.
      if (e.refLength < L && !a.symbolic() && !isBreakendText(a.bases, a.length)) {
        const size_t at = ext_.size();
        ext_.insert(ext_.end(), a.bases, a.bases + a.length);
        ext_.insert(ext_.end(), ref.bases + e.refLength, ref.bases + L);
        a.bases = ext_.data() + at;
        a.length += L - e.refLength;
      }
      int found = -1;
      // The search skips the first nBnd entries, because those were joined by haplotype and must
      // not absorb an allele on text alone.
      for (size_t j = static_cast<size_t>(nBnd); j < alts.size(); ++j)
        if (alts[j].length == a.length && std::memcmp(alts[j].bases, a.bases, static_cast<size_t>(a.length)) == 0)
          found = static_cast<int>(j);
      if (found < 0) {
        found = static_cast<int>(alts.size());
        alts.emplace_back(a.bases, a.length);
        bndhaps.emplace_back();
        if (a.length == L) snpLike = true;
      }
      a.index = found + 1;
    }
  }
  // One shared "*" stands for all running deletions. It has to be the last entry, since
  // starIsLast() looks there and prune and mergeGenotypes address it as the highest index.
  if (stars) {
    alts.push_back(kSpanDelAllele);
    bndhaps.emplace_back();
    if (L == 1) snpLike = true;
  }
  placeholder = false;
  if (alts.empty()) {
    if (variantMode) return false;
    alts.push_back(kNonRefAllele);
    bndhaps.emplace_back();
    placeholder = true;
  }
  return true;
}

// Sums, for each merged ALT, how far the best genotype carrying it beats homozygous REF in PL
// units. The sums are zero or negative, and the M lowest win. Records with unusable GT or PL data
// just add nothing here.
void SiteMerger::prune() {
  const int M = limits.max_alt_alleles;
  const int nAlts = static_cast<int>(alts.size());
  if (M == 0 || nAlts <= M) return;
  std::vector<long> sums(static_cast<size_t>(nAlts) + 1, 0);
  const bool star = starIsLast();
  for (size_t i = 0; i < events.size(); ++i) {
    const SiteEvent& e = events[i];
    if (!e.src) continue;
    std::vector<char> carried(static_cast<size_t>(nAlts) + 1, 0);
    for (const SiteAllele& a : e.alts)
      if (a.index > 0 && a.length > 0) carried[a.index] = 1;
    int cNonRef = 0;
    // Finds the first merged ALT this record does not carry. Evidence for the record's NON_REF
    // allele is credited to it, and 0 means there is none to credit.
    for (int k = 1; k <= nAlts && !cNonRef; ++k)
      if (!carried[k]) cNonRef = k;
    std::vector<int> running;
    for (size_t k = 0; k < e.alts.size(); ++k)
      if (e.alts[k].index == -1 && e.alts[k].length > 0) running.push_back(static_cast<int>(k) + 1);
    std::vector<std::string> keys = splitByChar(e.src->formatText(), ':');
    int gtAt = -1, plAt = -1;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == "GT" && gtAt < 0) gtAt = static_cast<int>(k);
      if (keys[k] == "PL" && plAt < 0) plAt = static_cast<int>(k);
    }
    // A missing PL leaves plAt at -1, below any valid gtAt, so this one test also covers it.
    if (gtAt < 0 || plAt < gtAt) continue;
    const int A = static_cast<int>(e.alts.size());
    const char* col = e.src->samplesText();
    for (size_t s = 0; *col || s == 0; ++s) {
      const char* colEnd = std::strchr(col, '\t');
      if (!colEnd) colEnd = col + std::strlen(col);
      if (s < sampleMaps[i].size() && sampleMaps[i][s] >= 0) {
        splitColon(col, colEnd, fields_);
        if (static_cast<int>(fields_.size()) > plAt) {
          const int P = gtPloidy(fields_[gtAt].first, fields_[gtAt].second);
          if (P > 0 && !isMissing(fields_[plAt].first, fields_[plAt].second) &&
              parseInts(fields_[plAt].first, fields_[plAt].second, numbers_) &&
              static_cast<long>(numbers_.size()) == zavadaziv::genotypeCount(A + 1, P)) {
            int chosenRun = -1;
            long bestRun = LONG_MAX;
            for (int r : running) {
              // C(r + P, P) - 1 is the index of the genotype with P copies of r: for r = 1 and P =
              // 2 it is 2, which is 1/1. The running deletion with the lowest such PL speaks for
              // "*".
              const long pl = numbers_[static_cast<size_t>(choose(r + P, P) - 1)];
              if (pl < bestRun) bestRun = pl, chosenRun = r;
            }
            auto counts = [&](int recAllele) {
              if (recAllele == 0) return false;
              const SiteAllele& a = e.alts[recAllele - 1];
              if (a.index > 0 && a.length > 0) return true;
              if (a.nonRef()) return cNonRef >= 1;
              return star && recAllele == chosenRun;
            };
            long best = numbers_[0];
            std::vector<int> chosen;
            GenotypeIndex g(A, P);
            do {
              bool usable = false, hasNonRef = false;
              for (int k = 1; k <= A; ++k) {
                if (!g.counts[k]) continue;
                usable = usable || counts(k);
                hasNonRef = hasNonRef || e.alts[k - 1].nonRef();
              }
              // In a do-while, continue jumps to the condition, so next() still advances.
              if (cNonRef == 0 && hasNonRef) continue;
              // The search starts from the homozygous REF value and the comparison is strict, so
              // chosen stays empty unless some genotype beats REF.
              if (usable && numbers_[g.index] < best) {
                best = numbers_[g.index];
                chosen = g.counts;
              }
            } while (g.next());
            for (int k = 1; k < static_cast<int>(chosen.size()); ++k) {
              if (!chosen[k] || !counts(k)) continue;
              const SiteAllele& a = e.alts[k - 1];
              const int merged = a.index > 0 ? a.index : a.nonRef() ? cNonRef : nAlts;
              // With 60 for REF and 0 for the best genotype, each counted ALT in it gets -60,
              // however many copies it has.
              sums[merged] += best - numbers_[0];
            }
          }
        }
      }
      if (!*colEnd) break;
      col = colEnd + 1;
    }
  }
  std::vector<long> sorted(sums.begin() + 1, sums.end());
  std::nth_element(sorted.begin(), sorted.begin() + (M - 1), sorted.end());
  const long t = sorted[M - 1];
  // Sums of -90, -60, -60 and 0 with M = 2 give t = -60 and e = 1. The first ALT stays, then only
  // the earlier of the two tied ones, so exactly M survive.
  int e = 0;
  for (int k = 0; k < M; ++k) e += sorted[k] == t;
  // nth_element leaves the M smallest in front, in any order; count ties among them.
  std::vector<int> newIndex(static_cast<size_t>(nAlts) + 1, -1);
  newIndex[0] = 0;
  // Survivors are renumbered in their old order, which keeps a surviving "*" last.
  int next = 1;
  for (int k = 1; k <= nAlts; ++k) {
    if (sums[k] < t || (sums[k] == t && e > 0)) {
      if (sums[k] == t) --e;
      newIndex[k] = next++;
    }
  }
  const bool starKept = !star || newIndex[nAlts] > 0;
  for (SiteEvent& ev : events) {
    for (SiteAllele& a : ev.alts) {
      if (a.index > 0) {
        a.index = newIndex[a.index];
        // The length must go to 0 along with the index, or the dropped allele would pass for a
        // running deletion in mergeGenotypes.
        if (a.index < 0) a.length = 0, a.index = -1;
      } else if (a.index == -1 && a.length > 0 && !starKept) {
        a.length = 0;
      }
    }
  }
  std::vector<Allele> kept;
  std::vector<std::string> keptHaps;
  for (int k = 1; k <= nAlts; ++k) {
    if (newIndex[k] < 0) continue;
    kept.push_back(alts[k - 1]);
    keptHaps.push_back(bndhaps[k - 1]);
  }
  alts.swap(kept);
  bndhaps.swap(keptHaps);
}

// Clears what the previous site left before merging. Samples whose inputs have no record here keep
// their configured ploidy, or 2 if none is given, and an empty likelihood list.
void SiteMerger::reindex() {
  for (size_t s = 0; s < gls.size(); ++s) {
    gls[s].ploidy = s < ploidies.size() ? ploidies[s] : 2;
    gls[s].gl.clear();
    attrs[s].ad.clear();
    attrs[s].sac.clear();
    attrs[s].dp = 0;
    attrs[s].others.clear();
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].src) continue;
    alleleMaps[i].assign(alts.size() + 1, 0);
    mergeGenotypes(i);
  }
}

void SiteMerger::mergeGenotypes(size_t input) {
  const SiteEvent& e = events[input];
  std::vector<int>& map = alleleMaps[input];
  const int R = static_cast<int>(map.size());
  const int A = static_cast<int>(e.alts.size());
  int nonRef = 0;
  for (int k = 0; k < A && !nonRef; ++k)
    if (e.alts[k].nonRef()) nonRef = k + 1;
  // Merged alleles that the record does not carry read its NON_REF values, or REF's if it has no
  // NON_REF. With ALT "T,<NON_REF>" and T as the second of three merged ALTs, the map becomes {0,
  // 2, 1, 2}.
  std::fill(map.begin(), map.end(), nonRef);
  map[0] = 0;
  const bool star = starIsLast();
  std::vector<int> running;
  for (int k = 0; k < A; ++k) {
    const SiteAllele& a = e.alts[k];
    if (a.index > 0 && a.length > 0 && a.index < R) {
      map[a.index] = k + 1;
    } else if (a.index == -1 && a.length > 0) {
      // The first running deletion stands for "*" in AD and SAC. For PL, the choice is made again
      // per sample below.
      if (running.empty() && star) map[R - 1] = k + 1;
      running.push_back(k + 1);
    }
  }
  std::vector<std::string> keys = splitByChar(e.src->formatText(), ':');
  int gtAt = -1, plAt = -1, adAt = -1, dpAt = -1, sacAt = -1, minDpAt = -1;
  std::vector<int> keptByName;
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    const int at = static_cast<int>(k);
    if (key == "GT") gtAt = at;
    else if (key == "PL") plAt = at;
    else if (key == "AD") adAt = at;
    else if (key == "DP") dpAt = at;
    else if (key == "SAC") sacAt = at;
    else if (key != "GQ") keptByName.push_back(at);
    if (key == "MIN_DP") minDpAt = at;
  }
  const char* col = e.src->samplesText();
  const std::vector<int>& smap = sampleMaps[input];
  for (size_t s = 0;; ++s) {
    const char* colEnd = std::strchr(col, '\t');
    if (!colEnd) colEnd = col + std::strlen(col);
    const int out = s < smap.size() ? smap[s] : -1;
    // A sample's call needs its genotype and likelihoods: a record without them would
    // leave an empty column or silently drop the sample's evidence.
    if (out >= 0 && (gtAt < 0 || plAt < 0))
      throw MalformedRecord(input, gtAt < 0 ? "GT" : "PL",
                            "is missing from FORMAT \"" + std::string(e.src->formatText()) + "\"");
    if (out >= 0 && *e.src->formatText()) {
      GenotypeLikelihoods& gl = gls[out];
      GenotypeAttr& attr = attrs[out];
      gl.ploidy = 0;
      gl.gl.clear();
      splitColon(col, colEnd, fields_);
      // VCF allows trailing subfields to be left out of a sample column, so a key present in
      // FORMAT may still have no field here.
      auto field = [&](int at, const char*& b, const char*& en) {
        if (at < 0 || at >= static_cast<int>(fields_.size())) return false;
        b = fields_[at].first;
        en = fields_[at].second;
        return true;
      };
      const char *b, *en;
      if (field(gtAt, b, en)) gl.ploidy = gtPloidy(b, en);
      const int P = gl.ploidy;
      if (plAt > gtAt && gtAt >= 0 && P > 0 && field(plAt, b, en) && !isMissing(b, en)) {
        // The merged list may hold far more alleles than this record: at a high ploidy
        // the merged genotypes grow as a binomial and would take hours and all memory.
        const long merged = zavadaziv::genotypeCount(R, P);
        // Dividing the limit avoids a multiplication that would overflow when genotypeCount
        // returns LONG_MAX.
        if (merged > kMaxMergedWork / P)
          throw MalformedRecord(input, "GT",
                                "ploidy " + std::to_string(P) + " over the " + std::to_string(R) +
                                    " merged alleles gives too many genotypes (" +
                                    (merged == LONG_MAX ? std::string("beyond 2^40") : std::to_string(merged)) + ")");
        const long want = zavadaziv::genotypeCount(A + 1, P);
        if (!parseInts(b, en, numbers_) || static_cast<long>(numbers_.size()) != want)
          throw MalformedRecord(input, "PL", "does not hold " + std::to_string(want) + " integers (\"" + std::string(b, en) +
                                        "\")");
        // A copy, because the "*" choice depends on this sample's PLs and must not leak into the
        // next sample or into AD and SAC.
        std::vector<int> m = map;
        if (running.size() > 1 && star) {
          long bestPl = LONG_MAX;
          for (int r : running) {
            const long pl = numbers_[static_cast<size_t>(choose(r + P, P) - 1)];
            if (pl < bestPl) bestPl = pl, m[R - 1] = r;
          }
        }
        if (P == 2) {
          gl.gl.reserve(static_cast<size_t>(R) * (R + 1) / 2);
          for (int i = 0; i < R; ++i) {
            for (int j = 0; j <= i; ++j) {
              // Two merged alleles can swap order in the record, so they are sorted before
              // indexing. With the map {0, 2, 1, 2}, merged genotype 1/2 becomes record alleles 2
              // and 1, read at 1 + 2 * 3 / 2 = 4.
              const int lo = std::min(m[i], m[j]), hi = std::max(m[i], m[j]);
              // PL is phred-scaled, so -0.1 turns it into a log10 likelihood: 30 becomes -3.
              gl.gl.push_back(-0.1 * static_cast<double>(numbers_[static_cast<size_t>(lo + hi * (hi + 1) / 2)]));
            }
          }
        } else {
          GenotypeIndex g(R - 1, P);
          std::vector<int> copies(static_cast<size_t>(A) + 1), alleles;
          do {
            // The record genotype: each merged allele's copies moved to its record allele,
            // listed in ascending order (counted, not sorted).
            std::fill(copies.begin(), copies.end(), 0);
            // Several merged alleles can map to one record allele, so copies are added up, not
            // assigned.
            for (int k = 0; k < R; ++k) copies[static_cast<size_t>(m[k])] += g.counts[k];
            alleles.clear();
            for (int a = 0; a <= A; ++a) alleles.insert(alleles.end(), static_cast<size_t>(copies[a]), a);
            gl.gl.push_back(-0.1 * static_cast<double>(numbers_[static_cast<size_t>(zavadaziv::genotypeIndexOf(alleles))]));
          } while (g.next());
        }
      }
      if (field(dpAt, b, en)) attr.dp = isMissing(b, en) ? 0 : std::atoi(std::string(b, en).c_str());
      if (field(adAt, b, en)) {
        if (isMissing(b, en)) {
          numbers_.assign(static_cast<size_t>(A) + 1, 0);
        } else if (!parseInts(b, en, numbers_) || static_cast<int>(numbers_.size()) != A + 1) {
          throw MalformedRecord(input, "AD", "does not hold " + std::to_string(A + 1) + " values");
        }
        attr.ad.resize(static_cast<size_t>(R));
        for (int j = 0; j < R; ++j) attr.ad[j] = static_cast<int>(numbers_[static_cast<size_t>(map[j])]);
      }
      if (field(sacAt, b, en)) {
        if (isMissing(b, en)) {
          numbers_.assign(2 * (static_cast<size_t>(A) + 1), 0);
        } else if (!parseInts(b, en, numbers_) || static_cast<int>(numbers_.size()) != 2 * (A + 1)) {
          throw MalformedRecord(input, "SAC", "does not hold " + std::to_string(2 * (A + 1)) + " values");
        }
        attr.sac.resize(2 * static_cast<size_t>(R));
        // SAC holds two values per allele, so the map is applied to pairs: record allele 2 is read
        // from positions 4 and 5.
        for (int j = 0; j < R; ++j) {
          attr.sac[2 * j] = static_cast<int>(numbers_[2 * static_cast<size_t>(map[j])]);
          attr.sac[2 * j + 1] = static_cast<int>(numbers_[2 * static_cast<size_t>(map[j]) + 1]);
        }
      }
      // Comes after DP on purpose: a MIN_DP value replaces the depth read above. Its text also
      // stays in others, as the key was added to keptByName.
      if (field(minDpAt, b, en) && !isMissing(b, en)) attr.dp = std::atoi(std::string(b, en).c_str());
      for (int at : keptByName)
        if (field(at, b, en) && b != en && !isMissing(b, en)) attr.others.emplace_back(keys[at], std::string(b, en));
    }
    if (!*colEnd) break;
    col = colEnd + 1;
  }
}

}  // namespace joint
}  // namespace galvorin
