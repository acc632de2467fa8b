// The annotation framework: named INFO and FORMAT values that callers attach to calls.
//
// An annotator class serves a static table of header definitions (AnnotationDef rows,
// closed by a row with a null ID). The static builder of each class registers every
// row's ID in the INFO or FORMAT registry before main; a caller enables IDs by name,
// picks for each ID the builder that suits it best (chooseAnnotatorBuilder), creates
// one annotator per chosen builder and lets each add its header lines. Builders also
// make the raw-data accumulators with which several records' values for one ID are
// merged (algo/annotator/raw_data.h).
//
// Ownership: definition tables and builders are static and live for the process; the
// registries point at builders without owning them. An Annotator and a RawData belong
// to whoever created them.
//
// Thread-safety: the registries are written only by static registration and read
// without locks afterwards. The engines of all walker threads run one algorithm's
// annotators at the same time, so annotate() must keep every per-call value in locals
// or in the context, never in the annotator.
#pragma once

#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/registry.h"

namespace galvorin {

class Algo;
class VCFHeader;
class VCFRecord;
struct AnnotationContext;

constexpr int kInfoAnnotation = 1;
constexpr int kFormatAnnotation = 2;

// One header definition. The description keeps its surrounding double quotes and goes
// into the header line unchanged.
struct AnnotationDef {
  int kind;
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

class Annotator {
 public:
  // Merges the values that several input records carry for one ID. The allele map has
  // one entry per output allele (0 = REF, then the ALTs in output order) giving that
  // allele's index among the input record's alleles, negative when it lacks it.
  class RawData {
   public:
    virtual ~RawData() {}
    // Forgets every value; the name (and any dimension) stay.
    virtual void clear() = 0;
    // Folds in one value text (not NUL-terminated: exactly `length` bytes are read);
    // false when it cannot be read.
    virtual bool accumulate(const std::vector<int>& alleleMap, const char* text, int length) = 0;
    // False when nothing was accumulated; else key = the accumulator's name and value
    // = the merged text.
    virtual bool output(std::string& key, std::string& value) = 0;
  };

  Annotator(const AnnotationDef* definitions, bool gvcfMode)
      : definitions_(definitions), gvcfMode_(gvcfMode) {}
  virtual ~Annotator() {}
  Annotator(const Annotator&) = delete;
  Annotator& operator=(const Annotator&) = delete;

  virtual void annotate(VCFRecord& record, AnnotationContext& context) = 0;
  // For every row of the table: the header's line for the ID is removed and, when the
  // ID is enabled, replaced by the row's definition. So a line taken over from an
  // input ends as this annotator defines it, or gone when not enabled.
  virtual void addHeaderLines(VCFHeader& header);

  bool isInfoEnabled(const std::string& id) const { return infoEnabled.count(id) != 0; }
  bool isFormatEnabled(const std::string& id) const { return formatEnabled.count(id) != 0; }

  // Appends the formatted text to the record's INFO values of `id` when the ID is
  // enabled; a second value for one key comes out comma-separated after the first.
  void addInfo(VCFRecord& record, const std::string& id, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  void addInfoInt(VCFRecord& record, const std::string& id, int value) const;
  void addInfoFloat(VCFRecord& record, const std::string& id, double value) const;  // "%.2f"

  const AnnotationDef* definitions() const { return definitions_; }
  bool gvcfMode() const { return gvcfMode_; }

  // Filled by the algorithm with the IDs of this annotator it enabled.
  std::set<std::string> infoEnabled;
  std::set<std::string> formatEnabled;

 private:
  const AnnotationDef* definitions_;
  bool gvcfMode_;
};

// The factory of one annotator class. No virtual destructor: builders are static
// objects that are never deleted through this base.
class AnnotatorBuilder {
 public:
  explicit AnnotatorBuilder(const AnnotationDef* definitions) : definitions_(definitions) {}
  AnnotatorBuilder(const AnnotatorBuilder&) = delete;
  AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

  // A new annotator with both enabled sets empty; the caller owns it.
  virtual Annotator* create(bool gvcfMode) = 0;
  // A new accumulator named `id`, or null when the ID has no mergeable form.
  virtual Annotator::RawData* createRawData(const std::string& id) = 0;
  // How well the builder suits `algo`: 0 never, 1 any algorithm, 10 its own class.
  virtual int score(const Algo* algo) const = 0;

  const AnnotationDef* definitions() const { return definitions_; }

 protected:
  ~AnnotatorBuilder() = default;

 private:
  const AnnotationDef* definitions_;
};

using AnnotationRegistry = MultiRegistry<AnnotatorBuilder*>;
AnnotationRegistry& infoAnnotationRegistry();
AnnotationRegistry& formatAnnotationRegistry();

// Inserts every row's ID with `builder` into the INFO (kind 1) or FORMAT registry.
// Duplicates are kept: one more entry under the ID, after the earlier ones.
void registerAnnotations(const AnnotationDef* definitions, AnnotatorBuilder* builder);
// Undoes registerAnnotations for this builder only (tests that register their own).
void unregisterAnnotations(const AnnotationDef* definitions, AnnotatorBuilder* builder);

// The builder registered under `id` with the highest score above 0 for `algo`; among
// equal scores the first registered. Null when none suits.
AnnotatorBuilder* chooseAnnotatorBuilder(const AnnotationRegistry& registry, const std::string& id,
                                         const Algo* algo);

namespace annotation_detail {
template <typename X, typename = void>
struct HasRawData : std::false_type {};
template <typename X>
struct HasRawData<X, std::void_t<decltype(X::createRawData(std::declval<const std::string&>()))>>
    : std::true_type {};
}  // namespace annotation_detail

// The static builder of annotator class X, whose constructor is X(table, gvcfMode). An
// X with mergeable values provides `static Annotator::RawData* createRawData(const
// std::string& id)`; without one every ID gives null.
template <typename X>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
 public:
  explicit TemplateAnnotatorBuilder(const AnnotationDef* definitions) : AnnotatorBuilder(definitions) {
    registerAnnotations(definitions, this);
  }
  Annotator* create(bool gvcfMode) override { return new X(definitions(), gvcfMode); }
  Annotator::RawData* createRawData(const std::string& id) override {
    if constexpr (annotation_detail::HasRawData<X>::value) {
      return X::createRawData(id);
    } else {
      (void)id;
      return nullptr;
    }
  }
  int score(const Algo*) const override { return 1; }
};

// A builder that serves algorithms of class A (and classes derived from it) only, and
// is preferred for them over the general builders of the same IDs.
template <typename X, typename A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
 public:
  using TemplateAnnotatorBuilder<X>::TemplateAnnotatorBuilder;
  int score(const Algo* algo) const override { return dynamic_cast<const A*>(algo) ? 10 : 0; }
};

// A builder that serves algorithms of exactly class A, not of classes derived from it:
// for a caller whose class another caller extends, so that the two callers' builders
// of one ID never tie.
template <typename X, typename A>
class ExactAlgoAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
 public:
  using TemplateAnnotatorBuilder<X>::TemplateAnnotatorBuilder;
  int score(const Algo* algo) const override {
    const A* a = dynamic_cast<const A*>(algo);
    return a && typeid(*a) == typeid(A) ? 10 : 0;
  }
};

}  // namespace galvorin
