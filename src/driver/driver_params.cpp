#include "driver/driver_params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "algo/qcal/read_qual_cal.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

DriverParams::DriverParams() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  threadCount = n > 0 ? static_cast<int>(n) : 1;
}

DriverParams::~DriverParams() {
  // The readers first, then the reference's CRAM cache, then the reference itself.
  cache.reset();
  handles.clear();
  if (ref) dropCramReference(ref.get());
}

// A readable regular file is an interval file; anything else is region strings (so a
// region such as "chr1" is never mistaken for a directory of that name).
bool DriverParams::addIntervalArg(const char* arg) {
  intervalArgs.emplace_back(arg);
  if (!intervalList) intervalList = std::make_unique<IntervalList>();
  struct stat st;
  if (stat(arg, &st) == 0 && S_ISREG(st.st_mode) && access(arg, R_OK) == 0) {
    intervalFiles.emplace_back(arg);
    return intervalList->load(arg);
  }
  return parseIntervalString(*intervalList, arg);
}

bool DriverParams::addShardArg(const char* arg) {
  shardArgs.emplace_back(arg);
  if (!shardSet) shardSet = std::make_unique<LocusSet>();
  std::vector<char> text(arg, arg + strlen(arg) + 1);
  return parseLocusSet(text.data(), *shardSet);
}

bool DriverParams::settleIntervals() {
  if (!intervalList) return true;
  std::string given;
  for (const std::string& a : intervalArgs) given += (given.empty() ? "\"" : ", \"") + a + "\"";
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
