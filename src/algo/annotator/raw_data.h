// Raw-data accumulators: merge the text values that several records carry for one
// annotation ID (joint genotyping), and read and write the allele-specific raw texts
// ("AS_RAW_MQ", "AS_SB_TABLE", the "AS_RAW_" rank-sum forms) of the annotators.
// Beside them, the read utilities the annotators share.
//
// Value texts are given as (pointer, length) and are never read past `length`: they
// usually point into a larger INFO column.
//
// Allele-specific texts hold one field per input allele joined by "|", each field's
// pieces joined by ",". The allele map says, per output allele, which input field
// feeds it. A text with fewer fields than the map points to is refused (accumulate
// returns false) rather than read past its end; so is a map whose length differs from
// the one the accumulator was first fed.
//
// Thread-safety: none; each merge or annotation call makes its own accumulators.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class Read;
struct Allele;

namespace rawdata {

// Calls `field` with each field of text[0, length) split at `separator`, in order,
// stopping with false as soon as it returns false. A text of length 0 has no field; a
// trailing separator gives one more, empty, field.
bool splitFields(const char* text, int length, char separator,
                 const std::function<bool(const char*, int)>& field);

// Tracks whether every value seen so far was written as plain decimal digits: those
// sums and medians are printed as integers, all others with three decimals.
struct IntegerForm {
  int state = -1;  // -1 nothing yet, 1 digits only so far, 0 otherwise
  void update(const char* text, int length);
};

class SumRawData : public Annotator::RawData {
 public:
  explicit SumRawData(std::string name) : name_(std::move(name)) {}
  void clear() override;
  bool accumulate(const std::vector<int>& alleleMap, const char* text, int length) override;
  bool output(std::string& key, std::string& value) override;

 private:
  std::string name_;
  IntegerForm form_;
  double total_ = 0;
};

// The upper of the two middle values for an even count.
class MedianRawData : public Annotator::RawData {
 public:
  explicit MedianRawData(std::string name) : name_(std::move(name)) {}
  void clear() override;
  bool accumulate(const std::vector<int>& alleleMap, const char* text, int length) override;
  bool output(std::string& key, std::string& value) override;

 private:
  std::string name_;
  IntegerForm form_;
  std::vector<double> values_;
};

// `dim` numbers per allele, summed element-wise per output allele. T is long (written
// "%ld", read with automatic base) or double ("%.3f").
template <typename T>
class ASSumRawData : public Annotator::RawData {
 public:
  ASSumRawData(std::string name, int dim) : name_(std::move(name)), dim_(dim) {}
  void clear() override { values_.clear(); }
  bool accumulate(const std::vector<int>& alleleMap, const char* text, int length) override;
  bool output(std::string& key, std::string& value) override;
  const std::vector<T>& values() const { return values_; }

 private:
  std::string name_;
  int dim_;
  std::vector<T> values_;  // dim per output allele, allele-major
};
extern template class ASSumRawData<long>;
extern template class ASSumRawData<double>;

// Per allele, "key,count" pairs summed by key; keys written in ascending order and
// keys whose count sums to 0 left out.
class ASKVRawData : public Annotator::RawData {
 public:
  explicit ASKVRawData(std::string name) : name_(std::move(name)) {}
  void clear() override { perAllele_.clear(); }
  bool accumulate(const std::vector<int>& alleleMap, const char* text, int length) override;
  bool output(std::string& key, std::string& value) override;
  // Room for `alleles` maps, so that an annotator can fill them directly.
  void resize(size_t alleles) { perAllele_.resize(alleles); }
  void add(size_t allele, long key, long count) { perAllele_[allele][key] += count; }
  const std::vector<std::map<long, long>>& perAllele() const { return perAllele_; }

 private:
  std::string name_;
  std::vector<std::map<long, long>> perAllele_;
};

}  // namespace rawdata

// The allele a read supports, from its row of 1 + alts.size() log10 likelihoods (REF
// first): the index of the largest value (the earlier one on a tie), with margin =
// best - second best. A NaN REF entry marks a read that was not evaluated: -1 and the
// margin untouched. bestAllele gives -1 when the best is a dropped ALT (length 0);
// bestKeptAllele leaves dropped ALTs out of the contest altogether.
int bestAllele(const std::vector<Allele>& alts, const double* row, double& margin);
int bestKeptAllele(const std::vector<Allele>& alts, const double* row, double& margin);

// Narrows [start, end) to the read and, for a short fragment of a mapped pair on
// opposite strands, to the part of the read inside the fragment, so that bases read
// through into the adapter do not count. Short: a non-zero insert size of at most 100;
// any negative insert size qualifies.
void fragmentWindow(const Read& read, Locus& start, Locus& end);

}  // namespace galvorin
