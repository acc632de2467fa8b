// CRC-32 as used by gzip, zlib and BGZF (reflected polynomial 0xEDB88320, preset and
// final complement folded into the interface): crc arguments and results are the
// finished CRC of the bytes seen so far, and the CRC of no bytes is 0.
//
// crc32_fast() returns exactly what zlib's crc32() returns, but picks the fastest way:
//  - with carry-less multiplication (PCLMULQDQ + SSSE3 + SSE4.1, found once at start-up):
//    len 0 -> zlib; crc 0 -> the folding routine over the whole buffer;
//  - otherwise (or when continuing from a non-zero crc): len < 32 -> zlib, where set-up
//    costs dominate; len >= 32 -> the slicing table engine.
//
// Thread-safety: every function here is safe from any thread (the tables and the
// processor flag are built during static initialisation and read-only afterwards).
#pragma once

#include <cstddef>
#include <cstdint>

namespace galvorin {

uint32_t crc32_fast(uint32_t crc, const void* buf, unsigned len);

// Text for a zlib return code (static storage; never allocates).
const char* zlib_error_string(int code);

// The individual engines, exposed so that tests and benchmarks can check every path
// against zlib whatever the processor.
namespace crc32_engine {
// True when the processor allows the folding routine.
bool has_fast_path();
// Slicing table engine, continuing from crc.
uint32_t table(uint32_t crc, const void* buf, size_t len);
// Carry-less multiplication folding from a fresh start (crc 0). Only call when
// has_fast_path() is true.
uint32_t fold(const void* buf, size_t len);
}  // namespace crc32_engine

}  // namespace galvorin
