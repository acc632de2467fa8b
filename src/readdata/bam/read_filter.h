// Read filters: the per-read keep / drop / replace decision the read cache applies to
// every read it loads, the flag grammar shared by `--read_filter FlagFilter,...` and
// the algorithms' `--read_flag_mask` options, and the help topics "read_filter" and
// "read_flag_mask".
//
// Contract of every filter:
//  - filter(read) returns `read` to keep it, null to drop it, or a new read that
//    replaces it (the caller deletes the old one and owns the new one);
//  - parse() runs once on the main thread before the walk; bad options print one
//    message each to standard error and make parse() answer false;
//  - filter() and needsBIBD() are called by every walker's read cache at the same
//    time, so they only read the filter's fields.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/registry.h"

namespace galvorin {

class Read;
struct ReadGroupRecord;

class ReadFilter {
 public:
  explicit ReadFilter(const char* name) : name(name ? name : "") {}
  virtual ~ReadFilter() = default;
  ReadFilter(const ReadFilter&) = delete;
  ReadFilter& operator=(const ReadFilter&) = delete;

  virtual Read* filter(Read* read) = 0;
  // Kind code of the filter; no filter of the system uses anything but 0.
  virtual int kind() const { return 0; }
  // Reads the filter's options (null = none); false when any option was bad.
  virtual bool parse(const char* options) { return true; }
  // Whether reads of that read group need BI/BD aux fields added when missing.
  virtual bool needsBIBD(const ReadGroupRecord* readGroup) const { return false; }
  // Prints the filter's usage to standard error.
  virtual void help() const {}
  // The files the filter reads (its options name them), for the run's check that no
  // output overwrites an input.
  virtual std::vector<std::string> inputFiles() const { return {}; }

  const std::string& getName() const { return name; }

 protected:
  std::string name;
};

// Marks the filters that also rewrite the merged header and raw BAM records
// (read-group replacement is the only one).
class ReadHeaderModifier : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
};

// Combined flag word of a read: (extended flags << 16) | BAM flag.
uint32_t readFlagWord(const Read& read);

// Drop/pass items over BAM flag names ("drop=DUP+QCFAIL,pass=all", ...).
class FlagFilter : public ReadFilter {
 public:
  struct Item {
    bool pass;
    int32_t bits;  // 12-bit flag set, 4095 for "all"
  };
  static constexpr int32_t kAllFlags = 0xfff;

  explicit FlagFilter(const char* name = nullptr) : ReadFilter(name ? name : "FlagFilter") {}
  Read* filter(Read* read) override;
  bool parse(const char* options) override;
  void help() const override;

  // Applies to a combined flag word; true = keep.
  bool keeps(uint32_t word) const { return dropMode ? (word & mask) == 0 : (word & mask) != 0; }

  std::vector<Item> items;
  bool dropMode = true;
  uint32_t mask = 0;
};

class MapQualFilter : public ReadFilter {
 public:
  MapQualFilter() : ReadFilter("MapQualFilter") {}
  Read* filter(Read* read) override;
  bool parse(const char* options) override;
  void help() const override;

  int32_t minMapQual = 10;
};

class OverclippingFilter : public ReadFilter {
 public:
  OverclippingFilter() : ReadFilter("OverclippingFilter") {}
  Read* filter(Read* read) override;
  bool parse(const char* options) override;
  void help() const override;

  int32_t minAlignLen = 30;
  bool countBothEnds = true;
};

// The value of an algorithm's --read_flag_mask applied to its default mask; bits of
// lockedBits keep their default. Returns the flags whose reads the algorithm drops.
// Throws std::invalid_argument on a bad value.
uint32_t parseReadFlagMask(uint32_t defaultMask, const char* value, uint32_t lockedBits);

// The flag table of the grammar: name, bit, description.
struct BamFlagName {
  const char* name;
  uint32_t bit;
  const char* description;
};
const std::vector<BamFlagName>& bamFlagNames();

// The builder interface of the read-filter registry; one static builder per name.
class ReadFilterBuilder {
 public:
  explicit ReadFilterBuilder(const char* name) : name_(name ? name : "") {}
  virtual ~ReadFilterBuilder() {}
  ReadFilterBuilder(const ReadFilterBuilder&) = delete;
  ReadFilterBuilder& operator=(const ReadFilterBuilder&) = delete;

  // A new filter (owned by the caller) from the option text (null: no options), or
  // null when the options are bad (the filter has printed why).
  virtual ReadFilter* create(const char* options) = 0;
  // False when the name starts with '_'.
  virtual bool listed() const { return name_.empty() || name_[0] != '_'; }
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

// Filter name -> builder (static builder objects). A placeholder never replaces a real
// builder; otherwise a later registration of a name replaces the builder.
using ReadFilterRegistry = Registry<ReadFilterBuilder*>;
ReadFilterRegistry& readFilterRegistry();
void registerReadFilterBuilder(const char* name, ReadFilterBuilder* builder,
                               RegistrationRank rank = RegistrationRank::kReal);
// The builder registered under `name`, or null.
ReadFilterBuilder* findReadFilterBuilder(const std::string& name);

// Builds X(options...) by name. X needs: X(), bool parse(const char* options).
// Instantiate it only where X is complete (the filter's own .cpp).
template <typename X>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
 public:
  explicit TemplateReadFilterBuilder(const char* name) : ReadFilterBuilder(name) {
    registerReadFilterBuilder(name, this);
  }
  ReadFilter* create(const char* options) override {
    X* f = new X();
    if (!f->parse(options)) {
      delete f;
      return nullptr;
    }
    return f;
  }
};

// Builds a filter from "Name[,options]" through the read-filter registry.
// Unknown name: sets *unknown (when given) and returns null. Bad options: null.
ReadFilter* buildReadFilter(const char* text, bool* unknown = nullptr);

// The two help topics (argument vectors start at the topic word).
void readFilterHelpTopic(int argc, char** argv);
void readFlagMaskHelpTopic(int argc, char** argv);

}  // namespace galvorin
