// The last step of a Somarix run: the SNV/indel calls and the passing SV calls joined
// into one indexed VCF in reference order, SNV/indel records inside an SV's masked
// span dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

// The span an SV record masks, from its 0-based start, its end, its INFO text and the
// extension; IMPRECISE records are first widened by their CIPOS/CIEND bounds.
void somarixSvMask(const char* info, int32_t start, int32_t end, int32_t ext, int32_t& maskStart, int32_t& maskEnd);

// The SNV/indel input must list its records in `contigs` order (the SV records are
// sorted here). A data line longer than
// 65,535 bytes, a contig outside `contigs` or a contig met again after another is an
// error naming the file (std::runtime_error); so is an unreadable input.
// `snvName`, when not empty, is the name the SNV/indel file is known by (snvPath being
// its temporary name): it tells whether the file is compressed.
void mergeSomarixVcf(const std::string& algoName, const std::string& snvPath, const std::string& svPath,
                     const std::string& output, const std::vector<Contig>& contigs, int32_t maskExt,
                     const std::string& snvName = "");

// Removes a file and the index files its name implies; -1 at the first failure.
int removeWithIndex(const std::string& path);

}  // namespace galvorin

namespace galvorin {

// A merge run: mode 1 joins the indexed SNV/indel partial outputs of sharded runs in the
// given order; modes 2 and 3 merge sorted SV evidence files (data, mate) by position,
// in the contig order of the first file's header. The records of mode 1's parts are
// checked on up to `threads` - 1 threads of their own beside the join's reading.
void mergeSomarixPartials(const std::string& algoName, int mode, const std::string& output,
                          const std::vector<std::string>& partials, int threads = 1);

}  // namespace galvorin
