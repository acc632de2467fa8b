// Test-only read-filter builder, help topics and --replace_rg factory (see test_algos.h).
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/help_topics.h"
#include "readdata/bam/read_filter.h"
#include "support/test_algos.h"

namespace galvorin {
namespace testing_support {

namespace {
ReadFilter* replaceRg(int inputIndex, const char* options);
}  // namespace

// The list outlives each ScopedReplaceRgDouble, so recorded indices stay readable after the scope
// ends, until the next one clears them.
std::vector<int>& replaceRgCalls() {
  static std::vector<int> calls;
  return calls;
}

namespace {

class NullFilterBuilder : public ReadFilterBuilder {
 public:
  // Registration hands over `this`, so the builder needs static lifetime, which kNullFilter gives
  // it.
  NullFilterBuilder() : ReadFilterBuilder("_NullFilter") { registerReadFilterBuilder("_NullFilter", this); }
  ReadFilter* create(const char*) override { return nullptr; }
};
const NullFilterBuilder kNullFilter;

void throwTopic(int, char**) { throw std::runtime_error("topic failed"); }
void echoTopic(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) fprintf(stderr, "%s\n", argv[i]);
}
const HelpTopicRegistrar kThrowTopic("_test_throw", throwTopic);
const HelpTopicRegistrar kEchoTopic("_test_echo", echoTopic);

// Options containing "bad" anywhere throw before the index is recorded, so replaceRgCalls() lists
// accepted calls only, in call order, duplicates kept.
ReadFilter* replaceRg(int inputIndex, const char* options) {
  if (std::strstr(options, "bad")) throw std::invalid_argument("replace_rg: Invalid option bad");
  replaceRgCalls().push_back(inputIndex);
  return nullptr;
}
}  // namespace

// The current factory is saved before replaceRg is installed; otherwise the destructor would put
// the double back.
ScopedReplaceRgDouble::ScopedReplaceRgDouble() : saved_(replaceRgFactory()) {
  replaceRgCalls().clear();
  setReplaceRgFactory(replaceRg);
}

// Nested doubles must end in reverse order, since each restores the factory it found.
ScopedReplaceRgDouble::~ScopedReplaceRgDouble() { setReplaceRgFactory(saved_); }
}  // namespace testing_support
}  // namespace galvorin
