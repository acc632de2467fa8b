#include "readdata/stream/bgzf_handle.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/coop.h"
#include "readdata/stream/bgzf_handle_internal.h"
#include "readdata/stream/io_fields.h"

namespace galvorin {

const unsigned char BGZFHandle::kEofBlock[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                                 0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

// Deflate writes into this much of a 64 KiB output buffer; the 8 trailer bytes follow.
constexpr int kDeflateArea = BGZFHandle::kBlockSize - BGZFHandle::kFooterSize;

std::mutex& stats_mutex() {
  static std::mutex m;
  return m;
}

bool dump_stats() {
  static const bool on = std::getenv("BGZF_DUMPSTAT") != nullptr;
  return on;
}

// Scratch for calling-thread compression and for the compressed bytes of a read
// block; one per thread, kept for the thread's life.
unsigned char* thread_scratch() {
  thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[BGZFHandle::kBlockSize]);
  return buf.get();
}

// A whole block's CRC-32 in one call: libdeflate's folding is a little faster than
// ours on 64 KiB, and a copy sums every block twice (checked on reading, computed on
// writing).
inline uint32_t block_crc(const unsigned char* data, int length) {
  return static_cast<uint32_t>(libdeflate_crc32(0, data, static_cast<size_t>(length)));
}

inline void put_le16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline unsigned get_le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline uint32_t get_le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Our levels 0..9 (-1 the default) on libdeflate's 0..12. The default gives the
// output size of the field's tools at their default (zlib 6 there is libdeflate 7
// here); 0 stays stored; 9 is libdeflate's slowest, smallest setting.
int libdeflate_level(int level) {
  static const int kMap[10] = {0, 1, 2, 3, 4, 5, 7, 8, 10, 12};
  return level < 0 || level > 9 ? kMap[6] : kMap[level];
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Compressors are stateless between calls, so each thread keeps one per level it has
// used instead of every block or handle carrying its own.
libdeflate_compressor* thread_compressor(int lib_level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 13> cache;
  auto& c = cache[static_cast<size_t>(lib_level)];
  if (!c) c.reset(libdeflate_alloc_compressor(lib_level));
  return c.get();
}

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

// Compresses one block of data (level as the handle holds it) into out (kBlockSize
// bytes). Returns the block's total size, or -1 when no compressor could be had.
int compress_block(int level, const unsigned char* data, int length, unsigned char* out) {
  static const unsigned char header[BGZFHandle::kHeaderSize] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff,
                                                                 0x06, 0x00, 'B', 'C', 0x02, 0x00, 0, 0};
  std::memcpy(out, header, sizeof header);
  uint32_t crc = block_crc(data, length);
  const size_t room = kDeflateArea - BGZFHandle::kHeaderSize;
  libdeflate_compressor* c = thread_compressor(libdeflate_level(level));
  size_t produced = c ? libdeflate_deflate_compress(c, data, static_cast<size_t>(length),
                                                     out + BGZFHandle::kHeaderSize, room)
                      : 0;
  if (produced == 0) {
    // Data that does not shrink enough to fit goes in stored form, which always fits
    // a block of at most kMaxBlockData bytes.
    libdeflate_compressor* stored = thread_compressor(0);
    produced = stored ? libdeflate_deflate_compress(stored, data, static_cast<size_t>(length),
                                                    out + BGZFHandle::kHeaderSize, room)
                      : 0;
    if (produced == 0) return -1;
  }
  int total = BGZFHandle::kHeaderSize + static_cast<int>(produced) + BGZFHandle::kFooterSize;
  put_le32(out + total - 8, crc);
  put_le32(out + total - 4, static_cast<uint32_t>(length));
  put_le16(out + 16, static_cast<unsigned>(total - 1));
  return total;
}

// Checks an 18-byte header and returns BSIZE + 1 (the block's total size), or -1.
int block_size_from_header(const unsigned char* h) {
  if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || !(h[3] & 4)) return -1;
  if (get_le16(h + 10) != 6 || h[12] != 'B' || h[13] != 'C' || get_le16(h + 14) != 2) return -1;
  int total = static_cast<int>(get_le16(h + 16)) + 1;
  // Shorter than header plus trailer cannot be a block.
  if (total < BGZFHandle::kHeaderSize + BGZFHandle::kFooterSize + 2) return -1;
  return total;
}

