/*
 * Loads a SNP and an INDEL random forest from a JSON model file and uses them to score records.
 * loadModelFile must run first: it fills models_ and compiles each type's feature texts into
 * expressions_ against the owner's headers. apply then turns a line into a record, picks the type,
 * evaluates the features, asks the forest for a probability and writes it back as ML_PROB with a
 * filter verdict.
 */
#include "algo/mlfilter/virizod.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

// The position is the type number that recordVariantType returns and that indexes models_, so the
// order must not change alone.
const char* const kVariantTypes[2] = {"SNP", "INDEL"};
const char kSomaticInputHint[] = ". Please use Galvorin Somarix tumor/normal vcf as input.";

// Only the first alt decides: A to G,TT is 0 (SNP). A record without alts is 1.
int recordVariantType(const VCFRecord& r) {
  return !r.alts.empty() && r.ref.length == 1 && r.alts[0].length == 1 ? 0 : 1;
}

// Measures the whole ALT text, so G,T has length 3 and gives 1.
int lineVariantType(const VCFCache::Event& e) {
  return std::strlen(e.refText()) == 1 && std::strlen(e.altText()) == 1 ? 0 : 1;
}

// An empty name between commas is kept, but a trailing comma adds none: "a,,b" gives three entries
// and "a," gives one.
std::vector<std::string> splitFeatures(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t comma = text.find(',', at);
    if (comma == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

VIRizod::VIRizod(const ModelInputs& owner) : owner_(owner) {}

VIRizod::~VIRizod() = default;

// Returns true or throws; JSON errors leave as runtime_error with the path in front.
bool VIRizod::loadModelFile(const std::string& path) {
  std::string header, content;
  if (!readModelFile(path, header, content)) throw std::runtime_error(path + ": Failed to load the model file.");
  try {
    return loadModels(content, path);
  } catch (const nlohmann::json::exception& e) {
    // The library's reason, with the file it was found in.
    throw std::runtime_error(path + ": " + e.what());
  }
}

bool VIRizod::loadModels(const std::string& content, const std::string& source) {
  nlohmann::json doc = nlohmann::json::parse(content);
  for (int t = 0; t < 2; ++t) {
    // A missing member reads as null, so its type error names null.
    nlohmann::json& m = doc["Models"][kVariantTypes[t]];
    TypeModel& tm = models_[t];
    tm.cutoff = m["cutoff"].get<float>();
    // The model type is also the name of the member that holds the forest text, RF when none is
    // given.
    tm.modelType = m.contains("ModelType") ? m["ModelType"].get<std::string>() : std::string("RF");
    // A type's own feature list wins over the one at the top of the document. Its order is the
    // order of the values the forest receives.
    tm.features = splitFeatures(m.contains("Features") ? m["Features"].get<std::string>()
                                                       : doc["Features"].get<std::string>());
    const std::string forest = m[tm.modelType].get<std::string>();
    // Refused here rather than at a walker's first record: a forest must be two-class
    // and read exactly the type's features.
    tm.forest = RandomForest::fromYaml(forest, source + ": " + kVariantTypes[t] + " forest",
                                       static_cast<int>(tm.features.size()));
  }
  expressions_.clear();
  for (VCFHeader* header : owner_.headers) {
    for (int t = 0; t < 2; ++t) {
      try {
        // Stored by header, then type, so the entry for header h and type t is at 2 * h + t;
        // probability reads the first header's pair.
        expressions_.push_back(std::make_unique<VariantExpression>(*header, models_[t].features));
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + kSomaticInputHint);
      }
    }
  }
  return true;
}

void VIRizod::toRecord(const VCFCache::Event& line, VCFRecord& r) const {
  r.clear();
  r.ref = Allele();
  r.chrom = line.chrom();
  r.pos = line.start;
  r.end = line.end;
  const char* ref = line.refText();
  const int refLength = static_cast<int>(std::strlen(ref));
  r.ref = Allele(ref, refLength);
  if (refLength > 2 && ref[0] == '<' && ref[refLength - 1] == '>') {
    const char* code = Allele::lookupSymbolic(ref, refLength);
    // An unknown symbolic name stays as written rather than becoming empty.
    if (*code) r.ref = Allele(code, 1);
  }
  const char* alt = line.altText();
  // A lone dot means no alternative, so alts stays empty and the type becomes 1.
  if (std::strcmp(alt, ".") != 0) {
    for (const char* p = alt;;) {
      const char* comma = std::strchr(p, ',');
      const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
      r.alts.emplace_back(p, static_cast<int32_t>(n));
      if (!comma) break;
      p = comma + 1;
    }
  }
  r.qual = std::strtod(line.qualText(), nullptr);
  r.id = line.idText();
  const char* filter = line.filterText();
  // PASS and a dot both leave the filter set empty, and apply later decides whether to write PASS.
  if (std::strcmp(filter, "PASS") != 0 && std::strcmp(filter, ".") != 0) {
    for (const char* p = filter;;) {
      const char* semi = std::strchr(p, ';');
      r.filters.emplace(p, semi ? static_cast<size_t>(semi - p) : std::strlen(p));
      if (!semi) break;
      p = semi + 1;
    }
  }
  // INFO ends at its own string end (the tab before FORMAT became one).
  for (const char* p = std::strcmp(line.infoText(), ".") == 0 ? "" : line.infoText(); *p;) {
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    const char* eq = static_cast<const char*>(std::memchr(p, '=', end - p));
    if (eq && eq + 1 < end) {
      std::vector<std::string>& values = r.infoMap[std::string(p, eq - p)];
      for (const char* v = eq + 1;;) {
        const char* c = static_cast<const char*>(std::memchr(v, ',', end - v));
        values.emplace_back(v, c ? c : end);
        if (!c) break;
        v = c + 1;
      }
    } else if (end > p) {
      r.setInfoFlag(std::string(p, end), true);
    }
    p = *end ? end + 1 : end;
  }
  if (owner_.headers.empty() || !*line.formatText()) return;
  // Columns are matched to sample names by position, using the first header.
  const std::vector<std::string>& samples = owner_.headers.front()->samples;
  std::vector<std::string> keys;
  for (const char* k = line.formatText();;) {
    const char* c = std::strchr(k, ':');
    keys.emplace_back(k, c ? static_cast<size_t>(c - k) : std::strlen(k));
    if (!c) break;
    k = c + 1;
  }
  const char* p = line.samplesText();
  for (size_t s = 0; s < samples.size() && *p; ++s) {
    const char* columnEnd = std::strchr(p, '\t');
    if (!columnEnd) columnEnd = p + std::strlen(p);
    std::map<std::string, std::vector<std::string>>& fields = r.formatMap[samples[s]];
    const char* v = p;
    for (size_t i = 0; i < keys.size(); ++i) {
      const char* vend = static_cast<const char*>(std::memchr(v, ':', columnEnd - v));
      if (!vend) vend = columnEnd;
      std::vector<std::string>& values = fields[keys[i]];
      for (const char* x = v;;) {
        const char* c = static_cast<const char*>(std::memchr(x, ',', vend - x));
        values.emplace_back(x, c ? c : vend);
        if (!c) break;
        x = c + 1;
      }
      // Trailing values may be left out; their keys then get no entry and read as NaN in an
      // expression.
      if (vend == columnEnd) break;
      v = vend + 1;
    }
    if (!*columnEnd) break;
    p = columnEnd + 1;
  }
}

double VIRizod::probability(int type, const VCFRecord& record) const {
  // Working storage of the calling thread: apply runs on every walker at once.
  thread_local std::vector<double> row;
  thread_local std::vector<float> sample;
  // The row has one value per feature, in feature order; it is then narrowed to float for the
  // forest.
  expressions_[type]->evaluate(record, row);
  sample.assign(row.begin(), row.end());
  return models_[type].forest.probability(sample.data());
}

void VIRizod::apply(const VCFCache::Event& line, VCFRecord& r) const {
  toRecord(line, r);
  const int type = recordVariantType(r);
  const float p = static_cast<float>(probability(type, r));
  // Filtering a file twice replaces the earlier verdict instead of adding to it.
  r.infoMap.erase("ML_PROB");
  r.filters.erase("MLrejected");
  // The text is rounded but the test below uses p itself: 0.496 with a cutoff of 0.5 prints 0.50
  // and is rejected.
  r.addInfo("ML_PROB", "%.2f", static_cast<double>(p));
  // Strictly above: a p equal to the cutoff, or NaN, is rejected. PASS is added only if no other
  // filter remains, so an earlier q10 stays alone.
  if (p > models_[type].cutoff) {
    if (r.filters.empty()) r.filters.insert("PASS");
  } else {
    r.filters.insert("MLrejected");
  }
}

}  // namespace galvorin
