// Help topics: `driver --help <topic> [arguments]`. Units of any layer register the
// topics they answer (the read filters theirs, the driver the algorithm list), so the
// registry sits at the bottom.
//
// Registration and thread-safety as for every registry (base/registry.h).
#pragma once

#include <string>
#include <vector>

#include "base/registry.h"

namespace galvorin {

// A topic's function of (argument count, arguments), arguments[0] being the topic word.
using HelpTopicFn = void (*)(int argc, char** argv);

// Registers name -> fn. A placeholder never replaces a real topic; otherwise the later
// registration of a name replaces the earlier.
void registerHelpTopic(const char* name, HelpTopicFn fn, RegistrationRank rank = RegistrationRank::kReal);
// The topic's function, or null.
HelpTopicFn findHelpTopic(const std::string& name);
// Topic names in name order; names starting with '_' only when `all` is set.
std::vector<std::string> helpTopicNames(bool all = false);

// A topic that could not answer (an unknown name asked for) marks it, so the process
// ends with status 1 rather than 0.
void markHelpTopicFailed();
bool helpTopicFailed();

// Namespace-scope registration of a help topic from its own source file.
struct HelpTopicRegistrar {
  HelpTopicRegistrar(const char* name, HelpTopicFn fn, RegistrationRank rank = RegistrationRank::kReal) {
    registerHelpTopic(name, fn, rank);
  }
};

}  // namespace galvorin
