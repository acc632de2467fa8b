/*
 * Compresses and expands the payload of a CRAM block in place, and learns per data series which
 * method gives the smallest output. A block is deflated directly when there is no trials object,
 * compressed with the remembered method, or put through a trial where the methods of the mask
 * compete on the same bytes. Trial sizes add up in the trials object, and choose turns them into
 * the method, strategy and mask for later blocks. Helpers hand over malloc'ed buffers, and the
 * block's old bytes are freed once a replacement exists.
 */
#include "readdata/cram/cram_compress.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "readdata/cram/rANS_static.h"
#include "readdata/stream/crc32.h"

namespace galvorin {
namespace {

// Trial order; also the index order of size_sum, loss_count and loss_ratio.
constexpr int kTrialOrder[6] = {CRAM_GZIP_RLE, CRAM_GZIP, CRAM_RANS0, CRAM_RANS1, CRAM_BZIP2, CRAM_LZMA};

// zlib leaves msg null for some failures, so the generic text of the code stands in.
const char* zmsg(const z_stream& s, int code) { return s.msg ? s.msg : zlib_error_string(code); }

// The buffer of 1.01 x size + 600 bytes allows for bzip2's expansion of incompressible data: 1000
// input bytes get 1610.
unsigned char* bzip2Compress(const unsigned char* in, size_t size, int level, size_t* out_len) {
  if (size > UINT_MAX) return nullptr;
  unsigned int len = static_cast<unsigned int>(static_cast<double>(size) * 1.01 + 600);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(len));
  if (!out) return nullptr;
  // len goes in as the buffer's capacity and comes back as the bytes written.
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &len, const_cast<char*>(reinterpret_cast<const char*>(in)),
                               static_cast<unsigned int>(size), level, 0, 30) != BZ_OK) {
    std::free(out);
    return nullptr;
  }
  *out_len = len;
  return out;
}

unsigned char* lzmaCompress(const unsigned char* in, size_t size, int level, size_t* out_len) {
  if (level < 0 || level > 9) return nullptr;
  // liblzma answers 0 when the size is too large to bound. The one-byte buffer then keeps malloc's
  // result unambiguous, and the encoder fails for lack of room.
  size_t bound = lzma_stream_buffer_bound(size);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(bound ? bound : 1));
  if (!out) return nullptr;
  size_t pos = 0;
  if (lzma_easy_buffer_encode(static_cast<uint32_t>(level), LZMA_CHECK_CRC32, nullptr, in, size, out, &pos, bound) !=
      LZMA_OK) {
    std::free(out);
    return nullptr;
  }
  *out_len = pos;
  return out;
}

constexpr uint64_t kLzmaMemoryCeiling = uint64_t(128) << 20;

// Decodes an xz stream into a growing buffer. The length returned may differ from expect in either
// direction, so the caller has to compare the two before using the bytes.
unsigned char* lzmaDecompress(const unsigned char* in, size_t size, size_t expect, size_t* out_len) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_stream_decoder(&strm, 50000000, 0);
  if (r != LZMA_OK) {
    std::fprintf(stderr, "r=%d\n", r);
    return nullptr;
  }
  // The spare byte lets a stream that is too long show itself as pos > expect instead of looking
  // like an exact fit.
  size_t alloc = expect + 1, pos = 0;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(alloc));
  if (!out) {
    lzma_end(&strm);
    return nullptr;
  }
  strm.next_in = in;
  strm.avail_in = size;
  for (;;) {
    // Grow when the free space is smaller than the input left (or nothing is free).
    if (alloc - pos < strm.avail_in || alloc == pos) {
      // With 1000 input bytes left the buffer grows by 4 x 1000 + 32768 = 36768 bytes.
      size_t grown = alloc + 4 * strm.avail_in + 32768;
      unsigned char* o = static_cast<unsigned char*>(std::realloc(out, grown));
      if (!o) {
        std::free(out);
        lzma_end(&strm);
        return nullptr;
      }
      out = o;
      alloc = grown;
    }
    // realloc may have moved the buffer, so the output pointer is rebuilt from pos in each round.
    strm.next_out = out + pos;
    strm.avail_out = alloc - pos;
    // The whole input is present from the start, hence LZMA_FINISH. A truncated stream stops
    // making progress and ends in LZMA_BUF_ERROR, which takes the error path below.
    r = lzma_code(&strm, LZMA_FINISH);
    pos = alloc - strm.avail_out;
    if (r == LZMA_STREAM_END) break;
    // Our own blocks at presets 8 and 9 need more than the usual limit (a 32 or 64 MiB
    // dictionary); allow what they need, never more than kLzmaMemoryCeiling.
    if (r == LZMA_MEMLIMIT_ERROR && lzma_memusage(&strm) <= kLzmaMemoryCeiling &&
        lzma_memlimit_set(&strm, kLzmaMemoryCeiling) == LZMA_OK)
      continue;
    if (r != LZMA_OK) {
      std::fprintf(stderr, "r=%d\n", r);
      std::fprintf(stderr, "mem=%ldd\n", static_cast<long>(lzma_memusage(&strm)));
      std::free(out);
      lzma_end(&strm);
      return nullptr;
    }
    if (pos > expect) break;  // longer than the block says: it fails on the length
  }
  lzma_end(&strm);
  *out_len = pos;
  return out;
}

