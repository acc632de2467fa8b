// A BAMHandle that only carries a header, for header-merge tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/bam_handle.h"

namespace galvorin {
namespace testing_reads {

// Carries a header built in memory, while the overrides do no input or output: most report 0,
// seekToUnmapped reports -1 and reopen gives no handle. bam_read1 leaves the caller's record
// pointer as it was, so nothing can be read through this handle.
class HeaderOnlyHandle : public BAMHandle {
 public:
  HeaderOnlyHandle(const std::string& path, const std::string& text,
                   const std::vector<std::pair<std::string, uint32_t>>& contigs)
      : BAMHandle(path, "BAM") {
    header = new RawBamHeader;
    header->nTargets = static_cast<int32_t>(contigs.size());
    // The arrays, names and text come from calloc and strdup, so they have to be released with
    // free, not delete. The extra element keeps the size above zero when there are no contigs.
    header->targetName = static_cast<char**>(calloc(contigs.size() + 1, sizeof(char*)));
    header->targetLen = static_cast<uint32_t*>(calloc(contigs.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < contigs.size(); ++i) {
      header->targetName[i] = strdup(contigs[i].first.c_str());
      header->targetLen[i] = contigs[i].second;
    }
    header->lText = static_cast<uint32_t>(text.size());
    // The additional zeroed byte ends the text as a C string, though lText does not count it.
    header->text = static_cast<char*>(calloc(text.size() + 1, 1));
    memcpy(header->text, text.data(), text.size());
  }
  int open(const char*) override { return 0; }
  int close() override { return 0; }
  BAMHandle* reopen() override { return nullptr; }
  int flushBlocks(thread_coop*, BlockCallback, void*) override { return 0; }
  FetchState* newFetchState() override { return new FetchState(this); }
  int readHeader() override { return 0; }
  int writeHeader() override { return 0; }
  int seekToUnmapped() override { return -1; }
  int bam_read1(bam1_t*&) override { return 0; }
  int writeRecord(const bam1_t*) override { return 0; }
  int64_t tell() override { return 0; }
  int flush() override { return 0; }
  int eofBlockSize() const override { return 28; }
  std::string indexSuffix() const override { return ".bai"; }
};

}  // namespace testing_reads
}  // namespace galvorin
