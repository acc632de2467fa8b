/*
 * Writes the count arrays as a text report or as a binary partial, and reads a partial back after
 * checking it against the running geometry. writeRecalTable picks the form; the text path first
 * computes empirical qualities in place, quantizes their histogram and then prints the tables,
 * while the binary path stores the cells little-endian. loadPartialTable mirrors the binary writer
 * field by field and hands the arrays to its caller instead of adding them up. A failed write
 * throws before the file is committed, and a failed load throws before the collector is changed.
 */
#include "algo/qcal/recal_table_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/qual_tables.h"

namespace galvorin {
namespace qcal {
namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string orNull(const std::string& s) { return s.empty() ? "null" : s; }

void printMaxError(const AlignQualBase& t) {
  if (!getenv("QualCal_print_max_error")) return;
  double maxError = 0;
  for (const auto& a : t.tables)
    if (a)
      for (const RecalCell& c : *a) maxError = std::max(maxError, static_cast<double>(c.errors) / kErrorUnit);
  const uint64_t m = static_cast<uint64_t>(maxError);
  int bits = 0;
  // Counts the significant bits of the whole part: 5 takes three shifts to reach 0, so 3 bits.
  for (uint64_t v = m; v; v >>= 1) ++bits;
  fprintf(stderr, "maxError = %ld, %d bits\n", static_cast<long>(m), bits);
}

// ------------------------------------------------------------ binary partial form

class Out {
 public:
  explicit Out(std::ofstream& s) : s_(s) {}
  void bytes(const void* p, size_t n) { s_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }
  void u8(uint8_t v) { bytes(&v, 1); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u32(uint32_t v) {
    // Numbers are taken apart by shifts, so the file is little-endian whatever the host; 258 gives
    // the bytes 2, 1, 0, 0.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void f64(double v) {
    uint64_t u;
    // The bit pattern is stored, so the reader gets the same double back exactly.
    std::memcpy(&u, &v, 8);
    u64(u);
  }
  void str(const std::string& v) {
    // Length first, then the bytes without a terminator, so a string takes at least 4 bytes in the
    // file; the loader's count checks rely on that.
    u32(static_cast<uint32_t>(v.size()));
    bytes(v.data(), v.size());
  }

 private:
  std::ofstream& s_;
};

class In {
 public:
  // Keeps references to stream and path, so both must outlive the reader; loadPartialTable holds
  // them for its whole run.
  In(std::ifstream& s, const std::string& path) : s_(s), path_(path) {}
  void bytes(void* p, size_t n) {
    s_.read(static_cast<char*>(p), static_cast<std::streamsize>(n));
    // Each value is read through this check, so no field is returned half filled from a short
    // file.
    if (static_cast<size_t>(s_.gcount()) != n)
      throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path_.c_str()));
  }
  uint8_t u8() {
    uint8_t v;
    bytes(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint8_t b[4];
    bytes(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | uint64_t(u32()) << 32;
  }
  double f64() {
    const uint64_t u = u64();
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  std::string str() {
    const uint32_t n = u32();
    // A length beyond what is left is a cut file, not a reason to allocate gigabytes.
    if (n > remaining()) throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path_.c_str()));
    std::string v(n, '\0');
    if (n) bytes(&v[0], n);
    return v;
  }
  // Measures by seeking to the end and back to the old position, so reading continues where it
  // was.
  uint64_t remaining() {
    const std::streampos here = s_.tellg();
    s_.seekg(0, std::ios::end);
    const std::streampos endPos = s_.tellg();
    s_.seekg(here);
    return static_cast<uint64_t>(endPos - here);
  }

 private:
  std::ifstream& s_;
  const std::string& path_;
};

constexpr char kPartTag[] = "GalvorinShards";

// The order of these writes is the format: it carries no field names, so a change here needs the
// same change in loadPartialTable. writePath is the file opened, path the name shown in errors.
void writePartial(const AlignQualBase& t, const std::string& path, const std::string& writePath,
                  const std::string& partRecord) {
  std::ofstream s = openWriteFile(writePath, std::ios::binary | std::ios::trunc);
  if (!s) throw std::runtime_error(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
  Out o(s);
  const RecalArguments& a = t.args;
  o.i32(a.maxQuality);
  o.str(a.binary_tag_name);
  o.u32(static_cast<uint32_t>(a.covariates.size()));
  for (const auto& c : a.covariates) o.str(c);
  o.str(a.default_platform);
  o.u8(a.deletions_default_quality);
  o.str(a.force_platform);
  o.i32(a.indels_context_size);
  o.u8(a.insertions_default_quality);
  o.u8(a.low_quality_tail);
  o.i32(a.maximum_cycle_value);
  o.i32(a.mismatches_context_size);
  o.u8(static_cast<uint8_t>(a.mismatches_default_quality));
  o.u8(a.no_standard_covs ? 1 : 0);
  o.i32(a.quantizing_levels);
  o.f64(a.priorOverride);
  o.u8(a.run_without_dbsnp ? 1 : 0);
  o.i32(a.minCorrectedQuality);
  o.i32(a.keepTableQuantization);
  o.u8(a.tailThreshold);
  // These nine numbers describe the array shape; the loader compares them one by one with its own.
  o.i32(t.qualityRows);
  for (int e = 0; e < kEvents; ++e) o.i32(t.regionSize(e));
  o.i32(t.minCountedQuality);
  o.i32(kQualityRows * t.contextColumns(kEventM));
  o.i32(kQualityRows * t.contextColumns(kEventI));
  o.i32(t.minCycle);
  o.i32(t.maxCycle);
  o.u32(static_cast<uint32_t>(t.tables.size()));
  for (size_t id = 0; id < t.tables.size(); ++id) {
    const auto& arr = t.tables[id];
    if (!arr) {
      // Zero cells means no array for this id; no key follows, and the loader skips on the same
      // condition.
      o.u32(0);
      continue;
    }
    o.u32(static_cast<uint32_t>(arr->size()));
    o.str(t.rgInfo[id].key);
    for (const RecalCell& c : *arr) {
      o.f64(c.estimatedQuality);
      o.f64(c.empiricalQuality);
      o.u64(static_cast<uint64_t>(c.observations));
      o.u64(static_cast<uint64_t>(c.errors));
    }
  }
  o.u32(static_cast<uint32_t>(t.rgNames.size()));
  for (const auto& kv : t.rgNames) {
    o.str(kv.first);
    o.u32(static_cast<uint32_t>(kv.second.size()));
    for (const auto& id : kv.second) o.str(id);
  }
  // The tagged record is optional and comes last; without it the file ends after the names, which
  // is how the loader tells the cases apart.
  if (!partRecord.empty()) {
    o.str(kPartTag);
    o.str(partRecord);
  }
  s.flush();
  if (!s) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
  // The last buffered bytes go out here: a full disk may show only now.
  s.close();
  if (!s) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
}

// ------------------------------------------------------------ text form

struct Bin {
  // A bin covers qualities first to end - 1; rate is a log10 error rate, and expected is the
  // number of errors its counts would contain.
  int first, end;
  int64_t count;
  int64_t expected;
  double rate;
};

// Starts with one bin per quality and repeatedly merges the neighbouring pair with the lowest
// penalty until levels bins remain, then maps each quality to its bin's score. Bins stay sorted
// and contiguous, so the result has an entry for each quality.
std::vector<int> quantize(const std::vector<int64_t>& histogram, int levels, int maxQuality, int minCounted) {
  const int n = static_cast<int>(histogram.size());
  std::vector<Bin> initial, bins;
  for (int k = 0; k < n; ++k) {
    const int64_t cnt = histogram[k];
    // 1000 counts at k = 20 expect 10 errors, with rate -2.
    initial.push_back({k, k + 1, cnt, static_cast<int32_t>(cnt * std::pow(10.0, -k / 10.0)), -k / 10.0});
  }
  bins = initial;
  // With fewer than one level the loop would go on with a single bin, where no pair is left to
  // merge.
  if (levels < 1) levels = 1;
  while (static_cast<int>(bins.size()) > levels) {
    size_t bestPair = 0;
    double bestPenalty = 0;
    double bestRate = 0;
    for (size_t p = 0; p + 1 < bins.size(); ++p) {
      const Bin& A = bins[p];
      const Bin& B = bins[p + 1];
      const int64_t N = A.count + B.count;
      const int64_t E = A.expected + B.expected;
      double m = 0, penalty = 0;
      if (N != 0) {
        // One is added to both counts, so an E of 0 does not lead to log10(0). With minCounted
        // below 20, merging 1000 counts at 20 with none at 21 gives log10(11 / 1001) = -1.959 and
        // a penalty near 41.
        m = std::log10(static_cast<double>(E + 1) / static_cast<double>(N + 1));
        // The penalty is summed over the original single qualities, not over the merged bins, so
        // earlier merges keep their full cost; qualities up to minCounted cost nothing.
        for (int k = std::max(A.first, minCounted + 1); k < B.end; ++k)
          penalty += initial[k].count * std::fabs(initial[k].rate - m);
      }
      // Strict comparison keeps the lowest pair on a tie, and a pair without counts has penalty 0,
      // so such pairs are merged early.
      if (p == 0 || penalty < bestPenalty) {
        bestPair = p;
        bestPenalty = penalty;
        bestRate = m;
      }
    }
    // Both references point into the vector, so their values are used up before erase shifts the
    // elements.
    Bin& A = bins[bestPair];
    const Bin& B = bins[bestPair + 1];
    A.end = B.end;
    A.count += B.count;
    A.expected += B.expected;
    A.rate = bestRate;
    bins.erase(bins.begin() + static_cast<long>(bestPair) + 1);
  }
  std::vector<int> score(n);
  for (const Bin& b : bins) {
    int s;
    // A bin never merged keeps its own quality and a merged empty one gets maxQuality; otherwise
    // the rate is turned back into a quality, so -1.959 becomes 20.
    if (b.end - b.first == 1)
      s = b.first;
    else if (b.count == 0)
      s = maxQuality;
    else
      s = std::min(std::max(static_cast<int>(std::lround(-10.0 * b.rate)), 1), maxQuality);
    for (int k = b.first; k < b.end; ++k) score[k] = s;
  }
  return score;
}

// Order matters here: the first loop fills empiricalQuality of the quality cells, the histogram
// and the estimated qualities; RecalTable0 needs the last as prior and RecalTable1 prints the
// first as it stands.
void writeText(AlignQualBase& t, const std::string& path, const std::string& writePath) {
  std::ofstream s = openWriteFile(writePath, std::ios::trunc);
  if (!s) throw std::invalid_argument(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
  const RecalArguments& a = t.args;
  const int maxQ = a.maxQuality;
  s << "#:GALVORIN_QCAL_TABLE.V1:5\n";
  s << "#:GALVORIN_QCAL_TABLE:2:17;\n#:GALVORIN_QCAL_TABLE:Arguments:Recalibration argument collection values used in "
       "this run\nArgument\tValue\n";
  s << "binary_tag_name\t" << orNull(a.binary_tag_name) << "\n";
  s << "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n";
  s << "default_platform\t" << orNull(a.default_platform) << "\n";
  // Through int8_t a stored byte of 255 prints as -1.
  s << "deletions_default_quality\t" << static_cast<int>(static_cast<int8_t>(a.deletions_default_quality)) << "\n";
  s << "force_platform\t" << orNull(a.force_platform) << "\n";
  s << "indels_context_size\t" << a.indels_context_size << "\n";
  s << "insertions_default_quality\t" << static_cast<int>(static_cast<int8_t>(a.insertions_default_quality)) << "\n";
  s << "low_quality_tail\t" << static_cast<int>(static_cast<int8_t>(a.low_quality_tail)) << "\n";
  s << "maximum_cycle_value\t" << a.maximum_cycle_value << "\n";
  s << "mismatches_context_size\t" << a.mismatches_context_size << "\n";
  s << "mismatches_default_quality\t" << static_cast<int>(a.mismatches_default_quality) << "\n";
  s << "no_standard_covs\t" << (a.no_standard_covs ? "true" : "false") << "\n";
  s << "quantizing_levels\t" << a.quantizing_levels << "\n";
  s << "recalibration_report\tnull\n";
  s << "run_without_dbsnp\t" << (a.run_without_dbsnp ? "true" : "false") << "\n";
  s << "solid_nocall_strategy\tTHROW_EXCEPTION\n";
  s << "solid_recal_mode\tSET_Q_ZERO\n\n";

  const size_t T = t.tables.size();
  // Indel rows are indexed by the raw BI or BD byte, an offset of 33 above the quality: row 78
  // reports 45.
  auto reported = [](int ev, int qi) { return ev == kEventM ? qi : qi - 33; };
  // Quality cells: empirical qualities, histogram, estimated reported quality.
  std::vector<int64_t> histogram(maxQ + 1, 0);
  std::vector<double> estimated(T * kEvents, 0);
  for (size_t id = 0; id < T; ++id) {
    if (!t.tables[id]) continue;
    RecalCell* cells = t.tables[id]->data();
    for (int ev = 0; ev < kEvents; ++ev) {
      RecalCell* region = cells + t.regionOffset(ev);
      int64_t sumObs = 0;
      double sumExpected = 0;
      for (int qi = 0; qi < kQualityRows; ++qi) {
        RecalCell& c = region[1 + qi];
        if (!c.observations) continue;
        const int r = reported(ev, qi);
        c.empiricalQuality =
            estimateEmpiricalQuality(c.observations, maxQ, r, static_cast<double>(c.errors) / kErrorUnit);
        const int e = static_cast<int>(std::lround(c.empiricalQuality));
        // Only the quality cells feed the histogram, weighted by observations; the context and
        // cycle cells hold the same bases again and would count them repeatedly.
        if (e >= 0 && e <= maxQ) histogram[e] += c.observations;
        sumObs += c.observations;
        // A reported quality outside 0 to 127 is not looked up but counted as a certain error.
        // With error probabilities 0.01 and 0.001 for 100 bases each, the sum is 1.1 over 200
        // bases and the estimate below about 22.6.
        sumExpected += c.observations * (r >= 0 && r < 128 ? qualToErrorProb[r] : 1.0);
      }
      // Every base of the event above the top row: the row's prior is the highest
      // reported quality a row can hold rather than 0/0.
      estimated[id * kEvents + ev] =
          sumObs ? -10.0 * std::log10(sumExpected / static_cast<double>(sumObs)) : reported(ev, kMaxQualityIndex);
    }
  }
  const std::vector<int> score = quantize(histogram, a.quantizing_levels, maxQ, t.minCountedQuality);
  s << "#:GALVORIN_QCAL_TABLE:3:" << (maxQ + 1) << "\n#:GALVORIN_QCAL_TABLE:Quantized:Quality quantization map\n"
    << "QualityScore\tCount\tQuantizedScore\n";
  for (int k = 0; k <= maxQ; ++k) s << k << "\t" << histogram[k] << "\t" << score[k] << "\n";
  s << "\n";

  auto namesOf = [&](size_t id) {
    const std::string& key = t.rgInfo[id].key;
    auto it = t.rgNames.find(key);
    // A key without listed names stands for itself, so its rows are still printed.
    if (it == t.rgNames.end()) return std::vector<std::string>{key};
    return it->second;
  };
  std::vector<std::vector<std::string>> names(T);
  for (size_t id = 0; id < T; ++id)
    if (t.tables[id]) names[id] = namesOf(id);

  // RecalTable0.
  {
    // The header states the row count, so the rows are collected first.
    std::ostringstream body;
    size_t rows = 0;
    for (size_t id = 0; id < T; ++id) {
      if (!t.tables[id]) continue;
      for (int ev = 0; ev < kEvents; ++ev) {
        RecalCell& c = (*t.tables[id])[t.regionOffset(ev)];
        if (!c.observations) continue;
        const double prior = estimated[id * kEvents + ev];
        // The prior here is the fractional estimate for the whole region, where the quality cells
        // used their own reported value.
        c.empiricalQuality =
            estimateEmpiricalQuality(c.observations, maxQ, prior, static_cast<double>(c.errors) / kErrorUnit);
        const std::string tail = std::string("\t") + kEventLetters[ev] + "\t" + fmt("%.4f", c.empiricalQuality) +
                                 "\t" + fmt("%.4f", prior) + "\t" + std::to_string(c.observations) + "\t" +
                                 fmt("%.2f", static_cast<double>(c.errors) / kErrorUnit) + "\n";
        // Each name of the read group repeats the same numbers, so one array can yield several
        // rows per cell.
        for (const auto& n : names[id]) body << n << tail;
        rows += names[id].size();
      }
    }
    s << "#:GALVORIN_QCAL_TABLE:6:" << rows << "\n#:GALVORIN_QCAL_TABLE:RecalTable0:\n"
      << "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n"
      << body.str() << "\n";
  }
  // RecalTable1.
  {
    std::ostringstream body;
    size_t rows = 0;
    for (size_t id = 0; id < T; ++id) {
      if (!t.tables[id]) continue;
      for (int ev = 0; ev < kEvents; ++ev) {
        const RecalCell* region = t.tables[id]->data() + t.regionOffset(ev);
        for (int qi = 0; qi < kQualityRows; ++qi) {
          // The first loop skipped the same cells without observations, so each cell printed here
          // has its value set.
          const RecalCell& c = region[1 + qi];
          if (!c.observations) continue;
          const std::string tail = "\t" + std::to_string(reported(ev, qi)) + "\t" + kEventLetters[ev] + "\t" +
                                   fmt("%.2f", c.empiricalQuality) + "\t" + std::to_string(c.observations) + "\t" +
                                   fmt("%.2f", static_cast<double>(c.errors) / kErrorUnit) + "\n";
          for (const auto& n : names[id]) body << n << tail;
          rows += names[id].size();
        }
      }
    }
    s << "#:GALVORIN_QCAL_TABLE:6:" << rows << "\n#:GALVORIN_QCAL_TABLE:RecalTable1:\n"
      << "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
      << body.str() << "\n";
  }
  // RecalTable2: every context row, then every cycle row.
  {
    std::ostringstream body;
    size_t rows = 0;
    auto emit = [&](size_t id, int ev, int qi, RecalCell& c, const std::string& value, const char* covName) {
      const int r = reported(ev, qi);
      // Context and cycle cells are estimated only here, with the reported quality of their row as
      // prior.
      c.empiricalQuality = estimateEmpiricalQuality(c.observations, maxQ, r, static_cast<double>(c.errors) / kErrorUnit);
      const std::string tail = "\t" + std::to_string(r) + "\t" + value + "\t" + covName + "\t" + kEventLetters[ev] +
                               "\t" + fmt("%.2f", c.empiricalQuality) + "\t" + std::to_string(c.observations) + "\t" +
                               fmt("%.2f", static_cast<double>(c.errors) / kErrorUnit) + "\n";
      for (const auto& n : names[id]) body << n << tail;
      rows += names[id].size();
    };
    for (size_t id = 0; id < T; ++id) {
      if (!t.tables[id]) continue;
      for (int ev = 0; ev < kEvents; ++ev) {
        RecalCell* region = t.tables[id]->data() + t.regionOffset(ev);
        const int cols = t.contextColumns(ev);
        const int k = ev == kEventM ? a.mismatches_context_size : a.indels_context_size;
        // key stops before the last column, so bases counted there appear in the quality rows but
        // in no context row.
        for (int qi = 0; qi < kQualityRows; ++qi)
          for (int key = 0; key < cols - 1; ++key) {
            RecalCell& c = region[1 + kQualityRows + qi * cols + key];
            if (!c.observations) continue;
            std::string text;
            // Two bits per base, lowest pair first: with k = 2, key 6 is G, then C.
            for (int j = 0; j < k; ++j) text += kBaseList[(key >> (2 * j)) & 3];
            emit(id, ev, qi, c, text, "Context");
          }
      }
    }
    const int maxc = a.maximum_cycle_value;
    for (size_t id = 0; id < T; ++id) {
      if (!t.tables[id]) continue;
      for (int ev = 0; ev < kEvents; ++ev) {
        RecalCell* region = t.tables[id]->data() + t.regionOffset(ev);
        RecalCell* cyc = region + 1 + kQualityRows + kQualityRows * t.contextColumns(ev);
        for (int qi = 0; qi < kQualityRows; ++qi)
          for (int cycle = -maxc; cycle <= maxc; ++cycle) {
            // Cycles run from -maxc to maxc and the column is cycle + maxc: with maxc 500, cycle
            // -500 is column 0 and 500 is column 1000.
            RecalCell& c = cyc[qi * t.cycleColumns() + cycle + maxc];
            if (!c.observations) continue;
            emit(id, ev, qi, c, std::to_string(cycle), "Cycle");
          }
      }
    }
    s << "#:GALVORIN_QCAL_TABLE:8:" << rows << "\n#:GALVORIN_QCAL_TABLE:RecalTable2:\n"
      << "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
      << body.str() << "\n";
  }
  s.flush();
  if (!s) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
  // The last buffered bytes go out here: a full disk may show only now.
  s.close();
  if (!s) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
}

}  // namespace

// With an empty path nothing is written or changed. Both writers throw on failure, so commit is
// reached only after the file was closed without error. The text form also overwrites
// empiricalQuality in the arrays, so tables cannot be const.
void writeRecalTable(AlignQualBase& tables, const std::string& path, bool partial, const std::string& partRecord) {
  if (path.empty()) return;
  printMaxError(tables);
  // Under a temporary name beside the table until it is whole; it takes its name when
  // the run succeeds, so an earlier table survives a failed or interrupted run and a
  // full disk.
  OutputFile file(path);
  if (partial)
    writePartial(tables, path, file.writePath(), partRecord);
  else
    writeText(tables, path, file.writePath());
  file.commit();
}

// Reads a partial into local objects and returns its arrays by id, null where the file had none;
// adding the counts to t.tables is left to the caller. Args, read-group keys and names of the
// collector are updated at the end.
std::vector<std::unique_ptr<ReadGroupCounts>> loadPartialTable(AlignQualBase& t, const std::string& path,
                                                               std::string* partRecord) {
  std::ifstream s(path, std::ios::binary);
  if (!s) throw std::runtime_error(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
  In in(s, path);
  RecalArguments a;
  a.maxQuality = in.i32();
  a.binary_tag_name = in.str();
  const uint32_t ncov = in.u32();
  // A string takes at least its 4 length bytes, so a larger count cannot fit in the rest of the
  // file; the checks on T and m work alike.
  if (ncov > in.remaining() / 4) throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path.c_str()));
  for (uint32_t i = 0; i < ncov; ++i) a.covariates.push_back(in.str());
  a.default_platform = in.str();
  a.deletions_default_quality = in.u8();
  a.force_platform = in.str();
  a.indels_context_size = in.i32();
  a.insertions_default_quality = in.u8();
  a.low_quality_tail = in.u8();
  a.maximum_cycle_value = in.i32();
  a.mismatches_context_size = in.i32();
  // Written as an unsigned byte; the cast restores a negative value such as -1 from 255.
  a.mismatches_default_quality = static_cast<int8_t>(in.u8());
  a.no_standard_covs = in.u8() != 0;
  a.quantizing_levels = in.i32();
  a.priorOverride = in.f64();
  a.run_without_dbsnp = in.u8() != 0;
  a.minCorrectedQuality = in.i32();
  a.keepTableQuantization = in.i32();
  a.tailThreshold = in.u8();
  // Every count the table writer sizes or loops by must lie within what a counting
  // run can write: a damaged value would otherwise size gigabytes.
  struct Limit {
    const char* what;
    int64_t value, lo, hi;
  } const limits[] = {
      {"maxQuality", a.maxQuality, 0, kQualityRows - 1},
      {"indels_context_size", a.indels_context_size, 1, 8},
      {"maximum_cycle_value", a.maximum_cycle_value, 1, 1000000},
      {"mismatches_context_size", a.mismatches_context_size, 1, 8},
      {"quantizing_levels", a.quantizing_levels, 0, kQualityRows},
      {"minCorrectedQuality", a.minCorrectedQuality, 0, kQualityRows - 1},
      {"keepTableQuantization", a.keepTableQuantization, 0, 1},
  };
  for (const Limit& l : limits)
    if (l.value < l.lo || l.value > l.hi)
      throw std::runtime_error(formatError("Partial table %s is damaged: %s %ld is not between %ld and %ld\n",
                                           path.c_str(), l.what, static_cast<long>(l.value), static_cast<long>(l.lo),
                                           static_cast<long>(l.hi)));
  // A NaN would pass a range test like the one above, since both comparisons are false for it.
  if (!std::isfinite(a.priorOverride))
    throw std::runtime_error(
        formatError("Partial table %s is damaged: the prior is not a finite number\n", path.c_str()));
  // Same order as in writePartial; index i must mean the same in geo, mine and kWhat.
  int32_t geo[9];
  for (int32_t& g : geo) g = in.i32();
  // The file must describe arrays of this run's shape: anything else would be added
  // beside the wrong cells, or past the arrays.
  const int32_t mine[9] = {kQualityRows,
                           t.regionSize(kEventM),
                           t.regionSize(kEventI),
                           t.regionSize(kEventD),
                           t.minCountedQuality,
                           kQualityRows * t.contextColumns(kEventM),
                           kQualityRows * t.contextColumns(kEventI),
                           t.minCycle,
                           t.maxCycle};
  static const char* const kWhat[9] = {"quality rows",  "region sizes",  "region sizes",  "region sizes", "minimum quality",
                                       "context cells", "context cells", "cycle bounds", "cycle bounds"};
  for (int i = 0; i < 9; ++i)
    if (geo[i] != mine[i])
      throw std::runtime_error(formatError("Partial table %s does not match this run: %s differ (%d in the file, %d here)\n",
                                           path.c_str(), kWhat[i], geo[i], mine[i]));
  const uint32_t T = in.u32();
  // A collector without tables yet takes the file's number of ids; otherwise the numbers must
  // agree, since ids are plain positions.
  if (!t.tables.empty() && T != t.tables.size())
    throw std::runtime_error(formatError("Partial table %s does not match this run: %u read-group ids, %u here\n",
                                         path.c_str(), T, static_cast<unsigned>(t.tables.size())));
  if (T > in.remaining() / 4) throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path.c_str()));
  std::vector<std::unique_ptr<ReadGroupCounts>> incoming(T);
  std::vector<std::string> keys(T);
  for (uint32_t id = 0; id < T; ++id) {
    const uint32_t c = in.u32();
    if (c == 0) continue;
    if (c != static_cast<uint32_t>(t.cellCount()))
      throw std::runtime_error(formatError("Partial table %s does not match this run: id %u has %u cells, %d here\n",
                                           path.c_str(), id, c, t.cellCount()));
    keys[id] = in.str();
    // A cell is two doubles and two 64-bit counts, 32 bytes; the widening keeps the product from
    // overflowing, and the test precedes the allocation.
    if (static_cast<uint64_t>(c) * 32 > in.remaining())
      throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path.c_str()));
    std::unique_ptr<ReadGroupCounts> arr(new ReadGroupCounts(c));
    for (RecalCell& cell : *arr) {
      cell.estimatedQuality = in.f64();
      cell.empiricalQuality = in.f64();
      cell.observations = static_cast<int64_t>(in.u64());
      cell.errors = static_cast<int64_t>(in.u64());
      // Counts add up across partials: a negative one, or more bases than 2^53 in one
      // cell, is damage, not data.
      constexpr int64_t kMaxCount = int64_t(1) << 53;
      // A count with the top bit set turns negative in the cast above and is caught here.
      if (cell.observations < 0 || cell.observations > kMaxCount || cell.errors < 0)
        throw std::runtime_error(
            formatError("Partial table %s is damaged: a cell of read group id %u holds "
                        "impossible counts\n",
                        path.c_str(), id));
    }
    incoming[id] = std::move(arr);
  }
  std::map<std::string, std::vector<std::string>> names;
  const uint32_t K = in.u32();
  for (uint32_t i = 0; i < K; ++i) {
    std::string key = in.str();
    const uint32_t m = in.u32();
    if (m > in.remaining() / 4) throw std::runtime_error(formatError("File %s terminated unexpectedly\n", path.c_str()));
    std::vector<std::string> ids;
    for (uint32_t j = 0; j < m; ++j) ids.push_back(in.str());
    // If a key occurs twice, the later list wins.
    names[key] = std::move(ids);
  }
  std::string record;
  if (in.remaining() > 0) {
    const uint32_t n = in.u32();
    std::string tag;
    // The tag is read only when its length fits, 14 bytes without the terminator; otherwise it
    // stays empty and fails the comparison below.
    if (n == sizeof kPartTag - 1 && n <= in.remaining()) {
      tag.resize(n);
      in.bytes(&tag[0], n);
    }
    if (tag != kPartTag)
      throw std::runtime_error(formatError("Partial table %s is damaged: bytes follow its last record\n", path.c_str()));
    record = in.str();
    if (record.empty() || in.remaining() > 0)
      throw std::runtime_error(
          formatError("Partial table %s is damaged: its shard record is empty or bytes follow it\n", path.c_str()));
  }
  // An absent record is reported as an empty string; a present one cannot be empty, so the caller
  // can tell them apart.
  if (partRecord) *partRecord = record;
  // The whole file read and checked: only now does it change the collector.
  t.args = a;  // the cycle bounds were checked equal, so the geometry stays valid
  // The vectors only grow; new table slots stay null, since the arrays go to the caller.
  if (t.tables.size() < T) t.tables.resize(T);
  if (t.rgInfo.size() < T) t.rgInfo.resize(T, {-1, ""});
  for (uint32_t id = 0; id < T; ++id)
    if (incoming[id]) t.rgInfo[id] = {-1, keys[id]};
  // Names of a key already known are replaced, not appended.
  for (auto& kv : names) t.rgNames[kv.first] = std::move(kv.second);
  return incoming;
}

}  // namespace qcal
}  // namespace galvorin
