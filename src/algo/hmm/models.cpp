/*
 * Turns the qualities of one read clip into per-position priors for a pair-HMM engine, and later
 * adjusts the finished row of log10 likelihoods. Positions count from the clip's first base, so
 * texts and qualities taken from the read are shifted by soff first. Setup uses the engine's
 * qualBuf as scratch space, so the engine must be initialised for the longest clip before
 * setupRead runs. Parameters are set up front; setup and finishing are const and only read them.
 */
#include "algo/hmm/models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "readdata/bam/merged_bam_header.h"

namespace galvorin {
namespace {

constexpr int kNoTagIndelQual = 45;  // 'N' - 33

// The read's BI or BD text, or null when it has none. A read without the tag answers
// the shared run of 'N', which is shorter than the longest reads: it is never read.
const char* indelText(const Read& read, bool insertion) {
  Read& r = const_cast<Read&>(read);  // the accessors may decode lazily
  const char* t = insertion ? r.getBI() : r.getBD();
  return t == Read::nRun() ? nullptr : t;
}

void badParam(const std::string& name, double shown, const char* what) {
  fprintf(stderr, "PairHMM param %s value %f %s\n", name.c_str(), shown, what);
}

// A missing name succeeds and leaves out untouched, so callers preload it with the current value.
// The tolerance accepts 3.0000000001 as 3 but refuses 3.5.
bool takeInteger(const std::map<std::string, double>& params, const std::string& name, double lo, double hi,
                 double& out) {
  auto it = params.find(name);
  if (it == params.end()) return true;
  const double v = it->second;
  const double r = std::round(v);
  // Written as a negated comparison so that NaN fails it; an infinity fails too, since inf - inf
  // is NaN.
  if (!(std::fabs(v - r) <= 1e-9)) {
    badParam(name, v, "is not an integer");
    return false;
  }
  if (r < lo || r > hi) {
    badParam(name, r, "is out of range");
    return false;
  }
  out = r;
  return true;
}

bool setByte(const std::map<std::string, double>& params, const char* name, uint8_t& field) {
  double v = field;
  if (!takeInteger(params, name, 0, 255, v)) return false;
  field = static_cast<uint8_t>(v);
  return true;
}

bool setDouble(const std::map<std::string, double>& params, const char* name, double& field) {
  auto it = params.find(name);
  if (it == params.end()) return true;
  if (std::isinf(it->second)) {
    badParam(name, it->second, "is out of range");
    return false;
  }
  field = it->second;
  return true;
}

// ins and del are quality text already offset by 33 and are printed as they stand, while quals are
// raw numbers.
void dumpRead(const ReadClip& clip, const char* bases, const uint8_t* quals, const char* ins, const char* del,
              int L) {
  fprintf(stderr, "%s\t%u-%u\t", clip.read->name, static_cast<unsigned>(clip.sloc + 1),
          static_cast<unsigned>(clip.eloc));
  fwrite(bases, 1, L > 0 ? L : 0, stderr);
  fputc('\t', stderr);
  for (int i = 0; i < L; ++i) fputc(quals[i] + 33, stderr);
  fputc('\t', stderr);
  for (int i = 0; i < L; ++i) fputc(ins ? ins[i] : 'N', stderr);
  fputc('\t', stderr);
  for (int i = 0; i < L; ++i) fputc(del ? del[i] : 'N', stderr);
  fputc('\n', stderr);
}

const char* clipBases(const ReadClip& clip) {
  return const_cast<Read*>(clip.read)->getBases() + clip.soff;
}

}  // namespace

PairHmmModel::~PairHmmModel() = default;

// ---- IndelModel ----

IndelModel::IndelModel(uint8_t gop, uint8_t gcp) : gapPenalty(20), indelGOP(gop), indelGCP(gcp) {
  for (int i = 0; i < 20; ++i) {
    // With gop 45, entries 0 to 3 hold 45, entry 5 holds 45 - 2 = 43, and entry 19 would be 29 but
    // is raised to 30.
    const uint8_t v = static_cast<uint8_t>(i < 4 ? gop : gop - (i - 3));
    gapPenalty[i] = i < 4 ? v : std::max<uint8_t>(v, 30);
  }
}

bool IndelModel::setParam(const std::map<std::string, double>& params) {
  bool ok = setByte(params, "indelGOP", indelGOP);
  // The call stands left of && so that a bad indelGOP does not keep indelGCP from being applied.
  ok = setByte(params, "indelGCP", indelGCP) && ok;
  return ok;
}

void IndelModel::setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const {
  const int L = clip.eoff - clip.soff;
  const char* s = clipBases(clip);
  const uint8_t* q = clip.read->quals + clip.soff;
  const char* bi = indelText(*clip.read, true);
  const char* bd = indelText(*clip.read, false);
  const char* ins;
  const char* del;
  // Both tags are needed: with one missing, the run penalties replace insertion and deletion
  // qualities alike.
  if (bi && bd) {
    ins = bi + clip.soff;
    del = bd + clip.soff;
  } else {
    char* buf = reinterpret_cast<char*>(engine.qualBuf.data());
    for (int i = 0; i < L;) {
      // Finds the homopolymer run [i, j) within the clip and gives all its positions one penalty.
      // In TAAAAAG with gop 45 the five A's get gapPenalty[5] = 43 and the single bases 45. Adding
      // 33 puts the value in tag form, so the last loop decodes both sources the same way.
      int j = i + 1;
      while (j < L && s[j] == s[i]) ++j;
      const char v = static_cast<char>(gapPenalty[std::min(j - i, 19)] + 33);
      std::fill(buf + i, buf + j, v);
      i = j;
    }
    ins = del = buf;
  }
  for (int i = 0; i < L; ++i)
    engine.setPriors(L, i, q[i] & 127, (ins[i] - 33) & 127, (del[i] - 33) & 127, indelGCP & 127);
  if (debug) dumpRead(clip, s, q, ins, del, L);
}

// ---- HaploModel ----

std::vector<uint8_t> pcrPenaltyTable(double c) {
  std::vector<uint8_t> t;
  if (c <= 0) return t;
  t.resize(21);
  for (int i = 0; i <= 20; ++i) {
    // With c = 1, entry 1 is round(41 - 1.37) = 40, entry 10 is round(41 - 24.1) = 17, and entry
    // 20 falls far below zero and becomes 10. The limit also absorbs an overflowing exp at tiny
    // rates, and NaN, for which std::max returns its first argument.
    const double v = std::round((40.0 - std::exp(i / (M_PI * c))) + 1.0);
    t[i] = static_cast<uint8_t>(std::max(10.0, v));
  }
  return t;
}

// The model number serves directly as the rate, so 0 gives an empty table and no repeat cap. The
// table initialiser reads pcrErrorRate, so that field must stay declared before pcrPenalty.
HaploModel::HaploModel(int pcr)
    : pcrModel(pcr), pcrErrorRate(static_cast<double>(pcr)), pcrPenalty(pcrPenaltyTable(pcrErrorRate)) {}

bool HaploModel::setParam(const std::map<std::string, double>& params) {
  bool ok = true;
  for (auto f : {std::make_pair("insQualCap", &insQualCap), std::make_pair("delQualCap", &delQualCap),
                 std::make_pair("constantGCP", &constantGCP), std::make_pair("mapQualCap", &mapQualCap),
                 std::make_pair("baseQualThresh", &baseQualThresh)})
    ok = setByte(params, f.first, *f.second) && ok;
  for (auto f : {std::make_pair("log10MismapRate", &log10MismapRate),
                 std::make_pair("maxErrorRatePerBase", &maxErrorRatePerBase),
                 std::make_pair("maxErrorsForRead", &maxErrorsForRead),
                 std::make_pair("log10QualPerBase", &log10QualPerBase)})
    ok = setDouble(params, f.first, *f.second) && ok;
  const double oldRate = pcrErrorRate;
  if (setDouble(params, "pcrErrorRate", pcrErrorRate)) {
    if (pcrErrorRate != oldRate) pcrPenalty = pcrPenaltyTable(pcrErrorRate);  // NaN differs too
  } else {
    ok = false;
  }
  double filter = filterPoorlyModeledRead;
  if (takeInteger(params, "filterPoorlyModeledRead", -2147483648.0, 2147483647.0, filter))
    filterPoorlyModeledRead = static_cast<int32_t>(filter);
  else
    ok = false;
  return ok;
}

void HaploModel::setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const {
  const int L = clip.eoff - clip.soff;
  const char* s = clipBases(clip);
  uint8_t* buf = engine.qualBuf.data();
  const uint8_t* adjusted = clip.mateAdjustedQuals(buf);
  // mateAdjustedQuals may return buf or other storage; after the copy buf holds the qualities in
  // either case, which the loop and the dump rely on.
  if (adjusted != buf && L > 0) std::memcpy(buf, adjusted, static_cast<size_t>(L));
  const char* bi = indelText(*clip.read, true);
  const char* bd = indelText(*clip.read, false);
  const int cap = mapQualCap ? mapQualCap : clip.read->mapq;
  for (int i = 0; i < L; ++i) {
    int ins = bi ? (bi[clip.soff + i] - 33) & 127 : kNoTagIndelQual;
    int del = bd ? (bd[clip.soff + i] - 33) & 127 : kNoTagIndelQual;
    if (!pcrPenalty.empty() && i < L - 1) {
      // The tandem repeat that starts right after position i caps both gap qualities.
      int unit = 1, fwd = 1;
      const int maxUnit = std::min(8, L - i - 1);
      // The shortest unit with two adjacent copies wins, so AAAA counts as four A's, not two AA's.
      // A failed length moves on because a longer one may still match: in ACAC unit 1 fails and
      // unit 2 fits. Without a repeat, unit and fwd stay 1.
      for (int u = 1; u <= maxUnit; ++u) {
        if (i + 1 + 2 * u > L || std::memcmp(s + i + 1, s + i + 1 + u, u) != 0) continue;
        unit = u;
        fwd = 1;
        for (int at = i + 1 + u; at + u <= L && std::memcmp(s + i + 1, s + at, u) == 0; at += u) ++fwd;
        break;
      }
      int back = 0;
      // Copies ending at i are added, so a position inside a run still sees the whole run. In
      // CAAAT, i = 0 gives 0 + 3 and i = 1 gives 1 + 2; both use pcrPenalty[3], which is 38 at
      // rate 1.
      for (int at = i - unit + 1; at >= 0 && std::memcmp(s + at, s + i + 1, unit) == 0; at -= unit) ++back;
      const int pen = pcrPenalty[std::min(20, back + fwd)];
      ins = std::min(ins, pen);
      del = std::min(del, pen);
    }
    // The floor of 6 is applied last, so it holds even when a cap parameter is set lower.
    const int insQ = std::max(6, std::min(ins, static_cast<int>(insQualCap)));
    const int delQ = std::max(6, std::min(del, static_cast<int>(delQualCap)));
    // The threshold is tested after the cap, so a low mapping quality flattens the whole clip:
    // with mapq 12 and the default threshold of 18, a base of 35 becomes 12 and then 6.
    int baseQ = std::min(buf[i] & 127, cap);
    if (baseQ < baseQualThresh) baseQ = 6;
    engine.setPriors(L, i, baseQ, insQ, delQ, constantGCP & 127);
  }
  // The dump shows the mate-adjusted qualities and raw tag texts, without the caps applied above.
  if (debug) dumpRead(clip, s, buf, bi ? bi + clip.soff : nullptr, bd ? bd + clip.soff : nullptr, L);
}

void HaploModel::finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const {
  // With the defaults, a 30-base clip allows ceil(0.6) = 1 error and gets a threshold of -4; a
  // 100-base clip allows 2 and gets -8, and longer clips stay there.
  const double minLik =
      std::min(std::ceil((clip.eoff - clip.soff) * maxErrorRatePerBase), maxErrorsForRead) * log10QualPerBase;
  double best = -std::numeric_limits<double>::infinity();
  // The reference is left out, so the floor depends on the alternatives alone: with a best
  // alternative of -5 and the default rate, a reference at -12 is raised to -9.5. If the reference
  // is the only haplotype, best stays at minus infinity and nothing is raised.
  for (int h = 0; h < nHaps; ++h)
    if (h != refIndex && !std::isnan(row[h])) best = std::max(best, row[h]);
  const double floor = best + log10MismapRate;
  for (int h = 0; h < nHaps; ++h)
    if (row[h] < floor) row[h] = floor;
  // The reference counts from here on, so a read that fits only the reference well is not marked
  // as poorly modelled.
  if (refIndex >= 0 && row[refIndex] > best) best = row[refIndex];
  if (minLik > best && filterPoorlyModeledRead) row[0] = std::numeric_limits<double>::quiet_NaN();
}

// ---- TumorNormalModel ----

TumorNormalModel::TumorNormalModel(int pcr, int normal) : normalSample(normal), tumorModel(pcr), normalModel(pcr) {
  // Normal reads get this fixed cap in place of their own mapping quality, so a poorly mapped one
  // keeps its base qualities up to 60.
  normalModel.setParam({{"mapQualCap", 60}});
}

bool TumorNormalModel::setParam(const std::map<std::string, double>& params) {
  static const std::string kNormal = "normal:", kTumor = "tumor:";
  std::map<std::string, double> tumor, normal;
  // HaploModel knows only bare names, so a prefix is cut off before the entry is passed on.
  for (const auto& p : params) {
    if (p.first.compare(0, kNormal.size(), kNormal) == 0) {
      normal[p.first.substr(kNormal.size())] = p.second;
    } else if (p.first.compare(0, kTumor.size(), kTumor) == 0) {
      tumor[p.first.substr(kTumor.size())] = p.second;
    } else {
      tumor[p.first] = p.second;
      normal[p.first] = p.second;
    }
  }
  if (!tumorModel.setParam(tumor)) return false;
  return normalModel.setParam(normal);
}

// A read without a read group goes to the tumor model. Setup and finishing both choose through
// here, so a clip is finished by the model that set its priors.
const HaploModel& TumorNormalModel::modelOf(const ReadClip& clip) const {
  const ReadGroupRecord* rg = clip.read->readGroup;
  return rg && rg->sampleIndex == normalSample ? normalModel : tumorModel;
}

void TumorNormalModel::setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const {
  modelOf(clip).setupRead(clip, engine, debug);
}

void TumorNormalModel::finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const {
  modelOf(clip).finishRead(clip, row, nHaps, refIndex);
}

}  // namespace galvorin
