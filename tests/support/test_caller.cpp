#include "support/test_caller.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"

namespace galvorin {
namespace {

class NoCallEngine : public Algo::Engine {
 public:
  using Engine::Engine;
  void process(Locus, Locus) override {}
  Algo::Result* endShard() override { return nullptr; }
};

class DepthAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord&, AnnotationContext&) override {}
};

const AnnotationDef kDepthDefs[] = {
    {kInfoAnnotation, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {kInfoAnnotation, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {kInfoAnnotation, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {kFormatAnnotation, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kBoundDefs[] = {
    {kInfoAnnotation, "_TBOUND", "1", "Float", "\"Test value of _TestCaller only\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

TemplateAnnotatorBuilder<DepthAnnotator> kDepthBuilder(kDepthDefs);
AlgoSpecificAnnotatorBuilder<DepthAnnotator, TestCaller> kBoundBuilder(kBoundDefs);

int parseEmitMode(const std::string& name, const std::string& v) {
  const char* modes[] = {"variant", "confident", "all", "gvcf"};
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(v.c_str(), modes[i]) == 0) return i;
  throw std::invalid_argument(name + ": invalid emit_mode " + v);
}

}  // namespace

TestCaller::TestCaller(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "_TestCaller") {
  if (helpMode()) return;
  buildCommandLine(argc, argv);
  loadModelHeader(argc, argv, {"call_conf", "emit_conf"});
  std::vector<std::string> positional;
  std::string annotation, bands, split;
  bool haveBands = false, merge = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    std::string key = a.substr(2), value;
    size_t eq = key.find('=');
    if (key == "merge") {
      merge = true;
      continue;
    }
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      throw std::invalid_argument(name() + ": option --" + key + " needs a value");
    }
    if (key == "emit_mode") emitMode = parseEmitMode(name(), value);
    else if (key == "annotation") annotation = value;
    else if (key == "gq_bands") bands = value, haveBands = true;
    else if (key == "dbsnp") dbsnpPath = value;
    else if (key == "call_conf") callConf = std::stod(value);
    else if (key == "emit_conf") emitConf = std::stod(value);
    else if (key == "split_by_sample") split = value;
    else throw std::invalid_argument(name() + ": unknown option --" + key);
  }
  if (positional.empty()) throw std::invalid_argument(name() + ": no output file");
  outputPath = positional[0];
  if (!split.empty()) loadSplitConfig(split.c_str());
  if (merge) {
    std::vector<char*> parts;
    for (size_t i = 1; i < positional.size(); ++i) parts.push_back(&positional[i][0]);
    initMerge(static_cast<int>(parts.size()), parts.data());
    return;
  }
  if (!annotation.empty()) parseAnnotations(splitByChar(annotation, ','));
  if (haveBands && !parseGQBands(gqBands, bands.c_str()))
    throw std::invalid_argument(name() + ": invalid GQ bands " + bands);
}

Algo::Engine* TestCaller::createEngine(RunContext* walkerContext, int) { return new NoCallEngine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<TestCaller> kTestCaller("_TestCaller", "_test");
}  // namespace

}  // namespace galvorin