struct LibdeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Whole-buffer inflate of a gzip or zlib stream into exactly `expect` bytes; null when
// libdeflate cannot (the caller falls back to zlib).
unsigned char* libdeflateInflate(const unsigned char* in, size_t size, size_t expect) {
  // One decompressor per thread, created on that thread's first call and freed when the thread
  // ends. libdeflate does not allow two threads to use one object at the same time.
  thread_local std::unique_ptr<libdeflate_decompressor, LibdeflateFree> d(libdeflate_alloc_decompressor());
  if (!d || size < 2) return nullptr;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(expect ? expect : 1));
  if (!out) return nullptr;
  size_t inUsed = 0, got = 0;
  libdeflate_result r;
  if (in[0] == 0x1f && in[1] == 0x8b)
    r = libdeflate_gzip_decompress_ex(d.get(), in, size, out, expect, &inUsed, &got);
  else
    r = libdeflate_zlib_decompress_ex(d.get(), in, size, out, expect, &inUsed, &got);
  // Input left over after the stream counts as a miss too. cram_inflate stops at the end of the
  // stream without looking at what follows, so the fallback can still accept such a block.
  if (r != LIBDEFLATE_SUCCESS || got != expect || inUsed != size) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Reads comp_size from the block, so it has to run after takeOutput, and before RANS1 is folded
// into RANS0 if the order is to be seen in b->method.
void verboseLine(cram_fd* fd, const cram_block* b, int method) {
  if (fd && fd->verbose)
    std::fprintf(stderr, "Compressed block ID %d from %d to %d by method %s\n", b->content_id, b->uncomp_size,
                 b->comp_size, method == CRAM_GZIP_RLE ? "GZIP" : cram_method_name(method));
}

// Takes ownership of out and replaces the block's bytes with it. GZIP_RLE exists for the trials
// alone: its output is an ordinary gzip stream and is labelled GZIP.
void takeOutput(cram_block* b, unsigned char* out, size_t len, int method) {
  // The compressors allocate for their worst case, and the block keeps its bytes until
  // its container is written, behind up to 32 others in the writer's pipeline: the
  // slack goes back now.
  if (len)
    if (void* p = std::realloc(out, len)) out = static_cast<unsigned char*>(p);
  // The old bytes were the compressor's input, so they can go no earlier than this.
  std::free(b->data);
  b->data = out;
  b->alloc = len;
  b->comp_size = static_cast<int32_t>(len);
  b->method = method == CRAM_GZIP_RLE ? CRAM_GZIP : method;
}

