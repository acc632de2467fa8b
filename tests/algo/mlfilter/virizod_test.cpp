/*
 * Tests the random-forest reader and the filter model that uses it, with forests assembled as
 * text. Small builders emit nodes in pre-order and wrap them into the YAML the reader takes;
 * further helpers quote two such forests into the JSON that a filter model loads. The forest tests
 * compare single tree classes and the overall probability, while the filter tests parse a VCF
 * line, apply the loaded models and compare the complete output line. Indentation inside the
 * builders is part of the YAML structure, so the pieces must stay aligned with each other.
 */
#include "algo/mlfilter/virizod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/mlfilter/random_forest.h"
#include "algo/mlfilter/variant_model.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

// One node line of a forest text: a leaf of class c, or a split written as given.
std::string leaf(int c, int depth) {
  // The dash sits at column 12 and the keys at column 15, which nests a node under the "nodes:"
  // key that forest writes at column 9.
  return "            -\n               depth: " + std::to_string(depth) + "\n               value: " +
         std::to_string(c) + ".\n               norm_class_idx: " + std::to_string(c) + "\n";
}
std::string split(const std::string& s, int depth) {
  // A second entry follows the split under test. The side must be chosen by the first one: the
  // second, with its limit of 1e30, would send ordinary numbers left, and the row with 2.6 expects
  // to go right at 2.5.
  return "            -\n               depth: " + std::to_string(depth) +
         "\n               value: 0.\n               norm_class_idx: 0\n               splits:\n                  - " + s +
         "\n                  - { var:0, quality:0.1, le:1.e+30 }\n";
}
std::string forest(const std::vector<std::string>& trees, int nvars, const std::string& extra = "",
                   int nclasses = 2) {
  // The written tree count comes from the list itself, so the two agree. Text passed as extra
  // lands just before "trees:" and has to bring its own three-space indent and final newline.
  std::string t = "%YAML:1.0\nmy_model: !!opencv-ml-random-trees\n   nclasses: " + std::to_string(nclasses) +
                  "\n   ntrees: " + std::to_string(trees.size()) + "\n   is_classifier: 1\n   var_all: " +
                  std::to_string(nvars) + "\n   var_count: " + std::to_string(nvars) + "\n" + extra + "   trees:\n";
  for (const std::string& tree : trees) t += "      -\n         nodes:\n" + tree;
  return t;
}

// A stump on variable v: class 1 on the left, 0 on the right.
std::string stump(const std::string& s) { return split(s, 0) + leaf(1, 1) + leaf(0, 1); }

TEST(RandomForest, SplitKindsAndVotes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RandomForest f = RandomForest::fromYaml(
      forest({stump("{ var:0, quality:1., le:2.5 }"), stump("{ var:1, quality:1., gt:0.5 }"),
              stump("{ var:2, quality:1., in:[ 1, 3 ] }"), stump("{ var:2, quality:1., not_in:[ 3 ] }"),
              // depth 2: left subtree first, in pre-order
              split("{ var:0, quality:1., le:10. }", 0) + split("{ var:1, quality:1., le:0. }", 1) + leaf(0, 2) +
                  leaf(1, 2) + leaf(0, 1)},
             3),
      "test");
  // Stops the test if a tree is missing, because the loops below index five of them.
  ASSERT_EQ(f.numTrees(), 5u);
  struct Case {
    float row[3];
    int classes[5];
  } cases[] = {
      {{2.5f, 1, 3}, {1, 1, 1, 0, 1}},    // le takes equality left; gt sends v > c left
      {{2.6f, 0.5f, 2}, {0, 0, 0, 1, 1}},  // gt sends v <= c right
      {{nan, nan, nan}, {0, 1, 0, 1, 0}},  // NaN: right under le and in, left under gt and not_in
      {{11, -1, 1.2f}, {0, 0, 1, 1, 0}},   // a category is the rounded value
  };
  // Worked through for the first row, 2.5, 1 and 3: 2.5 <= 2.5 goes left (1), 1 > 0.5 left (1), 3
  // is in the list (1), 3 is excluded by not_in (0), and the deep tree goes left at 10, then right
  // at 0 (1). Four votes of five give a probability of 0.8.
  for (const Case& c : cases) {
    int votes = 0;
    for (int t = 0; t < 5; ++t) {
      EXPECT_EQ(f.treeClass(t, c.row), c.classes[t]) << "tree " << t << " row " << c.row[0];
      votes += c.classes[t];
    }
    EXPECT_FLOAT_EQ(f.probability(c.row), votes / 5.0f);
  }
}

