// varcaltool: the recalibration statistics driven from text, for scripts that hold them
// against independent oracles (tests/algo/varcal/oracles.py).
//
//   varcaltool logpdf < cases
//       each case: n, the n mean values, the n x n covariance (row-major), a count m
//       and m points; prints the log10 density of each point, one a line.
//   varcaltool vbconst < cases
//       each case: n, the n x n sigma, hp_a, hp_b, hp_lambda, the sum of hp_lambda;
//       prints the variational constant (cachedDenomLog10).
//   varcaltool tranches MODEL TARGETS OUT < data
//       data: one datum a line, "lod truth known snp ti" (flags 0/1, lod may be nan);
//       TARGETS comma-separated percentages; writes the tranches file OUT, then reads
//       it back and prints each tranche's name and target in the order read.
//   varcaltool fit [--pos K] [--neg K] [--seed S] [--threads T] [--set key=value]... table
//       the table: one datum a line, "training prior x_1 .. x_n" with "nan" for a
//       missing value. Trains a positive and a negative model as VarCal does (seeded
//       generator advanced 801 steps, missing values replaced by 0.1 * nextGaussian
//       annotation by annotation, positive model on the training data, negative model
//       on the data scored finite and below bad_lod_thresh) and prints every model's
//       weights, means, covariances and responsibilities, each datum's lod and culprit,
//       and the models' dumps.
//
// Numbers are printed with 17 significant digits. A line that cannot be read stops the
// run with a message and a non-zero exit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/varcal/gaussian.h"
#include "algo/varcal/gaussian_mixture.h"
#include "algo/varcal/tranche.h"
#include "base/coop.h"
#include "base/random48.h"

using namespace galvorin;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "varcaltool: %s\n", what.c_str());
  std::exit(2);
}

double readNumber(std::istream& in) {
  std::string s;
  if (!(in >> s)) fail("unexpected end of input");
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end) fail("not a number: " + s);
  return v;
}

int logpdf() {
  std::string tok;
  while (std::cin >> tok) {
    const int n = std::atoi(tok.c_str());
    MultivariateGaussian g(n);
    for (int i = 0; i < n; ++i) g.mu(i) = readNumber(std::cin);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) g.sigma(i, j) = readNumber(std::cin);
    g.precomputeForEvaluation();
    const int m = static_cast<int>(readNumber(std::cin));
    Datum d;
    d.x.resize(static_cast<size_t>(n));
    for (int p = 0; p < m; ++p) {
      for (int i = 0; i < n; ++i) d.x[static_cast<size_t>(i)] = readNumber(std::cin);
      std::printf("%.17g\n", g.evaluateDatumLog10(&d));
    }
  }
  return 0;
}

int vbconst() {
  std::string tok;
  while (std::cin >> tok) {
    const int n = std::atoi(tok.c_str());
    BayesianMultivariateGaussian g(n, 1.0, 0.001, 20.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) g.sigma(i, j) = readNumber(std::cin);
    g.hp_a = readNumber(std::cin);
    g.hp_b = readNumber(std::cin);
    g.hp_lambda = readNumber(std::cin);
    const double sum = readNumber(std::cin);
    std::printf("%.17g\n", g.precomputeForVariationalBayes(sum));
  }
  return 0;
}

void setParam(VarCal::Param& p, const std::string& kv) {
  const size_t eq = kv.find('=');
  if (eq == std::string::npos) fail("--set needs key=value: " + kv);
  const std::string k = kv.substr(0, eq);
  const double v = std::strtod(kv.c_str() + eq + 1, nullptr);
  const int i = static_cast<int>(v);
  if (k == "shrinkage") p.shrinkage = v;
  else if (k == "dirichlet") p.dirichlet = v;
  else if (k == "prior_counts") p.prior_counts = v;
  else if (k == "kmeans_iter") p.kmeans_iter = i;
  else if (k == "max_iter") p.max_iter = i;
  else if (k == "min_iter") p.min_iter = i;
  else if (k == "iter_for_marginal") p.iter_for_marginal = i;
  else if (k == "iter_for_marginal_mode") p.iter_for_marginal_mode = i;
  else if (k == "prob_tol") p.prob_tol = v;
  else if (k == "min_accept_lod") p.min_accept_lod = v;
  else if (k == "bad_lod_thresh") p.bad_lod_thresh = v;
  else if (k == "consistent") p.consistent = i;
  else if (k == "partsize") p.partsize = i;
  else if (k == "debug") p.debug = i;
  else fail("unknown parameter " + k);
}

void printModel(const char* name, const GaussianMixtureModel& m) {
  for (size_t k = 0; k < m.gaussians.size(); ++k) {
    const auto& g = *m.gaussians[k];
    std::printf("%s weight %zu %.17g\n", name, k, m.mixtureWeightLog10[k]);
    std::printf("%s mu %zu", name, k);
    for (double v : g.mu) std::printf(" %.17g", v);
    std::printf("\n%s sigma %zu", name, k);
    for (double v : g.sigma.data()) std::printf(" %.17g", v);
    std::printf("\n%s resp %zu", name, k);
    for (double v : m.responsibilities[k]) std::printf(" %.17g", v);
    std::printf("\n");
  }
}

