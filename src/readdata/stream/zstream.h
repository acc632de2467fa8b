// ZStreamPtr: a started zlib stream that is ended (deflateEnd / inflateEnd, as it was
// started) and freed with its owner. Handles hold one without their headers pulling
// in zlib.h; the code that drives the stream includes zlib.h itself.
#pragma once

#include <memory>

struct z_stream_s;  // zlib's z_stream

namespace galvorin {

struct ZStreamEnd {
  bool deflating = false;
  void operator()(z_stream_s* zs) const;
};
using ZStreamPtr = std::unique_ptr<z_stream_s, ZStreamEnd>;

// A stream started with deflateInit2(level, Z_DEFLATED, windowBits, 8,
// Z_DEFAULT_STRATEGY) or inflateInit2(windowBits); null when zlib refuses (a level it
// does not know, no memory).
ZStreamPtr startDeflate(int level, int windowBits);
ZStreamPtr startInflate(int windowBits);

}  // namespace galvorin
