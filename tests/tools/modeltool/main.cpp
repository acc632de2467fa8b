// modeltool: the test-only command line over the gradient-boosted tree reader.
//   modeltool predict MODEL ROWS.tsv   each row's class probabilities, tab-separated, %.17g
//   modeltool info MODEL               classes, iterations and feature count
// ROWS.tsv holds one row of numbers per line, tab-separated ("nan", "inf" allowed).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/learn/tree_model.h"
#include "base/error.h"

using galvorin::learn::TreeModel;

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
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
    std::ifstream rows(argv[3]);
    if (!rows) throw std::runtime_error(std::string("cannot open ") + argv[3]);
    std::vector<double> data, probs;
    size_t cols = 0, n = 0;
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
        if (f.empty() || *end) throw std::runtime_error(std::string(argv[3]) + ": not a number: \"" + f + "\"");
        data.push_back(v);
        ++c;
      }
      if (n > 0 && c != cols) throw std::runtime_error(std::string(argv[3]) + ": rows of different lengths");
      cols = c;
      ++n;
    }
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