size_t pool_budget(size_t workers) { return static_cast<size_t>(BGZFHandle::kPoolBlocksPerWorker) * workers; }

}  // namespace

BGZFHandle::SharedBlocks& BGZFHandle::shared_blocks() {
  static SharedBlocks* s = new SharedBlocks;  // outlives writers destroyed at exit
  return *s;
}

int parse_compress_level(const char* mode) {
  if (!mode) return -1;
  if (std::strchr(mode, 'u')) return 0;
  for (const char* p = mode; *p; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) return std::atoi(p);
  }
  return -1;
}

BGZFHandle::BGZFHandle(IOHandle* in, int lvl) : BGZFHandle(in, lvl, nullptr) {}

BGZFHandle::BGZFHandle(IOHandle* in, int lvl, Stats* parent)
    : IOHandle(in != nullptr && in->is_write()), inner(in), parent_stats(parent) {
  duplicate = parent != nullptr;
  block.reset(new unsigned char[kBlockSize]);
  level = (lvl < 0 || lvl > 9) ? -1 : lvl;
  if (inner) {
    if (rw_mode) inner->flush();
    inner->setBufferSize(kBlockSize);
  }
}

BGZFHandle::~BGZFHandle() {
  if (!closed) {
    try {
      do_close();
    } catch (...) {
      // A destructor reports nothing; the failure stays in status.
      status |= kZlibError;
    }
  }
  release_pool();
  if (dump_stats()) {
    if (parent_stats) {
      std::lock_guard<std::mutex> lock(stats_mutex());
      parent_stats->seeks += stats.seeks;
      parent_stats->reads += stats.reads;
      parent_stats->caches += stats.caches;
      parent_stats->hits += stats.hits;
    } else if (stats.seeks > 0) {
      std::fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                   static_cast<unsigned long>(stats.seeks), static_cast<unsigned long>(stats.reads),
                   static_cast<unsigned long>(stats.caches), static_cast<unsigned long>(stats.hits),
                   static_cast<long>(inner ? inner->size() : -1));
    }
  }
  delete inner;
}

IOHandle* BGZFHandle::dup() {
  if (rw_mode) {
    status |= kUsageError;
    return nullptr;
  }
  IOHandle* d = inner ? inner->dup() : nullptr;
  if (!d) {
    set_io_error(inner ? inner->error() : EBADF);
    return nullptr;
  }
  return new BGZFHandle(d, level, &stats);
}

IOHandle* BGZFHandle::open_same_kind(const char* name, const char* mode) {
  if (!inner) return nullptr;
  IOHandle* h = inner->open_same_kind(name, mode);
  if (!h) return nullptr;
  int lvl = level;
  if (mode && std::strchr(mode, 'u'))
    lvl = 0;
  else if (mode && std::strpbrk(mode, "0123456789"))
    lvl = parse_compress_level(mode);
  return new BGZFHandle(h, lvl);
}

int BGZFHandle::setBufferSize(size_t n) {
  if (!inner) return 0;
  if (rw_mode && flush() < 0) return -1;
  return inner->setBufferSize(n);
}

int64_t BGZFHandle::size() { return inner ? inner->size() : -1; }
int64_t BGZFHandle::mtime() { return inner ? inner->mtime() : -1; }

const char* BGZFHandle::error_string() {
  if (status & kIOError) {
    if (error_ == 0) return "truncated file";
    return inner ? inner->error_string() : std::strerror(error_);
  }
  if (status & kBadHeader) return "corrupted or invalid header";
  if (status & kZlibError) return "zlib error";
  if (status & kChecksumError) return "CRC-32 mismatch (corrupted data)";
  if (status & kUsageError) return "usage error";
  return inner ? inner->error_string() : std::strerror(error_);
}

