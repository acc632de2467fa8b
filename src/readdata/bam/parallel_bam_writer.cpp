/*
 * Joins a compressed header and finished part files into one BAM by copying raw bytes, moving each
 * part's index offsets to match. open compresses the header into memory, sets its last 28 bytes
 * aside and writes the rest; merge shifts a part's index data and passes its bytes, buffer by
 * buffer, to a writer thread; close waits for that thread, then appends the bytes set aside and
 * saves the index. The threads share the queues, the buffers going through them and the output
 * FILE, which the calling thread leaves alone while the writer thread runs.
 */
#include "readdata/bam/parallel_bam_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/run_files.h"
#include "readdata/bam/bam_impl.h"
#include "readdata/bam/parallel_bam_writer_internal.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// eofBlock in the class has this same length and open copies this many bytes into it, so the two
// must change together.
constexpr int kEofSize = 28;

// Write-only stream into a string: the header of the output is compressed into
// memory, so no temporary file is needed to learn its bytes.
class MemorySink : public IOHandle {
 public:
  explicit MemorySink(std::string* out) : IOHandle(true), out_(out) {}
  IOHandle* dup() override { return nullptr; }
  IOHandle* open_same_kind(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  int64_t read(void*, size_t) override {
    error_ = EBADF;
    return -1;
  }
  int64_t write(const void* src, size_t n) override {
    out_->append(static_cast<const char*>(src), n);
    return static_cast<int64_t>(n);
  }
  int64_t seek(int64_t off, int whence) override {
    // In a string that only grows, the current position and the end are the same, so both queries
    // get the size. A real move fails with ESPIPE.
    if (off == 0 && (whence == SEEK_CUR || whence == SEEK_END)) return static_cast<int64_t>(out_->size());
    error_ = ESPIPE;
    return -1;
  }
  int64_t read_until(void*, size_t, char) override {
    error_ = EBADF;
    return -1;
  }
  int flush() override { return 0; }
  int64_t size() override { return static_cast<int64_t>(out_->size()); }

 private:
  std::string* out_;
};

// Closes a descriptor on every path out of merge.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The index names readers look for beside `output`, other than the one written now:
// left in place they would describe an earlier version of the output.
std::vector<std::string> staleIndexes(const std::string& output, const std::string& written) {
  // For output "a.bam" with "a.bam.bai" written, the result is "a.bam.csi", "a.bai" and "a.csi". A
  // name that reaches the written index by another route, such as a link, is kept too, or the new
  // index would be removed with the old ones.
  std::vector<std::string> names = {output + ".bai", output + ".csi"};
  const std::string ext = ".bam";
  if (output.size() > ext.size() && output.compare(output.size() - ext.size(), ext.size(), ext) == 0) {
    const std::string stem = output.substr(0, output.size() - ext.size());
    names.push_back(stem + ".bai");
    names.push_back(stem + ".csi");
  }
  std::vector<std::string> stale;
  for (const std::string& n : names)
    if (n != written && !sameExistingFile(n, written)) stale.push_back(n);
  return stale;
}

}  // namespace

// ------------------------------------------------------------------ AsyncWriteHelper

void AsyncWriteHelper::Queue::push(Buffer* b) {
  {
    // The lock ends before the notify, so the woken thread does not run straight into a held
    // mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(b);
  }
  itemArrived_.notify_one();
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::Queue::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups and a push or close that came before the wait. Since
  // items are checked before closed_ matters, a closed queue still hands out what it holds.
  itemArrived_.wait(lock, [this] { return !items_.empty() || closed_; });
  if (items_.empty()) return nullptr;
  Buffer* b;
  if (newestFirst_) {
    b = items_.back();
    items_.pop_back();
  } else {
    b = items_.front();
    items_.pop_front();
  }
  return b;
}

void AsyncWriteHelper::Queue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  itemArrived_.notify_all();
}

AsyncWriteHelper::AsyncWriteHelper(FILE* out, const std::string& path) : out_(out), path_(path) {
  // The queues hold raw pointers into this vector, so it must not be resized after this line. The
  // thread starts last, once the free queue is filled.
  buffers_.resize(kBuffers);
  for (Buffer& b : buffers_) freeQueue_.push(&b);
  pool_ = std::make_unique<thread_coop>();
  pool_->start_workers(1);
  loop_ = submitTask(pool_.get(), [this] { run(); });
}

AsyncWriteHelper::~AsyncWriteHelper() {
  if (!finished_) stopThread();
}

void AsyncWriteHelper::run() {
  // Once set, failure stays set for the rest of the loop. If a buffer of 262144 bytes gets only
  // 100000 out, it keeps written = 100000 and the errno, and each later buffer comes back with
  // written = 0 and the same error.
  int failure = 0;
  for (;;) {
    Buffer* b = writeQueue_.pop();
    if (!b) break;
    if (failure) {
      // Nothing more is written after a gap in the output.
      b->written = 0;
      b->error = failure;
    } else {
      size_t n = std::fwrite(b->data.get(), 1, static_cast<size_t>(b->count), out_);
      b->written = static_cast<int32_t>(n);
      if (b->written != b->count) {
        b->error = errno ? errno : EIO;
        failure = b->error;
      }
    }
    // Failed buffers go back as well; otherwise takeFree could wait forever and the error would
    // not reach the merging thread.
    freeQueue_.push(b);
  }
}

