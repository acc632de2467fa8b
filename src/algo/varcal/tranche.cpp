/*
 * Turns scored variants into tranches and carries tranches to and from a comma-separated text
 * file. computeTranches sorts a copy of the data by score, has TruthSensitivityMetric fill one
 * running value per position, takes for a target the lowest score whose running value reaches the
 * threshold, and counts the calls at or above that cut. The writer and the reader share the column
 * order and the type names, so a change to one needs the same change in the other. Lists under
 * construction sit in an owning holder, so an exception frees the records made so far.
 */
#include "algo/varcal/tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/error_catalog.h"
#include "base/run_files.h"

namespace galvorin {

// Formats twice: the first pass has no buffer and only measures, the second writes. Each pass
// needs its own va_list because vsnprintf uses up the one it is given.
std::string printfText(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  const int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // The extra byte takes the terminating null and the resize below drops it, so "abc" uses 4 bytes
  // and ends with 3. A negative length, which is how vsnprintf reports an error, counts as 0 and
  // gives an empty string.
  std::string s(static_cast<size_t>(std::max(len, 0)) + 1, '\0');
  std::vsnprintf(&s[0], s.size(), fmt, ap2);
  va_end(ap2);
  s.resize(static_cast<size_t>(std::max(len, 0)));
  return s;
}

namespace {

// The position is the model number that readTranchesFile hands back, so reordering the names would
// change the models of files already written.
const char* const kVariantTypeNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};


// Owns the records until the list is handed out.
struct TrancheList {
  ~TrancheList() {
    for (Tranche* t : list) delete t;
  }
  // The move leaves the member empty, so the destructor that runs afterwards deletes nothing and
  // the caller becomes the owner.
  std::vector<Tranche*> release() { return std::move(list); }
  std::vector<Tranche*> list;
};

// Looks at the target alone, so tranches with equal targets may come out in either order.
bool byTarget(const Tranche* a, const Tranche* b) { return a->targetTruthSensitivity < b->targetTruthSensitivity; }

}  // namespace

const char* variantTypeName(int index) { return index >= 0 && index <= 4 ? kVariantTypeNames[index] : ""; }

Tranche::Tranche(std::string name_, double target, double minVQSLod_, double knownTiTv_, double novelTiTv_,
                 int32_t numKnown_, int32_t numNovel_, int32_t model_, int32_t accessible, int32_t calls)
    : name(std::move(name_)),
      targetTruthSensitivity(target),
      minVQSLod(minVQSLod_),
      knownTiTv(knownTiTv_),
      novelTiTv(novelTiTv_),
      numKnown(numKnown_),
      numNovel(numNovel_),
      model(model_),
      accessibleTruthSites(accessible),
      callsAtTruthSites(calls) {
  if (target < 0 || target > 100)
    throw std::invalid_argument(printfText("Target false discovery rate(FDS) is unreasonable %f", target));
}

// The metric keeps a reference to the vector, not a copy: it must outlive the metric and stay in
// ascending score order.
TruthSensitivityMetric::TruthSensitivityMetric(const std::vector<const VariantDatum*>& sorted)
    : SelectionMetric("TruthSensitivity"), data(sorted) {
  for (const VariantDatum* d : data) truthCount += d->truth ? 1 : 0;
}

// Walks from the highest score down, with c counting the truth sites met so far. With four data
// and truth at indexes 1 and 3, the values for indexes 0 to 3 are 0, 0, 0.5, 0.5; they don't fall
// as the index rises, so the first match is the lowest usable cut.
void TruthSensitivityMetric::computeRunning() {
  runningValues.assign(data.size(), 0.0);
  int64_t c = 0;
  for (size_t i = data.size(); i-- > 0;) {
    c += data[i]->truth ? 1 : 0;
    runningValues[i] = 1 - static_cast<double>(c) / static_cast<double>(truthCount);
  }
}

std::vector<Tranche*> computeTranches(const std::vector<const VariantDatum*>& data, const std::vector<double>& targets,
                                      int model) {
  std::vector<const VariantDatum*> sorted(data);
  // NaN scores rank below every score (the counting below never takes them as at or
  // above a cut), which also keeps the order a strict weak one.
  std::sort(sorted.begin(), sorted.end(), [](const VariantDatum* a, const VariantDatum* b) {
    // Testing b first makes two NaN scores equivalent, neither sorting before the other.
    if (std::isnan(b->lod)) return false;
    if (std::isnan(a->lod)) return true;
    return a->lod < b->lod;
  });
  TruthSensitivityMetric metric(sorted);
  metric.computeRunning();
  std::vector<double> order(targets);
  std::sort(order.begin(), order.end());
  TrancheList out;
  for (double t : order) {
    // A target of 50 gives 0.5; with four truth sites, the cut falls at the first position that
    // has at most two of them at or above it.
    const double thr = metric.thresholdFor(t);
    // A NaN score is never a cut: it would put nothing at or above it.
    size_t k = 0;
    while (k < sorted.size() && (std::isnan(sorted[k]->lod) || !(metric.runningAt(k) >= thr))) ++k;
    // Without truth sites the running values are NaN and fail the comparison, so the search ends
    // here and the target yields no tranche.
    if (k == sorted.size()) continue;
    const double cut = sorted[k]->lod;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    int64_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    for (const VariantDatum* d : data) {
      // Counting goes by score, not by position, so data tied with the cut are counted on
      // whichever side of k the sort put them.
      if (d->lod >= cut) {
        if (d->known) {
          ++numKnown;
          if (d->snp) ++(d->ti ? knownTi : knownTv);
        } else {
          ++numNovel;
          ++(d->ti ? novelTi : novelTv);
        }
        if (d->truth) {
          ++calls;
          ++accessible;
        }
      } else if (d->truth) {
        // Truth sites below the cut or with a NaN score land here, so accessible covers all truth
        // sites while calls covers just those kept.
        ++accessible;
      }
    }
    const double knownTiTv = knownTv ? static_cast<double>(knownTi) / static_cast<double>(knownTv) : 0.0;
    const double novelTiTv = novelTv ? static_cast<double>(novelTi) / static_cast<double>(novelTv) : 0.0;
    // The name is a placeholder; the writer builds the filter name from the model and the targets
    // instead.
    auto tranche = std::make_unique<Tranche>("anonymous", t, cut, knownTiTv, novelTiTv, numKnown, numNovel, model,
                                             accessible, calls);
    out.list.push_back(tranche.release());
  }
  return out.release();
}

