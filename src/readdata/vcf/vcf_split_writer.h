// VCFSplitWriter: writes a multi-sample call set as a sites-only main output plus one
// output per sample group, linked by the INFO key RECID (numbered from 0 in output
// order over the whole output).
//
//   main:   CHROM POS ID REF ALT QUAL FILTER RECID=n;INFO
//   group:  CHROM POS .  .   .   .    .      RECID=n  FORMAT  <the group's samples>
//
// Shard clones are plain gVCF writers of all samples (clone() is GVCFWriter's); the
// split happens when the merger appends a shard, in copy(). Every output gets its own
// index, chosen by its path.
//
// Thread-safety: merger thread and finishing task only. Errors: std::runtime_error
// (std::invalid_argument for a sample given to two groups); an output that cannot be
// opened is an error, never a silent unsplit run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/gvcf_writer.h"

namespace galvorin {

class VCFSplitWriter : public GVCFWriter {
 public:
  static constexpr int lastInGroupBit = 0x40000000;

  VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param);
  ~VCFSplitWriter() override;

  using GVCFWriter::open;
  // Opens the main output and one output per group: group name (its path) -> sample
  // column numbers (0 = the header's first sample). All are outputs of the run
  // (VCFWriter::openOutput): under temporary names until close().
  void open(const char* path, const std::map<std::string, std::vector<int>>& groups);
  void writeHeader(VCFHeader& header) override;
  void copy(IOHandle* in, GenomeIndex::ContigIndex* piece) override;
  void close() override;

  const std::vector<std::string>& groupPaths() const { return groupPaths_; }
  const std::vector<int>& sampleGroup() const { return sampleGroup_; }

 private:
  std::vector<std::unique_ptr<VCFWriter>> groups_;
  std::vector<std::string> groupPaths_;
  std::vector<int> sampleGroup_;
  int recordCounter_ = 0;
};

}  // namespace galvorin
