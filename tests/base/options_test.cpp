#include "base/options.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

namespace galvorin {
namespace {

std::string helpOf(OptionSet& set, const char* heading, const char* arg) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  set.printHelp(f, heading, arg);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(OptionSet, HelpLayoutPutsEveryTextAtColumn24) {
  const OptionDescriptor table[] = {
      {"out", 1, 'o', "Output file"},
      {"undocumented", 0, 0, nullptr},
      {"fifteen_chars_x", 1, 0, "Fits"},             // "      --" + 15 = 23 columns
      {"sixteen_chars_xx", 1, 0, "Next line"},       // 24 columns: help moves down
      {"multi", 0, 'm', "First\nSecond\n"},          // a trailing '\n' adds a blank line
      {nullptr, 0, 0, nullptr},
  };
  OptionSet set(table);
  EXPECT_EQ(helpOf(set, "Options for %s:\n", "Foo"),
            "Options for Foo:\n"
            "  -o, --out             Output file\n"
            "      --fifteen_chars_x Fits\n"
            "      --sixteen_chars_xx\n"
            "                        Next line\n"
            "  -m, --multi           First\n"
            "                        Second\n"
            "                        \n");
}

TEST(OptionSet, EmptySetPrintsNotEvenTheHeading) {
  const OptionDescriptor empty[] = {{nullptr, 0, 0, nullptr}};
  OptionSet set(empty);
  EXPECT_EQ(helpOf(set, "Options for %s:\n", "Foo"), "");
  set.addOption({"late", 0, 0, "Added later"});
  EXPECT_EQ(helpOf(set, nullptr, nullptr), "      --late            Added later\n");
}

TEST(OptionSet, ParsesLettersLongOnlyRowsPrefixesAndRestartsAfterAdding) {
  const OptionDescriptor table[] = {
      {"count", 1, 'c', "n"},
      {"verbose", 0, 'v', "v"},
      {"ratio", 1, 0, "r"},
      {"level", 2, 'l', "optional"},
      {nullptr, 0, 0, nullptr},
  };
  std::vector<std::string> store = {"Algo", "-c", "5", "--ratio=0.5", "--verb", "-l3", "out.txt"};
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(store.size());

  OptionSet set(table);
  std::vector<std::string> seen;
  int index = -1, c;
  while ((c = set.parse(argc, argv.data(), &index)) != -1) {
    if (c == 0)
      seen.push_back(std::string("long:") + set.descriptors()[index].name + "=" + optarg);
    else
      seen.push_back(std::string(1, static_cast<char>(c)) + (optarg ? std::string("=") + optarg : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"c=5", "long:ratio=0.5", "v", "l=3"}));
  ASSERT_LT(optind, argc);
  EXPECT_STREQ(argv[optind], "out.txt");

  // Adding rows invalidates the built tables, so the next parse starts at argv[1].
  set.addOption({"extra", 0, 'x', nullptr});
  EXPECT_EQ(set.parse(argc, argv.data(), &index), 'c');
}

// A long option is named by its full name or by a prefix of it alone; a prefix of two
// rows is refused even when the rows agree in kind (getopt_long would otherwise take
// the first of rows with one flag and value for one option).
TEST(OptionSet, UniquePrefixesNameTheirRowAmbiguousOnesAreRefused) {
  const OptionDescriptor table[] = {
      {"min_map_qual", 1, 0, nullptr},
      {"min_base_qual", 1, 0, nullptr},
      {"omit_a", 0, 0, nullptr},
      {"omit_b", 0, 0, nullptr},
      {"include_del", 0, 0, nullptr},
      {"include", 0, 0, nullptr},
      {"count", 1, 'c', nullptr},
      {nullptr, 0, 0, nullptr},
  };
  struct Case {
    const char* arg;
    int result;      // parse's return
    int index;       // *index for a long-only row
  } cases[] = {
      {"--min_map_qual=1", 0, 0},
      {"--min_m=1", 0, 0},
      {"--min_b=1", 0, 1},
      {"--min=1", '?', -1},       // min_map_qual or min_base_qual: same kind, still refused
      {"--omit", '?', -1},        // two switches
      {"--omit_b", 0, 3},
      {"--include", 0, 5},        // a full name wins over the longer name it begins
      {"--include_", 0, 4},
      {"--cou=2", 'c', -1},       // a row with a letter reports the letter
      {"--m=1", '?', -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> store = {"Algo", c.arg, "out"};
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    OptionSet set(table);
    int index = -1;
    opterr = 0;
    const int r = set.parse(3, argv.data(), &index);
    opterr = 1;
    EXPECT_EQ(r, c.result) << c.arg;
    if (c.result == 0) {
      EXPECT_EQ(index, c.index) << c.arg;
    }
  }
}

TEST(RangeErrorText, BoundsAndOpenUpperBound) {
  EXPECT_EQ(rangeErrorText(0, 100), "out of range [0.000000, 100.000000]");
  EXPECT_EQ(rangeErrorText(0, DBL_MAX), "not a double >= 0.000000");
  EXPECT_EQ(rangeErrorText(-1.5, 2.25), "out of range [-1.500000, 2.250000]");
  EXPECT_EQ(rangeErrorText(-DBL_MAX, DBL_MAX).substr(0, 18), "not a double >= -1");
}

}  // namespace
}  // namespace galvorin