// Adds with a ceiling, so that long runs of large blocks cannot wrap a sum to a negative value
// that would win: 2147483000 + 1000 gives 2147483647.
int32_t clampAdd(int32_t a, int64_t b) {
  int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// The choice at the end of a trial period.
void choose(cram_fd* fd, cram_method_trials* m, int mask) {
  // Weights in trial order that make the heavier methods earn their place at low levels. At level
  // 5 a GZIP sum of 1000 becomes 1020 and loses to a GZIP_RLE sum of 1010. Above level 6 the plain
  // sizes decide.
  static const double kLow[6] = {1, 1.04, 1, 1.02, 1.08, 1.10};
  static const double kMid[6] = {1, 1.02, 1, 1.01, 1.03, 1.05};
  const int level = fd ? fd->compression_level : 5;
  const double* w = level <= 3 ? kLow : level <= 6 ? kMid : nullptr;
  if (w)
    for (int k = 0; k < 6; ++k) {
      // The weighted value is written back, so the handicap stays in the sums that the next trial
      // period halves and builds on.
      double v = static_cast<double>(m->size_sum[k]) * w[k];
      m->size_sum[k] = v >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
    }
  // The comparison is strict, so on a tie the method earlier in trial order wins.
  int best = -1;
  for (int k = 0; k < 6; ++k) {
    if (!(mask & cram_method_bit(kTrialOrder[k]))) continue;
    if (k == 0 && m->size_sum[k] >= INT32_MAX) continue;
    if (best < 0 || m->size_sum[k] < m->size_sum[best]) best = k;
  }
  if (best < 0) return;  // nothing tried that could win: keep the previous choice
  const int bestMethod = kTrialOrder[best];
  // The run-length variant is remembered as GZIP plus a strategy. Later blocks therefore use Z_RLE
  // at the caller's level, whereas the trial itself ran it at level 1.
  m->method = bestMethod == CRAM_GZIP_RLE ? CRAM_GZIP : bestMethod;
  m->strategy = bestMethod == CRAM_GZIP_RLE ? Z_RLE : Z_FILTERED;
  const double bestSum = m->size_sum[best];
  // A method is dropped for losing repeatedly, not once. Its excess starts to count at the fourth
  // loss: at 1100 against 1000 it gathers 0.10 then and 0.20 at the fifth, where its bit goes. A
  // win clears both counters, and the winner's own bit stays, so the mask cannot become empty
  // here.
  for (int k = 0; k < 6; ++k) {
    if (k == best) {
      m->loss_count[k] = 0;
      m->loss_ratio[k] = 0;
    } else if (m->size_sum[k] > m->size_sum[best]) {
      if (++m->loss_count[k] >= 4) {
        m->loss_ratio[k] += static_cast<double>(m->size_sum[k]) / bestSum - 1;
        if (m->loss_ratio[k] >= 0.20) mask &= ~cram_method_bit(kTrialOrder[k]);
      }
    }
  }
  m->revised_mask = mask;
}

}  // namespace

const char* cram_method_name(int method) {
  switch (method) {
    case CRAM_RAW: return "RAW";
    case CRAM_GZIP: return "GZIP";
    case CRAM_BZIP2: return "BZIP2";
    case CRAM_LZMA: return "LZMA";
    case CRAM_RANS0: return "RANS0";
    case CRAM_RANS1: return "RANS1";
    case CRAM_GZIP_RLE: return "GZIP_RLE";
    default: return "?";
  }
}

cram_method_trials cram_new_method_trials() { return cram_method_trials(); }

// Works in one deflate call on a buffer that does not grow, so data that does not fit is a
// failure. 1000 bytes get the minimum of 4096, 10000 bytes get 13000.
unsigned char* cram_deflate(const unsigned char* data, size_t size, size_t* out_len, int level, int strategy) {
  size_t cap = static_cast<size_t>(static_cast<double>(size) * 1.3);
  if (cap < 4096) cap = 4096;
  if (size > UINT_MAX || cap > UINT_MAX) return nullptr;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(cap));
  if (!out) return nullptr;
  z_stream s;
  // Zeroed allocator fields make zlib use its default allocation functions.
  std::memset(&s, 0, sizeof s);
  int r = deflateInit2(&s, level, Z_DEFLATED, 15 | 16, 9, strategy);
  if (r != Z_OK) {
    std::fprintf(stderr, "zlib deflateInit2 error: %s\n", zmsg(s, r));
    std::free(out);
    return nullptr;
  }
  s.next_in = const_cast<unsigned char*>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(cap);
  r = deflate(&s, Z_FINISH);
  // With Z_FINISH a result of Z_OK means the output space ran out, so Z_STREAM_END is the one
  // success.
  if (r != Z_STREAM_END) {
    if (s.avail_out == 0)
      std::fprintf(stderr, "Deflate produced larger output than expected. Abort\n");
    else
      std::fprintf(stderr, "zlib deflate error: %s\n", zmsg(s, r));
    deflateEnd(&s);
    std::free(out);
    return nullptr;
  }
  *out_len = s.total_out;
  deflateEnd(&s);
  return out;
}

