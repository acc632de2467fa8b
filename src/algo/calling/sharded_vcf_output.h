// ShardedVcfOutput: the output of an algorithm that rewrites a VCF shard by shard.
// The algorithm opens it in prepare (the indexed output and the shard directory), each
// engine keeps a Shard that writes one shard file per shard (with its index piece),
// the merger appends the shard files in genome order, and finish closes the output
// with its index. A shard's file is made at its first record: a shard without records
// (a contig or stretch with nothing to rewrite) hands over an empty path and its
// piece, and costs no file to create, open again and remove.
//
//   prepare: open(context, name, path, header)
//   engine:  Shard s(output); per shard: s.begin(shard) -> per record s.output(), then
//            the record through it with VCFWriter::IndexGuard on s.writer() -> s.end(file)
//   merge:   append(file)     finish: close()
//
// Thread-safety: open, append and close on the algorithm's threads (prepare, merger,
// finish); each Shard belongs to one walker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/shard_directory.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

class IOHandle;
struct RunContext;
struct Shard;
class VCFHeader;

class ShardedVcfOutput {
 public:
  // One shard's file and index piece, handed from an engine to the merger.
  struct File {
    std::string path;  // empty when the shard wrote no record and made no file
    std::unique_ptr<VCFWriter::Result> piece = std::make_unique<VCFWriter::Result>();
  };

  class Shard {
   public:
    explicit Shard(ShardedVcfOutput& output);
    void begin(const galvorin::Shard& shard);
    void end(File& file);
    VCFWriter& writer() { return *writer_; }
    // The shard file's stream, made at the shard's first call.
    IOHandle* output() {
      IOHandle* out = writer_->output();
      return out ? out : openFile();
    }
    const std::string& path() const { return path_; }

   private:
    IOHandle* openFile();

    ShardedVcfOutput& output_;
    std::unique_ptr<VCFWriter> writer_;
    std::string path_;  // empty until the shard's first record
    int32_t seq_ = 0;
  };

  // Index kind "vcf", partial unless the run is a plain traversal.
  void open(const RunContext* context, const std::string& algoName, const std::string& path, VCFHeader& header);
  bool isOpen() const { return writer_ != nullptr; }
  // Appends one shard file and removes it (a shard without a file: its piece only).
  void append(File& file);
  // Closes the output with its index and removes the shard directory.
  void close();

 private:
  std::unique_ptr<VCFWriter> writer_;
  std::string path_;
  ShardDirectory dir_;
};

}  // namespace galvorin
