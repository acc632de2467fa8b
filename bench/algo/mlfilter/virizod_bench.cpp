// The learned somatic filter's per-record work: the six test features on one
// tumor/normal line (line form, and the record form after toRecord), a 100-tree
// depth-8 vote, and the whole apply (record, features, vote, verdict).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algo/mlfilter/random_forest.h"
#include "algo/mlfilter/variant_expression.h"
#include "algo/mlfilter/virizod.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

// Times the filter's stages apart and then together, on one fixed line and a generated forest.
// Expressions are evaluated on the parsed event or on the record made from it, votes are cast on
// random rows, and the full run loads features and forests from JSON before calling apply. The
// expression order matters, since the forest's variable numbers 0 to 5 and its threshold ranges
// follow it.
const std::vector<std::string> kFeatures = {"TLOD", "DP", "AD<1>[1]/(AD<1>[0]+AD<1>[1])", "AF<1>", "QUAL",
                                            "AD<0>[1]-AD<0>[0]%3"};
const char kLine[] =
    "c1\t12345\t.\tA\tC\t184.07\tPASS\tDP=61;TLOD=20.384\tGT:AD:AF:DP\t0/0:30,1:0.032:31\t0/1:16,35:0.686:51";

// Samples are added in the column order of kLine, NORMAL then TUMOR. The header is allocated once
// and never freed, so pointers to it stay valid for the whole run.
VCFHeader& header() {
  static VCFHeader* h = [] {
    auto* x = new VCFHeader;
    x->addInfo("DP", "1", "Integer", "\"d\"");
    x->addInfo("TLOD", "1", "Float", "\"t\"");
    x->addFormat("AD", "R", "Integer", "\"a\"");
    x->addFormat("AF", "A", "Float", "\"f\"");
    x->addFormat("DP", "1", "Integer", "\"d\"");
    x->addSample("NORMAL");
    x->addSample("TUMOR");
    return x;
  }();
  return *h;
}

// Holds a writable copy of kLine, with its NUL since sizeof counts it. text is declared before
// event so that it exists when the event is parsed and is destroyed after it.
struct Line {
  std::vector<char> text;
  VCFCache::Event event;
  Line() : text(kLine, kLine + sizeof kLine) { event.parse(text.data()); }
};

// Writes a node, then its whole left subtree, then the right one. Each path ends at depth 8, so a
// tree has 255 splits and 256 leaves.
void tree(std::mt19937& rng, int depth, std::string& out) {
  std::uniform_real_distribution<double> u(0, 1);
  out += "            -\n               depth: " + std::to_string(depth) + "\n";
  if (depth == 8) {
    out += "               norm_class_idx: " + std::to_string(rng() & 1) + "\n";
    return;
  }
  const int v = static_cast<int>(rng() % 6);
  // Upper bounds for the thresholds, one per entry of kFeatures in the same order: up to 60 for
  // TLOD, 200 for DP and 1 for the two fractions.
  const double ranges[6] = {60, 200, 1, 1, 300, 60};
  out += "               splits:\n                  - { var:" + std::to_string(v) + ", quality:1., le:" +
         std::to_string(u(rng) * ranges[v]) + " }\n";
  tree(rng, depth + 1, out);
  tree(rng, depth + 1, out);
}

// The tree count in the header must match the loop's 100, and the indentation carries the nesting,
// so tree() has to keep its columns in step with this text.
std::string forestText() {
  std::mt19937 rng(7);
  std::string t = "%YAML:1.0\nmy_model: !!opencv-ml-random-trees\n   nclasses: 2\n   ntrees: 100\n   var_all: 6\n"
                  "   var_count: 6\n   trees:\n";
  for (int i = 0; i < 100; ++i) {
    t += "      -\n         nodes:\n";
    tree(rng, 0, t);
  }
  return t;
}

void BM_FeaturesLineForm(benchmark::State& state) {
  const VariantExpression e(header(), kFeatures);
  Line l;
  std::vector<double> out;
  for (auto _ : state) {
    e.evaluate(l.event, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeaturesLineForm);

void BM_FeaturesRecordForm(benchmark::State& state) {
  const VariantExpression e(header(), kFeatures);
  Line l;
  ModelInputs inputs;
  inputs.headers.push_back(&header());
  VIRizod m(inputs);
  VCFRecord r;
  // Converted once before the loop, so only the evaluation is timed.
  m.toRecord(l.event, r);
  std::vector<double> out;
  for (auto _ : state) {
    e.evaluate(r, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeaturesRecordForm);

void BM_Vote100Trees(benchmark::State& state) {
  const RandomForest f = RandomForest::fromYaml(forestText(), "bench", 6);
  std::mt19937 rng(3);
  std::vector<float> rows(6 * 1024);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(rng() % 10000) / 50.0f;
  size_t k = 0;
  for (auto _ : state) {
    // The mask cycles through the 1024 rows, which works because 1024 is a power of two: call 1025
    // reads row 0 again. Changing rows makes successive votes take different paths.
    benchmark::DoNotOptimize(f.probability(&rows[6 * (k++ & 1023)]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vote100Trees);

void BM_ApplyOneRecord(benchmark::State& state) {
  ModelInputs inputs;
  inputs.headers.push_back(&header());
  VIRizod m(inputs);
  std::string content = "{\"Features\":\"";
  for (size_t i = 0; i < kFeatures.size(); ++i) content += (i ? "," : "") + kFeatures[i];
  std::string forest;
  // A JSON string cannot hold raw line breaks, so each becomes a backslash and n. The forest text
  // has no quotes or backslashes, so nothing else needs escaping.
  for (char c : forestText()) forest += c == '\n' ? std::string("\\n") : std::string(1, c);
  content += "\",\"Models\":{\"INDEL\":{\"RF\":\"" + forest + "\",\"cutoff\":0.5},\"SNP\":{\"RF\":\"" + forest +
             "\",\"cutoff\":0.5}}}";
  // Both variant types get the same forest and cutoff, and loading comes before the first apply
  // and outside the timed loop.
  m.loadModels(content);
  Line l;
  VCFRecord r;
  for (auto _ : state) {
    m.apply(l.event, r);
    benchmark::DoNotOptimize(r.filters.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyOneRecord);

}  // namespace
}  // namespace galvorin