// *complete is cleared first, so that the early returns and the breaks out of the loop report an
// unfinished stream without further care.
unsigned char* cram_inflate(const unsigned char* data, size_t size, size_t* out_len, size_t limit, bool* complete) {
  if (complete) *complete = false;
  if (size > UINT_MAX) return nullptr;
  z_stream s;
  std::memset(&s, 0, sizeof s);
  s.next_in = const_cast<unsigned char*>(data);
  s.avail_in = static_cast<uInt>(size);
  int r = inflateInit2(&s, 15 + 32);
  if (r != Z_OK) {
    std::fprintf(stderr, "zlib inflateInit error: %s\n", zmsg(s, r));
    return nullptr;
  }
  size_t alloc = static_cast<size_t>(static_cast<double>(size) * 1.2 + 100);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(alloc));
  if (!out) {
    inflateEnd(&s);
    return nullptr;
  }
  s.next_out = out;
  s.avail_out = static_cast<uInt>(alloc);
  for (;;) {
    r = inflate(&s, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      if (complete) *complete = true;
      break;
    }
    if (r != Z_OK) {
      // Z_BUF_ERROR means no progress was possible, as with truncated input; it ends the loop
      // quietly with the output so far.
      if (r != Z_BUF_ERROR) std::fprintf(stderr, "zlib inflate error: %s\n", zmsg(s, r));
      break;
    }
    if (s.avail_out != 0) {
      if (s.avail_in == 0) break;  // the input ended before the stream did
      continue;
    }
    // The limit is tested when the buffer is full, so the output can exceed it by some bytes.
    // Callers compare the final length.
    if (s.total_out > limit) break;
    // Grow by the ratio so far applied to the input left.
    double used = static_cast<double>(size - s.avail_in);
    // With 400 of 1000 input bytes used for 1300 bytes of output, 600 / 400 x 1300 + 100 = 2050
    // bytes are added. The constant 100 keeps the loop moving when the input is used up but output
    // is still pending.
    size_t grow = static_cast<size_t>((used > 0 ? s.avail_in / used : 1.0) * static_cast<double>(s.total_out)) + 100;
    size_t grown = alloc + grow;
    if (grown > UINT_MAX) break;
    unsigned char* o = static_cast<unsigned char*>(std::realloc(out, grown));
    if (!o) {
      std::free(out);
      inflateEnd(&s);
      return nullptr;
    }
    out = o;
    s.next_out = out + s.total_out;
    s.avail_out = static_cast<uInt>(grown - s.total_out);
    alloc = grown;
  }
  *out_len = s.total_out;
  inflateEnd(&s);
  return out;
}

// The strategy matters to GZIP alone. *out_len is written on success and left as it was on
// failure, and methods without a case, RAW among them, give null.
unsigned char* cram_compress_by_method(int method, const unsigned char* data, size_t size, int level, int strategy,
                                       size_t* out_len) {
  switch (method) {
    case CRAM_GZIP: return cram_deflate(data, size, out_len, level, strategy);
    case CRAM_GZIP_RLE: return cram_deflate(data, size, out_len, 1, Z_RLE);
    case CRAM_BZIP2: return bzip2Compress(data, size, level, out_len);
    case CRAM_LZMA: return lzmaCompress(data, size, level, out_len);
    case CRAM_RANS0:
    case CRAM_RANS1: {
      if (size == 0 || size > UINT_MAX) return nullptr;
      unsigned int n = 0;
      unsigned char* out = rans_compress(data, static_cast<unsigned>(size), &n, method == CRAM_RANS0 ? 0 : 1);
      if (out) *out_len = n;
      return out;
    }
    default: return nullptr;
  }
}

