#include "base/logmath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace galvorin {
namespace {

constexpr int kInitialTable = 201;
constexpr int kCorrectionSize = 80001;
constexpr double kInvLn10 = 0.4342944819032518;

// log10(1 + 10^-(i / 10000)) for i in [0, 80000], in double: the float table is the same
// values rounded, so one pass of pow and log10 serves both.
std::vector<double> correctionValues() {
  std::vector<double> v(kCorrectionSize);
  for (int i = 0; i < kCorrectionSize; ++i) v[i] = std::log10(std::pow(10.0, -i * 0.0001) + 1.0);
  return v;
}

template <typename T>
struct Log10Tables {
  std::vector<T> ints;
  std::vector<T> facts;

  Log10Tables() { grow(kInitialTable); }

  void grow(int n) {
    if (n <= static_cast<int>(ints.size())) return;
    size_t old = ints.size();
    ints.resize(n);
    facts.resize(n);
    if (old == 0) {
      ints[0] = -std::numeric_limits<T>::infinity();
      facts[0] = 0;
      old = 1;
    }
    for (size_t i = old; i < static_cast<size_t>(n); ++i) {
      ints[i] = static_cast<T>(std::log10(static_cast<double>(i)));
      facts[i] = facts[i - 1] + ints[i];
    }
  }
};

template <typename T>
Log10Tables<T>& tables() {
  static Log10Tables<T> t;
  return t;
}

// The integer and factorial tables are filled during static initialisation, before any
// thread reads them. The log-add correction table costs 80,001 pow and log10 calls, about
// ten milliseconds: it is made on first use (a function-local static, safe against
// threads racing to it), so runs that never add in log space do not pay for it.
const bool kTablesReady = (tables<double>(), tables<float>(), true);

template <typename T>
const std::vector<T>& correctionTable();
template <>
const std::vector<double>& correctionTable<double>() {
  static const std::vector<double> t = correctionValues();
  return t;
}
template <>
const std::vector<float>& correctionTable<float>() {
  static const std::vector<float> t = [] {
    const std::vector<double>& d = correctionTable<double>();
    return std::vector<float>(d.begin(), d.end());
  }();
  return t;
}

template <typename T>
T log10IntT(int n) {
  if (n < 0) return std::numeric_limits<T>::quiet_NaN();
  const auto& t = tables<T>();
  if (n < static_cast<int>(t.ints.size())) return t.ints[n];
  return static_cast<T>(std::log10(static_cast<double>(n)));
}

template <typename T>
T log10FactorialT(int n) {
  if (n < 0) return std::numeric_limits<T>::quiet_NaN();
  const auto& t = tables<T>();
  if (n < static_cast<int>(t.facts.size())) return t.facts[n];
  // lgamma stores the sign in the process-wide signgam: a data race between the
  // threads that call this at once. The reentrant form keeps the sign here.
  int sign = 0;
  return static_cast<T>(lgamma_r(n + 1.0, &sign) * kInvLn10);
}

template <typename T>
T log10ChooseT(int n, int k) {
  if (k < 0 || k > n) return std::numeric_limits<T>::quiet_NaN();
  return log10FactorialT<T>(n) - log10FactorialT<T>(k) - log10FactorialT<T>(n - k);
}

template <typename T>
T log10BinomialPmfT(int n, int k, T log10p) {
  if (log10p > static_cast<T>(1e-18)) return std::numeric_limits<T>::quiet_NaN();
  T q = log10p > 0 ? T(0) : static_cast<T>(std::log10(1.0 - std::pow(10.0, static_cast<double>(log10p))));
  // A term with a zero count contributes nothing, also when its log is -infinity
  // (p = 1 with k = n, or p = 0 with k = 0); 0 x -infinity would make the result NaN.
  T hits = k == 0 ? T(0) : k * log10p;
  T misses = n == k ? T(0) : (n - k) * q;
  return log10ChooseT<T>(n, k) + hits + misses;
}

template <typename T>
bool isMinusInf(T x) {
  return x < -std::numeric_limits<T>::max();
}

template <typename T>
T log10AddPow10T(T a, T b) {
  T hi = std::max(a, b), lo = std::min(a, b);
  if (isMinusInf(lo)) return hi;
  T d = hi - lo;
  if (d >= 8) return hi;
  int i = static_cast<int>(d * 10000 + T(0.5));
  return hi + correctionTable<T>()[i];
}

template <typename T>
T log10SumPow10T(const T* first, const T* last) {
  if (first == last) return -std::numeric_limits<T>::infinity();
  T m = *std::max_element(first, last);
  if (isMinusInf(m)) return m;
  double s = 0;
  for (const T* p = first; p != last; ++p) s += std::pow(10.0, static_cast<double>(*p - m));
  return m + static_cast<T>(std::log10(s));
}

template <typename T>
void normalizeLog10T(T* first, T* last, bool keepLog, bool subtractMaxOnly) {
  if (first == last) return;
  T m = *std::max_element(first, last);
  if (subtractMaxOnly) {
    for (T* p = first; p != last; ++p) *p -= m;
    return;
  }
  double s = 0;
  for (T* p = first; p != last; ++p) s += std::pow(10.0, static_cast<double>(*p - m));
  T total = m + static_cast<T>(std::log10(s));
  for (T* p = first; p != last; ++p)
    *p = keepLog ? *p - total : static_cast<T>(std::pow(10.0, static_cast<double>(*p - total)));
}

template <typename T>
T sumRange(const std::vector<T>& v, size_t from, size_t to) {
  to = std::min(to, v.size());
  if (from >= to) return -std::numeric_limits<T>::infinity();
  return log10SumPow10T(v.data() + from, v.data() + to);
}

}  // namespace

