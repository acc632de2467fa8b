#include "driver/driver_params.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "algo/qcal/read_qual_cal.h"
#include "base/text.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

// The processors this process may run on (taskset, a cluster job's share), not every
// processor of the machine: more workers than that only take turns.
int usableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

DriverParams::DriverParams() { threadCount = usableProcessorCount(); }

DriverParams::~DriverParams() {
  // The readers first, then the reference's CRAM cache, then the reference itself.
  cache.reset();
  handles.clear();
  if (ref) dropCramReference(ref.get());
}

// A readable regular file is an interval file; anything else is region strings (so a
// region such as "chr1" is never mistaken for a directory of that name).
// Positions written with thousands separators, as samtools takes them
// (chr1:100,000-110,000): a comma inside a position (after the region's ':'), between
// a digit and exactly three digits that end the number, is part of the number, not a
// break between two regions.
std::string withoutThousandsSeparators(const std::string& text) {
  std::string out;
  bool inPosition = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    if (c == ',' && inPosition && i > 0 && digit(i - 1) && digit(i + 1) && digit(i + 2) && digit(i + 3) &&
        (i + 4 == text.size() || text[i + 4] == '-' || text[i + 4] == ',')) {
      continue;
    }
    if (c == ':') inPosition = true;
    else if (c == ',') inPosition = false;
    else if (!digit(i) && c != '-') inPosition = false;
    out += c;
  }
  return out;
}

bool DriverParams::addIntervalArg(const char* arg) {
  intervalArgs.emplace_back(arg);
  if (!intervalList) intervalList = std::make_unique<IntervalList>();
  struct stat st;
  // "-" is standard input, as for the tools of the field ("samtools view -L -").
  if (std::strcmp(arg, "-") == 0) {
    intervalFiles.emplace_back("/dev/stdin");
    return intervalList->load("/dev/stdin");
  }
  // A file, or a stream of one: a pipe, a process substitution, /dev/stdin.
  if (stat(arg, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) &&
      access(arg, R_OK) == 0) {
    intervalFiles.emplace_back(arg);
    return intervalList->load(arg);
  }
  return parseIntervalString(*intervalList, withoutThousandsSeparators(arg).c_str());
}

bool DriverParams::addShardArg(const char* arg) {
  shardArgs.emplace_back(arg);
  if (!shardSet) shardSet = std::make_unique<LocusSet>();
  const std::string plain = withoutThousandsSeparators(arg);
  std::vector<char> text(plain.c_str(), plain.c_str() + plain.size() + 1);
  return parseLocusSet(text.data(), *shardSet);
}

bool DriverParams::settleIntervals() {
  if (!intervalList) return true;
  std::string given;
  for (const std::string& a : intervalArgs) given += (given.empty() ? "\"" : ", \"") + maskCredentials(a) + "\"";
  const bool hadEntries = !intervalList->empty();
  if (!hadEntries) {
    // Given but empty reads like "everything": say so, since it is rarely meant.
    fprintf(stderr, "Warning: --interval %s yields no interval; the whole genome will be processed\n", given.c_str());
  }
  intervalList->pad(padding);
  intervalList->merge();
  if (hadEntries && intervalList->empty()) {
    // Every interval given was empty (start = end): the whole genome is not what was
    // asked for, and nothing is no run either.
    fprintf(stderr, "Error: --interval %s holds only empty intervals (start equal to end)\n", given.c_str());
    return false;
  }
  if (!intervalContigs) intervalContigs = std::make_unique<LocusSet>();
  intervalList->contigSet(*intervalContigs);
  return true;
}

void DriverParams::closeInputs() {
  cache.reset();
  for (auto& h : handles) h.reset();
  handles.clear();
  qualTables.clear();
  for (auto& f : filters) f.reset();
  filters.clear();
  ref.reset();
}

std::vector<std::string> DriverParams::inputFiles() const {
  std::vector<std::string> files;
  if (!reference.empty()) files.push_back(reference);
  files.insert(files.end(), inputs.begin(), inputs.end());
  files.insert(files.end(), intervalFiles.begin(), intervalFiles.end());
  files.insert(files.end(), filterInputs.begin(), filterInputs.end());
  return files;
}

bool DriverParams::hasShards() const { return shardSet && !shardSet->empty(); }

}  // namespace galvorin