int fit(int argc, char** argv) {
  int pos = 4, neg = 2, threads = 0;
  int64_t seed = 47382911;
  VarCal::Param p;
  std::string table;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--pos") pos = std::atoi(value().c_str());
    else if (a == "--neg") neg = std::atoi(value().c_str());
    else if (a == "--seed") seed = std::atoll(value().c_str());
    else if (a == "--threads") threads = std::atoi(value().c_str());
    else if (a == "--set") setParam(p, value());
    else if (!a.empty() && a[0] == '-') fail("unknown option " + a);
    else table = a;
  }
  std::ifstream in(table);
  if (!in) fail("cannot open " + table);
  std::vector<std::unique_ptr<VariantDatum>> data;
  std::string line;
  size_t n = 0;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    auto d = std::make_unique<VariantDatum>();
    d->training = readNumber(ls) != 0;
    d->prior = readNumber(ls);
    std::string tok;
    while (ls >> tok) d->x.push_back(tok == "nan" ? NAN : std::strtod(tok.c_str(), nullptr));
    if (n == 0) n = d->x.size();
    if (d->x.size() != n || n == 0) fail(table + ": line " + std::to_string(lineNo) + ": wrong number of values");
    data.push_back(std::move(d));
  }
  Random48 random(seed);
  for (int i = 0; i < 801; ++i) random.next(32);
  for (auto& d : data) {
    d->missing.assign(n, false);
    for (size_t a = 0; a < n; ++a) d->missing[a] = std::isnan(d->x[a]);
  }
  for (size_t a = 0; a < n; ++a)
    for (auto& d : data)
      if (d->missing[a]) d->x[a] = 0.1 * random.nextGaussian();
  std::vector<Datum*> all, training;
  for (auto& d : data) {
    all.push_back(d.get());
    if (d->training) training.push_back(d.get());
  }
  std::unique_ptr<thread_coop> pool;
  if (threads > 0) {
    pool = std::make_unique<thread_coop>();
    pool->start_workers(threads);
  }
  GaussianMixtureModel positive(pos, static_cast<int>(n), p, &random);
  positive.pool = pool.get();
  positive.train(training);
  printModel("pos", positive);
  positive.evaluateData(all, false);
  std::vector<Datum*> bad;
  for (Datum* d : all)
    if (std::isfinite(d->lod) && d->lod < p.bad_lod_thresh) bad.push_back(d);
  std::printf("negative %zu\n", bad.size());
  GaussianMixtureModel negative(std::min(neg, pos), static_cast<int>(n), p, &random);
  negative.pool = pool.get();
  negative.train(bad);
  printModel("neg", negative);
  negative.evaluateData(all, true);
  if (!positive.isReady() || !negative.isReady()) {
    std::printf("VarCal failed\n");
  } else {
    findCulprit(all, positive, negative);
    for (size_t i = 0; i < all.size(); ++i) std::printf("lod %zu %.17g %d\n", i, all[i]->lod, all[i]->culpritIndex);
  }
  std::fflush(stdout);
  positive.dump(stdout);
  negative.dump(stdout);
  if (pool) {
    pool->stop();
    pool->join_workers();
  }
  return 0;
}

int tranches(int argc, char** argv) {
  if (argc != 5) fail("usage: varcaltool tranches MODEL TARGETS OUT < data");
  const int model = std::atoi(argv[2]);
  std::vector<double> targets;
  std::stringstream ts(argv[3]);
  std::string t;
  while (std::getline(ts, t, ',')) targets.push_back(std::strtod(t.c_str(), nullptr));
  std::vector<VariantDatum> data;
  std::string tok;
  while (std::cin >> tok) {
    VariantDatum d;
    d.lod = tok == "nan" ? NAN : std::strtod(tok.c_str(), nullptr);
    d.truth = readNumber(std::cin) != 0;
    d.known = readNumber(std::cin) != 0;
    d.snp = readNumber(std::cin) != 0;
    d.ti = readNumber(std::cin) != 0;
    data.push_back(d);
  }
  std::vector<const VariantDatum*> ptrs;
  for (const auto& d : data) ptrs.push_back(&d);
  std::vector<Tranche*> computed = computeTranches(ptrs, targets, model);
  writeTranchesFile(computed, argv[4]);
  for (Tranche* x : computed) delete x;
  std::vector<Tranche*> read = readTranchesFile(argv[4]);
  for (Tranche* x : read) {
    std::printf("%s %.17g\n", x->name.c_str(), x->targetTruthSensitivity);
    delete x;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: varcaltool logpdf|vbconst|tranches|fit ...");
  const std::string cmd = argv[1];
  try {
    if (cmd == "logpdf") return logpdf();
    if (cmd == "vbconst") return vbconst();
    if (cmd == "fit") return fit(argc, argv);
    if (cmd == "tranches") return tranches(argc, argv);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  fail("unknown command " + cmd);
}