void AsyncWriteHelper::stopThread() {
  writeQueue_.close();
  // The write loop must have drained the queue before the pool stops, or buffers
  // still queued would be dropped unwritten.
  if (loop_.valid()) loop_.wait();
  pool_->stop();
  pool_->join_workers();
  if (loop_.valid()) {
    try {
      loop_.get();
    } catch (...) {
      // run() throws nothing of its own; a failure shows in the buffers.
    }
  }
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::takeFree() {
  // Blocks while all buffers are queued or being written, which limits the data in flight to 4 x
  // 256 KiB = 1 MiB.
  Buffer* b = freeQueue_.pop();
  if (!b) throw std::runtime_error(formatError("Failed to write to file %s, %s\n", path_.c_str(), "writer stopped"));
  // A buffer never used has count = written = 0 and passes. A failed one is put back before the
  // throw, so that finish finds the short write again and close fails too.
  if (b->written != b->count) {
    int err = b->error;
    freeQueue_.push(b);
    throw std::runtime_error(formatError("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(err)));
  }
  if (!b->data) b->data.reset(new char[kBufferSize]);
  return b;
}

void AsyncWriteHelper::queueWrite(Buffer* b) { writeQueue_.push(b); }

void AsyncWriteHelper::returnUnused(Buffer* b) {
  b->count = b->written = b->error = 0;
  freeQueue_.push(b);
}

void AsyncWriteHelper::finish() {
  if (finished_) return;
  // Set before stopping, so the destructor does not stop the pool a second time, even if this call
  // throws.
  finished_ = true;
  stopThread();
  // Closed only after the thread has ended, when every buffer it handled is back. The loop below
  // then drains the queue and gets null instead of blocking.
  freeQueue_.close();
  int err = 0;
  while (Buffer* b = freeQueue_.pop()) {
    if (b->written != b->count && !err) err = b->error ? b->error : EIO;
  }
  if (err) throw std::runtime_error(formatError("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(err)));
}

// ------------------------------------------------------------------ ParallelBamWriter

ParallelBamWriter::ParallelBamWriter(const std::string& p, const WriterOptions& o) : ParallelReadWriter(p, o) {}

ParallelBamWriter::~ParallelBamWriter() {
  // Only reached without close() after a failure: the output is left without its
  // end-of-file block and without an index, so it cannot pass for a complete file.
  async.reset();
  // Resetting async first ends the thread that writes to this FILE. stdout belongs to the process
  // and stays open.
  if (out && !outIsStdout_) std::fclose(out);
  out = nullptr;
}

void ParallelBamWriter::writeOut(const void* data, size_t n) {
  if (n && std::fwrite(data, 1, n, out) != n)
    throw std::invalid_argument(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
}

void ParallelBamWriter::open(const RawBamHeader* header) {
  auto it = options.find("output_index_file");
  indexPath_ = it != options.end() ? it->second : path + ".bai";

  std::string bytes;
  outFile_ = OutputFile(path);
  indexFile_ = OutputFile(indexPath_);
  BamOutput o = openBamOutput(path, const_cast<RawBamHeader*>(header), true, level, indexFile_.writePath(), true,
                              new MemorySink(&bytes));
  // The index and its builder are moved out because they are needed until close, while the handle
  // for the header goes away here. It must be closed before bytes is measured, as the tail of
  // bytes is taken for the end-of-file block.
  index = std::move(o.index);
  indexBuilder = std::move(o.builder);
  o.bam->close();
  o.bam.reset();
  if (bytes.size() < static_cast<size_t>(kEofSize))
    throw std::runtime_error(formatError("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                         path.c_str(), static_cast<long>(bytes.size())));
  // With 1000 bytes in memory, written becomes 972 and eofBlock takes bytes 972 to 999.
  written = static_cast<int64_t>(bytes.size()) - kEofSize;
  std::memcpy(eofBlock, bytes.data() + written, kEofSize);

  if (path == "-") {
    out = stdout;
    outIsStdout_ = true;
  } else {
    out = openWriteStream(outFile_.writePath(), "w");
    if (!out) throw std::invalid_argument(formatError("Failed to open file %s, %s\n", path.c_str(), std::strerror(errno)));
  }
  // Written directly by this thread, which is allowed only because the writer thread does not
  // exist yet.
  writeOut(bytes.data(), static_cast<size_t>(written));
  async = std::make_unique<AsyncWriteHelper>(out, path);
}

void ParallelBamWriter::merge(Result* result) {
  if (!result) return;
  std::unique_ptr<Result> owned(result);
  if (!out || !async)
    throw std::runtime_error(formatError("Failed to write to file %s, %s\n", path.c_str(), "output is not open"));
  const auto* data = dynamic_cast<const BamIndexData*>(owned->data.get());
  if (owned->path.empty()) {
    // A shard that wrote no record made no part: like an empty part's, its piece adds
    // no byte and no index entry.
    if (data && (!data->queue.empty() || data->shardHelper))
      throw std::logic_error(formatError("Failed to merge into %s: shard records without a part file\n", path.c_str()));
    return;
  }
  const std::string& part = owned->path;
  struct PartRemover {
    const std::string& part;
    // Declared after owned, whose string it refers to, and before the descriptor's closer, so on
    // an early exit the file is closed, then unlinked, then the result is freed.
    ~PartRemover() {
      ::unlink(part.c_str());
      forgetRunFile(part);
    }
  } remover{part};

  // Must run before written grows, since the shift is where this part begins. A BGZF virtual
  // offset keeps the block's file position above its low 16 bits, so adding 972 << 16 moves the
  // block and leaves the position inside it unchanged.
  indexBuilder->addIndexData(data, static_cast<uint64_t>(written) << 16);

  FdCloser in{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw std::runtime_error(formatError("Failed to open file %s: %s\n", part.c_str(), std::strerror(errno)));
  struct stat st;
  if (::fstat(in.fd, &st) != 0)
    throw std::runtime_error(formatError("Failed to get stat for file %s: %s\n", part.c_str(), std::strerror(errno)));
  // A part of exactly 28 bytes is valid and empty: remaining is 0 and the loop does not run.
  if (st.st_size < kEofSize) throw std::runtime_error(formatError("Corrupted file %s\n", part.c_str()));
  int64_t remaining = static_cast<int64_t>(st.st_size) - kEofSize;
  written += remaining;

  int64_t at = 0;
  while (remaining > 0) {
    AsyncWriteHelper::Buffer* b = async->takeFree();
    // A part with 600000 bytes to copy goes out as 262144, 262144 and 75712.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, b->capacity));
    int32_t got = 0;
    while (got < want) {
      ssize_t r = ::read(in.fd, b->data.get() + got, static_cast<size_t>(want - got));
      if (r < 0 && errno == EINTR) continue;
      // Zero means the file ended before the size fstat gave, which is reported as truncation; a
      // negative result carries errno.
      if (r <= 0) {
        const int err = r < 0 ? errno : 0;
        async->returnUnused(b);
        if (err)
          throw std::runtime_error(
              formatError("Failed to read file %s: %s\n", part.c_str(), std::strerror(err)));
        throw std::runtime_error(formatError("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                             part.c_str(), static_cast<long>(at + got)));
      }
      got += static_cast<int32_t>(r);
    }
    b->count = got;
    b->written = 0;
    b->error = 0;
    remaining -= got;
    at += got;
    async->queueWrite(b);
  }
  ::close(in.fd);
  // Keeps FdCloser from closing the number again, when it might already belong to another file.
  in.fd = -1;
}

void ParallelBamWriter::closeOutput(std::string* error) {
  if (!out) return;
  FILE* f = out;
  // Cleared before closing, so the destructor cannot close the FILE twice even when fclose fails.
  out = nullptr;
  if (outIsStdout_) {
    if (std::fflush(f) != 0 && error->empty())
      *error = formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  // fwrite may have left bytes in the stdio buffer, so a full disk can show up only here.
  if (std::fclose(f) != 0 && error->empty())
    *error = formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno));
}

void ParallelBamWriter::close() {
  std::string errors;
  auto note = [&errors](const std::string& e) {
    if (!errors.empty() && errors.back() != '\n') errors += '\n';
    errors += e;
  };
  if (async) {
    try {
      // Has to come before the end-of-file block: it waits until all queued part data has gone to
      // the same FILE.
      async->finish();
    } catch (const std::exception& e) {
      note(e.what());
    }
    async.reset();
  }
  if (out) {
    // After a failed write the output keeps no end-of-file block and gets no index,
    // so it cannot be mistaken for a complete file.
    if (errors.empty()) {
      indexBuilder->finish(static_cast<uint64_t>(written) << 16, false);
      if (std::fwrite(eofBlock, 1, sizeof eofBlock, out) != sizeof eofBlock)
        note(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
    }
    std::string closeError;
    closeOutput(&closeError);
    if (!closeError.empty()) note(closeError);
  }
  // Taken after the output is closed, so a failure to flush it also prevents the index from being
  // saved.
  const bool complete = errors.empty();
  if (indexBuilder) {
    indexBuilder->close();
    indexBuilder.reset();
  }
  if (index) {
    if (complete) {
      try {
        index->finish();
      } catch (const std::exception& e) {
        note(e.what());
      }
    }
    index.reset();
  }
  // Checked anew because index->finish may have added an error; in that case neither file takes
  // its final name.
  if (errors.empty()) {
    try {
      indexFile_.commit();
      outFile_.commit(staleIndexes(path, indexPath_));
    } catch (const std::exception& e) {
      note(e.what());
    }
  }
  if (!errors.empty()) {
    outFile_.discard();
    indexFile_.discard();
    throw std::runtime_error(errors);
  }
}

}  // namespace galvorin
