/*
 * Reads and writes the framing of a CRAM file over a byte stream: file definition, SAM header,
 * containers, slices and blocks. A cram_fd carries the stream, version, header and error flags;
 * the version must be set before anything behind the file definition is handled, as it decides
 * field layouts and checksums. Readers call cram_read_container and then read its blocks and
 * slices. Writers fill a container, which cram_flush_container passes to an installed encoder and
 * then writes. Containers kept in part files go through cram_write_slice_data and later
 * cram_write_container_copy instead.
 */
#include "readdata/cram/cram_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_headers.h"
#include "readdata/cram/cram_record_store.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/cram/cram_varint.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/stream/crc32.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

const unsigned char kCramEof3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                                     0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
const unsigned char kCramEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0,
                                     0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                     0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

namespace {

constexpr int32_t kEofStart = 4542278;  // ITF8 e0 45 4f 46: "EOF"

// Process-wide hooks, installed through the two setters below. Each use loads the pointer once and
// calls that copy, so a concurrent change cannot slip in between the null test and the call.
std::atomic<cram_container_encoder> gEncoder{nullptr};
std::atomic<cram_sq_md5_filler> gMd5Filler{nullptr};

uint32_t crcOf(const std::vector<unsigned char>& bytes, uint32_t crc = 0) {
  return bytes.empty() ? crc : crc32_fast(crc, bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Reads fields one byte at a time, keeping every byte read (for the CRC32 checks).
struct FieldReader {
  // Once a read fails, ok stays false and further calls return -1 or 0 without touching the
  // stream. Callers can therefore read a run of fields and test ok once at the end; until then a 0
  // may mean a failed read.
  explicit FieldReader(cram_fd* f) : fd(f) {}
  cram_fd* fd;
  std::vector<unsigned char> bytes;
  bool ok = true;

  int byte() {
    if (!ok) return -1;
    int c = cram_stream_getc(fd->stream);
    if (c < 0) {
      ok = false;
      return -1;
    }
    bytes.push_back(static_cast<unsigned char>(c));
    return c;
  }
  // The rest of a variable-length number whose first byte is buf[0]; false when short.
  bool rest(unsigned char* buf, int n) {
    for (int i = 1; i < n; ++i) {
      int d = byte();
      if (d < 0) return false;
      buf[i] = static_cast<unsigned char>(d);
    }
    return true;
  }
  int32_t itf8() {
    unsigned char buf[5];
    int c = byte();
    if (c < 0) return 0;
    buf[0] = static_cast<unsigned char>(c);
    // The first byte alone tells the length, so exactly the number's own bytes are taken; reading
    // a fixed five would swallow the start of the next field.
    int n = itf8_length(buf[0]);
    int32_t v = 0;
    if (rest(buf, n)) itf8_get(buf, buf + n, &v);
    return v;
  }
  int64_t ltf8() {
    unsigned char buf[9];
    int c = byte();
    if (c < 0) return 0;
    buf[0] = static_cast<unsigned char>(c);
    int n = ltf8_length(buf[0]);
    int64_t v = 0;
    if (rest(buf, n)) ltf8_get(buf, buf + n, &v);
    return v;
  }
  uint32_t le32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = byte();
      if (c < 0) return 0;
      v |= uint32_t(c) << (8 * i);
    }
    return v;
  }
};

void putLe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putItf8(std::vector<unsigned char>& out, int32_t v) {
  unsigned char b[5];
  out.insert(out.end(), b, b + itf8_put(b, v));
}
void putLtf8(std::vector<unsigned char>& out, int64_t v) {
  unsigned char b[9];
  out.insert(out.end(), b, b + ltf8_put(b, v));
}

// Exactly n bytes from the stream into a new buffer, growing it only as data arrives
// (a damaged size cannot make a large allocation that the file does not back). Null on
// a short read or without memory (*nomem set).
unsigned char* readExact(cram_fd* fd, size_t n, bool* nomem) {
  *nomem = false;
  IOHandle* s = fd->stream;
  const int64_t size = s->size();
  if (size >= 0) {  // a file of known size must still hold the n bytes
    const int64_t pos = cram_stream_tell(s);
    if (pos >= 0 && (pos > size || static_cast<uint64_t>(size - pos) < n)) return nullptr;
  }
  // Starts with at most 1 MiB and doubles up to n, so 3 MiB are read through buffers of 1, 2 and 3
  // MiB. This matters for streams of unknown size, where the check above cannot refuse a bad n.
  // For n = 0 one byte is allocated, so an empty block still gets a non-null pointer. The caller
  // releases the buffer with std::free.
  size_t alloc = n < (size_t(1) << 20) ? n : (size_t(1) << 20);
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(alloc ? alloc : 1));
  if (!buf) {
    *nomem = true;
    return nullptr;
  }
  size_t got = 0;
  while (got < n) {
    if (got == alloc) {
      size_t grown = alloc * 2 < n ? alloc * 2 : n;
      unsigned char* b = static_cast<unsigned char*>(std::realloc(buf, grown));
      if (!b) {
        std::free(buf);
        *nomem = true;
        return nullptr;
      }
      buf = b;
      alloc = grown;
    }
    size_t r = cram_stream_read(buf + got, 1, alloc - got, s);
    // No progress counts as the end of the data; a short but non-empty read just goes round again.
    if (r == 0) {
      std::free(buf);
      return nullptr;
    }
    got += r;
  }
  return buf;
}

bool writeAll(cram_fd* fd, const void* data, size_t n) {
  if (n == 0) return true;
  if (cram_stream_write(data, 1, n, fd->stream) != n) {
    fd->err |= CRAM_ERR_IO;
    // Saved at once, before a later library call can change errno.
    fd->sys_errno = errno;
    return false;
  }
  return true;
}

// cram_block_size must count exactly what is laid out here: two single bytes and three ITF8
// numbers.
void blockHeaderBytes(const cram_block* b, std::vector<unsigned char>& out) {
  out.push_back(static_cast<unsigned char>(b->method));
  out.push_back(static_cast<unsigned char>(b->content_type));
  putItf8(out, b->content_id);
  putItf8(out, b->comp_size);
  putItf8(out, b->uncomp_size);
}

// CRAM 1.0 keeps the nine BAM flag bits it stores in reverse order (bit 8 paired ...
// bit 0 duplicate); every other version stores BAM flags as they are.
void fillFlagTables(cram_fd* fd) {
  if (cram_major_version(fd) != 1) {
    for (int i = 0; i < 4096; ++i) fd->bam_flag_table[i] = fd->cram_flag_table[i] = i;
    return;
  }
  // CRAM 1.0 bit -> BAM bit: paired, proper pair, unmapped, reverse, read1, read2,
  // secondary, QC fail, duplicate.
  static const int kCram[9] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
  static const int kBam[9] = {0x1, 0x2, 0x4, 0x10, 0x40, 0x80, 0x100, 0x200, 0x400};
  for (int i = 0; i < 4096; ++i) {
    // Both directions are built in one pass. BAM flag 99 (0x1, 0x2, 0x20, 0x40) becomes 256 + 128
    // + 16 = 400, and 400 becomes 67: the mate-reverse bit 0x20 is not among the nine and gets no
    // place here. From 512 on bam_flag_table holds 0, as nine bits cannot reach those values.
    int b = 0, c = 0;
    for (int k = 0; k < 9; ++k) {
      if (i & kCram[k]) b |= kBam[k];
      if (i & kBam[k]) c |= kCram[k];
    }
    fd->bam_flag_table[i] = i < 512 ? b : 0;
    fd->cram_flag_table[i] = c;
  }
}

