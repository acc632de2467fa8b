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
  // Named per shard, never per walker: the merger may not have read the last one yet.
  path_ = Algo::tempfile(output_.dir_.path(), output_.path_ + "_" + std::to_string(shard.seq), 0);
  writer_->setOpenExistingOnly(true);
  writer_->open(path_.c_str());
  writer_->beginContig(shard.contig);
}

void ShardedVcfOutput::Shard::end(File& file) {
  file.path = path_;
  writer_->endContig(file.piece.get());
  writer_->close();
}

}  // namespace galvorin