// ------------------------------------------------------------------ reading

int BGZFHandle::load_block() {
  if (block_length != 0) block_offset = 0;
  block_address = next_address;
  block_length = 0;
  if (!inner) {
    set_io_error(EBADF);
    return -1;
  }
  unsigned char* raw = thread_scratch();
  int64_t got = detail::readFully(inner, raw, kHeaderSize);
  if (got < 0) {
    set_io_error(inner->error());
    return -1;
  }
  if (got == 0) {
    if (block_offset != 0) {  // a virtual offset past the end of the data
      status |= kUsageError;
      return -1;
    }
    return 0;
  }
  int total = got == kHeaderSize ? block_size_from_header(raw) : -1;
  if (total < 0) {
    status |= kBadHeader;
    return -1;
  }
  next_address += kHeaderSize;
  int64_t body = total - kHeaderSize;
  got = detail::readFully(inner, raw + kHeaderSize, static_cast<size_t>(body));
  if (got != body) {
    set_io_error(got < 0 ? inner->error() : 0);
    return -1;
  }
  next_address += body;
  ++stats.reads;

  const uint32_t want_crc = get_le32(raw + total - 8);
  const uint32_t isize = get_le32(raw + total - 4);
  libdeflate_decompressor* d = finished ? nullptr : thread_decompressor();
  if (!d || isize > static_cast<uint32_t>(kBlockSize)) {
    status |= kZlibError;
    return -1;
  }
  // The block states its data size, so the whole block inflates in one call; exactly
  // ISIZE bytes must come out.
  size_t out_n = 0;
  libdeflate_result rc = libdeflate_deflate_decompress(d, raw + kHeaderSize,
                                                       static_cast<size_t>(total - kHeaderSize - kFooterSize),
                                                       block.get(), kBlockSize, &out_n);
  const int produced = static_cast<int>(out_n);
  if (rc != LIBDEFLATE_SUCCESS || isize != static_cast<uint32_t>(produced)) {
    status |= kZlibError;
    return -1;
  }
  if (block_crc(block.get(), produced) != want_crc) {
    status |= kChecksumError;
    return -1;
  }
  block_length = produced;
  if (block_offset > block_length) {  // damaged virtual offset: never read past the data
    status |= kUsageError;
    block_length = 0;
    return -1;
  }
  return 1;
}

void BGZFHandle::finish_read_if_used_up() {
  if (block_length != 0 && block_offset == block_length) {
    block_address = next_address;
    block_length = 0;
    block_offset = 0;
  }
}

int64_t BGZFHandle::read(void* dst, size_t n) { return copy_out(dst, n, -1); }

int64_t BGZFHandle::read_until(void* dst, size_t n, char delim) {
  return copy_out(dst, n, static_cast<unsigned char>(delim));
}

// Copies decompressed bytes across blocks; stops after `delim` when it is not -1.
int64_t BGZFHandle::copy_out(void* dst, size_t n, int delim) {
  assert(rw_mode == 0 && "rw_mode == 0");
  if (status) return -1;
  if (n == 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (block_offset >= block_length) {
      int r = load_block();
      if (r < 0) return -1;
      if (r == 0) break;
      continue;  // an empty block: load the next one in the same call
    }
    const unsigned char* from = block.get() + block_offset;
    size_t k = std::min<size_t>(n - done, static_cast<size_t>(block_length - block_offset));
    const void* hit = delim < 0 ? nullptr : std::memchr(from, delim, k);
    if (hit) k = static_cast<size_t>(static_cast<const unsigned char*>(hit) - from) + 1;
    std::memcpy(out + done, from, k);
    block_offset += static_cast<int>(k);
    done += k;
    if (hit) break;
  }
  finish_read_if_used_up();
  return static_cast<int64_t>(done);
}