void fillBaseTables(cram_fd* fd) {
  std::memset(fd->base_code4, 4, sizeof fd->base_code4);
  std::memset(fd->base_code5, 5, sizeof fd->base_code5);
  const char* acgtn = "ACGTN";
  for (int i = 0; i < 5; ++i) {
    // Adding 32 gives the lower-case ASCII letter, so both cases share a code. N has its own code
    // only in base_code5; in base_code4 it keeps the 4 of any other character.
    unsigned char up = static_cast<unsigned char>(acgtn[i]), lo = static_cast<unsigned char>(acgtn[i] + 32);
    if (i < 4) fd->base_code4[up] = fd->base_code4[lo] = static_cast<unsigned char>(i);
    fd->base_code5[up] = fd->base_code5[lo] = static_cast<unsigned char>(i);
  }
  // Entries outside the default substitutions stay 4 (no code).
  std::memset(fd->sub_matrix, 4, sizeof fd->sub_matrix);
  static const char* const kRows[5] = {"ACGTN", "CAGTN", "GACTN", "TACGN", "NACGT"};  // ref, then codes 0..3
  // Letters index the matrix by their low five bits. For the row GACTN, sub_matrix[7][1] (G
  // replaced by A) is 0, sub_matrix[7][3] (C) is 1 and sub_matrix[7][20] (T) is 2.
  for (const char* row : kRows)
    for (int code = 0; code < 4; ++code)
      fd->sub_matrix[row[0] & 31][row[code + 1] & 31] = static_cast<unsigned char>(code);
}

// reference_list follows header->refs index by index, so it has to be rebuilt whenever the header
// is replaced; without a header it is empty.
void rebuildRefList(cram_fd* fd) {
  fd->reference_list.refs.clear();
  if (!fd->header) return;
  for (const auto& r : fd->header->refs) fd->reference_list.refs.push_back({r.name ? r.name : "", r.length});
}

// Frees what the fd owns but not the stream: cram_close closes that beforehand, and a failed open
// leaves it to the caller. The header is released rather than deleted, because readers made by
// cram_open_sharing_header share it.
void freeFd(cram_fd* fd) {
  if (!fd) return;
  sam_text_header_release(fd->header);
  std::free(fd->prefix);
  delete[] fd->metrics;
  if (fd->current_container) cram_free_container(fd->current_container);
  for (void* r : fd->spare_records) cram_free_record_array(r);
  std::free(fd->file_name);
  delete fd;
}

}  // namespace

void cram_free_record_array(void* records) {
  delete static_cast<cram_record_store*>(records);
}

void cram_set_container_encoder(cram_container_encoder encoder) { gEncoder.store(encoder); }
void cram_set_sq_md5_filler(cram_sq_md5_filler filler) { gMd5Filler.store(filler); }

const char* cram_content_type_name(int type) {
  switch (type) {
    case CRAM_FILE_HEADER: return "FILE_HEADER";
    case CRAM_COMPRESSION_HEADER: return "COMPRESSION_HEADER";
    case CRAM_MAPPED_SLICE: return "MAPPED_SLICE";
    case CRAM_UNMAPPED_SLICE: return "UNMAPPED_SLICE";
    case CRAM_EXTERNAL: return "EXTERNAL";
    case CRAM_CORE: return "CORE";
    default: return "?";
  }
}

// Counters outside 0 to 5 are ignored, matching the six slots that cram_close adds to stat_parent.
void cram_stat_add(cram_fd* fd, int counter, int64_t amount) {
  if (counter >= 0 && counter < 6) fd->stat[counter] += amount;
}

// ---------------------------------------------------------------- blocks

cram_block* cram_new_block(int content_type, int content_id) {
  cram_block* b = new (std::nothrow) cram_block;
  if (!b) return nullptr;
  b->content_type = content_type;
  b->content_id = content_id;
  return b;
}

void cram_free_block(cram_block* b) {
  if (!b) return;
  std::free(b->data);
  delete b;
}

// Makes room for n bytes behind the position in byte. Capacity starts at 1024 and doubles: with
// 1000 bytes used, a request for 2000 gives 4096. The buffer may move, so pointers into data must
// be taken again afterwards. On failure the old buffer is untouched and still belongs to the
// block.
bool cram_block_grow(cram_block* b, size_t n) {
  if (b->byte + n <= b->alloc) return true;
  size_t cap = b->alloc ? b->alloc : 1024;
  while (cap < b->byte + n) cap *= 2;
  unsigned char* d = static_cast<unsigned char*>(std::realloc(b->data, cap));
  if (!d) return false;
  b->data = d;
  b->alloc = cap;
  return true;
}

int64_t cram_block_size(const cram_fd* fd, const cram_block* b) {
  // A RAW block is written with comp_size = uncomp_size, whatever it holds now.
  const int32_t comp = b->method == CRAM_RAW ? b->uncomp_size : b->comp_size;
  // A RAW block with content id 0 and 100 data bytes takes 2 + 1 + 1 + 1 + 100 = 105 bytes, and
  // 109 from version 3 on, where a four-byte CRC32 follows. cram_write_sam_header derives
  // landmarks and container length from this before it writes anything.
  return 2 + itf8_size(b->content_id) + itf8_size(comp) + itf8_size(b->uncomp_size) + comp +
         (cram_major_version(fd) >= 3 ? 4 : 0);
}

// Reads one block and leaves its data as stored; decompressing is a separate step for the caller,
// who releases the block with cram_free_block. encoded_size counts every byte taken from the
// stream, which lets cram_read_sam_header work out what is left of its container.
cram_block* cram_read_block(cram_fd* fd) {
  FieldReader in(fd);
  cram_block* b = new (std::nothrow) cram_block;
  if (!b) {
    fd->err |= CRAM_ERR_MEMORY;
    return nullptr;
  }
  b->method = in.byte();
  b->content_type = in.byte();
  b->content_id = in.itf8();
  b->comp_size = in.itf8();
  b->uncomp_size = in.itf8();
  if (!in.ok || b->comp_size < 0 || b->uncomp_size < 0) {
    fd->err |= CRAM_ERR_IO;
    delete b;
    return nullptr;
  }
  // A RAW block holds uncomp_size bytes whatever its comp_size says.
  const size_t stored = static_cast<size_t>(b->method == CRAM_RAW ? b->uncomp_size : b->comp_size);
  bool nomem = false;
  b->data = readExact(fd, stored, &nomem);
  if (!b->data) {
    fd->err |= nomem ? CRAM_ERR_MEMORY : CRAM_ERR_IO;
    delete b;
    return nullptr;
  }
  b->alloc = stored;
  b->encoded_size = static_cast<int64_t>(in.bytes.size() + stored);
  if (cram_major_version(fd) >= 3) {
    // A second reader, so that the checksum's own four bytes do not enter in.bytes, over which the
    // CRC32 is computed.
    FieldReader crc(fd);
    b->crc32 = crc.le32();
    if (!crc.ok) {
      fd->err |= CRAM_ERR_IO;
      cram_free_block(b);
      return nullptr;
    }
    b->encoded_size += 4;
    // The option skips the comparison only; the four bytes have to leave the stream either way, or
    // the next block would start in the wrong place.
    if (!fd->ignore_crc32) {
      uint32_t want = crcOf(in.bytes);
      if (stored) want = crc32_fast(want, b->data, static_cast<unsigned>(stored));
      if (want != b->crc32) {
        std::fprintf(stderr, "Block CRC32 failure\n");
        fd->err |= CRAM_ERR_IO;
        cram_free_block(b);
        return nullptr;
      }
    }
  }
  b->method_as_read = b->method;
  // The read position starts at the first byte and its highest bit, because CRAM core data is a
  // bit stream read from the top bit down.
  b->byte = 0;
  b->bit = 7;
  return b;
}

