/*
 * Applies the same inserts and lookups to the index and to a simple model, and compares the
 * answers. One test walks short hand-picked lists and compares after each insert; the other makes
 * 200000 random inserts, compares at the end, and checks that stored names keep their addresses
 * through growth and a move.
 */
#include "base/name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace galvorin {
namespace {

// The plain model: a map of names to numbers and the names in order.
struct Model {
  std::map<std::string, int32_t> numbers;
  std::vector<std::string> names;
  // The next number is the count of names before the insert, so the map and the vector must grow
  // together; a repeat changes neither.
  std::pair<int32_t, bool> insert(std::string name) {
    // Without a NUL, find returns npos and substr keeps the whole name.
    name = name.substr(0, name.find('\0'));
    auto [it, fresh] = numbers.emplace(name, static_cast<int32_t>(names.size()));
    if (fresh) names.push_back(name);
    return {it->second, fresh};
  }
  int32_t find(std::string name) const {
    auto it = numbers.find(name.substr(0, name.find('\0')));
    return it == numbers.end() ? -1 : it->second;
  }
};

// Every operation is made on both; after each step the index answers as the model.
void expectSame(const NameIndex& index, const Model& model, const std::vector<std::string>& probes,
                const std::string& step) {
  // Sizes are compared first so that the loop asks the index only for numbers it has given out. A
  // failed ASSERT leaves this helper, not the calling test.
  ASSERT_EQ(index.size(), model.names.size()) << step;
  for (size_t k = 0; k < model.names.size(); ++k)
    ASSERT_STREQ(index.name(static_cast<int32_t>(k)), model.names[k].c_str()) << step << " name " << k;
  for (const std::string& p : probes) ASSERT_EQ(index.find(p), model.find(p)) << step << " find " << p;
}

TEST(NameIndexTest, AnswersAsAMapOfNamesInOrder) {
  const std::string longName(70000, 'x');  // longer than an arena block
  struct Case {
    const char* what;
    std::vector<std::string> added;
  };
  // The names with a NUL are built with explicit lengths, since construction from the literal
  // alone would stop at the NUL.
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {"chr1"}},
      {"the empty name", {"", "chr1", ""}},
      {"repeats keep their first number", {"chr1", "chr2", "chr1", "chr3", "chr2"}},
      {"prefixes of each other", {"chr1", "chr10", "chr1_random", "chr", "c"}},
      {"a NUL ends the name", {std::string("chr1\0tail", 9), "chr1", std::string("\0x", 2)}},
      {"a name longer than a block", {"a", longName, "b", longName + "y", longName}},
  };
  for (const Case& c : cases) {
    NameIndex index;
    Model model;
    // Names still to be added are probed too, so each is looked up before and after its insert.
    // The extra probes are mostly near misses, such as a trailing blank or other letter case.
    std::vector<std::string> probes = c.added;
    probes.insert(probes.end(), {"chr4", "", "chr1 ", "CHR1", "ch", std::string(70000, 'x') + "z"});
    expectSame(index, model, probes, std::string(c.what) + ": empty");
    for (const std::string& name : c.added) {
      EXPECT_EQ(index.insert(name), model.insert(name)) << c.what << ": insert " << name.substr(0, 20);
      expectSame(index, model, probes, std::string(c.what) + ": after " + name.substr(0, 20));
    }
    index.clear();
    model = Model();
    expectSame(index, model, probes, std::string(c.what) + ": cleared");
  }
}

TEST(NameIndexTest, ManyNamesThroughEveryGrowthAndAMove) {
  std::mt19937 rng(17);
  NameIndex index;
  Model model;
  std::vector<std::string> probes;
  std::vector<const char*> first;  // where each name was stored: growth must not move it
  for (int k = 0; k < 200000; ++k) {
    // Half of them are repeats of an earlier name, some are long.
    std::string name = "scaffold" + std::to_string(rng() % 120000);
    if (k % 997 == 0) name += std::string(rng() % 300, 'q');
    // Reserving midway makes the index keep its existing entries while it makes room.
    if (k == 50000) index.reserve(300000);
    const auto got = index.insert(name);
    ASSERT_EQ(got, model.insert(name)) << name;
    // Numbers are handed out in order, so first[k] is the address of name k.
    if (got.second) first.push_back(index.name(got.first));
    // Of these probes, those at multiples of 10000 get an x, which no inserted name ends in, so
    // they must miss; the others must be found.
    if (k % 5000 == 0) probes.push_back(name + (k % 10000 ? "" : "x"));
  }
  expectSame(index, model, probes, "after 200000 inserts");
  // For char pointers ASSERT_EQ compares addresses, not text.
  for (size_t k = 0; k < first.size(); ++k) ASSERT_EQ(first[k], index.name(static_cast<int32_t>(k))) << k;
  NameIndex moved(std::move(index));
  expectSame(moved, model, probes, "moved");
  for (size_t k = 0; k < first.size(); ++k) ASSERT_EQ(first[k], moved.name(static_cast<int32_t>(k))) << k;
}

}  // namespace
}  // namespace galvorin
