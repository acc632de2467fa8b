// BGZFHandle: the blocked gzip stream under BAM, block-compressed VCF and every ".gz"
// output. A file is a series of independent gzip members ("blocks") of at most 64 KiB
// of data each; a byte is addressed by its virtual offset
//     (file offset of its block << 16) | (offset inside the block's data).
//
// One block on disk (little-endian):
//
//   0  1  2  3  4        8   9   10  12 13 14  16     18            BSIZE-7  BSIZE-3
//  +--+--+--+--+--------+---+---+----+--+--+----+-------+-- ... ---+--------+-------+
//  |1f|8b|08|04| MTIME 0|XFL|OS |XLEN|B |C |SLEN| BSIZE | raw deflate| CRC32  | ISIZE |
//  +--+--+--+--+--------+---+---+----+--+--+----+-------+-- ... ---+--------+-------+
//                                 6          2   size-1
//
// Read mode: random access by virtual offset (seek / tell). Every block's CRC-32 and
// ISIZE are checked, so a damaged block fails instead of handing out wrong bytes.
//
// Write mode: data is collected into blocks of at most 65280 bytes; close() appends
// the 28-byte end-of-file block. Blocks are inflated and deflated whole (libdeflate);
// level 0 stores, the default gives the field's default output size. flush_blocks()
// binds the handle to a thread_coop pool so that blocks are compressed on the workers
// while still being written in order; a block no worker has started when the writer
// needs it is compressed by the writer itself, and a waiting writer never runs other
// tasks. The output is byte-identical to calling-thread compression at the same level. While
// bound, tell() lags behind; writers record provisional_offset() and fix it up when
// the callback reports where block k landed.
//
// Failures are kept in a status bit set (error() returns it, error_string() names the
// first that applies); the layer neither prints nor throws, except that an exception
// thrown by a pool task propagates out of flush(), close() or flush_blocks().
//
// Thread-safety: a handle is used by one thread; readers on several threads each use
// their own dup(), which must be destroyed before its parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "readdata/stream/io_handle.h"

namespace galvorin {

class thread_coop;

// Compression level of a mode string: the first run of decimal digits; 0 when the mode
// contains 'u' anywhere; -1 (the default level) when it has neither.
int parse_compress_level(const char* mode);

class BGZFHandle : public IOHandle {
 public:
  static constexpr int kMaxBlockData = 0xff00;   // data bytes of one written block
  static constexpr int kBlockSize = 0x10000;     // buffer of one (compressed) block
  static constexpr int kHeaderSize = 18;
  static constexpr int kFooterSize = 8;
  static const unsigned char kEofBlock[28];
  // Pool compression budget: blocks in flight per worker, shared by the bound writers;
  // each writer may always have kMinPoolBlocks and never more than kMaxPoolBlocks.
  // While every thread walks, each writer compresses its own blocks, so more in flight
  // only costs memory (128 KiB a block); when walkers run out of shards, fewer writers
  // are bound and each of the rest gets a larger share for the idle threads.
  static constexpr int kPoolBlocksPerWorker = 2;
  static constexpr int kMinPoolBlocks = 2;
  static constexpr int kMaxPoolBlocks = 10;
  static constexpr int kPoolBlocks = 4;          // blocks in flight per pool-bound writer

  // Status bits.
  enum : int {
    kZlibError = 1,      // deflate/inflate failed, ISIZE mismatch, used after close
    kBadHeader = 2,      // not a BGZF block header
    kIOError = 4,        // inner stream failed, or the file ends inside a block
    kUsageError = 8,     // operation in the wrong mode, bad seek
    kChecksumError = 16  // stored CRC-32 differs from the data's
  };

  // Write mode when inner is in write mode, else read mode. Takes ownership of inner.
  // A level outside 0..9 means the default (the size the field's tools give at theirs).
  BGZFHandle(IOHandle* inner, int level);
  ~BGZFHandle() override;

  IOHandle* dup() override;
  IOHandle* open_same_kind(const char* name, const char* mode) override;
  int close() override;
  int setBufferSize(size_t n) override;
  int64_t read(void* dst, size_t n) override;
  int64_t write(const void* src, size_t n) override;
  // SEEK_SET to a virtual offset (returns 0), or tell with (0, SEEK_CUR).
  int64_t seek(int64_t voff, int whence) override;
  int64_t read_until(void* dst, size_t n, char delim) override;
  int flush() override;
  // Copies virtual range [from, to) of another BGZFHandle; whole blocks in between
  // are copied without recompression. offsets gets old -> new virtual offsets of the
  // head and of the first whole-block boundary.
  int copy(IOHandle* src, int64_t from, int64_t to, std::map<int64_t, int64_t>* offsets) override;
  int64_t size() override;
  int64_t mtime() override;
  int error() override { return status; }
  const char* error_string() override;

  // Starts a new block when n more bytes would not fit the current one.
  int flush_if_full(size_t n);
  // Write mode while bound to a pool: -((blocks handed on << 16) + bytes collected).
  int64_t provisional_offset() const {
    return -((static_cast<int64_t>(blocks_submitted) << 16) + block_offset);
  }

  using BlockCallback = void (*)(void* arg, uint64_t block_number, int64_t file_offset);
  // Write mode: writes every pending block, dissolves the current binding, then binds
  // to pool (when not null) with up to kPoolBlocks blocks in flight. Read mode: no-op. 0 or -1.
  int flush_blocks(thread_coop* pool, BlockCallback callback, void* arg);

  int status_bits() const { return status; }

 private:
  int64_t copy_out(void* dst, size_t n, int delim);
  // Compression on a pool (bgzf_handle_internal.h): one job per block, and the blocks
  // of the current binding.
  struct Block;
  struct PoolBinding;
  struct SharedBlocks;
  static SharedBlocks& shared_blocks();
  struct Stats {
    uint64_t seeks = 0, reads = 0, caches = 0, hits = 0;
  };

  BGZFHandle(IOHandle* inner, int level, Stats* parent);
  int load_block();  // 1 loaded, 0 end of data, -1 failure
  void finish_read_if_used_up();
  int write_block(const unsigned char* out, int length, bool notify);
  void await_block(Block* b);
  int retire_oldest(std::shared_ptr<Block>* done);
  int drain_pool();  // writes every pending block in order
  void release_pool();
  int do_close();
  void set_io_error(int inner_error) {
    status |= kIOError;
    error_ = inner_error;
  }

  IOHandle* inner = nullptr;
  int status = 0;
  int level = -1;
  bool closed = false;
  bool finished = false;  // closed down: no more blocks are inflated or deflated
  std::unique_ptr<unsigned char[]> block;
  int block_length = 0;
  int block_offset = 0;
  int64_t block_address = 0;
  int64_t next_address = 0;
  uint64_t blocks_submitted = 0;
  uint64_t blocks_written = 0;
  BlockCallback callback = nullptr;
  void* callback_arg = nullptr;
  std::unique_ptr<PoolBinding> pool;
  Stats stats;
  Stats* parent_stats = nullptr;
};

}  // namespace galvorin