int cram_write_block(cram_fd* fd, cram_block* b) {
  if (b->method == CRAM_RAW) b->comp_size = b->uncomp_size;
  std::vector<unsigned char> head;
  blockHeaderBytes(b, head);
  const size_t stored = static_cast<size_t>(b->method == CRAM_RAW ? b->uncomp_size : b->comp_size);
  // The size fields are separate from the buffer, so a size larger than the buffer is refused
  // before the copy reads past its end.
  if (stored > b->alloc && stored) {
    fd->err |= CRAM_ERR_USAGE;
    return -1;
  }
  std::vector<unsigned char> out(head);
  out.insert(out.end(), b->data, b->data + stored);
  if (cram_major_version(fd) >= 3) {
    b->crc32 = crcOf(out);
    putLe32(out, b->crc32);
  }
  return writeAll(fd, out.data(), out.size()) ? 0 : -1;
}

// ---------------------------------------------------------------- containers

namespace {

void warnTruncated(cram_fd* fd) {
  // One warning per fd, as both cram_probe_eof_container and cram_read_container can notice the
  // same missing marker.
  if (fd->truncation_warned) return;
  std::fprintf(stderr, "Warning: EOF container is absent in %s; the file may be truncated\n",
               fd->file_name ? fd->file_name : "(unnamed)");
  fd->truncation_warned = 1;
}

}  // namespace

// Compares the last bytes of the file with the end marker of its version: 1 when present, 0 when
// absent, -1 when it cannot tell, as for versions before 2.1 or a stream of unknown size. The
// stream is put back where it stood; if that fails, the error flag is set, since the next read
// would start at the wrong place.
int cram_probe_eof_container(cram_fd* fd) {
  if (fd->version < 0x201 || !fd->stream) return -1;
  const int64_t size = fd->stream->size();
  const bool v3 = cram_major_version(fd) >= 3;
  const size_t n = v3 ? sizeof kCramEof3 : sizeof kCramEof2;
  if (size < 0) return -1;
  const int64_t at = cram_stream_tell(fd->stream);
  unsigned char tail[sizeof kCramEof3];
  bool present = size >= static_cast<int64_t>(n) && cram_stream_seek(fd->stream, size - static_cast<int64_t>(n), SEEK_SET) == 0 &&
                 cram_stream_read(tail, 1, n, fd->stream) == n && std::memcmp(tail, v3 ? kCramEof3 : kCramEof2, n) == 0;
  if (at < 0 || cram_stream_seek(fd->stream, at, SEEK_SET) != 0) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  if (!present) warnTruncated(fd);
  return present ? 1 : 0;
}

// Reads one container header and leaves the stream at the first block. On null, err is set for a
// damaged or short header or lack of memory, while eof is set when the stream ended before the
// first byte: 1 for a regular end, 2 when no end marker came before it. Version 2.0 counts as a
// regular end without one. Earlier error flags are cleared on entry.
cram_container* cram_read_container(cram_fd* fd) {
  fd->err = 0;
  fd->eof = 0;
  const int major = cram_major_version(fd);
  int64_t pos = cram_stream_tell(fd->stream);
  FieldReader in(fd);
  int32_t length = 0;
  if (major == 1) {
    length = in.itf8();
  } else {
    length = static_cast<int32_t>(in.le32());
  }
  if (!in.ok) {
    if (in.bytes.empty()) {  // the stream ended at a container boundary
      if (fd->version == 0x200 || fd->eof_container_seen) {
        fd->eof = 1;
      } else {
        fd->eof = 2;
        if (fd->version >= 0x201) warnTruncated(fd);
      }
    } else {
      fd->err |= CRAM_ERR_IO;
    }
    return nullptr;
  }
  cram_container* c = new (std::nothrow) cram_container;
  if (!c) {
    fd->err |= CRAM_ERR_MEMORY;
    return nullptr;
  }
  c->file_pos = pos;
  c->length = length;
  c->reference_id = in.itf8();
  c->reference_start = in.itf8();
  c->reference_span = in.itf8();
  c->record_count = in.itf8();
  c->record_counter = major >= 3 ? in.ltf8() : major == 2 ? in.itf8() : 0;
  c->base_count = major >= 2 ? in.ltf8() : 0;
  c->num_blocks = in.itf8();
  c->landmark_count = in.itf8();
  bool sane = in.ok && c->length >= 0 && c->record_count >= 0 && c->num_blocks >= 0 && c->landmark_count >= 0;
  // Stops at the first bad or unreadable entry, so a huge landmark_count costs no more memory than
  // the file has bytes for. Landmarks count from the end of the header and may not exceed length.
  for (int32_t i = 0; sane && in.ok && i < c->landmark_count; ++i) {
    int32_t lm = in.itf8();
    if (lm < 0 || lm > c->length) sane = false;
    c->landmark.push_back(lm);
  }
  if (!in.ok || !sane) {
    fd->err |= CRAM_ERR_IO;
    delete c;
    return nullptr;
  }
  // The size of the header as read, to which the CRC32 is added below; file_pos + offset is then
  // where the first block begins.
  c->offset = static_cast<int32_t>(in.bytes.size());
  if (major >= 3) {
    FieldReader crc(fd);
    c->crc32 = crc.le32();
    if (!crc.ok) {
      fd->err |= CRAM_ERR_IO;
      delete c;
      return nullptr;
    }
    c->offset += 4;
    if (!fd->ignore_crc32 && crcOf(in.bytes) != c->crc32) {
      std::fprintf(stderr, "Container header CRC32 failure\n");
      fd->err |= CRAM_ERR_IO;
      delete c;
      return nullptr;
    }
  }
  cram_stat_add(fd, CRAM_STAT_CONTAINERS, 1);
  if (c->reference_id == -2) {
    c->multi_ref = 1;
    fd->multi_ref_per_slice = 1;
    fd->eof_container_seen = 0;
  } else {
    // An empty container without a reference, at the marker's start value, is taken for the end
    // marker. The flag speaks only of the latest container, so further containers behind a marker
    // need a marker of their own.
    fd->eof_container_seen = c->record_count == 0 && c->reference_id == -1 && c->reference_start == kEofStart;
  }
  return c;
}

namespace {
// Mirrors the field order and types of cram_read_container, and the two must change together.
// Version 1 stores the length as ITF8, later versions in four fixed bytes. A multi-reference
// container stores -2, 0 and 0 in its reference fields, whatever they hold in memory.
void containerHeaderBytes(const cram_fd* fd, const cram_container* c, std::vector<unsigned char>& out) {
  const int major = cram_major_version(fd);
  if (major == 1)
    putItf8(out, c->length);
  else
    putLe32(out, static_cast<uint32_t>(c->length));
  putItf8(out, c->multi_ref ? -2 : c->reference_id);
  putItf8(out, c->multi_ref ? 0 : c->reference_start);
  putItf8(out, c->multi_ref ? 0 : c->reference_span);
  putItf8(out, c->record_count);
  if (major >= 3)
    putLtf8(out, c->record_counter);
  else if (major == 2)
    putItf8(out, static_cast<int32_t>(c->record_counter));
  if (major >= 2) putLtf8(out, c->base_count);
  putItf8(out, c->num_blocks);
  putItf8(out, c->landmark_count);
  for (int32_t i = 0; i < c->landmark_count; ++i) putItf8(out, c->landmark[static_cast<size_t>(i)]);
}
}  // namespace