TEST(RandomForest, SideBySideWalkEqualsTreeByTree) {
  // Nine ordered trees of uneven depth (le and gt): the vote walks four at a time and
  // the last one alone; both must give each tree's own class.
  std::vector<std::string> trees;
  // Nine is two groups of four and one tree left over, so both ways of walking are used.
  for (int t = 0; t < 9; ++t) {
    const std::string kind = t % 3 == 1 ? "gt" : "le";
    std::string tree = split("{ var:" + std::to_string(t % 2) + ", quality:1., " + kind + ":" + std::to_string(t) + ". }", 0);
    // Odd trees get five nodes and even ones three, so trees walked together reach their leaves
    // after different numbers of steps.
    if (t % 2)
      tree += split("{ var:1, quality:1., le:-1. }", 1) + leaf(t % 4 == 1, 2) + leaf(1, 2) + leaf(0, 1);
    else
      tree += leaf(1, 1) + leaf(0, 1);
    trees.push_back(tree);
  }
  const RandomForest f = RandomForest::fromYaml(forest(trees, 2), "t");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN appears in either column because le and gt send it to opposite sides.
  const float rows[][2] = {{0, 0}, {4, -2}, {9, 9}, {nan, 3}, {2, nan}, {-5, -5}};
  for (const auto& row : rows) {
    int votes = 0;
    for (size_t t = 0; t < f.numTrees(); ++t) votes += f.treeClass(t, row);
    EXPECT_FLOAT_EQ(f.probability(row), votes / 9.0f) << row[0] << " " << row[1];
  }
}

TEST(RandomForest, CategoryMapTranslatesValues) {
  // Variable 0 ordered, variable 1 categorical with values {-4, 10, 20}: index 1 is 10.
  const std::string extra =
      "   var_type: [ 0, 1 ]\n   cat_count: !!opencv-matrix\n      rows: 1\n      cols: 2\n      dt: i\n"
      "      data: [ 3, 2 ]\n   cat_map: !!opencv-matrix\n      rows: 1\n      cols: 5\n      dt: i\n"
      "      data: [ -4, 10, 20, 0, 1 ]\n";
  // The counts 3 and 2 divide the five map entries into -4, 10, 20 for the variable and 0, 1 after
  // them. The split lists the index 1, which stands for the value 10; the value 1 itself is not in
  // the map and goes right.
  const RandomForest f = RandomForest::fromYaml(forest({stump("{ var:1, quality:1., in:[ 1 ] }")}, 2, extra), "t");
  const float at10[2] = {0, 10}, at1[2] = {0, 1}, at7[2] = {0, 7};
  EXPECT_EQ(f.treeClass(0, at10), 1);
  EXPECT_EQ(f.treeClass(0, at1), 0);
  EXPECT_EQ(f.treeClass(0, at7), 0);  // not in the map: not listed
}