void writeTranchesFile(const std::vector<Tranche*>& tranches, const std::string& path) {
  // Replaces an earlier file only when the whole table was written (and, in a run, the
  // run succeeded).
  OutputFile out;
  try {
    out = OutputFile(path);
  } catch (const std::runtime_error&) {
    throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno ? errno : EIO));
  }
  FILE* f = openWriteStream(out.writePath(), "w");
  if (!f) throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno));
  // Sorts a copy, leaving the order of the caller's list alone.
  std::vector<Tranche*> sorted(tranches);
  std::sort(sorted.begin(), sorted.end(), byTarget);
  std::fputs("# Variant quality score tranches file\n", f);
  std::fprintf(f, "# Version number %d\n", 5);
  std::fputs("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
             "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n",
             f);
  // Lower bound of the next filter name. SNP targets 90 and 99 give VQSRTrancheSNP0.00to90.00 and
  // then VQSRTrancheSNP90.00to99.00, which is why rows must be in ascending order.
  double previous = 0;
  for (const Tranche* t : sorted) {
    const char* model = variantTypeName(t->model % 4);
    const double sensitivity = t->accessibleTruthSites > 0 ? static_cast<double>(t->callsAtTruthSites) /
                                                                 static_cast<double>(t->accessibleTruthSites)
                                                           : 0.0;
    std::fprintf(f, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n", t->targetTruthSensitivity,
                 t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod, model, previous,
                 t->targetTruthSensitivity, model, t->accessibleTruthSites, t->callsAtTruthSites, sensitivity);
    previous = t->targetTruthSensitivity;
  }
  // The error flag and errno are read before fclose, which ends the stream and may overwrite
  // errno.
  const bool writeFailed = std::ferror(f) != 0;
  const int writeErrno = errno;
  if (std::fclose(f) != 0 || writeFailed) {
    const int e = writeFailed ? writeErrno : errno;
    throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", "VarCal", path.c_str(), std::strerror(e)));
  }
  out.commit();
}

std::vector<Tranche*> readTranchesFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!f) throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno));
  TrancheList out;
  struct Line {
    // getline allocates and grows the buffer with malloc, so it is freed here on each way out, the
    // throws included.
    ~Line() { std::free(text); }
    char* text = nullptr;
    size_t cap = 0;
  } line;
  ssize_t len;
  while ((len = getline(&line.text, &line.cap, f.get())) >= 0) {
    const char* text = line.text;
    if (len == 0 || text[0] == '#' || std::strncmp(text, "targetTruthSensitivity", 22) == 0) continue;
    double target, knownTiTv, novelTiTv, minVQSLod, sensitivity;
    int numKnown, numNovel, accessible, calls;
    char filterName[256], model[64];
    // The widths leave room for the terminating null. A longer field stops at its width, the comma
    // after it then fails to match, and the row is rejected. The last column must be present but
    // is not kept.
    if (std::sscanf(text, "%lf,%d,%d,%lf,%lf,%lf,%255[^,],%63[^,],%d,%d,%lf", &target, &numKnown, &numNovel,
                    &knownTiTv, &novelTiTv, &minVQSLod, filterName, model, &accessible, &calls, &sensitivity) != 11 ||
        // A NaN target cannot be ordered (the sort below needs a strict order) and a
        // NaN cut filters nothing.
        std::isnan(target) || std::isnan(minVQSLod))
      throw std::invalid_argument("Unsupported tranche file " + path);
    int index = -1;
    for (int i = 0; i <= 4; ++i)
      if (strcasecmp(model, kVariantTypeNames[i]) == 0) {
        index = i;
        break;
      }
    // NON_VARIANT (0) and MNP (4) are found in the table yet rejected, just like an unknown name,
    // which leaves index at -1.
    if (index < 1 || index > 3)
      throw std::invalid_argument(printfText("Unsupported model=%s in tranche file %s", model, path.c_str()));
    auto t = std::make_unique<Tranche>("", target, minVQSLod, knownTiTv, novelTiTv, numKnown, numNovel, index,
                                       accessible, calls);
    t->name = filterName;
    out.list.push_back(t.release());
  }
  std::sort(out.list.begin(), out.list.end(), byTarget);
  std::reverse(out.list.begin(), out.list.end());
  return out.release();
}

}  // namespace galvorin
