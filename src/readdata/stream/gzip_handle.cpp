#include "readdata/stream/gzip_handle.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "readdata/stream/bgzf_handle.h"

namespace galvorin {

GzipHandle::GzipHandle(IOHandle* inner, int level)
    : BufferIOHandle(inner != nullptr && inner->is_write(), kBufferSize), inner_(inner) {
  zbuf_.reset(new unsigned char[static_cast<size_t>(zbuf_size_)]);
  // Window bits 31: a 32 KiB window with the gzip header and trailer (gzip only).
  stream_ = rw_mode ? startDeflate(level, 31) : startInflate(31);
  if (!stream_) {
    errno = ENOMEM;
    error_ = ENOMEM;
  }
}

GzipHandle::~GzipHandle() {
  if (!closed_) do_close();
  delete inner_;
}

IOHandle* GzipHandle::dup() {
  error_ = EINVAL;
  return nullptr;
}

IOHandle* GzipHandle::open_same_kind(const char* name, const char* mode) {
  if (!inner_) return nullptr;
  IOHandle* h = inner_->open_same_kind(name, mode);
  if (!h) return nullptr;
  return new GzipHandle(h, parse_compress_level(mode));
}

int64_t GzipHandle::seek(int64_t, int) {
  error_ = EINVAL;
  return -1;
}

int64_t GzipHandle::read(void* dst, size_t n) {
  if (!inner_) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read(dst, n);
}

int64_t GzipHandle::write(const void* src, size_t n) {
  if (!inner_) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::write(src, n);
}

int64_t GzipHandle::read_until(void* dst, size_t n, char delim) {
  if (!inner_) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read_until(dst, n, delim);
}

const char* GzipHandle::error_string() {
  if (truncated_) return "truncated file";
  if (error_ == EIO) return "zlib error";
  return std::strerror(error_);
}

int GzipHandle::fill() {
  if (rw_mode || !inner_ || !stream_) {
    error_ = EBADF;
    return -1;
  }
  if (error_) return -1;
  stream_->next_out = reinterpret_cast<Bytef*>(buffer);
  stream_->avail_out = static_cast<uInt>(capacity);
  while (stream_->avail_out > 0) {
    if (stream_->avail_in == 0) {
      if (inner_eof_) {
        if (in_member_) {  // the data ends inside a member: never a silent end
          // Hand out what was inflated first; the next fill reports the cut.
          if (stream_->avail_out < static_cast<uInt>(capacity)) break;
          truncated_ = true;
          error_ = EIO;
          return -1;
        }
        break;
      }
      int64_t got = inner_->read(zbuf_.get(), static_cast<size_t>(zbuf_size_));
      if (got < 0) {
        error_ = inner_->error() ? inner_->error() : (errno ? errno : EIO);
        return -1;
      }
      if (got == 0) {
        inner_eof_ = true;
        continue;
      }
      stream_->next_in = zbuf_.get();
      stream_->avail_in = static_cast<uInt>(got);
    }
    if (!in_member_ && member_ended_) {
      // Zero bytes after a complete member are padding (tape blocks, preallocated
      // files), which gzip -t accepts too; anything else must be a member.
      while (stream_->avail_in > 0 && *stream_->next_in == 0) {
        ++stream_->next_in;
        --stream_->avail_in;
        in_padding_ = true;
      }
      if (stream_->avail_in == 0) continue;
      if (in_padding_) {  // padding ends the stream: no member may follow it
        error_ = EIO;
        return -1;
      }
    }
    in_member_ = true;
    int rc = inflate(stream_.get(), Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Every member end resets the inflater, so concatenated members (and BGZF
      // blocks) read as one stream.
      in_member_ = false;
      member_ended_ = true;
      if (inflateReset(stream_.get()) != Z_OK) {
        error_ = EIO;
        return -1;
      }
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && stream_->avail_in == 0) continue;  // needs more input
    error_ = EIO;
    return -1;
  }
  cursor = buffer;
  avail = capacity - static_cast<int64_t>(stream_->avail_out);
  return 0;
}

int GzipHandle::write_out(size_t n) {
  if (n == 0) return 0;
  if (inner_->write(zbuf_.get(), n) != static_cast<int64_t>(n)) {
    error_ = inner_->error() ? inner_->error() : EIO;
    return -1;
  }
  return 0;
}

int GzipHandle::flush() {
  if (!rw_mode || !inner_ || !stream_) {
    error_ = EBADF;
    return -1;
  }
  stream_->next_in = reinterpret_cast<Bytef*>(buffer);
  stream_->avail_in = static_cast<uInt>(capacity - avail);
  while (stream_->avail_in > 0) {
    stream_->next_out = zbuf_.get();
    stream_->avail_out = static_cast<uInt>(zbuf_size_);
    if (deflate(stream_.get(), Z_NO_FLUSH) != Z_OK) {
      error_ = EIO;
      return -1;
    }
    if (write_out(static_cast<size_t>(zbuf_size_ - stream_->avail_out)) < 0) return -1;
  }
  cursor = buffer;
  avail = capacity;
  return 0;
}

int GzipHandle::do_close() {
  closed_ = true;
  if (stream_) {
    if (rw_mode) {
      if (inner_ && capacity - avail > 0) flush();
      // The final output may need more than one buffer; keep going until the
      // trailer is out rather than failing a valid stream.
      while (inner_ && !error_) {
        stream_->next_in = nullptr;
        stream_->avail_in = 0;
        stream_->next_out = zbuf_.get();
        stream_->avail_out = static_cast<uInt>(zbuf_size_);
        int rc = deflate(stream_.get(), Z_FINISH);
        if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {
          error_ = EIO;
          break;
        }
        size_t produced = static_cast<size_t>(zbuf_size_ - stream_->avail_out);
        if (write_out(produced) < 0) break;
        if (rc == Z_STREAM_END) break;
        if (produced == 0 && rc == Z_BUF_ERROR) {  // no progress possible
          error_ = EIO;
          break;
        }
      }
    }
    stream_.reset();
  }
  if (inner_ && inner_->close() < 0 && !error_) error_ = inner_->error() ? inner_->error() : EIO;
  return error_ ? -1 : 0;
}

int GzipHandle::close() {
  if (closed_) return error_ ? -1 : 0;
  return do_close();
}

}  // namespace galvorin
