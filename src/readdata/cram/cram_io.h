// The CRAM engine's file, container and block layer: opening and closing
// an engine file on a byte stream, the file definition, the SAM-header container,
// container headers, blocks, slices as lists of blocks, the EOF container and the three
// ways a container is written.
//
// Results: 0 (or an object) on success, -1 (or null) on failure with error bits in
// fd->err (cram_error_text turns them into text). Every size, count and offset read from a
// file is checked before it is used: damaged input is an error, never an over-read.
// Fixed texts go to stderr. Nothing throws.
// Thread-safety: one thread per engine file (see cram_structs.h for the shared lock).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "readdata/cram/cram_structs.h"

namespace galvorin {

struct RawBamHeader;

// The EOF containers of the CRAM format (3.0: 38 bytes; 2.1 and others: 30).
extern const unsigned char kCramEof3[38];
extern const unsigned char kCramEof2[30];

// "FILE_HEADER", "COMPRESSION_HEADER", "MAPPED_SLICE", "UNMAPPED_SLICE", "EXTERNAL",
// "CORE", "?" above 5.
const char* cram_content_type_name(int type);

// A name fit for messages and read names: URLs without user-info, query or fragment.
std::string cram_display_name(const char* name);

// Opening and closing.
cram_fd* cram_open_on_stream(IOHandle* stream, const char* name, const char* mode);
// A reader on `stream` (a copy of `parent`'s file) that takes the parent's file
// definition, SAM header and reference table instead of reading and parsing them
// again, placed at the first container. Null on failure (the stream stays the caller's).
cram_fd* cram_open_sharing_header(IOHandle* stream, const char* name, const cram_fd* parent);
cram_fd* cram_open_path(const char* name, const char* mode);
// The file id of a write-mode file: the first 20 bytes of `name`, zero-padded. An
// output written under a temporary name takes its real name here, so that the same
// run writes the same bytes.
void cram_set_file_id(cram_fd* fd, const char* name);
int cram_close(cram_fd* fd);
int cram_flush(cram_fd* fd);
// Takes over the caller's reference; rebuilds the reference list from the @SQ lines.
void cram_set_header(cram_fd* fd, sam_text_header* header);
RawBamHeader* cram_header_to_bam(sam_text_header* header);

// File definition and SAM header.
int cram_read_file_def(cram_fd* fd);
// Why the last open on this thread refused the file for its version ("CRAM version
// 3.1 is not supported ..."), or "" when it did not.
const std::string& cram_version_refusal();
sam_text_header* cram_read_sam_header(cram_fd* fd);
int cram_write_sam_header(cram_fd* fd, sam_text_header* header);

// Containers.
cram_container* cram_read_container(cram_fd* fd);
// Whether a file of 2.1 or later ends with the EOF container, probed from its last
// bytes with the stream position kept: 1 yes, 0 no, -1 unknown (no size, or 2.0 and
// older, which have none). A 0 prints the "may be truncated" warning once for fd
// (truncation_warned), so that reading to the end does not print it again.
int cram_probe_eof_container(cram_fd* fd);
int cram_write_container_header(cram_fd* fd, cram_container* c);
cram_container* cram_new_container(int records_per_slice, int slices);
void cram_free_container(cram_container* c);
cram_compression_header* cram_new_compression_header();
void cram_free_compression_header(cram_compression_header* h);
// Encoded size of a container header with these fields (version as in fd).
int cram_container_header_size(const cram_fd* fd, const cram_container* c);

// Blocks.
cram_block* cram_read_block(cram_fd* fd);
int cram_write_block(cram_fd* fd, cram_block* b);
cram_block* cram_new_block(int content_type, int content_id);
void cram_free_block(cram_block* b);
// Grows the data (doubling from 1024 bytes) to hold n more bytes behind the cursor;
// false without memory.
bool cram_block_grow(cram_block* b, size_t n);
// Whether n more bytes fit behind the cursor, growing the data when they do not.
inline bool cram_block_room(cram_block* b, size_t n) { return b->byte + n <= b->alloc || cram_block_grow(b, n); }
// Makes room for n more bytes behind the cursor (contents unset) and advances it;
// their offset, or -1 without memory. uncomp_size follows the cursor. Inline, as the
// encoder appends a few bytes at a time for every record.
inline int64_t cram_block_reserve(cram_block* b, size_t n) {
  if (!cram_block_room(b, n)) return -1;
  const int64_t at = static_cast<int64_t>(b->byte);
  b->byte += n;
  b->uncomp_size = static_cast<int32_t>(b->byte);
  return at;
}
// Appends bytes at the cursor (growing the data); uncomp_size follows the cursor.
inline int cram_block_append(cram_block* b, const void* data, size_t n) {
  const int64_t at = cram_block_reserve(b, n);
  if (at < 0) return -1;
  if (n) std::memcpy(b->data + at, data, n);
  return 0;
}
// Bytes the block takes in a file of fd's version (header fields, data, 3.x CRC32).
int64_t cram_block_size(const cram_fd* fd, const cram_block* b);

// Slices.
cram_slice_header* cram_decode_slice_header(cram_fd* fd, cram_block* b);
void cram_free_slice_header(cram_slice_header* h);
cram_slice* cram_read_slice(cram_fd* fd);
cram_slice* cram_new_slice(int content_type, int records);
// blocks_only: frees the data blocks and work buffers, keeps header and header block.
void cram_free_slice(cram_slice* s, bool blocks_only = false);
// The data block with this EXTERNAL content id, or null (table or list search).
cram_block* cram_slice_block_by_id(cram_slice* s, int content_id);

// Writing containers. cram_flush_container: the registered encoder, then
// cram_write_container; without an encoder the container must be encoded already.
int cram_write_container(cram_fd* fd, cram_container* c);
int cram_write_slice_data(cram_fd* fd, cram_container* c);
int cram_write_container_copy(cram_fd* fd, cram_container* c, IOHandle* source);
int cram_flush_container(cram_fd* fd, cram_container* c);
int cram_write_eof_container(cram_fd* fd);

// Positioning.
int cram_seek(cram_fd* fd, int64_t offset, int whence);
int cram_skip_bytes(cram_fd* fd, int64_t n);
int cram_copy_bytes(IOHandle* from, IOHandle* to, int64_t n);

// Frees a record array of the intake (a cram_record_store, records included).
void cram_free_record_array(void* records);

void cram_stat_add(cram_fd* fd, int counter, int64_t amount);

// Hooks of the later units: the container encoder and the @SQ M5 fill.
using cram_container_encoder = int (*)(cram_fd* fd, cram_container* c);
void cram_set_container_encoder(cram_container_encoder encoder);
using cram_sq_md5_filler = int (*)(cram_fd* fd, sam_text_header* header);
void cram_set_sq_md5_filler(cram_sq_md5_filler filler);

}  // namespace galvorin
