/*
 * Runs the driver on damaged files and checks how each run ended. runDamagedRow sends a refused
 * row to expectRefused; an intact row must exit with zero, and its output body must equal that of
 * an undamaged run. The other helpers make a SAM text and walk the bytes of an uncompressed BAM,
 * so a caller can find a field and overwrite it in place.
 */
#include "support/damaged_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

namespace galvorin {
namespace testing_support {

std::ostream& operator<<(std::ostream& os, const DamagedInputRow& row) {
  os << row.what << (row.refused ? " (refused)" : " (intact)") << ": driver";
  for (const std::string& a : row.args) os << ' ' << a;
  return os;
}

DamagedInputRow refusedRow(std::string what, std::vector<std::string> args, std::string file, std::string message) {
  DamagedInputRow r;
  r.what = std::move(what);
  r.args = std::move(args);
  r.file = std::move(file);
  r.message = std::move(message);
  return r;
}

DamagedInputRow intactRow(std::string what, std::vector<std::string> args, std::string output,
                          std::string intactOutput, std::string warning) {
  DamagedInputRow r;
  r.what = std::move(what);
  r.args = std::move(args);
  r.refused = false;
  r.output = std::move(output);
  r.intactOutput = std::move(intactOutput);
  r.message = std::move(warning);
  return r;
}

std::string outputBody(const std::string& path) {
  auto endsWith = [&](const char* s) {
    const size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  std::string command;
  if (endsWith(".bam") || endsWith(".cram")) command = "samtools view '" + path + "'";
  else if (endsWith(".gz")) command = "bgzip -dc '" + path + "' | grep -v '^#'";
  else command = "grep -v '^#' '" + path + "'";
  int status = 0;
  return runCommand(command + " 2>&1", &status);
}

// A sanitizer can end the process with an ordinary non-zero exit, so the absence of a signal is
// not enough and standard error is searched too.
void expectNoCrashReport(const ChildResult& r) {
  EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
  for (const char* crash : {"Sanitizer", "runtime error:", "terminate called", "Segmentation"})
    EXPECT_EQ(r.err.find(crash), std::string::npos) << r.err;
}

void expectRefused(const ChildResult& r, const std::string& file, const std::string& message) {
  expectNoCrashReport(r);
  EXPECT_NE(r.status, 0) << r.err;
  if (!file.empty()) {
    EXPECT_NE(r.err.find(file), std::string::npos) << "the message does not name " << file << ":\n" << r.err;
  }
  if (!message.empty()) {
    EXPECT_NE(r.err.find(message), std::string::npos) << "no \"" << message << "\" in:\n" << r.err;
  }
}

ChildResult runDamagedRow(const DamagedInputRow& row) {
  SCOPED_TRACE(::testing::PrintToString(row));
  ChildResult r = runDriver(row.args);
  if (row.refused) {
    expectRefused(r, row.file, row.message);
    return r;
  }
  expectNoCrashReport(r);
  EXPECT_EQ(r.status, 0) << r.err;
  if (!row.message.empty()) {
    EXPECT_NE(r.err.find(row.message), std::string::npos) << "no \"" << row.message << "\" in:\n" << r.err;
  }
  if (!row.output.empty()) {
    const std::string want = outputBody(row.intactOutput);
    // Two empty bodies would compare equal, so an intact run that left no records must fail here.
    EXPECT_FALSE(want.empty()) << "the intact run wrote nothing to compare: " << row.intactOutput;
    // Comparing inside EXPECT_TRUE keeps both whole bodies out of the failure message.
    EXPECT_TRUE(outputBody(row.output) == want) << row.output << " differs from " << row.intactOutput;
  }
  return r;
}

std::string patchableSam(unsigned seed) {
  std::mt19937 rng(seed);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n@RG\tID:g\tSM:s\n";
  const std::string bases = "ACGTTGCAACGTAGCTAGCTAGGATCCATGCATGCAATTGGCCAAGGTTC";
  const std::string quals(50, 'I');
  for (auto [contig, length] : {std::pair<const char*, int>{"chr1", 100000}, {"chr2", 50000}}) {
    std::vector<int> starts(1500);
    // Starts run from 1 to length - 100: on chr1 the last possible read covers 99900 to 99949 and
    // stays inside the contig.
    for (int& s : starts) s = 1 + static_cast<int>(rng() % (length - 100));
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i)
      sam += std::string(contig) + "_" + std::to_string(i) + "\t0\t" + contig + "\t" + std::to_string(starts[i]) +
             "\t60\t50M\t*\t0\t0\t" + bases + "\t" + quals + "\tNM:i:0\tRG:Z:g\n";
  }
  for (int i = 0; i < 20; ++i) sam += "u_" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + bases + "\t" + quals + "\tRG:Z:g\n";
  return sam;
}

int32_t load32(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Hops from one length field to the next. A contig takes 8 bytes plus its name with the NUL, so
// chr1 takes 8 + 5 = 13. The header must be complete, as only the record loop compares the offset
// with the size.
std::vector<size_t> recordOffsets(const std::string& raw) {
  size_t p = 8 + static_cast<size_t>(load32(raw, 4));
  const int32_t contigs = load32(raw, p);
  p += 4;
  for (int32_t i = 0; i < contigs; ++i) p += 8 + static_cast<size_t>(load32(raw, p));
  std::vector<size_t> out;
  for (; p + 4 <= raw.size(); p += 4 + static_cast<size_t>(load32(raw, p))) out.push_back(p);
  return out;
}

// The 36 bytes are the record's size field and its fixed part; the final 2 skip the tag's letters.
// For read chr1_0 of patchableSam the name takes 7 bytes with its NUL, the one CIGAR operation 4,
// the packed bases 25 and the qualities 50, so the type byte is at 36 + 7 + 4 + 25 + 50 + 2 = 124.
size_t firstAuxType(const std::string& raw, size_t at) {
  const size_t name = static_cast<uint8_t>(raw[at + 12]);
  const size_t cigar = static_cast<uint16_t>(load32(raw, at + 16));
  const size_t length = static_cast<size_t>(load32(raw, at + 20));
  return at + 36 + name + 4 * cigar + (length + 1) / 2 + length + 2;
}

}  // namespace testing_support
}  // namespace galvorin
