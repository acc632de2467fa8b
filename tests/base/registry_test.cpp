/*
 * Checks the name tables that let separate source files register entries without knowing each
 * other. Registry holds one value per name and settles repeated names by rank, MultiRegistry holds
 * every value of a name, and the help topics apply the ranked rule to one table shared by the
 * whole program. These tests do not take their topics out of that shared table again, so each test
 * uses names of its own, with a leading underscore that keeps them out of the default listing.
 */
#include "base/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/help_topics.h"

namespace galvorin {
namespace {

using Rank = RegistrationRank;

std::vector<std::string> namesOf(const Registry<int>& r) {
  std::vector<std::string> out;
  // Keeps the registry's own iteration order, so callers can check order as well as content.
  for (const auto& kv : r) out.push_back(kv.first);
  return out;
}

TEST(Registry, FindsByExactNameInByteOrderAndEqualRanksReplace) {
  Registry<const char*> r;
  EXPECT_EQ(r.find("a"), nullptr);  // absent names give the null value
  EXPECT_TRUE(r.add("b", "first"));
  EXPECT_TRUE(r.add("B", "upper"));
  EXPECT_TRUE(r.add("a", "alpha"));
  EXPECT_TRUE(r.add("b", "second"));  // same rank: the later one replaces
  EXPECT_STREQ(r.find("b"), "second");
  EXPECT_STREQ(r.find("B"), "upper");
  // Names are compared as they stand: the trailing space is not trimmed, just as "B" and "b" are
  // separate entries.
  EXPECT_EQ(r.find("b "), nullptr);
  EXPECT_TRUE(r.contains("a"));
  EXPECT_EQ(r.size(), 3u);
  std::vector<std::string> order;
  for (const auto& kv : r) order.push_back(kv.first);
  // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b"}));

  r.remove("a");
  EXPECT_FALSE(r.contains("a"));
  EXPECT_EQ(r.find("a"), nullptr);
}

// Whichever of a stand-in and the real unit initialises first, the real one is found;
// between registrations of one rank the later wins.
TEST(Registry, RealRegistrationWinsOverPlaceholderInEitherOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, Rank>> registrations;  // value, rank, in order
    int expected;
  } cases[] = {
      {"placeholder first", {{1, Rank::kPlaceholder}, {2, Rank::kReal}}, 2},
      {"real first", {{2, Rank::kReal}, {1, Rank::kPlaceholder}}, 2},
      {"two placeholders", {{1, Rank::kPlaceholder}, {3, Rank::kPlaceholder}}, 3},
      {"two real", {{2, Rank::kReal}, {4, Rank::kReal}}, 4},
      {"real between placeholders", {{1, Rank::kPlaceholder}, {2, Rank::kReal}, {3, Rank::kPlaceholder}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry<int> r;
    for (const auto& [value, rank] : c.registrations) {
      bool now = r.add("topic", value, rank);
      // add() reports whether its value is the one now held. In "real first" the second call
      // returns false, since find() still gives 2. The check works because no row uses a value
      // twice.
      EXPECT_EQ(now, r.find("topic") == value);
    }
    EXPECT_EQ(r.find("topic"), c.expected);
    // However many registrations a row makes, the name is listed once.
    EXPECT_EQ(namesOf(r), (std::vector<std::string>{"topic"}));
  }
}

TEST(Registry, RemovedNameForgetsItsRank) {
  Registry<int> r;
  r.add("x", 2, Rank::kReal);
  r.remove("x");
  // A rank left behind by the removed real entry would make this placeholder lose, as in the "real
  // first" row above.
  EXPECT_TRUE(r.add("x", 1, Rank::kPlaceholder));
  EXPECT_EQ(r.find("x"), 1);
}

TEST(MultiRegistry, KeepsEveryValueOfANameInRegistrationOrder) {
  MultiRegistry<int> r;
  // The values 3, 1, 2 are in neither ascending nor descending order, so a container that sorted
  // them would fail below.
  r.add("DP", 3);
  r.add("AC", 9);
  r.add("DP", 1);
  r.add("DP", 2);
  EXPECT_EQ(r.count("DP"), 3u);
  EXPECT_EQ(r.count("MQ"), 0u);
  auto range = r.findAll("DP");
  std::vector<int> dp;
  for (auto it = range.first; it != range.second; ++it) dp.push_back(it->second);
  EXPECT_EQ(dp, (std::vector<int>{3, 1, 2}));
  auto none = r.findAll("MQ");
  // An absent name gives an empty range, so callers can loop over the result without testing for
  // it first.
  EXPECT_EQ(none.first, none.second);
  // Names are sorted even though values within a name are not: "AC" was added after the first
  // "DP".
  EXPECT_EQ(r.begin()->first, "AC");
  EXPECT_EQ(r.size(), 4u);
  r.remove("DP");
  // Removal drops all three "DP" values at once and leaves only "AC".
  EXPECT_EQ(r.size(), 1u);
}

// "_test_echo" is registered by a static object in tests/support; finding it proves
// that registration objects of another file survive linking.
TEST(HelpTopics, EntriesFromSeparateFilesAreFoundByName) {
  EXPECT_NE(findHelpTopic("_test_echo"), nullptr);
  EXPECT_NE(findHelpTopic("_test_throw"), nullptr);
  EXPECT_EQ(findHelpTopic("NoSuch"), nullptr);
}

TEST(HelpTopics, ListingIsOrderedAndHidesUnderscoreNames) {
  auto listed = helpTopicNames();
  auto all = helpTopicNames(true);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "_test_echo"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "_test_echo"), 1);
  for (const std::string& t : listed) EXPECT_NE(t[0], '_') << t;
  // The two listings differ by exactly the underscore names, so the short one leaves out nothing
  // else.
  EXPECT_EQ(all.size() - listed.size(),
            static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const std::string& t) {
              return !t.empty() && t[0] == '_';
            })));
}

// Only the addresses of these three functions matter, as the lookups below are compared with them.
void topicA(int, char**) {}
void topicB(int, char**) {}
void topicC(int, char**) {}

TEST(HelpTopics, RanksDecideAndEqualRanksReplace) {
  registerHelpTopic("_replace_me", topicA);
  registerHelpTopic("_replace_me", topicB);
  EXPECT_EQ(findHelpTopic("_replace_me"), &topicB);

  // The registrar objects use the same rule as the function.
  HelpTopicRegistrar real("_ranked_real_first", topicA);
  HelpTopicRegistrar stand("_ranked_real_first", topicB, Rank::kPlaceholder);
  // A registrar given no rank counts as real, so the later placeholder does not displace it.
  EXPECT_EQ(findHelpTopic("_ranked_real_first"), &topicA);

  HelpTopicRegistrar stand2("_ranked_placeholder_first", topicB, Rank::kPlaceholder);
  EXPECT_EQ(findHelpTopic("_ranked_placeholder_first"), &topicB);
  // Placeholders replace each other like any equal ranks, and the real entry below then replaces
  // the last of them.
  HelpTopicRegistrar stand3("_ranked_placeholder_first", topicC, Rank::kPlaceholder);
  EXPECT_EQ(findHelpTopic("_ranked_placeholder_first"), &topicC);
  HelpTopicRegistrar real2("_ranked_placeholder_first", topicA);
  EXPECT_EQ(findHelpTopic("_ranked_placeholder_first"), &topicA);
}

}  // namespace
}  // namespace galvorin
