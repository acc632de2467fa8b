#include "algo/calling/sharded_vcf_output.h"

#include <unistd.h>

#include "algo/algo.h"
#include "base/run_files.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

void ShardedVcfOutput::open(const RunContext* context, const std::string& algoName, const std::string& path,
                            VCFHeader& header) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = context && context->mode != kModeTraversal;
  writer_.reset(new VCFWriter(algoName, p));
  writer_->openOutput(path.c_str());
  writer_->writeHeader(header);
  path_ = path;
  dir_.make(context, path, algoName);
}

void ShardedVcfOutput::append(File& file) {
  writer_->mergeFile(file.piece.get(), file.path.c_str());
  if (file.path.empty()) return;
  unlink(file.path.c_str());
  forgetRunFile(file.path);
}

void ShardedVcfOutput::close() {
  if (!writer_) return;
  writer_->close();
  writer_.reset();
  dir_.remove();
}

ShardedVcfOutput::Shard::Shard(ShardedVcfOutput& output) : output_(output), writer_(output.writer_->clone()) {}

void ShardedVcfOutput::Shard::begin(const galvorin::Shard& shard) {
  // The piece starts at 0 as a new file's does; the file waits for the first record.
  path_.clear();
  seq_ = shard.seq;
  writer_->beginContig(shard.contig);
}

IOHandle* ShardedVcfOutput::Shard::openFile() {
  // Named per shard, never per walker: the merger may not have read the last one yet.
  path_ = Algo::tempfile(output_.dir_.path(), output_.path_ + "_" + std::to_string(seq_), 0);
  writer_->setOpenExistingOnly(true);
  writer_->open(path_.c_str());
  return writer_->output();
}

void ShardedVcfOutput::Shard::end(File& file) {
  file.path = path_;
  writer_->endContig(file.piece.get());
  writer_->close();
}

}  // namespace galvorin
