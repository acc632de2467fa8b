// GVCFWriter: VCFWriter that joins reference-confidence blocks (GQBlock) across the
// places where a run was cut, so that a sharded run writes the same blocks as an
// unsharded one.
//
// A shard keeps its first block (`head`) and the block still open at its end (`tail`)
// out of its temporary file and hands both over in its Result. The writer holds the
// last block reached (`pending`) and, per shard:
//
//   pending P  |  head H  records...  tail T
//   1. lines at the shard's start that lie inside P (the previous shard already
//      covered them, e.g. behind a deletion) are absorbed and trimmed from the piece;
//   2. P and H are joined when they continue each other (same band), else P is
//      written; then H (or the join) is joined with T, or written before the records;
//   3. T becomes the new pending block.
//
// Partial outputs (Param::partial, the output of a `--shard` run) keep the blocks at
// their edges as "#FGQB" lines: each contig's first block before its index piece and
// the last pending block after the last piece. merge(path) joins such files again and
// turns the "#FGQB" lines into ordinary block records.
//
// For results that are not GVCFWriter::Result (plain VCF callers) the writer behaves
// like VCFWriter.
// Thread-safety and errors: as VCFWriter.
#pragma once

#include <string>

#include "readdata/vcf/gq_block.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

class GVCFWriter : public VCFWriter {
 public:
  class Result : public VCFWriter::Result {
   public:
    using VCFWriter::Result::Result;
    GQBlock head;
    GQBlock tail;
  };

  GVCFWriter(const std::string& name, const GenomeIndex::Param& param);

  void merge(VCFWriter::Result* result, IOHandle* in) override;
  VCFWriter* clone() override;
  void merge(const char* path) override;

  // Writes one block and empties it. mode 0: as a block record (nothing for a block
  // without positions); 1: as an "#FGQB" line (also when empty); -1: as 1, and the
  // current piece then starts after the line.
  void flushBlock(GQBlock& block, int mode);

  const GQBlock& pendingBlock() const { return pending_; }

 protected:
  // Drops the shard's first lines that the pending block already covers; may cut or
  // extend the pending block and fill the head block.
  void absorb(GenomeIndex::ContigIndex* piece, GQBlock& head, IOHandle* in);
  void startContig(const char* contig);

  GQBlock pending_;
  bool firstBlockAsFGQB_ = false;
  std::string contig_;
};

}  // namespace galvorin
