// modeltool: the test-only command line over the gradient-boosted tree reader.
//   modeltool predict MODEL ROWS.tsv   each row's class probabilities, tab-separated, %.17g
//   modeltool info MODEL               classes, iterations and feature count
//   modeltool features VCF             the germline feature rows of every record (the file
//                                      as one window), label -1, all named values
//   modeltool forest FOREST ROWS.tsv   each row's random-forest probability (the YAML
//                                      text of a two-class forest), %.9g
//   modeltool seal OUT PAYLOAD         writes a model file (header "##test model") with the
//                                      payload file's text, keys from the settings
//   modeltool open MODEL OUT_HEADER OUT_PAYLOAD   a model file's header and payload
// ROWS.tsv holds one row of numbers per line, tab-separated ("nan", "inf" allowed).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_features.h"
#include "algo/learn/tree_model.h"
#include "algo/mlfilter/random_forest.h"
#include "algo/calling/model_file.h"
#include "base/error.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

using galvorin::learn::TreeModel;

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every record of the file, contig by contig in file order, through the feature steps
// of one window that holds the whole contig.
int features(const char* path) {
  using namespace galvorin;
  VCFCache cache(path, GenomeIndex::Param());
  VCFHeader header;
  if (!cache.readHeader(header)) throw std::runtime_error(std::string(path) + ": bad header");
  const learn::SnpEncoderSet snp;
  const learn::IndelEncoderSet indel;
  const char *number, *type, *description;
  const int db = header.getInfo("DB", number, type, description) ? 1 : 0;
  std::vector<Contig> contigs = cache.getContigs();
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    cache.fetch(0, kContigEnd);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(0, kContigEnd, events);
    std::vector<learn::FeatureRecord> records;
    VCFRecord r;
    for (const VCFCache::Event* e : events) {
      parseVcfRecord(*e, header, r);
      records.emplace_back();
      learn::parseFeatureRecord(r, header, records.back());
    }
    learn::setDbPresent(records, db);
    learn::computeNeighbourFeatures(records);
    for (const learn::FeatureRecord& f : records) {
      learn::FeatureRecord copy = f;
      learn::computeFeatures(copy, snp, indel);
      std::vector<std::string> names;
      std::fputs(learn::formatFeatureRow(copy, names).c_str(), stdout);
    }
  }
  return 0;
}

// One row of numbers per line, tab-separated; the row count.
size_t readRows(const char* path, std::vector<double>& data, size_t& cols) {
  std::ifstream rows(path);
  if (!rows) throw std::runtime_error(std::string("cannot open ") + path);
  size_t n = 0;
  std::string line;
  while (std::getline(rows, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t c = 0;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '\t')) {
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      if (f.empty() || *end) throw std::runtime_error(std::string(path) + ": not a number: \"" + f + "\"");
      data.push_back(v);
      ++c;
    }
    if (n > 0 && c != cols) throw std::runtime_error(std::string(path) + ": rows of different lengths");
    cols = c;
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "features") return features(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "seal")
      return galvorin::writeModelFile(argv[2], "##test model\n", slurp(argv[3])) ? 0 : 1;
    if (argc == 4 && std::string(argv[1]) == "forest") {
      const galvorin::RandomForest forest = galvorin::RandomForest::fromYaml(slurp(argv[2]), argv[2]);
      std::vector<double> data;
      size_t cols = 0;
      const size_t n = readRows(argv[3], data, cols);
      if (n > 0 && cols != static_cast<size_t>(forest.numVars())) throw std::runtime_error("rows do not fit the forest");
      std::vector<float> row(cols);
      for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < cols; ++c) row[c] = static_cast<float>(data[r * cols + c]);
        std::printf("%.9g\n", forest.probability(row.data()));
      }
      return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "open") {
      std::string header, payload;
      if (!galvorin::readModelFile(argv[2], header, payload)) return 1;
      std::ofstream(argv[3], std::ios::binary) << header;
      std::ofstream(argv[4], std::ios::binary) << payload;
      return 0;
    }
    if (argc < 3) {
      std::fprintf(stderr, "usage: modeltool predict MODEL ROWS.tsv | modeltool info MODEL\n");
      return 2;
    }
    const std::string cmd = argv[1];
    const TreeModel model = TreeModel::fromText(slurp(argv[2]), argv[2]);
    if (cmd == "info") {
      std::printf("classes\t%d\niterations\t%d\nfeatures\t%d\n", model.numClasses(), model.iterations(),
                  model.numFeatures());
      return 0;
    }
    if (cmd != "predict" || argc != 4) {
      std::fprintf(stderr, "usage: modeltool predict MODEL ROWS.tsv | modeltool info MODEL\n");
      return 2;
    }
    std::vector<double> data, probs;
    size_t cols = 0;
    const size_t n = readRows(argv[3], data, cols);
    if (n == 0) return 0;
    model.predict(data.data(), n, cols, probs);
    const size_t k = static_cast<size_t>(model.numClasses());
    for (size_t r = 0; r < n; ++r)
      for (size_t c = 0; c < k; ++c) std::printf("%.17g%c", probs[r * k + c], c + 1 == k ? '\n' : '\t');
    return 0;
  } catch (const std::exception& e) {
    galvorin::printException(stderr, e);
    return 1;
  }
}
