// Repeat-error trimming of read fragments. Past a long single-base repeat a read often
// slips (the sequencer loses count of the run), and everything it reads after the run,
// in its own sequencing direction, is shifted against the reference. clipStrErrors cuts
// that part off a fragment when it disagrees with the reference at several good bases,
// unless a candidate variant lies there.
#pragma once

#include <vector>

#include "readdata/bam/read_clip.h"
#include "readdata/reference/locus.h"

namespace galvorin {

// A run of one base of at least kMinRepeatRun bases, [start, end) on the reference.
struct RepeatStretch {
  Locus start = 0;
  Locus end = 0;
};
constexpr int kMinRepeatRun = 10;

// The single-base runs of ref[0, n) of kMinRepeatRun bases or more, as positions from
// windowStart; a longer run is one stretch.
std::vector<RepeatStretch> findRepeatStretches(const char* ref, size_t n, Locus windowStart);

// Trims `clips` in place and restores their order (by sloc, then Read::compare) when a
// start moved. A forward-strand fragment that, after the repeat it overlaps most (the
// later one on a tie), holds at least minMismatches bases of quality above
// qualThreshold differing from the reference ends just before the first of them; a
// reverse-strand fragment with as many before its repeat (the earlier one on a tie)
// starts at the last of them. A position of `candidates` (sorted, or null) within one
// base before that first mismatch up to the fragment end (forward), or from one base
// before the fragment start up to the last mismatch (reverse), keeps the fragment whole.
// `ref` holds the reference bases from windowStart.
void clipStrErrors(std::vector<ReadClip>& clips, int minMismatches, int qualThreshold, const std::vector<char>& ref,
                   Locus windowStart, const std::vector<Locus>* candidates);

}  // namespace galvorin
