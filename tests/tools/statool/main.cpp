// statool: the annotators' exact tests and rank-sum z on cases read from standard input,
// one result per line, so that scripts can hold them against independent oracles.
//
//   fisher <cap> <oneSided 0|1> <refFwd> <refRev> <altFwd> <altRev>
//   hetexcess <homRef> <het> <homAlt>
//   ranksum <direction> <n1> <values...> <n2> <values...>
//
// Results are printed with 17 significant digits ("nan" for NaN). A line that cannot be
// read stops the run with its line number and a non-zero exit, so a short output is
// never mistaken for a complete one.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/annotator/rank_sum.h"
#include "algo/annotator/strand_bias.h"

namespace {

bool readSample(std::istringstream& in, std::vector<int>& out) {
  int n;
  if (!(in >> n) || n < 0) return false;
  out.resize(static_cast<size_t>(n));
  for (int& v : out)
    if (!(in >> v)) return false;
  return true;
}

void print(double v) {
  if (std::isnan(v))
    std::printf("nan\n");
  else
    std::printf("%.17g\n", v);
}

}  // namespace

int main() {
  std::string line;
  long lineNo = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string op;
    in >> op;
    bool ok = false;
    if (op == "fisher") {
      int cap, oneSided;
      galvorin::StrandTable t;
      ok = static_cast<bool>(in >> cap >> oneSided >> t[0] >> t[1] >> t[2] >> t[3]);
      if (ok) print(galvorin::fisherExactTest(cap, t, oneSided != 0));
    } else if (op == "hetexcess") {
      int a, b, c;
      ok = static_cast<bool>(in >> a >> b >> c);
      if (ok) print(galvorin::hetExcessPValue(a, b, c));
    } else if (op == "ranksum") {
      int direction;
      std::vector<int> s1, s2;
      ok = static_cast<bool>(in >> direction) && readSample(in, s1) && readSample(in, s2);
      if (ok) print(galvorin::intRankSumTest(direction, s1, s2));
    }
    std::string rest;
    if (ok && (in >> rest)) ok = false;
    if (!ok) {
      std::fflush(stdout);
      std::fprintf(stderr, "statool: stdin line %ld: cannot read '%s'\n", lineNo, line.c_str());
      return 2;
    }
  }
  std::fflush(stdout);
  return std::ferror(stdout) ? 1 : 0;
}
