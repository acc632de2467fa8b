/*
 * Turns a position-ordered stream of truth and call lines into labelled feature rows. An even
 * input index only replaces the truth record remembered for its pair, while an odd one is
 * evaluated into a row and labelled against that memory, so a truth record must arrive before the
 * calls it should label. The master compiles the expressions and its clones borrow them, each with
 * its own rows and truth memory. makeResult moves a clone's rows out and merge appends them to the
 * master's, so the order of the merge calls decides the final row order.
 */
#include "algo/mlfilter/virizod_train.h"

#include <cstring>
#include <stdexcept>

#include "algo/mlfilter/variant_expression.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

namespace {

// The numeric fields of one kind that a header declares, the ones a feature can read.
std::string numericFields(const VCFHeader& header, const char* kind) {
  // Fields DP (Integer), AF (Float) and DB (Flag) give "DP, AF". The word "none" stands in when
  // the kind has no lines or no numeric field, so the message never shows empty brackets.
  std::string out;
  const auto it = header.lines.find(kind);
  if (it == header.lines.end()) return "none";
  for (const VCFHeader::Line& line : it->second) {
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    const bool known = std::strcmp(kind, "INFO") == 0 ? header.getInfo(line.id.c_str(), number, type, description)
                                                      : header.getFormat(line.id.c_str(), number, type, description);
    if (!known || !type) continue;
    if (std::strcmp(type, "Integer") == 0 || std::strcmp(type, "Float") == 0) out += (out.empty() ? "" : ", ") + line.id;
  }
  return out.empty() ? "none" : out;
}

// What the call file lacks, after the expression error that names the field: the file,
// and what it offers instead, so that the features can be chosen for the caller that
// wrote it.
std::string describeMissing(const MissingFieldError& e, const VCFCache* file, const VCFHeader& header) {
  const std::string path = file ? file->path() : std::string("the call file");
  switch (e.kind) {
    case MissingFieldError::kInfo:
      return ": " + path + " declares no INFO field " + e.field + " (its numeric INFO fields: " +
             numericFields(header, "INFO") + ")";
    case MissingFieldError::kFormat:
      return ": " + path + " declares no FORMAT field " + e.field + " (its numeric FORMAT fields: " +
             numericFields(header, "FORMAT") + ")";
    case MissingFieldError::kSample: {
      std::string names;
      for (const std::string& n : header.samples) names += (names.empty() ? "" : ", ") + printableName(n);
      return ": " + path + " has " + std::to_string(header.samples.size()) + " sample column(s), numbered from 0" +
             (names.empty() ? std::string() : " (" + names + ")");
    }
  }
  return std::string();
}

}  // namespace

VIRizodTrain::VIRizodTrain(ModelInputs* inputs, const std::vector<std::string>& snpFeatures,
                           const std::vector<std::string>& indelFeatures)
    : inputs_(inputs), borrowed_(false), truth_(inputs->inputs.size() / 2) {
  rows_.buckets.resize(2);
  const TrainingInput* current = nullptr;
  try {
    for (const TrainingInput* in : inputs->inputs) {
      if (in->label != 0) {
        // The empty slot keeps three entries per pair, which the index arithmetic in add relies
        // on.
        expressions_.push_back(nullptr);
        continue;
      }
      // Remembered for the handler below, which names the file whose expression failed. It is set
      // before either compilation, so it is not null there.
      current = in;
      expressions_.push_back(new VariantExpression(*in->header, snpFeatures));
      expressions_.push_back(new VariantExpression(*in->header, indelFeatures));
    }
  } catch (const MissingFieldError& e) {
    // The destructor does not run for an object whose constructor throws, so each handler frees
    // what was compiled so far. Deleting the null slots does nothing.
    for (VariantExpression* x : expressions_) delete x;
    throw std::runtime_error(std::string(e.what()) + describeMissing(e, current->cache, *current->header) +
                             kSomaticInputHint);
  } catch (const std::runtime_error& e) {
    for (VariantExpression* x : expressions_) delete x;
    throw std::runtime_error(std::string(e.what()) + kSomaticInputHint);
  } catch (...) {
    for (VariantExpression* x : expressions_) delete x;
    throw;
  }
}