TEST(RandomForest, RefusesMalformedForests) {
  // Nodes are numbered from 0 in pre-order. This stump has nodes 0 to 2, so a leaf added after it
  // is reported as node 3.
  const std::string good = stump("{ var:0, quality:1., le:1. }");
  struct Case {
    std::string text;
    int vars;
    const char* message;
  } cases[] = {
      {forest({good}, 1, "", 3), 1, "f: the forest has 3 classes, not 2"},
      {forest({good}, 2), 3, "f: the forest reads 2 variables but 3 features are given"},
      {"%YAML:1.0\nother: 1\n", -1, "f: no forest under \"my_model\""},
      {forest({split("{ var:0, quality:1., le:1. }", 0) + leaf(1, 1)}, 1), -1,
       "f: tree 0 ends before all its nodes have two children"},
      {forest({good + leaf(1, 0)}, 1), -1, "f: tree 0 node 3 follows a complete tree"},
      {forest({stump("{ var:4, quality:1., le:1. }")}, 1), -1, "f: tree 0 node 0 splits on variable 4"},
      {forest({stump("{ var:0, quality:1., eq:1. }")}, 1), -1, "f: tree 0 node 0 has a split of no known kind"},
      {forest({split("{ var:0, quality:1., le:1. }", 0) + leaf(2, 1) + leaf(0, 1)}, 1), -1,
       "f: tree 0 node 1 has class 2"},
      {forest({}, 1), -1, "f: the forest has no trees"},
  };
  for (const Case& c : cases) {
    try {
      // A variable count of -1 leaves the number of features unchecked, so those cases fail on the
      // forest text itself; the case passing 3 is refused because its forest declares 2.
      RandomForest::fromYaml(c.text, "f", c.vars);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    RandomForest::fromYaml("my_model: [ {", "f");
    ADD_FAILURE() << "accepted broken YAML";
  } catch (const std::runtime_error& e) {
    // Only the start of the message is compared, since the rest is the YAML reader's own wording.
    // A result of 0 from rfind with position 0 means "starts with".
    EXPECT_EQ(std::string(e.what()).rfind("f: the forest text does not read: ", 0), 0u) << e.what();
  }
}

// JSON text of a forest.
std::string quoted(const std::string& s) {
  // Escapes newlines and quotes only, which is enough for the forest texts built here; a backslash
  // in the input would come out as broken JSON.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out + "\"";
}

// The inputs keep a pointer to the header beside them, so a copied Fixture would still refer to
// the header of the first one.
struct Fixture {
  VCFHeader header;
  ModelInputs inputs;
  Fixture() {
    header.addInfo("TLOD", "1", "Float", "\"t\"");
    header.addInfo("AF", "A", "Float", "\"af\"");
    header.addFormat("AD", "R", "Integer", "\"ad\"");
    header.addSample("NORMAL");
    header.addSample("TUMOR");
    inputs.headers.push_back(&header);
  }
};

// SNP: one stump on TLOD <= 5 (left: class 0) repeated to 4 trees with thresholds
// 2, 4, 6, 8, so p = share of thresholds below TLOD. INDEL: TLOD <= 5 left class 1.
std::string content(const std::string& snpExtra = "\"cutoff\":0.5,", const std::string& top = "\"Features\":\"TLOD\",",
                    int snpVars = 1) {
  std::vector<std::string> snp;
  for (const char* c : {"2.", "4.", "6.", "8."})
    snp.push_back(split(std::string("{ var:0, quality:1., le:") + c + " }", 0) + leaf(0, 1) + leaf(1, 1));
  // The INDEL stump votes the opposite way to the SNP trees: TLOD=1 gives probability 1 here and 0
  // there, so applying the wrong model shows up as a wrong verdict.
  const std::string indel = forest({stump("{ var:0, quality:1., le:5. }")}, 1);
  // The top text goes beside "Models" and snpExtra inside the SNP entry; each must end in a comma
  // unless it is empty.
  return "{" + top + "\"Models\":{\"INDEL\":{\"RF\":" + quoted(indel) + ",\"cutoff\":0.5},\"SNP\":{" + snpExtra +
         "\"RF\":" + quoted(forest(snp, snpVars)) + "}}}";
}

std::string apply(const VIRizod& m, const Fixture& f, const std::string& line) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  VCFCache::Event e;
  EXPECT_EQ(e.parse(text.data()), 0);
  VCFRecord r;
  // The record starts out empty, so applying the model has to carry over the line's own fields as
  // well as add the verdict.
  m.apply(e, r);
  std::string out;
  r.format(out, f.header.samples);
  return out;
}

