/*
 * Holds the process-wide tables behind function-local statics and offers look-ups that return null
 * for an unknown name. Registration and look-up go through the same accessor, so both see one
 * object.
 */
#include "base/registry.h"

namespace galvorin {

AlgoRegistry& algoRegistry() {
  static AlgoRegistry r;
  return r;
}

AlgoBuilder* findAlgoBuilder(const std::string& name) {
  auto it = algoRegistry().find(name);
  return it == algoRegistry().end() ? nullptr : it->second;
}

AnnotationRegistry& infoAnnotationRegistry() {
  static AnnotationRegistry r;
  return r;
}

AnnotationRegistry& formatAnnotationRegistry() {
  static AnnotationRegistry r;
  return r;
}

ReadFilterRegistry& readFilterRegistry() {
  static ReadFilterRegistry r;
  return r;
}

void registerReadFilterBuilder(const char* name, ReadFilterBuilder* builder) {
  readFilterRegistry()[name ? name : ""] = builder;
}

ReadFilterBuilder* findReadFilterBuilder(const std::string& name) {
  auto it = readFilterRegistry().find(name);
  return it == readFilterRegistry().end() ? nullptr : it->second;
}

namespace {
// A single slot rather than a table: a later registration replaces the earlier one, and the
// factory reads as null until one is set.
ReplaceRgFactory& replaceRgSlot() {
  static ReplaceRgFactory f = nullptr;
  return f;
}
}  // namespace

void registerReplaceRgFactory(ReplaceRgFactory factory) { replaceRgSlot() = factory; }
ReplaceRgFactory replaceRgFactory() { return replaceRgSlot(); }

namespace {
std::map<std::string, HelpTopicFn>& helpTopics() {
  static std::map<std::string, HelpTopicFn> r;
  return r;
}
}  // namespace

// A null name is stored under the empty string, since a std::string cannot be built from null.
// Registering a name again replaces its function.
void registerHelpTopic(const char* name, HelpTopicFn fn) { helpTopics()[name ? name : ""] = fn; }

HelpTopicFn findHelpTopic(const std::string& name) {
  auto it = helpTopics().find(name);
  return it == helpTopics().end() ? nullptr : it->second;
}

// Returns names in byte order. Those starting with an underscore appear only when `all` is set,
// while an empty name is always listed.
std::vector<std::string> helpTopicNames(bool all) {
  std::vector<std::string> out;
  for (const auto& kv : helpTopics())
    if (all || kv.first.empty() || kv.first[0] != '_') out.push_back(kv.first);
  return out;
}

}  // namespace galvorin