// The header is built just to be measured, since its variable-length fields grow with their
// values; changing a counter or landmark afterwards can change the result.
int cram_container_header_size(const cram_fd* fd, const cram_container* c) {
  std::vector<unsigned char> b;
  containerHeaderBytes(fd, c, b);
  return static_cast<int>(b.size()) + (cram_major_version(fd) >= 3 ? 4 : 0);
}

int cram_write_container_header(cram_fd* fd, cram_container* c) {
  // Filled up with zeros, so that the loop over landmark_count cannot run past the vector.
  if (c->landmark.size() < static_cast<size_t>(c->landmark_count)) c->landmark.resize(static_cast<size_t>(c->landmark_count));
  std::vector<unsigned char> out;
  containerHeaderBytes(fd, c, out);
  if (cram_major_version(fd) >= 3) {
    c->crc32 = crcOf(out);
    putLe32(out, c->crc32);
  }
  return writeAll(fd, out.data(), out.size()) ? 0 : -1;
}

cram_compression_header* cram_new_compression_header() {
  cram_compression_header* h = new (std::nothrow) cram_compression_header;
  if (!h) return nullptr;
  h->tag_dict_block = cram_new_block(CRAM_CORE, 0);
  h->pool = string_pool_create(8192);
  if (!h->tag_dict_block || !h->pool) {
    cram_free_compression_header(h);
    return nullptr;
  }
  return h;
}

void cram_free_compression_header(cram_compression_header* h) {
  if (!h) return;
  cram_free_compression_header_maps(h);
  cram_free_block(h->tag_dict_block);
  string_pool_free(h->pool);
  delete h;
}

