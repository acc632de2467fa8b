/*
 * Keeps help topics in a registry built on first use, so registrars that run during static
 * initialisation find it ready, next to a process-wide failure flag.
 */
#include "base/help_topics.h"

namespace galvorin {
namespace {

Registry<HelpTopicFn>& helpTopics() {
  static Registry<HelpTopicFn> r;
  return r;
}

}  // namespace

void registerHelpTopic(const char* name, HelpTopicFn fn, RegistrationRank rank) {
  // A null name is registered as the empty name, which helpTopicNames lists even without `all`.
  helpTopics().add(name ? name : "", fn, rank);
}

HelpTopicFn findHelpTopic(const std::string& name) { return helpTopics().find(name); }

namespace {
bool gHelpTopicFailed = false;
}  // namespace

void markHelpTopicFailed() { gHelpTopicFailed = true; }
bool helpTopicFailed() { return gHelpTopicFailed; }

std::vector<std::string> helpTopicNames(bool all) {
  std::vector<std::string> out;
  for (const auto& kv : helpTopics())
    if (all || kv.first.empty() || kv.first[0] != '_') out.push_back(kv.first);
  return out;
}

}  // namespace galvorin
