// The text table reader behind ReadQualCal::init and the plot data.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/qcal/read_qual_cal.h"
#include "base/error_catalog.h"
#include "base/parse.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace qcal {
namespace {

// Reads a recalibration text table into a ReadQualCal line by line and stops at the first
// malformed one. loadRecalTable opens the file and hands it to loadSections, which checks the
// headers and passes each row to the parser for its section. The section order matters: the
// arguments come first because later rows are checked against the context sizes, cycle limit and
// quality limit in t.args. Row parsers return true for a stored or skipped row and false to end
// the load. A failed load leaves in the target whatever was stored before the bad line.
constexpr size_t kLineBuffer = 4096;
const char* const kSections[5] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
// Indexed like kSections and the switch in loadSections. Each number must also equal the count its
// row parser passes to tokenCount, or every row of that section would be refused.
const int kSectionColumns[5] = {2, 3, 6, 6, 8};
// Limits past which a table would size maps and correction tables from nonsense:
// the counting side never writes more (its cycle limit is the same).
constexpr int32_t kMaxCycleLimit = 1000000;
constexpr int32_t kMaxContextSize = 8;
constexpr int32_t kMaxQuantizedRows = 65536;

// A whole field as a number: digits (optional sign) up to the end, within range. A
// field that is not one would otherwise read as 0 and pass as data.
bool wholeInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Checks form only, not range: strtod also accepts "nan" and "inf" and turns an overflow into
// infinity. setDataUnit deals with such values when it converts the error count.
bool wholeDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

// The field as a 32-bit number, or a message naming it and false.
bool intField(const std::string& s, const char* what, const std::string& line, int32_t& out) {
  int64_t v = 0;
  if (!wholeInt(s, INT32_MIN, INT32_MAX, v)) {
    fprintf(stderr, "Error: %s %s is not a number in this line: %s\n", what, s.c_str(), line.c_str());
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Checks the fields before any of them is stored. setDataUnit converts the same strings without
// looking for errors, so a row must pass here first.
bool numberFields(std::initializer_list<const std::string*> fields, const std::string& line) {
  for (const std::string* f : fields) {
    double v = 0;
    if (!wholeDouble(*f, v)) {
      fprintf(stderr, "Error: %s is not a number in this line: %s\n", f->c_str(), line.c_str());
      return false;
    }
  }
  return true;
}

// One line without its newline, or false at the end of the data.
bool readTableLine(IOHandle* in, char* buffer, std::string& line) {
  const int64_t n = in->read_until(buffer, kLineBuffer - 1, '\n');
  if (n < 1) return false;
  // The read is capped at 4095 bytes, and one that fills the cap counts as too long, so the
  // longest accepted line is 4094 bytes with its newline. The exception passes through
  // loadRecalTable, whose try block covers only the open.
  if (n > static_cast<int64_t>(kLineBuffer - 2)) throw std::runtime_error(errorFormat("Recal table line is too long\n"));
  int64_t len = n;
  // The last line of a file may lack its newline, so it is removed only when present. A blank line
  // has n = 1 and becomes an empty string, which loadSections uses as the end of a section.
  if (buffer[len - 1] == '\n') --len;
  line.assign(buffer, static_cast<size_t>(len));
  return true;
}

// The result indexes the three-entry vectors of dimensionsOf and the per-event tables. An unknown
// letter gives 3, and callers must reject anything above 2 before using it as an index.
int parseEventType(const std::string& text) {
  if (text == "M") return ReadQualCal::M;
  if (text == "I") return ReadQualCal::I;
  if (text == "D") return ReadQualCal::D;
  fprintf(stderr, "Error: invalid operation %s\n", text.c_str());
  return 3;
}

// Fills one cell from text that has already been checked, replacing what an earlier row with the
// same key stored. The empirical quality is set to -1.0 rather than taken from the row.
void setDataUnit(QCalDataUnit& u, const std::string& reported, const std::string& observations,
                 const std::string& errors) {
  // Counts are held to 2^53 either way: no table comes near, and sums and fixed-point
  // conversions of what a damaged file holds must not overflow.
  constexpr double kLimit = 9007199254740992.0;
  auto held = [&](double v) { return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v; };
  u.reportedQuality = strtod(reported.c_str(), nullptr);
  u.empiricalQuality = -1.0;
  u.observations = static_cast<int64_t>(held(static_cast<double>(strtol(observations.c_str(), nullptr, 10))));
  // Errors are kept as integers in units of 1/16777216 (2^-24): "1.5" becomes 25165824. The 2^53
  // bound applies after this scaling, so it caps the count at 2^29 = 536870912 whole errors.
  const double e = std::rint(strtod(errors.c_str(), nullptr) * 16777216.0);
  // NaN compares false with both limits and would come through held unchanged, and converting it
  // to int64_t is undefined, so it is replaced by 0 first.
  u.errors = static_cast<int64_t>(std::isnan(e) ? 0.0 : held(e));
}

// The parsers index f directly after this, so the exact count also keeps those accesses within the
// vector.
bool tokenCount(const std::vector<std::string>& f, size_t want, const std::string& line) {
  if (f.size() == want) return true;
  fprintf(stderr, "Error: there should be %zu tokens in this line: %s\n", want, line.c_str());
  return false;
}

// Creates the read group's entry on first use, with one range for each event type, so callers can
// index the result by event at once.
std::vector<ReadQualCal::DimensionIndex>& dimensionsOf(ReadQualCal& t, const std::string& rg) {
  auto& d = t.dimensions[rg];
  if (d.empty()) d.resize(3);
  return d;
}

bool parseBoolField(const std::string& v, bool& out) {
  if (v == "true") {
    out = true;
    return true;
  }
  if (v == "false") {
    out = false;
    return true;
  }
  return false;
}

// Stores one name and value pair in t.args. A value of "null" leaves the member as it was, and a
// name that matches no branch is accepted and ignored.
bool parseArgumentRow(ReadQualCal& t, const std::string& line) {
  std::vector<std::string> f;
  tokenize(line.c_str(), "\t", f);
  if (!tokenCount(f, 2, line)) return false;
  const std::string& key = f[0];
  const std::string& v = f[1];
  if (v == "null") return true;
  RecalArguments& a = t.args;
  static const char* const kNumeric[] = {
      "deletions_default_quality", "indels_context_size",     "insertions_default_quality", "low_quality_tail",
      "maximum_cycle_value",       "mismatches_context_size", "mismatches_default_quality", "quantizing_levels"};
  int32_t n = 0;
  // Numeric arguments are converted here, before the chain below, so each numeric branch can use n
  // without a check of its own.
  for (const char* k : kNumeric)
    if (key == k && !intField(v, k, line, n)) return false;
  auto sizeInRange = [&](int32_t n, int32_t lo, int32_t hi) {
    if (n >= lo && n <= hi) return true;
    fprintf(stderr, "Error: %s must be between %d and %d in this line: %s\n", key.c_str(), lo, hi, line.c_str());
    return false;
  };
  if (key == "binary_tag_name") {
    a.binary_tag_name = v;
  } else if (key == "covariate") {
    tokenize(v.c_str(), ",", a.covariates);
  } else if (key == "default_platform") {
    a.default_platform = v;
  } else if (key == "deletions_default_quality") {
    // The narrowing keeps the low eight bits: 45 stays 45 and -1 becomes 255. The mismatch default
    // further down goes to a signed byte instead, where -1 stays -1.
    a.deletions_default_quality = static_cast<uint8_t>(n);
  } else if (key == "force_platform") {
    a.force_platform = v;
  } else if (key == "indels_context_size") {
    a.indels_context_size = n;
    return sizeInRange(a.indels_context_size, 1, kMaxContextSize);
  } else if (key == "insertions_default_quality") {
    a.insertions_default_quality = static_cast<uint8_t>(n);
  } else if (key == "low_quality_tail") {
    a.low_quality_tail = static_cast<uint8_t>(n);
  } else if (key == "maximum_cycle_value") {
    a.maximum_cycle_value = n;
    return sizeInRange(a.maximum_cycle_value, 1, kMaxCycleLimit);
  } else if (key == "mismatches_context_size") {
    a.mismatches_context_size = n;
    return sizeInRange(a.mismatches_context_size, 1, kMaxContextSize);
  } else if (key == "mismatches_default_quality") {
    a.mismatches_default_quality = static_cast<int8_t>(n);
  } else if (key == "no_standard_covs") {
    return parseBoolField(v, a.no_standard_covs);
  } else if (key == "quantizing_levels") {
    a.quantizing_levels = n;
  } else if (key == "run_without_dbsnp") {
    return parseBoolField(v, a.run_without_dbsnp);
  }
  return true;
}

// Columns are quality, count and quantized score, in that order. The quality is the index into
// both arrays, which resetQuantizationMap prepared for the header's row count.
bool parseQuantizedRow(ReadQualCal& t, const std::string& line, int32_t rows) {
  std::vector<std::string> f;
  tokenize(line.c_str(), "\t", f);
  if (!tokenCount(f, 3, line)) return false;
  int32_t q = 0, score = 0, count = 0;
  if (!intField(f[0], "quality", line, q) || !intField(f[1], "count", line, count) ||
      !intField(f[2], "quantized score", line, score))
    return false;
  // With 94 rows the valid levels are 0 to 93. A level outside that range is reported and its row
  // dropped, but the load goes on.
  if (q < 0 || q >= rows) {
    fprintf(stderr, "Error: the quantization level %d exceeds the maximum %d in this line: %s\n", q, rows,
            line.c_str());
    return true;
  }
  t.quantizedScore[q] = static_cast<uint8_t>(score);
  t.quantizedCount[q] = count;
  return true;
}

bool parseRecalTable0Row(ReadQualCal& t, const std::string& line) {
  std::vector<std::string> f;
  tokenize(line.c_str(), "\t", f);
  if (!tokenCount(f, 6, line)) return false;
  const int ev = parseEventType(f[1]);
  if (ev > 2) return false;
  if (!numberFields({&f[2], &f[3], &f[4], &f[5]}, line)) return false;
  setDataUnit(t.readGroupTable[f[0]][ev], f[3], f[4], f[5]);
  // Registers the read group in t.dimensions even if no row of the later tables names it.
  dimensionsOf(t, f[0]);
  return true;
}

// The quality index of a row, widening the read group's range; -1 for a skipped row.
int qualityIndex(ReadQualCal& t, const std::string& rg, const std::string& score, int ev, const std::string& line) {
  int32_t quality = 0;
  // -2 means the field is no number and the caller must fail the load, while -1 means only this
  // row is skipped. Callers have to test for -2 before the general q < 0.
  if (!intField(score, "quality", line, quality)) return -2;
  // Rows for insertions and deletions are indexed 33 higher than their score: an "I" row with
  // score 45 lands at index 78, an "M" row at 45. The sum is 64-bit so that a score near the
  // int32_t limit cannot overflow.
  const int64_t index = int64_t(quality) + (ev == ReadQualCal::M ? 0 : 33);
  if (index > t.args.maxQuality || index > 255 || index < 0) {
    fprintf(stderr, "Warning: skip this large score %s in this line: %s\n", score.c_str(), line.c_str());
    return -1;
  }
  ReadQualCal::DimensionIndex& d = dimensionsOf(t, rg)[ev];
  // The check above has limited the index to 0..255, so this conversion loses nothing.
  const uint8_t q = static_cast<uint8_t>(index);
  if (q > d.maxQuality) d.maxQuality = q;
  if (q < d.minQuality) d.minQuality = q;
  return static_cast<int>(index);
}

bool parseRecalTable1Row(ReadQualCal& t, const std::string& line) {
  std::vector<std::string> f;
  tokenize(line.c_str(), "\t", f);
  if (!tokenCount(f, 6, line)) return false;
  const int ev = parseEventType(f[2]);
  if (ev > 2) return false;
  if (!numberFields({&f[3], &f[4], &f[5]}, line)) return false;
  const int q = qualityIndex(t, f[0], f[1], ev, line);
  if (q == -2) return false;
  if (q < 0) return true;
  // The cell is found by the shifted index, but the reported quality is the score as written: the
  // "I" row with score 45 sits at 78 and reports 45.
  setDataUnit(t.qualityTable[f[0]][ev][static_cast<uint8_t>(q)], f[1], f[4], f[5]);
  return true;
}

bool parseRecalTable2Row(ReadQualCal& t, const std::string& line) {
  std::vector<std::string> f;
  tokenize(line.c_str(), "\t", f);
  if (!tokenCount(f, 8, line)) return false;
  const int ev = parseEventType(f[4]);
  if (ev > 2) return false;
  if (!numberFields({&f[5], &f[6], &f[7]}, line)) return false;
  // The quality range is widened here, before the covariate is looked at, so a row skipped below
  // for its cycle still counts towards it.
  const int q = qualityIndex(t, f[0], f[1], ev, line);
  if (q == -2) return false;
  if (q < 0) return true;
  const std::string& value = f[2];
  if (f[3] == "Cycle") {
    int32_t c = 0;
    if (!intField(value, "cycle", line, c)) return false;
    // Cycles may be negative, and the limit applies to both signs: with a maximum of 500, both 501
    // and -501 are skipped. The widening to long long matters because the absolute value of
    // INT32_MIN does not fit in 32 bits.
    if (std::llabs(static_cast<long long>(c)) > t.args.maximum_cycle_value) {
      fprintf(stderr, "Warning: skip this large cycle %d in this line: %s\n", c, line.c_str());
      return true;
    }
    if (c < t.seenMinCycle) t.seenMinCycle = c;
    if (c > t.seenMaxCycle) t.seenMaxCycle = c;
    setDataUnit(t.cycleTable[f[0]][ev][static_cast<uint8_t>(q)][value], f[1], f[6], f[7]);
    return true;
  }
  if (f[3] == "Context") {
    const int32_t k = ev == ReadQualCal::M ? t.args.mismatches_context_size : t.args.indels_context_size;
    // The required length is the context size read from the arguments section, chosen by event
    // type. With a size of 2, "AC" passes and "ACG" ends the load.
    if (static_cast<int64_t>(value.size()) != k) {
      fprintf(stderr, "Error: length of context %s does not meet the requirement in this line: %s\n", value.c_str(),
              line.c_str());
      return false;
    }
    // The context text becomes a column number of the correction table; a letter
    // without a column would address past it.
    if (value.find_first_not_of("ACGT") != std::string::npos) {
      fprintf(stderr, "Error: context %s holds a base other than A, C, G, T in this line: %s\n", value.c_str(),
              line.c_str());
      return false;
    }
    setDataUnit(t.contextTable[f[0]][ev][static_cast<uint8_t>(q)][value], f[1], f[6], f[7]);
    return true;
  }
  fprintf(stderr, "Error: unknown covariate %s in this line: %s\n", f[3].c_str(), line.c_str());
  return false;
}

// The file starts with a line whose third field is the number of sections. Each section then has a
// line with its column and row counts, a line with its name, a line of column titles, its rows and
// an empty line. The separator applies to the header lines only; rows are split at tabs.
bool loadSections(ReadQualCal& t, IOHandle* in, const std::string& path, const char* separator, bool raw,
                  int64_t& lineNumber) {
  char buffer[kLineBuffer];
  std::string line;
  std::vector<std::string> f;
  auto next = [&] {
    if (!readTableLine(in, buffer, line)) return false;
    ++lineNumber;
    return true;
  };
  auto failedToRead = [&] {
    fprintf(stderr, "Error: failed to read table file %s\n", path.c_str());
    return false;
  };
  auto wrongFormat = [] {
    fprintf(stderr, "Error: wrong format for quality table\n");
    return false;
  };
  auto headerInt = [&](const std::string& text, int32_t& out) {
    int64_t v = 0;
    // The arguments section's count is written with a ';' after it.
    const std::string digits = !text.empty() && text.back() == ';' ? text.substr(0, text.size() - 1) : text;
    if (wholeInt(digits, INT32_MIN, INT32_MAX, v)) {
      out = static_cast<int32_t>(v);
      return true;
    }
    fprintf(stderr, "Error: %s is not a number in this line: %s\n", text.c_str(), line.c_str());
    return false;
  };
  if (!next()) return failedToRead();
  tokenize(line.c_str(), separator, f);
  if (f.size() < 3) return wrongFormat();
  int32_t sections = 0;
  if (!headerInt(f[2], sections)) return false;
  for (int32_t i = 0; i < sections; ++i) {
    if (!next()) return failedToRead();
    f.clear();
    tokenize(line.c_str(), separator, f);
    if (f.size() < 4) return wrongFormat();
    int32_t columns = 0, rows = 0;
    if (!headerInt(f[2], columns) || !headerInt(f[3], rows)) return false;
    if (!next()) return failedToRead();
    f.clear();
    tokenize(line.c_str(), separator, f);
    if (f.size() < 3) return wrongFormat();
    const std::string name = f[2];
    // Must come before the name check, which reads kSections[i] and has only five entries. A file
    // stating fewer than five sections is accepted as long as they follow the fixed order.
    if (i >= 5) {
      fprintf(stderr, "Error: unsupported table %s\n", name.c_str());
      return false;
    }
    if (name != kSections[i]) {
      fprintf(stderr, "Error: expecting %d-th table %s but got %s\n", i, kSections[i], name.c_str());
      return false;
    }
    // Steps over the column titles, whose text is not checked; only the column count from the
    // header is.
    if (!next()) return failedToRead();
    if (columns != kSectionColumns[i]) {
      fprintf(stderr, "Error: there should be %d columns but got %d in this table: %s\n", kSectionColumns[i], columns,
              name.c_str());
      return false;
    }
    if (i == 1) {
      // The row count sizes the quantization map.
      if (rows < 0 || rows > kMaxQuantizedRows) {
        fprintf(stderr, "Error: the row count %d of table %s is not between 0 and %d\n", rows, name.c_str(),
                kMaxQuantizedRows);
        return false;
      }
      // Has to run before the rows are read, since parseQuantizedRow writes into the arrays by
      // index.
      t.resetQuantizationMap(rows);
    } else if (rows < 0) {
      fprintf(stderr, "Error: the row count %d of table %s is negative\n", rows, name.c_str());
      return false;
    }
    for (int32_t r = 0; r < rows; ++r) {
      if (!next()) {
        fprintf(stderr, "Error: table file terminates prematurely: %s\n", path.c_str());
        return false;
      }
      bool ok = true;
      switch (i) {
        case 0: ok = parseArgumentRow(t, line); break;
        case 1: ok = parseQuantizedRow(t, line, rows); break;
        case 2: ok = parseRecalTable0Row(t, line); break;
        case 3: ok = parseRecalTable1Row(t, line); break;
        default: ok = parseRecalTable2Row(t, line); break;
      }
      if (!ok) return false;
    }
    // A section ends with an empty line where its header says: a row there means the
    // header's count is short, and the rows after it would be lost.
    if (!next()) return failedToRead();
    if (!line.empty()) {
      fprintf(stderr, "Error: table %s holds more rows than the %d its header states: %s\n", name.c_str(), rows,
              line.c_str());
      return false;
    }
  }
  // Extra empty lines at the end are allowed, but any text there means the stated section count is
  // too small.
  while (next()) {
    if (line.empty()) continue;
    fprintf(stderr, "Error: data after the last of the %d tables the header states: %s\n", sections, line.c_str());
    return false;
  }
  // Runs only after every section has loaded. A raw load keeps the rows as read, without numbering
  // or preparation, and a deferred target is numbered but not prepared here.
  if (!raw) {
    t.numberReadGroups();
    if (!t.deferred()) t.prepareTables();
  }
  return true;
}

}  // namespace

bool loadRecalTable(ReadQualCal& target, const std::string& path, const char* separator, bool raw) {
  std::unique_ptr<IOHandle> in;
  if (path == "-") {
    fputs(formatError("Failed to open file -: a recalibration table is read from a file; standard input (\"-\") "
                      "is not read, give the table's file name\n"),
          stderr);
    return false;
  }
  // Cleared so that the strerror message below reports an error from this open and not one left by
  // an earlier call.
  errno = 0;
  try {
    in.reset(IOHandle::open(path.c_str(), "r"));
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return false;
  }
  if (!in) {
    fputs(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)), stderr);
    return false;
  }
  int64_t line = 0;
  const bool ok = loadSections(target, in.get(), path, separator, raw, line);
  in->close();
  // The number is that of the last line read, counting from 1. It stays 0 when nothing could be
  // read, and then no position is printed.
  if (!ok && line > 0) fprintf(stderr, "Error: at line %ld of table file %s\n", static_cast<long>(line), path.c_str());
  return ok;
}

}  // namespace qcal
}  // namespace galvorin