// The slice slots start out null and are filled by the caller. Zero records and zero slices are
// valid and give the bare container that cram_write_sam_header uses. max_records is the product:
// 10000 records in 2 slices give 20000.
cram_container* cram_new_container(int records_per_slice, int slices) {
  if (records_per_slice < 0 || slices < 0) return nullptr;
  cram_container* c = new (std::nothrow) cram_container;
  if (!c) return nullptr;
  try {
    c->slices.assign(static_cast<size_t>(slices), nullptr);
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  c->slice_capacity = slices;
  c->records_per_slice = records_per_slice;
  c->max_records = records_per_slice * slices;
  c->curr_ref = -2;
  c->pos_sorted = 1;
  c->compression_header = cram_new_compression_header();
  if (!c->compression_header) {
    delete c;
    return nullptr;
  }
  for (auto& m : c->metrics) m = cram_new_method_trials();
  return c;
}

void cram_free_container(cram_container* c) {
  if (!c) return;
  cram_free_block(c->comp_hdr_block);
  cram_free_compression_header(c->compression_header);
  // c->slice may be one of the listed slices or one held by that pointer alone. Checking while the
  // list is freed makes sure that a listed slice is freed once and an unlisted one is not lost.
  bool loadedListed = false;
  for (cram_slice* s : c->slices) {
    if (s == c->slice) loadedListed = true;
    cram_free_slice(s);
  }
  if (c->slice && !loadedListed) cram_free_slice(c->slice);
  cram_free_record_array(c->records);
  delete c->ref_window;
  // stats[] belong to the value-statistics unit, which frees them before the container.
  delete c;
}

// ---------------------------------------------------------------- slices

cram_slice_header* cram_decode_slice_header(cram_fd* fd, cram_block* b) {
  if (b->content_type != CRAM_MAPPED_SLICE && b->content_type != CRAM_UNMAPPED_SLICE) {
    fd->err |= CRAM_ERR_IO;
    return nullptr;
  }
  // The parser below works on uncomp_size plain bytes, so a compressed slice header has to be
  // unpacked first.
  if (b->method != CRAM_RAW && cram_uncompress_block(fd, b) < 0) {
    fd->err |= CRAM_ERR_IO;
    return nullptr;
  }
  cram_slice_header* h = new (std::nothrow) cram_slice_header;
  if (!h) {
    fd->err |= CRAM_ERR_MEMORY;
    return nullptr;
  }
  const unsigned char* p = b->data;
  const unsigned char* end = b->data + b->uncomp_size;
  bool ok = true;
  // Like FieldReader, but over memory: after a failure ok stays false, p no longer moves and 0 is
  // returned, so the fields can be read in a row and judged once.
  auto itf8 = [&]() -> int32_t {
    int32_t v = 0;
    int n = ok ? itf8_get(p, end, &v) : 0;
    if (!n) ok = false;
    p += n;
    return v;
  };
  const int major = cram_major_version(fd);
  h->content_type = b->content_type;
  if (h->content_type == CRAM_MAPPED_SLICE) {
    h->ref_seq_id = itf8();
    h->ref_seq_start = itf8();
    h->ref_seq_span = itf8();
  }
  h->num_records = itf8();
  if (major >= 3) {
    int64_t v = 0;
    int n = ok ? ltf8_get(p, end, &v) : 0;
    if (!n) ok = false;
    p += n;
    h->record_counter = v;
  } else if (major == 2) {
    h->record_counter = itf8();
  }
  h->num_blocks = itf8();
  int32_t nids = itf8();
  // An id takes at least one byte, so a count above the bytes left must be wrong and is refused
  // before the loop begins.
  if (ok && (nids < 0 || nids > end - p || h->num_blocks < 0 || h->num_records < 0)) ok = false;
  for (int32_t i = 0; ok && i < nids; ++i) h->content_ids.push_back(itf8());
  if (h->content_type == CRAM_MAPPED_SLICE) h->ref_base_id = itf8();
  // Version 1 has no MD5 here. Bytes behind the 16 are ignored.
  if (ok && major >= 2) {
    if (end - p < 16)
      ok = false;
    else
      std::memcpy(h->md5, p, 16);
  }
  if (!ok) {
    fd->err |= CRAM_ERR_IO;
    delete h;
    return nullptr;
  }
  return h;
}

void cram_free_slice_header(cram_slice_header* h) { delete h; }

cram_slice* cram_new_slice(int content_type, int records) {
  cram_slice* s = new (std::nothrow) cram_slice;
  if (!s) return nullptr;
  s->hdr = new (std::nothrow) cram_slice_header;
  s->seqs_blk = cram_new_block(CRAM_EXTERNAL, 0);
  s->qual_blk = cram_new_block(CRAM_EXTERNAL, 12);
  s->name_blk = cram_new_block(CRAM_EXTERNAL, 11);
  s->aux_blk = cram_new_block(CRAM_EXTERNAL, 1);
  s->base_blk = cram_new_block(CRAM_EXTERNAL, 13);
  s->soft_blk = cram_new_block(CRAM_EXTERNAL, 14);
  s->name_pool = string_pool_create(8192);
  // The parts are all requested first and tested together; cram_free_slice then releases whichever
  // of them exist.
  if (!s->hdr || !s->seqs_blk || !s->qual_blk || !s->name_blk || !s->aux_blk || !s->base_blk || !s->soft_blk ||
      !s->name_pool) {
    cram_free_slice(s);
    return nullptr;
  }
  s->hdr->content_type = content_type;
  s->max_records = records;
  return s;
}

namespace {
// Pointers and tables are cleared after freeing because a slice can pass here twice:
// cram_write_slice_data frees its blocks, and cram_free_container later frees the slice itself.
void freeWork(cram_slice* s) {
  for (cram_block* b : s->block) cram_free_block(b);
  s->block.clear();
  s->block_by_id.clear();
  s->block_by_small_id.clear();
  for (cram_block** b : {&s->seqs_blk, &s->qual_blk, &s->name_blk, &s->aux_blk, &s->base_blk, &s->soft_blk}) {
    cram_free_block(*b);
    *b = nullptr;
  }
  string_pool_free(s->name_pool);
  s->name_pool = nullptr;
}
}  // namespace

// With blocks_only, hdr and hdr_block survive; cram_write_container_copy still needs them to put
// the slice header in front of the copied data.
void cram_free_slice(cram_slice* s, bool blocks_only) {
  if (!s) return;
  freeWork(s);
  if (blocks_only) return;
  cram_free_slice_header(s->hdr);
  cram_free_block(s->hdr_block);
  delete s;
}

// The full table exists only when the external ids of the slice all lie in 0 to 1023, so a miss
// there is final. With the small table, ids outside that range fall through to the scan. A slice
// that was not read from a file has neither table and is scanned.
cram_block* cram_slice_block_by_id(cram_slice* s, int content_id) {
  if (!s->block_by_id.empty()) {
    if (content_id >= 0 && content_id < 1024) return s->block_by_id[static_cast<size_t>(content_id)];
    return nullptr;
  }
  if (!s->block_by_small_id.empty() && content_id >= 0 && content_id < 1024)
    return s->block_by_small_id[static_cast<size_t>(content_id)];
  for (cram_block* b : s->block)
    if (b->content_type == CRAM_EXTERNAL && b->content_id == content_id) return b;
  return nullptr;
}

cram_slice* cram_read_slice(cram_fd* fd) {
  cram_block* b = cram_read_block(fd);
  if (!b) {
    fd->err |= CRAM_ERR_IO;
    return nullptr;
  }
  if (b->content_type != CRAM_MAPPED_SLICE && b->content_type != CRAM_UNMAPPED_SLICE) {
    std::fprintf(stderr, "Unexpected block of type %s\n", cram_content_type_name(b->content_type));
    fd->err |= CRAM_ERR_IO;
    cram_free_block(b);
    return nullptr;
  }
  cram_slice_header* hdr = cram_decode_slice_header(fd, b);
  if (!hdr) {
    cram_free_block(b);
    return nullptr;
  }
  cram_slice* s = cram_new_slice(hdr->content_type, hdr->num_records);
  if (!s) {
    fd->err |= CRAM_ERR_MEMORY;
    cram_free_slice_header(hdr);
    cram_free_block(b);
    return nullptr;
  }
  // cram_new_slice made an empty header, which gives way to the decoded one. From here on the
  // slice owns hdr and b, so the failure path below frees the slice alone.
  cram_free_slice_header(s->hdr);
  s->hdr = hdr;
  s->hdr_block = b;
  bool tableOk = true;
  for (int32_t i = 0; i < hdr->num_blocks; ++i) {
    cram_block* d = cram_read_block(fd);
    if (!d) {
      fd->err |= CRAM_ERR_IO;
      cram_free_slice(s);
      return nullptr;
    }
    s->block.push_back(d);
    if (d->content_type == CRAM_EXTERNAL && (d->content_id < 0 || d->content_id >= 1024)) tableOk = false;
  }
  if (tableOk) {
    s->block_by_id.assign(1024, nullptr);
    for (cram_block* d : s->block)
      if (d->content_type == CRAM_EXTERNAL) s->block_by_id[static_cast<size_t>(d->content_id)] = d;
  } else {
    // A single external id outside 0 to 1023 rules out the full table. Here the first block with
    // an id keeps the slot, as the scan in cram_slice_block_by_id would return it; in the full
    // table the last one does.
    s->block_by_small_id.assign(1024, nullptr);
    for (cram_block* d : s->block)
      if (d->content_type == CRAM_EXTERNAL && d->content_id >= 0 && d->content_id < 1024 &&
          !s->block_by_small_id[static_cast<size_t>(d->content_id)])
        s->block_by_small_id[static_cast<size_t>(d->content_id)] = d;
  }
  s->last_pos = hdr->ref_seq_start;
  return s;
}

// ---------------------------------------------------------------- file definition and header

namespace {
// Kept outside the fd, since cram_open_on_stream frees the fd when the definition is refused, and
// per thread, so that parallel opens do not mix their texts. cram_read_file_def clears it first,
// so no text of an earlier file remains.
thread_local std::string gVersionRefusal;
}  // namespace

const std::string& cram_version_refusal() { return gVersionRefusal; }

int cram_read_file_def(cram_fd* fd) {
  gVersionRefusal.clear();
  unsigned char def[26];
  if (cram_stream_read(def, 1, 26, fd->stream) != 26) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  if (std::memcmp(def, "CRAM", 4) != 0) {
    fd->err |= CRAM_ERR_HEADER;
    return -1;
  }
  if (def[4] > 3) {
    std::fprintf(stderr, "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got %d.%d\n", def[4], def[5]);
    gVersionRefusal = "CRAM version " + std::to_string(def[4]) + "." + std::to_string(def[5]) + " is not supported";
    fd->err |= CRAM_ERR_HEADER;
    return -1;
  }
  // A later minor version (3.1 brings new block codecs) would otherwise fail only at
  // its first slice, after a walk started.
  const int v = def[4] << 8 | def[5];
  // The version is major * 256 + minor, so 2.1 is 0x201; cram_open_on_stream computes fd->version
  // in the same way.
  if (v != 0x100 && v != 0x200 && v != 0x201 && v != 0x300) {
    gVersionRefusal = "CRAM version " + std::to_string(def[4]) + "." + std::to_string(def[5]) +
                      " is not supported (versions 1.0, 2.0, 2.1 and 3.0 are)";
    fd->err |= CRAM_ERR_HEADER;
    return -1;
  }
  std::memcpy(fd->file_definition, def, 26);
  // Counts the bytes consumed so far. Version 1 adds its plain header to this, while for later
  // versions cram_read_sam_header sets the position from the stream where it can.
  fd->first_container_pos += 26;
  return 0;
}

// Version 1 stores a four-byte little-endian length and the text straight behind the file
// definition; later versions put the same two into the first block of a container. Either way the
// stream ends up at the first data container, whose position first_container_pos keeps for later
// repositioning.
sam_text_header* cram_read_sam_header(cram_fd* fd) {
  const int major = cram_major_version(fd);
  std::string text;
  if (major == 1) {
    unsigned char lb[4];
    if (cram_stream_read(lb, 1, 4, fd->stream) != 4) {
      fd->err |= CRAM_ERR_IO;
      return nullptr;
    }
    int32_t L = static_cast<int32_t>(uint32_t(lb[0]) | (uint32_t(lb[1]) << 8) | (uint32_t(lb[2]) << 16) |
                                     (uint32_t(lb[3]) << 24));
    if (L < 0) {
      fd->err |= CRAM_ERR_IO;
      return nullptr;
    }
    bool nomem = false;
    unsigned char* t = readExact(fd, static_cast<size_t>(L), &nomem);
    if (!t) {
      fd->err |= nomem ? CRAM_ERR_MEMORY : CRAM_ERR_IO;
      return nullptr;
    }
    text.assign(reinterpret_cast<char*>(t), static_cast<size_t>(L));
    std::free(t);
    fd->first_container_pos += 4 + L;
  } else {
    cram_container* c = cram_read_container(fd);
    if (!c) {
      fd->err |= CRAM_ERR_IO;
      return nullptr;
    }
    if (c->num_blocks < 1) {
      fd->err |= CRAM_ERR_IO;
      cram_free_container(c);
      return nullptr;
    }
    int64_t used = 0;
    cram_block* b = cram_read_block(fd);
    if (!b) {
      fd->err |= CRAM_ERR_IO;
      cram_free_container(c);
      return nullptr;
    }
    used += b->encoded_size;
    if (cram_uncompress_block(fd, b) < 0 || b->uncomp_size < 4) {
      fd->err |= CRAM_ERR_IO;
      cram_free_block(b);
      cram_free_container(c);
      return nullptr;
    }
    int32_t L = static_cast<int32_t>(uint32_t(b->data[0]) | (uint32_t(b->data[1]) << 8) |
                                     (uint32_t(b->data[2]) << 16) | (uint32_t(b->data[3]) << 24));
    // Widened before the 4 length bytes are added, as an L near INT32_MAX would overflow. The text
    // may end before the block does: cram_write_sam_header itself pads this block with zeros for
    // versions before 3.
    if (L < 0 || static_cast<int64_t>(L) + 4 > b->uncomp_size) {
      fd->err |= CRAM_ERR_IO;
      cram_free_block(b);
      cram_free_container(c);
      return nullptr;
    }
    text.assign(reinterpret_cast<char*>(b->data) + 4, static_cast<size_t>(L));
    cram_free_block(b);
    // Blocks after the first are not used, but reading them counts their bytes into used; whatever
    // the container length still covers behind them is skipped below.
    for (int32_t i = 1; i < c->num_blocks; ++i) {
      cram_block* rest = cram_read_block(fd);
      if (!rest) {
        fd->err |= CRAM_ERR_IO;
        cram_free_container(c);
        return nullptr;
      }
      used += rest->encoded_size;
      cram_free_block(rest);
    }
    if (c->length > used && cram_skip_bytes(fd, c->length - used) < 0) {
      cram_free_container(c);
      return nullptr;
    }
    cram_free_container(c);
    int64_t pos = cram_stream_tell(fd->stream);
    if (pos >= 0) fd->first_container_pos = pos;
  }
  sam_text_header* h = sam_text_header_from_text(text.c_str(), text.size());
  // An empty text is a valid header without lines and gets a new empty object; other text that
  // cannot be parsed is an error.
  if (!h && text.empty()) h = sam_text_header_new();
  if (!h) fd->err |= CRAM_ERR_IO;
  return h;
}

int cram_write_sam_header(cram_fd* fd, sam_text_header* header) {
  if (!header) {
    fd->err |= CRAM_ERR_USAGE;
    return -1;
  }
  // cram_open_on_stream leaves the version bytes at 0 to say that the definition is not written
  // yet. It goes out here with the version the fd holds now, and a second call on the same fd does
  // not repeat it.
  if (fd->file_definition[4] == 0) {
    fd->file_definition[4] = static_cast<unsigned char>(cram_major_version(fd));
    fd->file_definition[5] = static_cast<unsigned char>(cram_minor_version(fd));
    if (!writeAll(fd, fd->file_definition, 26)) return -1;
  }
  const int major = cram_major_version(fd);
  // Version 1 gets a read group UNKNOWN when the header has none of that name. This and the M5
  // fill change the caller's header, so both must come before the rebuild that produces the text.
  if (major == 1 && !sam_text_header_rg(header, "UNKNOWN"))
    if (sam_text_header_add_line(header, "RG", {{"ID", "UNKNOWN"}, {"SM", "UNKNOWN"}}) < 0) return -1;
  // A header without @SQ lines (a file of unplaced reads) has no M5 to fill.
  if (!fd->no_ref && !header->refs.empty()) {
    if (cram_sq_md5_filler fill = gMd5Filler.load())
      if (fill(fd, header) < 0) return -1;
  }
  if (sam_text_header_rebuild(header) < 0) return -1;
  const size_t L = sam_text_header_length(header);
  const char* text = sam_text_header_text(header);
  unsigned char lb[4] = {static_cast<unsigned char>(L), static_cast<unsigned char>(L >> 8),
                         static_cast<unsigned char>(L >> 16), static_cast<unsigned char>(L >> 24)};
  if (major == 1) {
    if (!writeAll(fd, lb, 4) || !writeAll(fd, text, L)) return -1;
    return cram_stream_flush(fd->stream) < 0 ? -1 : 0;
  }

  cram_block* b = cram_new_block(CRAM_FILE_HEADER, 0);
  if (!b) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  int rc = -1;
  cram_container* c = nullptr;
  cram_block* pad = nullptr;
  do {
    const bool v3 = fd->version >= 0x300;
    if (cram_block_append(b, lb, 4) < 0 || cram_block_append(b, text, L) < 0) {
      fd->err |= CRAM_ERR_MEMORY;
      break;
    }
    // Before version 3 the padding is 10000 zero bytes inside the text block, behind the L bytes
    // that the length covers.
    if (!v3) {
      std::vector<unsigned char> zeros(10000, 0);
      if (cram_block_append(b, zeros.data(), zeros.size()) < 0) {
        fd->err |= CRAM_ERR_MEMORY;
        break;
      }
    }
    b->comp_size = b->uncomp_size;
    if (v3 && fd->compression_level > 0 &&
        cram_compress_block(fd, b, nullptr, cram_method_bit(CRAM_GZIP), fd->compression_level) < 0)
      break;
    c = cram_new_container(0, 0);
    if (!c) {
      fd->err |= CRAM_ERR_MEMORY;
      break;
    }
    c->reference_id = 0;
    // Measured after compression, because it fixes the second landmark and the container length.
    // If B is 109, P is 54, the padding block takes 63 bytes and the length is 172, with landmarks
    // 0 and 109. From B = 20000 on, P stays at 10000.
    const int64_t B = cram_block_size(fd, b);
    if (v3) {
      int32_t P = B / 2 < 10000 ? static_cast<int32_t>(B / 2) : 10000;
      pad = cram_new_block(CRAM_FILE_HEADER, 0);
      if (!pad) {
        fd->err |= CRAM_ERR_MEMORY;
        break;
      }
      std::vector<unsigned char> zeros(static_cast<size_t>(P), 0);
      if (cram_block_append(pad, zeros.data(), zeros.size()) < 0) {
        fd->err |= CRAM_ERR_MEMORY;
        break;
      }
      pad->comp_size = pad->uncomp_size;
      c->num_blocks = 2;
      c->landmark_count = 2;
      c->landmark = {0, static_cast<int32_t>(B)};
      c->length = static_cast<int32_t>(B + cram_block_size(fd, pad));
    } else {
      c->num_blocks = 1;
      c->landmark_count = 1;
      c->landmark = {0};
      c->length = static_cast<int32_t>(B);
    }
    if (cram_write_container_header(fd, c) < 0 || cram_write_block(fd, b) < 0) break;
    if (pad && cram_write_block(fd, pad) < 0) break;
    if (cram_stream_flush(fd->stream) < 0) {
      fd->err |= CRAM_ERR_IO;
      fd->sys_errno = errno;
      break;
    }
    rc = 0;
  } while (false);
  // Reached on success and failure alike; parts that were not made are still null, which these
  // functions accept.
  cram_free_block(b);
  cram_free_block(pad);
  cram_free_container(c);
  return rc;
}

// Takes over header. The previous one is released unless it is the same object, which would
// otherwise be let go while still in use.
void cram_set_header(cram_fd* fd, sam_text_header* header) {
  if (fd->header != header) sam_text_header_release(fd->header);
  fd->header = header;
  rebuildRefList(fd);
}

// Ownership of the returned header passes to the caller; the text header is only read.
RawBamHeader* cram_header_to_bam(sam_text_header* header) {
  std::vector<std::string> names;
  std::vector<uint32_t> lengths;
  for (const auto& r : header->refs) {
    names.emplace_back(r.name ? r.name : "");
    lengths.push_back(r.length);
  }
  std::string text(sam_text_header_text(header), sam_text_header_length(header));
  return makeRawBamHeader(text, names, lengths).release();
}

// ---------------------------------------------------------------- open and close

std::string cram_display_name(const char* name) {
  std::string n(name ? name : "");
  const size_t scheme = n.find("://");
  if (scheme == std::string::npos) return n;
  // Query and fragment go first, so a slash or @ inside them cannot be taken for part of the host.
  // The @ is then searched backwards from the first slash behind the host, which leaves an @ in
  // the path alone; the last one counts, as a password may contain the character too.
  const size_t cut = n.find_first_of("?#", scheme + 3);
  if (cut != std::string::npos) n.erase(cut);
  const size_t hostEnd = n.find('/', scheme + 3);
  const size_t at = n.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at != std::string::npos && at > scheme && (hostEnd == std::string::npos || at < hostEnd))
    n.erase(scheme + 3, at + 1 - (scheme + 3));
  return n;
}

