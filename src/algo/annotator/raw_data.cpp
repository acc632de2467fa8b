/*
 * Merges annotation values given as text and works out which allele a read supports and which part
 * of it counts. The accumulators share one pattern: accumulate parses a text and adds it to the
 * state, returning false when the text does not fit, and output writes the state back as text or
 * returns false when there is nothing to write. Allele-specific texts are split twice with
 * splitFields, first at "|" into alleles and then at "," into numbers. The read helpers at the end
 * keep no state.
 */
#include "algo/annotator/raw_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "readdata/bam/read.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace rawdata {

bool splitFields(const char* text, int length, char separator,
                 const std::function<bool(const char*, int)>& field) {
  // Without this test an empty text would count as one empty field. The accumulators rely on it:
  // an allele with an empty field in the key and count form has no pieces and is accepted as
  // having no observations.
  if (length <= 0) return true;
  const char* p = text;
  const char* end = text + length;
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p, separator, end - p));
    if (!q) return field(p, static_cast<int>(end - p));
    if (!field(p, static_cast<int>(q - p))) return false;
    p = q + 1;  // a trailing separator leaves p == end: one more, empty field
  }
}

void IntegerForm::update(const char* text, int length) {
  // State 0 is final: after "12" the state is 1, "3.5" makes it 0, and a later "7" cannot bring it
  // back. A sign also counts as a non-digit, so "-4" gives 0.
  if (state == 0 || length <= 0) return;
  state = std::all_of(text, text + length, [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
}

namespace {

// The texts are not terminated where the value ends, so each is copied before the C
// conversions see it. Whole: the conversion must consume every byte.
bool readWhole(const char* text, int length, double& out) {
  std::string s(text, length);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

bool readWhole(const char* text, int length, long& out) {
  std::string s(text, length);
  char* end = nullptr;
  // strtol sets errno on failure but does not clear it on success, so an old value would look like
  // a range error. Base 0 reads "0x10" as 16 and "010" as 8.
  errno = 0;
  out = std::strtol(s.c_str(), &end, 0);
  return end == s.c_str() + s.size() && errno != ERANGE;
}

// A piece of an allele-specific field; an empty one counts as 0.
template <typename T>
bool readPiece(const char* text, int length, T& out) {
  if (length == 0) {
    out = 0;
    return true;
  }
  return readWhole(text, length, out);
}

// The pointers lead into the caller's text and are valid just as long as that text is.
struct Fields {
  std::vector<std::pair<const char*, int>> list;
};

Fields splitAlleles(const char* text, int length) {
  Fields f;
  splitFields(text, length, '|', [&](const char* p, int n) {
    f.list.emplace_back(p, n);
    return true;
  });
  return f;
}

void appendf(std::string& s, const char* fmt, long v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  s.append(buf, n);
}

void appendf(std::string& s, const char* fmt, double v) {
  char buf[512];  // "%.3f" of the largest double is about 312 bytes
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  // snprintf returns the length the full text would need, which may exceed the buffer; the cap
  // keeps append inside buf.
  s.append(buf, std::min<int>(n, sizeof buf - 1));
}

// Pairs the printf format with the value type, so that the matching appendf overload gets an
// argument of the type its format expects.
template <typename T>
const char* formatOf();
template <>
const char* formatOf<long>() {
  return "%ld";
}
template <>
const char* formatOf<double>() {
  return "%.3f";
}

}  // namespace

void SumRawData::clear() {
  form_ = IntegerForm();
  total_ = 0;
}

// The allele map is ignored, as the value belongs to the whole site. A text that does not parse
// leaves the total and the form unchanged.
bool SumRawData::accumulate(const std::vector<int>&, const char* text, int length) {
  double v;
  if (!readWhole(text, length, v)) return false;
  total_ += v;
  form_.update(text, length);
  return true;
}

bool SumRawData::output(std::string& key, std::string& value) {
  // State -1 means that no non-empty text has been added, so there is no sum to report.
  if (form_.state == -1) return false;
  key = name_;
  value.clear();
  if (form_.state == 1)
    appendf(value, "%ld", static_cast<long>(static_cast<int>(total_)));
  else
    appendf(value, "%.3f", total_);
  return true;
}

void MedianRawData::clear() {
  form_ = IntegerForm();
  values_.clear();
}

bool MedianRawData::accumulate(const std::vector<int>&, const char* text, int length) {
  double v;
  if (!readWhole(text, length, v)) return false;
  values_.push_back(v);
  form_.update(text, length);
  return true;
}

bool MedianRawData::output(std::string& key, std::string& value) {
  if (values_.empty()) return false;
  // Sorting in place is harmless to later accumulate calls, as the order of the values carries no
  // meaning. For 1, 5, 9 and 7 the sorted index 4 / 2 = 2 gives 7.
  std::sort(values_.begin(), values_.end());
  double m = values_[values_.size() / 2];
  key = name_;
  value.clear();
  if (form_.state != 0)
    appendf(value, "%ld", static_cast<long>(static_cast<int>(m)));
  else
    appendf(value, "%.3f", m);
  return true;
}

// Adds input field alleleMap[i] to the dim_ numbers of output allele i. With dim_ 2, the text
// "10,1|20,2|30,3" and the map {0, 2}, values_ becomes 10, 1, 30, 3. A text refused partway has
// already added its earlier pieces.
template <typename T>
bool ASSumRawData<T>::accumulate(const std::vector<int>& alleleMap, const char* text, int length) {
  Fields fields = splitAlleles(text, length);
  const size_t want = static_cast<size_t>(dim_) * alleleMap.size();
  for (size_t i = 0; i < alleleMap.size(); ++i) {
    int k = alleleMap[i];
    if (k < 0) continue;
    if (static_cast<size_t>(k) >= fields.list.size()) return false;
    // Sized at the first allele that is fed, so an empty vector means nothing was gathered and
    // output returns false. Alleles mapped to a negative index keep their zeros.
    if (values_.empty()) values_.assign(want, T(0));
    if (values_.size() != want) return false;
    int piece = 0;
    T* slot = values_.data() + i * dim_;
    bool ok = splitFields(fields.list[k].first, fields.list[k].second, ',', [&](const char* p, int n) {
      T v;
      // The piece count is tested before the write, so a field with too many numbers cannot spill
      // into the next allele's slots.
      if (piece >= dim_ || !readPiece(p, n, v)) return false;
      slot[piece++] += v;
      return true;
    });
    if (!ok || piece != dim_) return false;
  }
  return true;
}

template <typename T>
bool ASSumRawData<T>::output(std::string& key, std::string& value) {
  if (values_.empty()) return false;
  key = name_;
  value.clear();
  for (size_t v = 0; v < values_.size(); ++v) {
    // A new allele starts at multiples of dim_: with dim_ 2, index 2 gets "|" and indexes 1 and 3
    // get ",".
    if (v > 0) value += (v % dim_ == 0) ? '|' : ',';
    appendf(value, formatOf<T>(), values_[v]);
  }
  return true;
}

// The member templates are defined in this file and the header declares these two instances
// extern, so another element type needs its own line here and a formatOf.
template class ASSumRawData<long>;
template class ASSumRawData<double>;

// Pieces alternate between key and count, with pendingKey holding the key until its count arrives:
// "20,2,30,1" adds 2 to key 20 and 1 to key 30.
bool ASKVRawData::accumulate(const std::vector<int>& alleleMap, const char* text, int length) {
  Fields fields = splitAlleles(text, length);
  if (alleleMap.empty()) return true;
  for (size_t i = 0; i < alleleMap.size(); ++i) {
    int k = alleleMap[i];
    if (k < 0) continue;
    if (static_cast<size_t>(k) >= fields.list.size()) return false;
    if (perAllele_.size() < alleleMap.size()) perAllele_.resize(alleleMap.size());
    std::map<long, long>& counts = perAllele_[i];
    long pendingKey = 0;
    bool haveKey = false;
    bool ok = splitFields(fields.list[k].first, fields.list[k].second, ',', [&](const char* p, int n) {
      long v;
      if (!readPiece(p, n, v)) return false;
      if (!haveKey) {
        pendingKey = v;
        haveKey = true;
      } else {
        counts[pendingKey] += v;
        haveKey = false;
      }
      return true;
    });
    // haveKey still set means an odd number of pieces, a key without a count.
    if (!ok || haveKey) return false;
  }
  return true;
}

// An allele without counts becomes an empty field, which accumulate reads back as no observations:
// {20: 2}, {} and {30: 1} give "20,2||30,1".
bool ASKVRawData::output(std::string& key, std::string& value) {
  if (perAllele_.empty()) return false;
  key = name_;
  value.clear();
  for (size_t i = 0; i < perAllele_.size(); ++i) {
    if (i > 0) value += '|';
    bool first = true;
    for (const auto& [k, count] : perAllele_[i]) {
      if (count == 0) continue;
      if (!first) value += ',';
      first = false;
      appendf(value, "%ld", k);
      value += ',';
      appendf(value, "%ld", count);
    }
  }
  return true;
}

}  // namespace rawdata

namespace {

int bestOf(const std::vector<Allele>& alts, const double* row, double& margin, bool skipDropped) {
  if (std::isnan(row[0])) return -1;
  const double kNegInf = -std::numeric_limits<double>::infinity();
  double best = kNegInf, second = kNegInf;
  int bestIndex = -1;
  for (size_t a = 0; a <= alts.size(); ++a) {
    if (skipDropped && a > 0 && alts[a - 1].length == 0) continue;
    double v = row[a];
    // The strict comparison keeps the earlier allele on a tie, and the equal value then becomes
    // second, so the margin is 0.
    if (v > best) {
      second = best;
      best = v;
      bestIndex = static_cast<int>(a);
    } else if (v > second) {
      second = v;
    }
  }
  margin = best - second;
  // Reached with a dropped ALT just when these took part in the contest: the read is then given to
  // no allele instead of to its second choice.
  if (bestIndex > 0 && alts[bestIndex - 1].length == 0) return -1;
  return bestIndex;
}

}  // namespace

int bestAllele(const std::vector<Allele>& alts, const double* row, double& margin) {
  return bestOf(alts, row, margin, false);
}

int bestKeptAllele(const std::vector<Allele>& alts, const double* row, double& margin) {
  return bestOf(alts, row, margin, true);
}

// start and end are both input and output: they are first cut to the read, and that cut stays even
// when the pair conditions below fail.
void fragmentWindow(const Read& read, Locus& start, Locus& end) {
  start = std::max(start, read.pos);
  end = std::min(end, read.end);
  const uint16_t f = read.flag;
  const bool paired = (f & bamflag::kPaired) && !(f & bamflag::kUnmapped) && !(f & bamflag::kMateUnmapped);
  const bool opposite = ((f & bamflag::kReverse) != 0) != ((f & bamflag::kMateReverse) != 0);
  if (read.isize == 0 || read.isize > 100 || !paired || !opposite) return;
  // Widened to signed 64 bits so that a negative mate position compares as negative and the sums
  // below do not wrap.
  const int64_t matePos = read.matePos;
  if (read.isReverse()) {
    if (matePos + 1 < static_cast<int64_t>(read.end) && matePos >= 0)
      start = static_cast<Locus>(std::max<int64_t>(start, matePos));
  } else {
    if (static_cast<int64_t>(read.pos) <= matePos + read.isize) {
      // A forward read at 1000 with insert size 80 that aligns up to 1100 is cut at 1080; a
      // reverse read is cut on its left side, at the mate's start.
      int64_t fragEnd = static_cast<int64_t>(read.pos) + std::abs(static_cast<int64_t>(read.isize));
      end = static_cast<Locus>(std::min<int64_t>(end, fragEnd));
    }
  }
}

}  // namespace galvorin
