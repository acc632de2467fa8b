#include "base/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "algo/algo.h"

namespace galvorin {
namespace {

// The entries below are registered by static objects in separate files of
// tests/support; finding them proves that registration objects survive linking.
TEST(Registries, EntriesFromSeparateFilesAreFoundByName) {
  AlgoBuilder* a = findAlgoBuilder("_TestCount");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->group(), "_test");
  EXPECT_NE(findReadFilterBuilder("_NullFilter"), nullptr);
  EXPECT_NE(findHelpTopic("_test_echo"), nullptr);
  EXPECT_NE(findHelpTopic("algo"), nullptr);  // from the driver's own unit
  EXPECT_EQ(findAlgoBuilder("NoSuch"), nullptr);
  EXPECT_EQ(findReadFilterBuilder("NoSuch"), nullptr);
  EXPECT_EQ(findHelpTopic("NoSuch"), nullptr);
}

TEST(Registries, TopicListingIsOrderedAndHidesUnderscoreNames) {
  auto listed = helpTopicNames();
  auto all = helpTopicNames(true);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "_test_echo"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "_test_echo"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "algo"), 1);
}

void topicA(int, char**) {}
void topicB(int, char**) {}

TEST(Registries, SecondRegistrationReplaces) {
  registerHelpTopic("_replace_me", topicA);
  registerHelpTopic("_replace_me", topicB);
  EXPECT_EQ(findHelpTopic("_replace_me"), &topicB);

  AlgoBuilder* original = findAlgoBuilder("_TestListed");
  ASSERT_NE(original, nullptr);
  registerAlgoBuilder("_TestListed", findAlgoBuilder("_TestCount"));
  EXPECT_EQ(findAlgoBuilder("_TestListed"), findAlgoBuilder("_TestCount"));
  registerAlgoBuilder("_TestListed", original);
}

TEST(Registries, AnnotationRegistriesKeepSeveralBuildersPerId) {
  auto& info = infoAnnotationRegistry();
  auto* b1 = reinterpret_cast<AnnotatorBuilder*>(0x10);
  auto* b2 = reinterpret_cast<AnnotatorBuilder*>(0x20);
  info.emplace("_DP_test", b1);
  info.emplace("_DP_test", b2);
  auto range = info.equal_range("_DP_test");
  ASSERT_EQ(std::distance(range.first, range.second), 2);
  EXPECT_EQ(range.first->second, b1);  // registration order
  info.erase("_DP_test");
  EXPECT_TRUE(formatAnnotationRegistry().count("_DP_test") == 0);
}

}  // namespace
}  // namespace galvorin