void cram_set_file_id(cram_fd* fd, const char* name) {
  // The id fills bytes 6 to 25 of the 26-byte definition. Names of 20 bytes or more are cut
  // without a terminator, so this field must not be read as a C string; shorter ones are padded
  // with zeros.
  std::memset(fd->file_definition + 6, 0, 20);
  std::strncpy(reinterpret_cast<char*>(fd->file_definition + 6), name ? name : "", 20);
}

namespace {

// A cram_fd on `stream` with its names and mode set and nothing read yet.
cram_fd* newFd(IOHandle* stream, const char* name, const char* mode) {
  cram_fd* fd = new (std::nothrow) cram_fd;
  if (!fd) return nullptr;
  if (!name) name = "";
  fd->stream = stream;
  // Names of remote inputs lose their user-info, query and fragment: a password or a
  // presigned signature must not end up in read names, messages or the stat line.
  const std::string shown = cram_display_name(name);
  fd->file_name = strdup(shown.c_str());
  const size_t slash = shown.rfind('/');
  fd->prefix = strdup(slash == std::string::npos ? shown.c_str() : shown.c_str() + slash + 1);
  fd->spare_records_lock = cram_engine_mutex();
  fd->compression_level = 5;
  // The first digit in mode is the compression level: "w9" gives 9, and a mode without a digit
  // keeps 5.
  for (const char* p = mode; *p; ++p)
    if (*p >= '0' && *p <= '9') {
      fd->compression_level = *p - '0';
      break;
    }
  fd->mode = mode[0];
  fd->first_container_pos = 0;
  if (!fd->file_name || !fd->prefix) {
    freeFd(fd);
    return nullptr;
  }
  return fd;
}

// The tables every cram_fd derives from its version and header.
void finishFd(cram_fd* fd) {
  // Has to run after the version is set, since use_rans and the flag tables depend on it.
  fd->use_rans = fd->version >= 0x300;
  fillFlagTables(fd);
  fillBaseTables(fd);
}

}  // namespace

