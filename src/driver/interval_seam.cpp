#include "driver/interval_seam.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <vector>

#include "readdata/reference/interval.h"

namespace galvorin {

// A readable regular file is an interval file; anything else is region strings (so a
// region such as "chr1" is never mistaken for a directory of that name).
bool addIntervalArg(DriverParams& p, const char* arg) {
  p.intervalArgs.emplace_back(arg);
  if (!p.intervalList) p.intervalList = new IntervalList();
  struct stat st;
  if (stat(arg, &st) == 0 && S_ISREG(st.st_mode) && access(arg, R_OK) == 0) return p.intervalList->load(arg);
  return parseIntervalString(*p.intervalList, arg);
}

bool addShardArg(DriverParams& p, const char* arg) {
  p.shardArgs.emplace_back(arg);
  if (!p.shardSet) p.shardSet = new LocusSet();
  std::vector<char> text(arg, arg + strlen(arg) + 1);
  return parseLocusSet(text.data(), *p.shardSet);
}

bool finishIntervals(DriverParams& p) {
  if (!p.intervalList) return true;
  p.intervalList->pad(p.padding);
  p.intervalList->merge();
  if (!p.intervalContigs) p.intervalContigs = new LocusSet();
  p.intervalList->contigSet(*p.intervalContigs);
  return true;
}

}  // namespace galvorin