double log10Int(int n) { return log10IntT<double>(n); }
double log10Factorial(int n) { return log10FactorialT<double>(n); }
double log10Choose(int n, int k) { return log10ChooseT<double>(n, k); }
double log10BinomialPmf(int n, int k, double log10p) { return log10BinomialPmfT<double>(n, k, log10p); }
void growLog10Tables(int n) { tables<double>().grow(n); }
double log10SumPow10(const double* first, const double* last) { return log10SumPow10T(first, last); }
double log10SumPow10(const std::vector<double>& v, size_t from, size_t to) { return sumRange(v, from, to); }
double log10SumPow10(const std::vector<double>& v, size_t from) { return sumRange(v, from, v.size()); }
double log10AddPow10(double a, double b) { return log10AddPow10T(a, b); }
double log10AddPow10(double a, double b, double c) { return log10AddPow10T(a, log10AddPow10T(b, c)); }
void normalizeLog10(double* first, double* last, bool keepLog, bool subtractMaxOnly) {
  normalizeLog10T(first, last, keepLog, subtractMaxOnly);
}
void normalizeLog10(std::vector<double>& v, bool keepLog, bool subtractMaxOnly) {
  normalizeLog10T(v.data(), v.data() + v.size(), keepLog, subtractMaxOnly);
}

float log10Intf(int n) { return log10IntT<float>(n); }
float log10Factorialf(int n) { return log10FactorialT<float>(n); }
float log10Choosef(int n, int k) { return log10ChooseT<float>(n, k); }
float log10BinomialPmff(int n, int k, float log10p) { return log10BinomialPmfT<float>(n, k, log10p); }
void growLog10Tablesf(int n) { tables<float>().grow(n); }
float log10SumPow10f(const float* first, const float* last) { return log10SumPow10T(first, last); }
float log10SumPow10f(const std::vector<float>& v, size_t from, size_t to) { return sumRange(v, from, to); }
float log10SumPow10f(const std::vector<float>& v, size_t from) { return sumRange(v, from, v.size()); }
float log10AddPow10f(float a, float b) { return log10AddPow10T(a, b); }
float log10AddPow10f(float a, float b, float c) { return log10AddPow10T(a, log10AddPow10T(b, c)); }
void normalizeLog10f(float* first, float* last, bool keepLog, bool subtractMaxOnly) {
  normalizeLog10T(first, last, keepLog, subtractMaxOnly);
}
void normalizeLog10f(std::vector<float>& v, bool keepLog, bool subtractMaxOnly) {
  normalizeLog10T(v.data(), v.data() + v.size(), keepLog, subtractMaxOnly);
}

}  // namespace galvorin