// A block that already has a method is left alone with success, so calling this twice does no
// harm. Failure of the single method in use is an error, while a trial tolerates failing methods
// and at worst leaves the block RAW.
int cram_compress_block(cram_fd* fd, cram_block* b, cram_method_trials* m, int method_mask, int level) {
  if (b->method != CRAM_RAW) return 0;
  if (method_mask == 0 || level == 0 || b->uncomp_size == 0) {
    b->comp_size = b->uncomp_size;
    return 0;
  }
  const size_t size = static_cast<size_t>(b->uncomp_size);
  size_t len = 0;
  if (!m) {
    unsigned char* out = cram_deflate(b->data, size, &len, level, Z_FILTERED);
    if (!out) {
      std::fprintf(stderr, "Compression failed!\n");
      if (fd) fd->err |= CRAM_ERR_LIB;
      return -1;
    }
    takeOutput(b, out, len, CRAM_GZIP);
    verboseLine(fd, b, CRAM_GZIP);
    return 0;
  }

  // The countdown runs outside trial periods only. A period sets it to 50 and covers two blocks;
  // after those, 49 blocks use the chosen method and the 50th opens the next period.
  bool trial = m->trials_left > 0;
  if (!trial) trial = --m->blocks_to_next_trial <= 0;
  if (!trial) {
    int method = m->method;
    unsigned char* out = nullptr;
    if (method == CRAM_GZIP || method == CRAM_BZIP2 || method == CRAM_LZMA || method == CRAM_RANS0 ||
        method == CRAM_RANS1)
      out = cram_compress_by_method(method, b->data, size, level, m->strategy, &len);
    if (!out) {
      if (fd) fd->err |= CRAM_ERR_LIB;
      return -1;
    }
    takeOutput(b, out, len, method);
    verboseLine(fd, b, method);
    // Both rANS orders share one stored method number. rans_uncompress is given no order, so
    // nothing is lost by the relabelling; it waits until the verbose line has named the order.
    if (b->method == CRAM_RANS1) b->method = CRAM_RANS0;
    return 0;
  }

  // Once set, the narrowed mask rules the trials, and a different method_mask passed with a later
  // block has no effect on them.
  if (m->revised_mask == 0) m->revised_mask = method_mask;
  int mask = m->revised_mask;
  if (m->blocks_to_next_trial <= 0) {
    m->blocks_to_next_trial = 50;
    m->trials_left = 2;
    // Halving keeps some weight for earlier periods while recent blocks count more: a sum of 8000
    // enters the new period as 4000.
    for (auto& s : m->size_sum) s /= 2;
  }
  unsigned char* best = nullptr;
  // Starting at INT32_MAX means that an accepted output fits the 32-bit comp_size.
  size_t bestLen = INT32_MAX;
  int bestMethod = CRAM_RAW;
  for (int k = 0; k < 6; ++k) {
    const int method = kTrialOrder[k];
    if (!(mask & cram_method_bit(method))) continue;
    size_t n = 0;
    unsigned char* out = cram_compress_by_method(method, b->data, size, level, Z_FILTERED, &n);
    // A failed method is charged twice the block size plus 1000, so 3000 for a block of 1000
    // bytes, which keeps it from looking cheap.
    m->size_sum[k] = clampAdd(m->size_sum[k], out ? static_cast<int64_t>(n) : int64_t(b->uncomp_size) * 2 + 1000);
    if (out && n < bestLen) {
      std::free(best);
      best = out;
      bestLen = n;
      bestMethod = method;
    } else {
      std::free(out);
    }
  }
  if (best) {
    takeOutput(b, best, bestLen, bestMethod);
  } else {  // every method failed: the block stays as it is, RAW
    b->method = CRAM_RAW;
    b->comp_size = b->uncomp_size;
  }
  if (--m->trials_left <= 0) {
    m->trials_left = 0;
    choose(fd, m, mask);
  }
  verboseLine(fd, b, best ? bestMethod : CRAM_RAW);
  if (b->method == CRAM_RANS1) b->method = CRAM_RANS0;
  return 0;
}

