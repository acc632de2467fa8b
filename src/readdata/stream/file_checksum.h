// Checksums that identify a file a run reads by what it holds.
//
// wholeFileCrc32: the CRC-32 (as zlib's crc32 of the whole file) of every byte,
// read by `threads` readers over consecutive stretches whose CRCs are joined, so a
// reference of gigabases costs a fraction of a second on a warm cache. A reference is
// read this way once per run, since one changed base anywhere changes the calls.
//
// sampledFileCrc32: the CRC-32 of the file's first and last 64 KiB and of 16 blocks
// of 4 KiB spread evenly between them: cheap for inputs of any size, and it tells a
// copy cut short, re-compressed or edited past its header from the original.
//
// Both return false, with errno set, when the file cannot be read whole.
#pragma once

#include <cstdint>
#include <string>

namespace galvorin {

bool wholeFileCrc32(const std::string& path, int threads, uint32_t* crc);
bool sampledFileCrc32(const std::string& path, uint32_t* crc);

}  // namespace galvorin
