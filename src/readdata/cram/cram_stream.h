// The CRAM engine's stream operations over IOHandle, shaped like the
// buffered file calls, and the engine's process-wide mutex.
//
// Nothing here prints or throws; failures are the results below.
// Thread-safety: a stream is used by one thread at a time; the engine mutex is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace galvorin {

class IOHandle;

// "-" is standard input (read) or standard output (write).
IOHandle* cram_stream_open(const char* name, const char* mode);
// IOHandle::open wrapped in a GzipHandle at the mode's level (the .crai loader).
IOHandle* cram_stream_open_gzip(const char* name, const char* mode);
// Closes and deletes; the close result.
int cram_stream_close(IOHandle* s);
IOHandle* cram_stream_dup(IOHandle* s, const char* name);
// Bytes read / written (not items).
size_t cram_stream_read(void* buf, size_t size, size_t count, IOHandle* s);
size_t cram_stream_write(const void* buf, size_t size, size_t count, IOHandle* s);
int cram_stream_getc(IOHandle* s);      // 0..255, or -1
int cram_stream_putc(int c, IOHandle* s);  // c, or -1
int64_t cram_stream_tell(IOHandle* s);
int cram_stream_seek(IOHandle* s, int64_t offset, int whence);  // 0 or -1
int cram_stream_flush(IOHandle* s);
// At most size - 1 bytes of one line, NUL-terminated; null when nothing was read.
char* cram_stream_gets(char* buf, int size, IOHandle* s);

// True when path opens and its 26-byte file definition begins with "CRAM" (the probe of
// the BAMHandle open factory, readdata/bam's is_cram_file).
bool cram_is_file(const char* path);

// The one engine mutex of the process (never destroyed).
std::mutex* cram_engine_mutex();
void cram_engine_mutex_release(std::mutex* m);  // does nothing
// Throws std::system_error when locking fails.
void cram_engine_mutex_lock(std::mutex* m);
void cram_engine_mutex_unlock(std::mutex* m);

}  // namespace galvorin