// On failure null is returned and the stream stays with the caller, who must close it; on success
// cram_close will. Reading consumes the definition and the header at once, while writing puts
// nothing out before cram_write_sam_header.
cram_fd* cram_open_on_stream(IOHandle* stream, const char* name, const char* mode) {
  cram_fd* fd = newFd(stream, name, mode);
  if (!fd) return nullptr;
  if (fd->mode == 'r') {
    if (cram_read_file_def(fd) < 0) {
      freeFd(fd);
      return nullptr;
    }
    // Must be set before the header is read, as the header's layout depends on the major version.
    fd->version = fd->file_definition[4] * 256 + fd->file_definition[5];
    fd->header = cram_read_sam_header(fd);
    if (!fd->header) {
      freeFd(fd);
      return nullptr;
    }
    fd->eof = 1;  // until the first data container is read
  } else {
    std::memcpy(fd->file_definition, "CRAM", 4);
    fd->file_definition[4] = fd->file_definition[5] = 0;
    cram_set_file_id(fd, name);
    fd->version = 0x300;
    fd->metrics = new (std::nothrow) cram_method_trials[kCramNumMetrics];
    if (!fd->metrics) {
      freeFd(fd);
      return nullptr;
    }
  }
  finishFd(fd);
  rebuildRefList(fd);
  return fd;
}

// Opens a further reader on the same file without parsing its header again. The stream must be a
// separate one on the file that parent reads; it is moved to the first data container. Null when
// parent is not a reader with a header or the seek fails, and the stream then remains the
// caller's.
cram_fd* cram_open_sharing_header(IOHandle* stream, const char* name, const cram_fd* parent) {
  if (!parent || parent->mode != 'r' || !parent->header) return nullptr;
  cram_fd* fd = newFd(stream, name, "r");
  if (!fd) return nullptr;
  std::memcpy(fd->file_definition, parent->file_definition, sizeof fd->file_definition);
  fd->version = parent->version;
  fd->first_container_pos = parent->first_container_pos;
  if (cram_stream_seek(stream, fd->first_container_pos, SEEK_SET) < 0) {
    fd->stream = nullptr;
    freeFd(fd);
    return nullptr;
  }
  fd->header = sam_text_header_share(parent->header);
  fd->reference_list.refs = parent->reference_list.refs;
  fd->eof = 1;  // until the first data container is read
  finishFd(fd);
  return fd;
}

cram_fd* cram_open_path(const char* name, const char* mode) {
  // Room for three characters and the terminator: a mode such as "wc7e" becomes "wbe". The level
  // digit is not for the stream; cram_open_on_stream finds it in the full mode.
  char shortMode[4] = {mode[0], 0, 0, 0};
  int n = 1;
  if (mode[0] && (mode[1] == 'b' || mode[1] == 'c')) shortMode[n++] = 'b';
  // 'e': the file must exist already (truncated, never created), as for a part the run
  // created and lists: a stop that removed it just before is not undone by the open.
  if (mode[0] == 'w' && std::strchr(mode, 'e')) shortMode[n++] = 'e';
  IOHandle* s = cram_stream_open(name, shortMode);
  if (!s) return nullptr;
  cram_fd* fd = cram_open_on_stream(s, name, mode);
  if (!fd) cram_stream_close(s);
  return fd;
}

int cram_write_eof_container(cram_fd* fd) {
  return cram_major_version(fd) == 3 ? (writeAll(fd, kCramEof3, sizeof kCramEof3) ? 0 : -1)
                                     : (writeAll(fd, kCramEof2, sizeof kCramEof2) ? 0 : -1);
}

namespace {
// The intake's open slice gets its record count as it is closed.
void closeOpenSlice(cram_container* c) {
  // The writers stop at curr_slice, so without this step the slice still being filled would be
  // left out. Nothing happens when all slots are closed already or the current one is empty.
  if (c->curr_slice < c->slice_capacity && c->slices[static_cast<size_t>(c->curr_slice)]) {
    c->slices[static_cast<size_t>(c->curr_slice)]->hdr->num_records = c->slice_rec;
    ++c->curr_slice;
    c->slice_first += c->slice_rec;
    c->slice_rec = 0;
  }
}
}  // namespace