TEST(VIRizod, AppliesVerdictsAndKeepsValues) {
  Fixture f;
  VIRizod m(f.inputs);
  ASSERT_TRUE(m.loadModels(content()));
  // The content names no ModelType, so this is the default.
  EXPECT_EQ(m.model(0).modelType, "RF");
  EXPECT_EQ(m.model(0).cutoff, 0.5f);
  // The wanted lines also pin down the output form: QUAL gets two decimals and "." becomes 0.00,
  // while filters and INFO keys come out sorted, which puts ML_PROB between AF and TLOD.
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      // p = 0.5 equals the cutoff: rejected; 0.75 passes.
      {"c1\t10\t.\tA\tC\t50\tPASS\tTLOD=5\tGT:AD\t0/0:1,0\t0/1:3,5",
       "c1\t10\t.\tA\tC\t50.00\tMLrejected\tML_PROB=0.50;TLOD=5\tGT:AD\t0/0:1,0\t0/1:3,5"},
      {"c1\t10\t.\tA\tC\t.\t.\tTLOD=7\tGT:AD\t0/0:1,0\t0/1:3,5",
       "c1\t10\t.\tA\tC\t0.00\tPASS\tML_PROB=0.75;TLOD=7\tGT:AD\t0/0:1,0\t0/1:3,5"},
      // Another filter stays on a pass and joins MLrejected on a reject.
      {"c1\t10\trs1\tA\tC\t9\tLowQual\tAF=0.1,0.2;TLOD=9\tGT\t0/0\t0/1",
       "c1\t10\trs1\tA\tC\t9.00\tLowQual\tAF=0.1,0.2;ML_PROB=1.00;TLOD=9\tGT\t0/0\t0/1"},
      {"c1\t10\t.\tA\tC\t9\tLowQual;q10\tTLOD=1\tGT\t0/0\t0/1",
       "c1\t10\t.\tA\tC\t9.00\tLowQual;MLrejected;q10\tML_PROB=0.00;TLOD=1\tGT\t0/0\t0/1"},
      // Multi-allelic with one-base alleles is a SNP; REF AT is an INDEL (TLOD 1 <= 5: 1).
      {"c1\t10\t.\tA\tC,G\t9\t.\tTLOD=1\tGT\t0/0\t0/1",
       "c1\t10\t.\tA\tC,G\t9.00\tMLrejected\tML_PROB=0.00;TLOD=1\tGT\t0/0\t0/1"},
      {"c1\t10\t.\tAT\tA\t9\t.\tTLOD=1;DB\tGT\t0/0\t0/1",
       "c1\t10\t.\tAT\tA\t9.00\tPASS\tDB;ML_PROB=1.00;TLOD=1\tGT\t0/0\t0/1"},
      // No ALT: INDEL. A missing feature is NaN: right at every split (class 0 / 1).
      {"c1\t10\t.\tA\t.\t9\t.\t.\tGT\t0/0\t0/1", "c1\t10\t.\tA\t.\t9.00\tMLrejected\tML_PROB=0.00\tGT\t0/0\t0/1"},
      {"c1\t10\t.\tA\tT\t9\t.\t.\tGT\t0/0\t0/1", "c1\t10\t.\tA\tT\t9.00\tPASS\tML_PROB=1.00\tGT\t0/0\t0/1"},
      // A second run replaces the verdict.
      {"c1\t10\t.\tA\tT\t9\tMLrejected\tML_PROB=0.00;TLOD=9\tGT\t0/0\t0/1",
       "c1\t10\t.\tA\tT\t9.00\tPASS\tML_PROB=1.00;TLOD=9\tGT\t0/0\t0/1"},
  };
  // The formatter ends each record with a newline, which the table leaves out.
  for (const Case& c : cases) EXPECT_EQ(apply(m, f, c.line), std::string(c.want) + "\n") << c.line;
  // A record with no alleles at all is type 1, INDEL, like the line without ALT above.
  EXPECT_EQ(recordVariantType(VCFRecord()), 1);
}

TEST(VIRizod, ModelContentTable) {
  // ModelType names the key holding the forest, so "GB" finds null there. A trailing comma in a
  // feature list is harmless, but "TLOD,," leaves an empty second feature; that case declares two
  // variables so that the counts agree and the empty expression is what fails.
  struct Case {
    std::string content;
    const char* message;  // null: loads
  } cases[] = {
      {content("\"cutoff\":1,\"ModelType\":\"RF\",\"Features\":\"TLOD,\","), nullptr},
      {content("", "\"Features\":\"TLOD\","), "type must be number, but is null"},
      {content("\"cutoff\":\"0.5\","), "type must be number, but is string"},
      {content("\"cutoff\":0.5,\"ModelType\":7,"), "type must be string, but is number"},
      {content("\"cutoff\":0.5,\"ModelType\":\"GB\","), "type must be string, but is null"},
      {content("\"cutoff\":0.5,", ""), "type must be string, but is null"},
      {content("\"cutoff\":0.5,\"Features\":\"TLOD,,\",", "\"Features\":\"TLOD\",", 2), "Failed to parse expression . Please use Galvorin Somarix tumor/normal vcf as input."},
      {content("\"cutoff\":0.5,", "\"Features\":\"NLOD\","), "Unknown info field NLOD. Please use Galvorin Somarix tumor/normal vcf as input."},
      {content("\"cutoff\":0.5,", "\"Features\":\"AD<0>[\","), "boost::spirit::qi::expectation_failure. Please use Galvorin Somarix tumor/normal vcf as input."},
      {content("\"cutoff\":0.5,\"Features\":\"TLOD,AF\","), "model: SNP forest: the forest reads 1 variables but 2 features are given"},
      {"{\"Models\":", "parse error"},
  };
  for (const Case& c : cases) {
    // A new fixture and model for each case, so nothing from a failed load reaches the next one.
    Fixture f;
    VIRizod m(f.inputs);
    try {
      m.loadModels(c.content);
      EXPECT_EQ(c.message, nullptr) << "loaded: " << c.content;
    } catch (const std::exception& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      // Searched for inside the message because the JSON library puts its own prefix before the
      // text.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(VIRizod, FeatureTextsSplitAtEveryComma) {
  // One comma at the end adds no empty feature, whereas a leading or doubled comma does, and the
  // empty text gives no features.
  EXPECT_EQ(splitFeatures("a,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitFeatures("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitFeatures(",a"), (std::vector<std::string>{"", "a"}));
  EXPECT_TRUE(splitFeatures("").empty());
}

}  // namespace
}  // namespace galvorin