// The block is replaced after a successful decode only, so its compressed bytes survive a failure.
// An empty block becomes RAW whatever its method says, since there is nothing to decode.
int cram_uncompress_block(cram_block* b) {
  if (b->uncomp_size == 0) {
    b->method = CRAM_RAW;
    b->comp_size = 0;
    b->byte = 0;
    return 0;
  }
  if (b->uncomp_size < 0 || b->method < 0 || b->method > CRAM_RANS0) return -1;
  if (b->method == CRAM_RAW) return 0;
  const size_t expect = static_cast<size_t>(b->uncomp_size);
  const size_t inSize = static_cast<size_t>(b->comp_size);
  if (b->comp_size < 0 || !b->data || inSize > b->alloc) return -1;  // stored bytes must be there
  unsigned char* out = nullptr;
  switch (b->method) {
    case CRAM_GZIP: {
      // libdeflate needs the exact output size and takes the whole buffer at once; streams it
      // refuses get a second attempt with zlib.
      out = libdeflateInflate(b->data, inSize, expect);
      if (!out) {
        size_t len = 0;
        bool complete = false;
        // Output that fails the stream's own check (a damaged block) is no data.
        out = cram_inflate(b->data, inSize, &len, expect, &complete);
        if (out && (len != expect || !complete)) {
          std::free(out);
          out = nullptr;
        }
      }
      break;
    }
    case CRAM_BZIP2: {
      if (expect > UINT_MAX || inSize > UINT_MAX) return -1;
      unsigned int len = static_cast<unsigned int>(expect);
      out = static_cast<unsigned char*>(std::malloc(expect));
      if (!out) return -1;
      if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &len, reinterpret_cast<char*>(b->data),
                                     static_cast<unsigned int>(inSize), 0, 0) != BZ_OK) {
        std::free(out);
        return -1;
      }
      // bzip2 may yield fewer bytes than declared. The block then takes the real length, and alloc
      // and comp_size below follow it; more bytes than declared fail as the buffer is too small.
      b->uncomp_size = static_cast<int32_t>(len);
      break;
    }
    case CRAM_LZMA: {
      size_t len = 0;
      out = lzmaDecompress(b->data, inSize, expect, &len);
      if (out && len != expect) {
        std::free(out);
        out = nullptr;
      }
      break;
    }
    case CRAM_RANS0: {
      if (inSize > UINT_MAX) return -1;
      unsigned int len = 0;
      out = rans_uncompress(b->data, static_cast<unsigned>(inSize), &len);
      if (out && len != expect) {
        std::free(out);
        out = nullptr;
      }
      break;
    }
  }
  if (!out) return -1;
  std::free(b->data);
  b->data = out;
  b->alloc = static_cast<size_t>(b->uncomp_size);
  b->comp_size = b->uncomp_size;
  b->method = CRAM_RAW;
  // Reading restarts at the first byte, bit 7, the same position cram_decode_slice gives the core
  // block.
  b->byte = 0;
  b->bit = 7;
  return 0;
}

int cram_uncompress_block(cram_fd* fd, cram_block* b) {
  // Empty blocks pass whatever their method, as the overload above turns them into RAW without
  // decoding.
  if (b->uncomp_size != 0 && b->method > CRAM_RANS0) {
    static const char* const k31[] = {"rANS Nx16", "adaptive arithmetic", "fqzcomp", "name tokeniser"};
    // The table starts at method 5, so method 7 picks index 2, "fqzcomp".
    const char* what = b->method >= 5 && b->method <= 8 ? k31[b->method - 5] : "unknown";
    std::fprintf(stderr, "Unsupported CRAM block compression method %d (%s) in %s\n", b->method, what,
                 fd && fd->file_name ? fd->file_name : "(unnamed)");
    if (fd) fd->err |= CRAM_ERR_FORMAT;
    return -1;
  }
  return cram_uncompress_block(b);
}

}  // namespace galvorin
