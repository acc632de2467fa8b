/*
 * Starts zlib streams and pairs each with its matching end call, so that dropping the pointer
 * releases zlib's state before the struct.
 */
#include "readdata/stream/zstream.h"

#include <zlib.h>

namespace galvorin {

void ZStreamEnd::operator()(z_stream_s* zs) const {
  if (!zs) return;
  if (deflating)
    deflateEnd(zs);
  else
    inflateEnd(zs);
  delete zs;
}

ZStreamPtr startDeflate(int level, int windowBits) {
  // Zeroed fields make zlib use its default allocator.
  auto* zs = new z_stream{};
  if (deflateInit2(zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete zs;
    return nullptr;
  }
  return ZStreamPtr(zs, ZStreamEnd{true});
}

ZStreamPtr startInflate(int windowBits) {
  auto* zs = new z_stream{};
  if (inflateInit2(zs, windowBits) != Z_OK) {
    delete zs;
    return nullptr;
  }
  return ZStreamPtr(zs, ZStreamEnd{false});
}

}  // namespace galvorin
