// Entry points of the CRAM engine used outside it: the only place where
// the object layer touches engine records. Positions here are 0-based (converted to the
// engine's 1-based ones). Entries of the later units (records, index, reference
// cache, encoding) are added by those units.
//
// Results: 0 / -1 or null; nothing prints or throws except where noted.
#pragma once

#include <cstdint>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_options.h"
#include "readdata/cram/cram_structs.h"

namespace galvorin {

// The engine file's error text (first matching row: I/O, header, library, memory, usage,
// format, saved errno, then a read or write error).
const char* cram_error_text(const cram_fd* fd);

// A second engine file for reading on a duplicate of fd's stream: index, decode_md,
// verbose, ignore_md5 and ignore_crc32 copied, counters summed into fd's at close.
cram_fd* cram_dup_for_reading(cram_fd* fd, const char* path);

// Range {tid, or -2 for -1; start + 1; end} through option 5.
int cram_set_range(cram_fd* fd, int32_t tid, int32_t start, int32_t end);

void cram_install_index(cram_fd* fd, cram_index_entry* table, int32_t count);
// The reference source (a CramRef).
void cram_install_reference(cram_fd* fd, void* source);

inline cram_container* cram_current_container(cram_fd* fd) { return fd->current_container; }
inline void cram_detach_container(cram_fd* fd) { fd->current_container = nullptr; }
inline int32_t cram_container_slice_count(const cram_container* c) { return c->curr_slice; }
inline bool cram_container_full(const cram_container* c) { return c->record_count >= c->max_records; }

// The metrics of the quality-score series (content id 12).
constexpr int kCramQualityMetrics = 12;
// Copies the file's method trials into the container (write mode).
void cram_lend_metrics(cram_fd* fd, cram_container* c);
// Copies the container's trials back unless it has fewer than 2 slices and fewer records
// than half its capacity, or its quality-score series is in a trial; 0 when copied.
int cram_adopt_metrics(cram_fd* fd, cram_container* c);

}  // namespace galvorin
