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

TEST(RangeErrorText, BoundsAndOpenUpperBound) {
  EXPECT_EQ(rangeErrorText(0, 100), "out of range [0.000000, 100.000000]");
  EXPECT_EQ(rangeErrorText(0, DBL_MAX), "not a double >= 0.000000");
  EXPECT_EQ(rangeErrorText(-1.5, 2.25), "out of range [-1.500000, 2.250000]");
  EXPECT_EQ(rangeErrorText(-DBL_MAX, DBL_MAX).substr(0, 18), "not a double >= -1");
}

}  // namespace
}  // namespace galvorin
