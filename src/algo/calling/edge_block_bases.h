// The reference bases of a shard's edge blocks while the shard waits for the merger.
//
// A shard hands its first and its last GQ block to the merger with the reference bases
// of up to GQBlock::kHeldBases positions each: a join at the shard edge may cut a
// block's front, and the record then prints the base at the new start. Shards that end
// long before the merger reaches them (every shard of a stretch without reads, done
// while a slower shard with reads still runs) would each keep those bases until their
// turn, so that the run's memory would grow with the reference that has no reads.
// Instead a waiting block whose bases are exactly what the reference gives keeps its
// first one only, and the merger reads the rest again just before the join: the joined
// blocks are the same byte for byte, and one block at a time holds its bases.
//
// Thread-safety: none; each call uses the reader it is given (each thread its own).
#pragma once

#include <cstdint>

namespace galvorin {

class FAHandle;
struct GQBlock;

// When the block holds more than one base and they equal the reference's bases of
// [start, start + held) on `contig`, keeps the first one only (its storage freed) and
// returns how many it held, for restoreBlockBases. Otherwise (bases that are not the
// reference's, such as '.' for positions taken from a printed record, or a fetch that
// fails) the block is left whole and the result is 0.
uint32_t dropBlockBases(GQBlock& block, FAHandle& reference, const char* contig);

// Gives a block from dropBlockBases its `held` bases back (0 leaves it as it is).
// Throws std::runtime_error naming the reference, the contig and the range when the
// reference does not give them.
void restoreBlockBases(GQBlock& block, uint32_t held, FAHandle& reference, const char* contig);

}  // namespace galvorin