int64_t BGZFHandle::seek(int64_t voff, int whence) {
  if (whence == SEEK_CUR && voff == 0) return (block_address << 16) | block_offset;
  if (rw_mode || whence != SEEK_SET || voff < 0) {
    status |= kUsageError;
    return -1;
  }
  int64_t target = voff >> 16;
  int in_block = static_cast<int>(voff & 0xffff);
  if (target == block_address) {
    if (block_length != 0 && in_block > block_length) {
      status |= kUsageError;
      return -1;
    }
    block_offset = in_block;
    return 0;
  }
  block_address = next_address = target;
  block_offset = in_block;
  block_length = 0;
  ++stats.seeks;
  if (!inner || inner->seek(target, SEEK_SET) < 0) {
    set_io_error(inner ? inner->error() : EBADF);
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------------ writing

int BGZFHandle::write_block(const unsigned char* out, int length, bool notify) {
  if (inner->write(out, static_cast<size_t>(length)) != length) {
    set_io_error(inner->error());
    return -1;
  }
  if (notify && callback) callback(callback_arg, blocks_written, block_address);
  ++blocks_written;
  block_address += length;
  return 0;
}

int64_t BGZFHandle::write(const void* src, size_t n) {
  if (!rw_mode) {
    status |= kUsageError;
    return -1;
  }
  if (status) return -1;
  const unsigned char* in = static_cast<const unsigned char*>(src);
  size_t done = 0;
  while (done < n) {
    size_t k = std::min<size_t>(n - done, static_cast<size_t>(kMaxBlockData - block_offset));
    std::memcpy(block.get() + block_offset, in + done, k);
    block_offset += static_cast<int>(k);
    done += k;
    if (block_offset >= kMaxBlockData && flush() < 0) return -1;
  }
  return static_cast<int64_t>(n);
}

int BGZFHandle::flush_if_full(size_t n) {
  if (static_cast<size_t>(block_offset) + n > static_cast<size_t>(kMaxBlockData)) return flush();
  return 0;
}

// Compresses the block here unless a worker has claimed it, in which case that worker
// is busy with it and the wait is short. Never runs anybody else's task: a waiting
// thread that helped itself to other blocks would hold up its own output behind them,
// and the writers whose blocks it took would block on it in turn.
void BGZFHandle::await_block(Block* b) {
  if (b->claim(b->generation)) {
    b->out_length = compress_block(b->level, b->data.get(), b->data_length, b->out.get());
    b->done = std::future<void>();  // the queued task will find its generation gone
    return;
  }
  b->done.wait();
}

// Waits for the oldest pending block and writes it. The block goes back to the free
// list on failure; on success the caller decides where it goes.
int BGZFHandle::retire_oldest(std::shared_ptr<Block>* done) {
  PoolBinding& pb = *pool;
  std::shared_ptr<Block> b = std::move(pb.pending.front());
  pb.pending.pop_front();
  await_block(b.get());
  try {
    if (b->done.valid()) b->done.get();
  } catch (...) {
    pb.free.push_back(b);
    throw;
  }
  if (b->out_length < 0) {
    status |= kZlibError;
    pb.free.push_back(b);
    return -1;
  }
  if (write_block(b->out.get(), b->out_length, true) < 0) {
    pb.free.push_back(b);
    return -1;
  }
  *done = std::move(b);
  return 0;
}

int BGZFHandle::flush() {
  if (!rw_mode) {
    status |= kUsageError;
    return -1;
  }
  if (block_offset == 0) return 0;
  if (status) return -1;
  if (!inner) {
    set_io_error(EBADF);
    return -1;
  }
  if (pool) {
    PoolBinding& pb = *pool;
    std::shared_ptr<Block> b;
    const size_t writers = static_cast<size_t>(std::max(1, shared_blocks().bound.load(std::memory_order_relaxed)));
    const size_t limit =
        std::clamp<size_t>(pool_budget(pb.workers) / writers, kMinPoolBlocks, kMaxPoolBlocks);
    if (pb.pending.size() >= limit) {
      if (retire_oldest(&b) < 0) return -1;
    } else if (!pb.free.empty()) {
      b = std::move(pb.free.back());
      pb.free.pop_back();
    } else {
      SharedBlocks& sb = shared_blocks();
      {
        std::lock_guard<std::mutex> lock(sb.mutex);
        if (!sb.free.empty()) {
          b = std::move(sb.free.back());
          sb.free.pop_back();
        }
      }
      if (!b) {
        b = std::make_shared<Block>();
        b->data.reset(new unsigned char[kBlockSize]);
        b->out.reset(new unsigned char[kBlockSize]);
      }
    }
    std::swap(b->data, block);  // hand the collected data over without copying
    b->data_length = block_offset;
    b->level = level;
    const uint64_t gen = ++b->generation;
    b->ticket.store(gen << 1, std::memory_order_release);
    b->done = submitTask(pb.pool, [b, gen] {
      if (b->claim(gen)) b->out_length = compress_block(b->level, b->data.get(), b->data_length, b->out.get());
    });
    pb.pending.push_back(std::move(b));
  } else {
    unsigned char* out = thread_scratch();
    int total = finished ? -1 : compress_block(level, block.get(), block_offset, out);
    if (total < 0) {
      status |= kZlibError;
      return -1;
    }
    if (write_block(out, total, false) < 0) return -1;
  }
  block_offset = 0;
  ++blocks_submitted;
  return 0;
}

int BGZFHandle::drain_pool() {
  while (!pool->pending.empty()) {
    std::shared_ptr<Block> b;
    if (retire_oldest(&b) < 0) return -1;
    pool->free.push_back(std::move(b));
  }
  return 0;
}

void BGZFHandle::release_pool() {
  if (!pool) return;
  // A block a worker is compressing is still in use: wait for it. Blocks nobody has
  // started are cancelled by claiming them; their queued tasks then do nothing.
  for (const auto& b : pool->pending) {
    if (!b->claim(b->generation) && b->done.valid()) b->done.wait();
  }
  SharedBlocks& sb = shared_blocks();
  {
    // Blocks go back for the next writer, up to one budget's worth.
    std::lock_guard<std::mutex> lock(sb.mutex);
    const size_t keep = pool_budget(pool->workers);
    auto give_back = [&sb, keep](auto& list) {
      for (auto& b : list) {
        if (sb.free.size() >= keep) break;
        b->done = std::future<void>();
        sb.free.push_back(std::move(b));
      }
    };
    give_back(pool->free);
    give_back(pool->pending);
  }
  sb.bound.fetch_sub(1, std::memory_order_relaxed);
  pool.reset();
  callback = nullptr;
  callback_arg = nullptr;
}

int BGZFHandle::flush_blocks(thread_coop* p, BlockCallback cb, void* arg) {
  if (!rw_mode) return 0;
  if (pool) {
    int r;
    try {
      r = drain_pool();
    } catch (...) {
      release_pool();
      throw;
    }
    release_pool();
    if (r < 0) return -1;
  }
  if (!p) return 0;
  auto pb = std::make_unique<PoolBinding>();
  pb->pool = p;
  // A pool without workers still works: the writer compresses every block itself.
  pb->workers = std::max<size_t>(1, p->worker_count());
  shared_blocks().bound.fetch_add(1, std::memory_order_relaxed);
  pool = std::move(pb);
  callback = cb;
  callback_arg = arg;
  return 0;
}

// ------------------------------------------------------------------ copying

int BGZFHandle::copy(IOHandle* srch, int64_t from, int64_t to, std::map<int64_t, int64_t>* offsets) {
  BGZFHandle* src = dynamic_cast<BGZFHandle*>(srch);
  if (!src) {
    error_ = EINVAL;
    return -1;
  }
  if (!rw_mode || pool) {
    status |= kUsageError;
    return -3;
  }
  if (from >= to) return 0;
  if (src->seek(from, SEEK_SET) < 0) return -2;
  const int64_t to_block = to >> 16;
  const int to_in = static_cast<int>(to & 0xffff);

  if (from & 0xffff) {
    if (src->block_length == 0 && src->load_block() <= 0) return -2;
    const int from_in = static_cast<int>(from & 0xffff);
    const bool same = to_block == src->block_address;
    int count = same ? to_in - from_in : src->block_length - from_in;
    if (count < 0 || from_in + count > src->block_length) {
      src->status |= kUsageError;
      return -2;
    }
    if (block_offset + count > kMaxBlockData && flush() < 0) return -3;
    if (offsets) (*offsets)[from] = seek(0, SEEK_CUR);
    if (write(src->block.get() + from_in, static_cast<size_t>(count)) < 0) return -3;
    if (same) {
      src->block_offset += count;
      src->finish_read_if_used_up();
      return 0;
    }
    src->block_address = src->next_address;
    src->block_length = 0;
    src->block_offset = 0;
    from = src->block_address << 16;
  }

  if (flush() < 0) return -3;
  if (offsets) (*offsets)[from] = block_address << 16;
  if (src->inner->seek(src->block_address, SEEK_SET) < 0) {
    src->set_io_error(src->inner->error());
    return -2;
  }
  src->next_address = to_block;
  src->block_offset = to_in;
  src->block_length = 0;

  // Whole blocks go across unchanged: no inflate, no deflate.
  unsigned char* raw = thread_scratch();
  while (src->block_address < to_block) {
    int64_t got = detail::readFully(src->inner, raw, kHeaderSize);
    if (got <= 0) {
      src->set_io_error(got < 0 ? src->inner->error() : 0);
      return -2;
    }
    int total = got == kHeaderSize ? block_size_from_header(raw) : -1;
    if (total < 0) {
      src->status |= kBadHeader;
      return -2;
    }
    got = detail::readFully(src->inner, raw + kHeaderSize, static_cast<size_t>(total - kHeaderSize));
    if (got != total - kHeaderSize) {
      src->set_io_error(got < 0 ? src->inner->error() : 0);
      return -2;
    }
    if (inner->write(raw, static_cast<size_t>(total)) != total) {
      set_io_error(inner->error());
      return -3;
    }
    src->block_address += total;
    block_address += total;
    ++blocks_written;
    ++blocks_submitted;
  }
  if (src->block_address != to_block) {  // `to` does not start a block of src
    src->status |= kUsageError;
    return -2;
  }

  if (to_in != 0) {
    if (src->load_block() <= 0) return -2;
    if (write(src->block.get(), static_cast<size_t>(to_in)) < 0) return -3;
    src->finish_read_if_used_up();
  }
  return 0;
}

// ---------------------------------------------------------------- lifecycle

int BGZFHandle::do_close() {
  closed = true;
  if (!inner) {
    finished = true;
    return 0;
  }
  int rc = 0;
  if (rw_mode) {
    // After any failure the end-of-file block is left out, so the damaged output can
    // never pass for a complete file.
    rc = status ? -1 : 0;
    if (rc == 0 && flush() < 0) rc = -1;
    if (pool) {
      try {
        if (rc == 0 && drain_pool() < 0) rc = -1;
      } catch (...) {
        release_pool();
        inner->close();
        throw;
      }
      release_pool();
    }
    if (rc == 0 && (inner->write(kEofBlock, sizeof kEofBlock) != static_cast<int64_t>(sizeof kEofBlock) ||
                    inner->flush() < 0)) {
      set_io_error(inner->error());
      rc = -1;
    }
  }
  block_length = block_offset = 0;
  block_address = next_address = 0;
  finished = true;
  if (inner->close() < 0) {
    if (!(status & kIOError)) set_io_error(inner->error());
    rc = -1;
  }
  return rc < 0 || status ? -1 : 0;
}

int BGZFHandle::close() {
  if (closed) return status ? -1 : 0;
  return do_close();
}

}  // namespace galvorin
