/*
 * Turns engine state into error text, opens further readers on a duplicated stream, and installs
 * the range, index and reference for an engine file. Index tables and reference sources are stored
 * as plain pointers, so their owners must keep them alive. Compression trials travel in a loop:
 * cram_lend_metrics copies them into a container and cram_adopt_metrics copies them back.
 */
#include "readdata/cram/cram_engine.h"

#include <cstring>

#include "readdata/cram/cram_stream.h"

namespace galvorin {

const char* cram_error_text(const cram_fd* fd) {
  const int e = fd->err;
  if (e & CRAM_ERR_IO) return fd->sys_errno ? std::strerror(fd->sys_errno) : "corrupted or truncated file";
  if (e & CRAM_ERR_HEADER) return "corrupted or invalid header";
  if (e & CRAM_ERR_LIB) return "lib error";
  if (e & CRAM_ERR_MEMORY) return "out of memory";
  if (e & CRAM_ERR_USAGE) return "usage error";
  if (e & CRAM_ERR_FORMAT) return "cram error";
  if (fd->sys_errno) return std::strerror(fd->sys_errno);
  return fd->mode == 'r' ? "cram read error" : "cram write error";
}

cram_fd* cram_dup_for_reading(cram_fd* fd, const char* path) {
  IOHandle* s = cram_stream_dup(fd->stream, path);
  if (!s) return nullptr;
  // The copy reads from the first container on: the header and its tables are the
  // parent's, not parsed once more per walker.
  cram_fd* d = cram_open_sharing_header(s, path, fd);
  // The duplicate stream still belongs to this function when the open fails, so it is closed here.
  if (!d) {
    cram_stream_close(s);
    return nullptr;
  }
  d->index = fd->index;
  d->index_size = fd->index_size;
  d->decode_md = fd->decode_md;
  d->verbose = fd->verbose;
  d->ignore_md5 = fd->ignore_md5;
  d->ignore_crc32 = fd->ignore_crc32;
  d->stat_parent = fd->stat;
  d->truncation_warned = fd->truncation_warned;  // one warning per file, not per walker
  return d;
}

// The 0-based half-open range becomes a 1-based closed one, so only the start moves: 99 to 200 is
// stored as 100 to 200.
int cram_set_range(cram_fd* fd, int32_t tid, int32_t start, int32_t end) {
  cram_range r;
  r.refid = tid == -1 ? -2 : tid;
  r.start = start + 1;
  r.end = end;
  return cram_set_option(fd, CRAM_OPT_RANGE, &r);
}

void cram_install_index(cram_fd* fd, cram_index_entry* table, int32_t count) {
  fd->index = table;
  fd->index_size = count;
}

void cram_install_reference(cram_fd* fd, void* source) { fd->reference_list.source = source; }

void cram_lend_metrics(cram_fd* fd, cram_container* c) {
  if (!fd->metrics) return;
  for (int i = 0; i < kCramNumMetrics; ++i) c->metrics[i] = fd->metrics[i];
}

int cram_adopt_metrics(cram_fd* fd, cram_container* c) {
  if (!fd->metrics) return -1;
  // With max_records 10000, a container of one slice is turned away at 4999 records and accepted
  // at 5000.
  if (c->curr_slice < 2 && c->record_count < c->max_records / 2) return -1;
  if (c->metrics[kCramQualityMetrics].trials_left > 0) return -1;
  for (int i = 0; i < kCramNumMetrics; ++i) fd->metrics[i] = c->metrics[i];
  return 0;
}

}  // namespace galvorin
