// Process-wide registries filled by static registration objects before main runs.
//
// Nothing lists algorithms, annotations, read filters or help topics centrally: each
// source file registers what it offers from a namespace-scope object. Every registry
// is a function-local static, so a registration from any translation unit finds it
// constructed whatever the link order. A registrar only inserts (no I/O, no logging).
//
// Thread-safety: registration happens on the start-up thread; afterwards the
// registries are only read, from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace galvorin {

class AlgoBuilder;       // algo/algo.h
class AnnotatorBuilder;  // the variant-calling framework
class ReadFilter;        // readdata/read_filter.h

// Algorithm name -> builder; unique, a later registration replaces the builder.
using AlgoRegistry = std::map<std::string, AlgoBuilder*>;
AlgoRegistry& algoRegistry();
// The builder registered under `name`, or null.
AlgoBuilder* findAlgoBuilder(const std::string& name);

// Annotation ID -> builders in registration order (several per ID).
using AnnotationRegistry = std::multimap<std::string, AnnotatorBuilder*>;
AnnotationRegistry& infoAnnotationRegistry();
AnnotationRegistry& formatAnnotationRegistry();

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

// Filter name -> builder; unique, a later registration replaces the builder.
using ReadFilterRegistry = std::map<std::string, ReadFilterBuilder*>;
ReadFilterRegistry& readFilterRegistry();
void registerReadFilterBuilder(const char* name, ReadFilterBuilder* builder);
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

// `--replace_rg`: the read-group replacement unit installs the factory of its
// ReadGroupModifier (bound to input `inputIndex`; throws std::invalid_argument on a bad
// option text). Null until that unit is linked in.
using ReplaceRgFactory = ReadFilter* (*)(int inputIndex, const char* options);
void registerReplaceRgFactory(ReplaceRgFactory factory);
ReplaceRgFactory replaceRgFactory();

// Help topics: name -> function of (argument count, arguments), arguments[0] being the
// topic word. Registering a name again replaces its function.
using HelpTopicFn = void (*)(int argc, char** argv);
void registerHelpTopic(const char* name, HelpTopicFn fn);
// The topic's function, or null.
HelpTopicFn findHelpTopic(const std::string& name);
// Topic names in name order; names starting with '_' only when `all` is set.
std::vector<std::string> helpTopicNames(bool all = false);

// Namespace-scope registration of a help topic from its own source file.
struct HelpTopicRegistrar {
  HelpTopicRegistrar(const char* name, HelpTopicFn fn) { registerHelpTopic(name, fn); }
};

}  // namespace galvorin