// Copies the pointers but not the expressions, and borrowed_ stops the destructor from deleting
// them. The master must therefore outlive its clones. truth_ starts blank, not copied from the
// master.
VIRizodTrain::VIRizodTrain(ModelInputs* inputs, const std::vector<VariantExpression*>& shared)
    : inputs_(inputs), borrowed_(true), expressions_(shared), truth_(inputs->inputs.size() / 2) {
  rows_.buckets.resize(2);
}

VIRizodTrain::~VIRizodTrain() {
  if (!borrowed_)
    for (VariantExpression* x : expressions_) delete x;
}

VariantModel* VIRizodTrain::clone() { return new VIRizodTrain(inputs_, expressions_); }

void VIRizodTrain::add(int i, const VCFCache::Event* record) {
  const int type = lineVariantType(*record);
  const size_t p = static_cast<size_t>(i / 2);
  if (i % 2 == 0) {
    // The texts are copied because a call in a later step may still be compared with this record,
    // after the events have been fetched anew.
    Truth& t = truth_[p];
    t.label = inputs_->inputs[i]->label;
    t.start = static_cast<uint32_t>(record->start);
    t.end = static_cast<uint32_t>(record->end);
    t.contig = record->chrom();
    t.ref = record->refText();
    t.alt = record->altText();
    return;
  }
  // Input 3 is the call file of pair 1, so an INDEL line takes slot 3 * 1 + 1 + 1 = 5.
  const VariantExpression* x = expressions_[3 * p + 1 + type];
  Bucket& b = rows_.buckets[type];
  b.rows.emplace_back();
  x->evaluate(*record, b.rows.back());
  const Truth& t = truth_[p];
  const uint32_t start = static_cast<uint32_t>(record->start), end = static_cast<uint32_t>(record->end);
  // The contig too: a truth record remembered from the end of one shard must not label
  // a call at the same positions on the next contig the engine walks.
  const bool match = start < t.end && t.start < end && t.contig == record->chrom() && t.ref == record->refText() &&
                     t.alt == record->altText();
  // One label follows each row, so both deques share one index.
  b.labels.push_back(match ? t.label : 0);
}

void VIRizodTrain::reset() {
  // Clears only the collected rows. truth_ keeps its records, so a caller that needs a blank label
  // memory has to take a new clone.
  for (Bucket& b : rows_.buckets) {
    b.rows.clear();
    b.labels.clear();
  }
}

VariantModel::Result* VIRizodTrain::makeResult() {
  auto r = std::make_unique<Result>();
  r->buckets.resize(rows_.buckets.size());
  for (size_t t = 0; t < rows_.buckets.size(); ++t) {
    // Swapping with the new, empty buckets moves the rows without copying and leaves this model
    // empty for the next shard.
    r->buckets[t].rows.swap(rows_.buckets[t].rows);
    r->buckets[t].labels.swap(rows_.buckets[t].labels);
  }
  return r.release();
}

void VIRizodTrain::merge(VariantModel::Result* result) {
  // A null result is ignored. The result stays the caller's to free, since its rows are copied.
  if (!result) return;
  auto* r = dynamic_cast<Result*>(result);
  if (!r) throw std::logic_error("VIRizodTrain: shard result of another kind");
  for (size_t t = 0; t < rows_.buckets.size() && t < r->buckets.size(); ++t) {
    Bucket& to = rows_.buckets[t];
    to.rows.insert(to.rows.end(), r->buckets[t].rows.begin(), r->buckets[t].rows.end());
    to.labels.insert(to.labels.end(), r->buckets[t].labels.begin(), r->buckets[t].labels.end());
  }
}

}  // namespace galvorin
