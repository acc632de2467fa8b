// VariantExpression: a list of arithmetic feature expressions over the fields of one
// VCF data line, compiled once against the header of the file they will read, then
// evaluated to one double per expression.
//
//   TLOD            INFO value TLOD (summed over its values)
//   AD<1>[0]        first AD value of the second sample column
//   QUAL            the QUAL column
//   + - * / %       with signs; x / 0 and x % 0 give 0.5, a missing value is NaN
//
// Construction throws std::runtime_error with the message the model set and the
// training intake pass on (parse, compile and header errors); the parser's expectation
// failure is passed on as Boost raises it. Evaluation never throws.
//
// Thread-safety: a constructed list is immutable; both evaluate forms use per-call
// storage, so any number of threads may evaluate one list at once. The header is
// borrowed and must outlive the list (the record form reads its sample names).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class VCFHeader;
class VCFRecord;

// The header error of a name that the header does not declare, or of a sample column
// it does not have: a caller that knows the file can say what the file lacks.
class MissingFieldError : public std::runtime_error {
 public:
  enum Kind { kInfo, kFormat, kSample };
  MissingFieldError(Kind kind, const std::string& field, const std::string& message)
      : std::runtime_error(message), kind(kind), field(field) {}
  Kind kind;
  std::string field;  // the field name, or the sample number
};

class VariantExpression {
 public:
  class Evaluator {
   public:
    virtual void evaluate(const VCFCache::Event& line, std::vector<double>& out) const = 0;
    virtual void evaluate(const VCFRecord& record, std::vector<double>& out) const = 0;
    virtual ~Evaluator() = default;
  };

  // The most values an expression may hold on its stack at once.
  static constexpr size_t kStackSize = 4096;

  VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions);
  virtual ~VariantExpression();
  VariantExpression(const VariantExpression&) = delete;
  VariantExpression& operator=(const VariantExpression&) = delete;

  // Both forms clear `out` and append one value per expression, in list order; the two
  // give the same numbers for the same line.
  void evaluate(const VCFCache::Event& line, std::vector<double>& out) const { evaluator_->evaluate(line, out); }
  void evaluate(const VCFRecord& record, std::vector<double>& out) const { evaluator_->evaluate(record, out); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<Evaluator> evaluator_;
  size_t size_ = 0;
};

}  // namespace galvorin