int cram_flush(cram_fd* fd) {
  if (fd->mode == 'r' || !fd->current_container) return 0;
  cram_container* c = fd->current_container;
  closeOpenSlice(c);
  return cram_flush_container(fd, c);
}

// For a writer, the container still held goes out first and the end marker after it. The fd is
// freed in any case, so it must not be used again even when -1 is returned.
int cram_close(cram_fd* fd) {
  if (!fd) return -1;
  int rc = 0;
  if (fd->mode != 'r') {
    if (fd->current_container) {
      cram_container* c = fd->current_container;
      closeOpenSlice(c);
      if (cram_flush_container(fd, c) < 0) rc = -1;
    }
    // After a failed flush no end marker is written, so the broken file does not look complete.
    if (rc == 0 && cram_write_eof_container(fd) < 0) rc = -1;
  }
  for (void* r : fd->spare_records) cram_free_record_array(r);
  fd->spare_records.clear();
  if (fd->stream && cram_stream_close(fd->stream) != 0) rc = -1;
  fd->stream = nullptr;
  if (fd->mode == 'r') {
    // A reader with a stat_parent adds its counts there instead of printing them, so the parent
    // array must outlive it.
    if (fd->stat_parent) {
      for (int i = 0; i < 6; ++i) fd->stat_parent[i] += fd->stat[i];
    } else if (const char* env = std::getenv("cram_dumpstat")) {
      if (std::strtol(env, nullptr, 10) != 0)
        std::fprintf(stderr,
                     "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n",
                     static_cast<long>(fd->stat[CRAM_STAT_CONTAINERS]), static_cast<long>(fd->stat[CRAM_STAT_SLICES]),
                     static_cast<long>(fd->stat[CRAM_STAT_REWIND_SLICES]), static_cast<long>(fd->stat[CRAM_STAT_READS]),
                     static_cast<long>(fd->stat[CRAM_STAT_SKIPPED]), static_cast<long>(fd->stat[CRAM_STAT_DROPPED]),
                     fd->file_name);
    }
  }
  freeFd(fd);
  return rc;
}

// ---------------------------------------------------------------- writing containers

int cram_write_container(cram_fd* fd, cram_container* c) {
  // The format fixes this order: container header, compression header, then each slice's header
  // followed by its blocks. Length and landmarks must already fit these blocks, as nothing is
  // recomputed here.
  if (cram_write_container_header(fd, c) < 0) return -1;
  if (c->comp_hdr_block && cram_write_block(fd, c->comp_hdr_block) < 0) return -1;
  for (int32_t i = 0; i < c->curr_slice && i < c->slice_capacity; ++i) {
    cram_slice* s = c->slices[static_cast<size_t>(i)];
    if (!s) continue;
    if (s->hdr_block && cram_write_block(fd, s->hdr_block) < 0) return -1;
    for (cram_block* b : s->block)
      if (cram_write_block(fd, b) < 0) return -1;
  }
  if (cram_stream_flush(fd->stream) < 0) {
    fd->err |= CRAM_ERR_IO;
    fd->sys_errno = errno;
    return -1;
  }
  return 0;
}

int cram_write_slice_data(cram_fd* fd, cram_container* c) {
  // Stores only the data blocks of the slices, for a container whose headers are to be written
  // later. The header blocks stay in memory, and data_size tells cram_write_container_copy how
  // many bytes belong to each slice.
  for (int32_t i = 0; i < c->curr_slice && i < c->slice_capacity; ++i) {
    cram_slice* s = c->slices[static_cast<size_t>(i)];
    if (!s) continue;
    int64_t before = cram_stream_tell(fd->stream);
    for (cram_block* b : s->block)
      if (cram_write_block(fd, b) < 0) return -1;
    int64_t after = cram_stream_tell(fd->stream);
    s->data_size = before >= 0 && after >= before ? after - before : 0;
    cram_free_slice(s, true);
  }
  cram_free_compression_header(c->compression_header);
  // Cleared because cram_free_container later frees whatever this pointer holds.
  c->compression_header = nullptr;
  c->tags_used.clear();  // stats[] are released by the value-statistics unit
  if (cram_stream_flush(fd->stream) < 0) {
    fd->err |= CRAM_ERR_IO;
    fd->sys_errno = errno;
    return -1;
  }
  return 0;
}

// The source must stand at the first byte that cram_write_slice_data wrote for this container, as
// the slices' data is taken from there in sequence. A failed copy leaves a partial container in
// the output.
int cram_write_container_copy(cram_fd* fd, cram_container* c, IOHandle* source) {
  if (cram_write_container_header(fd, c) < 0) return -1;
  if (c->comp_hdr_block && cram_write_block(fd, c->comp_hdr_block) < 0) return -1;
  for (int32_t i = 0; i < c->curr_slice && i < c->slice_capacity; ++i) {
    cram_slice* s = c->slices[static_cast<size_t>(i)];
    if (!s) continue;
    if (s->hdr_block && cram_write_block(fd, s->hdr_block) < 0) return -1;
    if (cram_copy_bytes(source, fd->stream, s->data_size) < 0) {
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
  }
  if (cram_stream_flush(fd->stream) < 0) {
    fd->err |= CRAM_ERR_IO;
    fd->sys_errno = errno;
    return -1;
  }
  return 0;
}

int cram_flush_container(cram_fd* fd, cram_container* c) {
  // An installed encoder is run on every container that comes here; without one, only a container
  // that already has its compression header block can be written.
  if (cram_container_encoder enc = gEncoder.load()) {
    if (enc(fd, c) < 0) return -1;
  } else if (!c->comp_hdr_block) {
    fd->err |= CRAM_ERR_USAGE;  // no container encoder is installed
    return -1;
  }
  return cram_write_container(fd, c);
}

// ---------------------------------------------------------------- positioning

int cram_seek(cram_fd* fd, int64_t offset, int whence) {
  fd->containers_done = 0;
  if (cram_stream_seek(fd->stream, offset, whence) == 0) return 0;
  // A stream that cannot seek can still move forward by reading and dropping bytes; backward and
  // absolute moves fail there.
  if (whence == SEEK_CUR && offset >= 0) return cram_skip_bytes(fd, offset);
  return -1;
}

int cram_skip_bytes(cram_fd* fd, int64_t n) {
  // At least one byte is allocated, so that n = 0 or a negative n gives a valid buffer, skips the
  // loop and returns 0.
  std::vector<unsigned char> buf(static_cast<size_t>(n < 65536 ? (n > 0 ? n : 1) : 65536));
  while (n > 0) {
    size_t want = static_cast<size_t>(n < 65536 ? n : 65536);
    if (cram_stream_read(buf.data(), 1, want, fd->stream) != want) {
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
    n -= static_cast<int64_t>(want);
  }
  return 0;
}

int cram_copy_bytes(IOHandle* from, IOHandle* to, int64_t n) {
  unsigned char buf[16384];
  while (n > 0) {
    size_t want = static_cast<size_t>(n < 16384 ? n : 16384);
    // Partial reads are accepted here, unlike in cram_skip_bytes, and only what arrived is
    // written. An empty read before n bytes are copied is a failure.
    size_t got = cram_stream_read(buf, 1, want, from);
    if (got == 0) return -1;
    if (cram_stream_write(buf, 1, got, to) != got) return -1;
    n -= static_cast<int64_t>(got);
  }
  return 0;
}

}  // namespace galvorin
