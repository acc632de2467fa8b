#include "readdata/cram/cram_writer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/timers.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_impl.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

TimerStats* encodeTimer() {
  static TimerStats* const t = getTimerStats("cram::encode_container");
  return t;
}

// The index name the helper gets: the option when set, "" (no index) for standard
// output, else none (the helper derives <cram>.crai and <cram>.bai).
const char* indexNameFor(const std::string& path, const std::string& option) {
  if (!option.empty()) return option.c_str();
  if (path == "-") return "";
  return nullptr;
}

std::string reasonOf(cram_fd* fd) {
  if (!fd) return "not open";
  const int e = fd->sys_errno;
  if ((fd->err & CRAM_ERR_IO) && e) return std::strerror(e);
  return cram_error_text(fd);
}

}  // namespace

// ------------------------------------------------------------------ CramData

CramData::~CramData() { clear(); }

void CramData::clear() {
  for (cram_container* c : containers) cram_free_container(c);
  containers.clear();
  rows.clear();
}

std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         const std::string& name, bool existingOnly) {
  std::unique_ptr<CRAMImpl> h;
  if (path == "-") {
    // A private descriptor, so that closing the output leaves standard output usable.
    const int fd = ::dup(1);
    if (fd < 0) throw std::runtime_error(formatError("Failed to open %s: %s\n", "standard output", std::strerror(errno)));
    h = std::make_unique<CRAMImpl>(new POSIXIOHandle(fd, true), path);
  } else {
    h = std::make_unique<CRAMImpl>(path);
  }
  h->open(existingOnly ? "we" : "w");
  cram_set_file_id(h->engine(), name.c_str());
  if (reference) h->setReference(reference);
  WriterOptions engineOptions = options;
  engineOptions.erase("bam_compression");
  h->setOptions(engineOptions);
  return h;
}

// ------------------------------------------------------------------ CramWriter

namespace {

// Containers being encoded on the pool by all writers of the process. A run writes one
// shard part per walker at once, each with its own writer: were every writer to keep
// min(threads, 32) containers in flight, the run would hold threads x threads
// containers' working sets. Together they keep about as many as the pool has threads;
// a writer with none in flight may always start one, so that none waits on the others.
std::atomic<int> encodingContainers{0};

}  // namespace

CramWriter::CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options,
                       int64_t basesPerContainer, std::string indexName)
    : ReadWriter(path, options),
      reference_(reference),
      budget_(basesPerContainer > 0 ? basesPerContainer : kBaseBudget),
      indexName_(std::move(indexName)) {}

CramWriter::~CramWriter() {
  // An unclosed output is abandoned: wait for encodings still running on the pool, so
  // that none touches a freed container, and free what they made.
  for (Block* b : inFlight_) {
    if (b->done.valid()) b->done.wait();
    cram_free_container(b->container);
    encodingContainers.fetch_sub(1, std::memory_order_relaxed);
  }
  inFlight_.clear();
}

void CramWriter::fail(const char* what) {
  const std::string reason = cram_ ? reasonOf(cram_->engine()) : "not open";
  throw std::runtime_error(formatError("%s (%s: %s)\n", what, openPath.c_str(), reason.c_str()));
}

void CramWriter::open(const char* p, RawBamHeader* header, bool withHeader_, bool wantIndex_) {
  dropPendingPart();
  ReadWriter::open(p, header, withHeader_, wantIndex_);
  withHeader = withHeader_;
  openPath = p ? p : path;
  data_ = std::make_unique<CramData>();
  index_.reset();
  if (withHeader && wantIndex)
    index_ = std::make_unique<CramIndexHelper>(openPath, header ? header->nTargets : 0,
                                               indexNameFor(openPath, indexName_));
  // A shard part (no header) was created and listed by the run before: it is opened
  // as an existing file, so that a stop removing it meanwhile leaves nothing behind.
  cram_ = openCramOutput(openPath, reference_, options, path, !withHeader && openPath != "-");
  if (header) {
    cram_->setHeader(header);
    if (withHeader && cram_->writeHeader() < 0) {
      cram_->setHeader(nullptr);
      fail("CramWriter: Failed to write the header");
    }
    cram_->setHeader(nullptr);  // the engine keeps its own copy
  }
  currentRef_ = -2;
  adopted_ = 0;
  bases_ = 0;
}

int CramWriter::add(const bam1_t* record) {
  if (!cram_ && !openPendingPart()) fail("CramWriter: Failed to write");
  startRecord(record->tid);
  const std::string why = cram_unstorable_reason(record);
  if (!why.empty())
    throw std::invalid_argument(
        formatError("Cannot write read %s to CRAM file %s: %s\n", record->qname(), path.c_str(), why.c_str()));
  cram_record_parts parts;
  parts.fixed = record;
  parts.data = record->data;
  parts.length = record->dataLength;
  parts.auxLength = record->l_aux;
  return intake(parts);
}

int CramWriter::addRead(Read& read, bam1_t& scratch) {
  const bam1_t* stored = read.storedRecord();
  cram_record_parts parts;
  // Anything but a whole, storable record takes the general path, which drops the PG
  // field in a copy and names what cannot be stored.
  if (!stored || !cram_storable_without_pg(stored, parts.cut, parts.cutLength))
    return ReadWriter::addRead(read, scratch);
  if (!cram_ && !openPendingPart()) fail("CramWriter: Failed to write");
  bam1_t fixed;
  fixedFieldsOf(read, stored, fixed);
  if (fixed.flag & ~kCramFlagBits) return ReadWriter::addRead(read, scratch);  // refused there
  parts.fixed = &fixed;
  parts.data = stored->data;
  parts.length = stored->dataLength;
  parts.auxLength = stored->l_aux;
  startRecord(fixed.tid);
  return intake(parts);
}

int CramWriter::intake(const cram_record_parts& parts) {
  cram_fd* fd = cram_->engine();
  const int rc = fd->mode == 'r' ? -1 : cram_put_bam_parts(fd, parts);
  bases_ += parts.fixed->l_qseq;
  if (rc < 0) fail("CramWriter: Failed to encode container");
  cram_container* c = cram_current_container(fd);
  if (bases_ >= budget_ || (c && cram_container_full(c))) flushContainer();
  return parts.length - parts.cutLength + kBamCoreSize;
}

void CramWriter::flushContainer() {
  cram_fd* fd = cram_->engine();
  cram_container* c = cram_current_container(fd);
  if (!c) return;
  cram_close_open_slice(c);
  cram_detach_container(fd);
  if (cram_container_ref_range(fd, c, true) < 0) {
    cram_free_container(c);
    fail("CramWriter: Failed to encode container");
  }
  bases_ = 0;
  if (!pool_ || adopted_ == 0) {
    int rc;
    {
      ScopedTimer t(encodeTimer());
      rc = cram_encode_container(fd, c);
    }
    if (rc < 0) {
      cram_free_container(c);
      fail("CramWriter: Failed to encode container");
    }
    if (cram_adopt_metrics(fd, c) == 0) ++adopted_;
    writeContainer(c);
    return;
  }
  Block* b = nullptr;
  if (!inFlight_.empty() &&
      inFlight_.front()->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    b = inFlight_.front();
    inFlight_.pop_front();
    pool_->help(0);
    finishBlock(*b);
  } else if (!free_.empty() &&
             (inFlight_.empty() ||
              encodingContainers.load(std::memory_order_relaxed) < static_cast<int>(pool_->worker_count()))) {
    b = free_.front();
    free_.pop_front();
  } else {
    b = inFlight_.front();
    inFlight_.pop_front();
    pool_->help(0);
    finishBlock(*b);
  }
  b->container = c;
  b->result = 0;
  cram_lend_metrics(fd, c);
  thread_coop::task_type task([fd, b] {
    ScopedTimer t(encodeTimer());
    b->result = cram_encode_container(fd, b->container);
  });
  b->done = task.get_future();
  encodingContainers.fetch_add(1, std::memory_order_relaxed);
  pool_->enqueue(std::move(task));
  inFlight_.push_back(b);
}

void CramWriter::finishBlock(Block& b) {
  // Run queued work while waiting rather than block on idle pool threads.
  while (b.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    if (!pool_ || !pool_->help_one()) b.done.wait();
  encodingContainers.fetch_sub(1, std::memory_order_relaxed);
  cram_container* c = b.container;
  b.container = nullptr;
  try {
    b.done.get();
  } catch (...) {
    cram_free_container(c);
    throw;
  }
  if (b.result < 0) {
    cram_free_container(c);
    fail("CramWriter: Failed to encode container");
  }
  writeContainer(c);
}

void CramWriter::writeContainer(cram_container* c) {
  cram_fd* fd = cram_->engine();
  if (wantIndex) cram_->addIndexRows(c, data_->rows);
  if (withHeader) {
    const int rc = cram_write_container(fd, c);
    cram_free_container(c);
    if (rc < 0) fail("CramWriter: Failed to flush container");
    if (index_) {
      index_->add(data_->rows);
      data_->rows.clear();
    }
    return;
  }
  if (cram_write_slice_data(fd, c) < 0) {
    cram_free_container(c);
    fail("CramWriter: Failed to flush container");
  }
  data_->containers.push_back(c);
}

void CramWriter::drain() {
  while (!inFlight_.empty()) {
    Block* b = inFlight_.front();
    inFlight_.pop_front();
    pool_->help(0);
    finishBlock(*b);
    free_.push_back(b);
  }
}

void CramWriter::setPool(thread_coop* pool) {
  if (pool_) drain();
  inFlight_.clear();
  free_.clear();
  blocks_.clear();
  pool_ = pool;
  if (!pool_) return;
  const size_t n = std::max<size_t>(1, std::min<size_t>(pool_->worker_count(), kMaxInFlight));
  for (size_t i = 0; i < n; ++i) {
    blocks_.push_back(std::make_unique<Block>());
    free_.push_back(blocks_.back().get());
  }
}

void CramWriter::close() {
  dropPendingPart();
  if (cram_) {
    flushContainer();
    if (pool_) drain();
    cram_->close();  // the end-of-file container; throws naming the file on failure
    cram_.reset();
  }
  if (index_) {
    index_->finish();
    index_.reset();
  }
  if (!withHeader) resultData = std::move(data_);
  data_.reset();
}

// ------------------------------------------------------------------ ParallelCramWriter

ParallelCramWriter::ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                       std::string indexName)
    : ParallelReadWriter(path, options), reference_(reference), indexName_(std::move(indexName)) {}

ParallelCramWriter::~ParallelCramWriter() { abandon(); }

void ParallelCramWriter::open(const RawBamHeader* header) {
  if (!reference_) throw std::invalid_argument(errorFormat("CramWriter: cram output requires reference"));
  if (!header) throw std::invalid_argument(errorFormat("CramWriter: cram output requires a header"));
  created_ = true;
  std::string crai, bai;
  try {
    CramIndexHelper::indexNames(path, indexNameFor(path, indexName_), crai, bai);
    // The file and its indexes are written under temporary names and take their names
    // only at a successful close (in a run, when the whole run succeeds), so a failed
    // or stopped run keeps an earlier output of the same name.
    outFile_ = OutputFile(path);
    if (!crai.empty()) craiFile_ = OutputFile(crai);
    if (!bai.empty()) baiFile_ = OutputFile(bai);
    cram_ = openCramOutput(outFile_.writePath(), reference_, options, path);
    index_ = std::make_unique<CramIndexHelper>(header->nTargets, crai, craiFile_.writePath(), bai,
                                               baiFile_.writePath());
    RawBamHeader* copy = cloneRawBamHeader(header);
    cram_->setHeader(copy);
    const int rc = cram_->writeHeader();
    cram_->setHeader(nullptr);
    freeRawBamHeader(copy);
    delete copy;
    if (rc < 0)
      throw std::runtime_error(formatError("Failed to write the header of cram file %s: %s\n", path.c_str(),
                                           reasonOf(cram_->engine()).c_str()));
  } catch (...) {
    abandon();
    throw;
  }
}

void ParallelCramWriter::abandon() {
  try {
    index_.reset();
    if (cram_) cram_->close();
  } catch (...) {
  }
  cram_.reset();
  // A run that failed leaves no output that could pass for a finished one, and the
  // earlier files of these names stay as they were.
  if (!finished_ && created_) {
    outFile_.discard();
    craiFile_.discard();
    baiFile_.discard();
  }
  created_ = false;
}

void ParallelCramWriter::merge(Result* result) {
  try {
    mergeOne(result);
  } catch (...) {
    abandon();
    throw;
  }
}

void ParallelCramWriter::mergeOne(Result* result) {
  std::unique_ptr<Result> r(result);
  if (!r) return;
  struct Unlink {
    const std::string& path;
    ~Unlink() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } unlinkPart{r->path};
  auto* data = dynamic_cast<CramData*>(r->data.get());
  if (r->path.empty()) {
    // A shard that wrote no record made no part: like an empty part, it adds no
    // container, no index row and no record to the counters.
    if (data && (!data->containers.empty() || !data->rows.empty()))
      throw std::logic_error(formatError("Failed to merge into %s: shard records without a part file\n", path.c_str()));
    return;
  }
  if (!data)
    throw std::runtime_error(formatError("Failed to merge tmp file %s, %s\n", r->path.c_str(),
                                         "the part has no CRAM data"));
  if (data->containers.empty()) return;
  IOHandle* part = cram_stream_open(r->path.c_str(), "r");
  if (!part)
    throw std::invalid_argument(formatError("Failed to open file %s, %s\n", r->path.c_str(), std::strerror(errno)));
  size_t row = 0;
  std::vector<CramIndexRow> rows;
  int rc = 0;
  for (cram_container* c : data->containers) {
    const int64_t offset = row < data->rows.size() ? data->rows[row].offset : -1;
    row += static_cast<size_t>(std::max(0, c->curr_slice));
    rows.clear();
    if ((rc = cram_->writeContainer(c, offset, part, &rows)) < 0) break;
    index_->add(rows);
  }
  const int e = errno;
  cram_stream_close(part);
  if (rc < 0)
    throw std::invalid_argument(formatError("Failed to merge tmp file %s, %s\n", r->path.c_str(),
                                            reasonOf(cram_->engine()).c_str()));
  (void)e;
}

void ParallelCramWriter::close() {
  try {
    // The CRAM first: an index older than its file makes readers warn.
    if (cram_) {
      std::unique_ptr<CRAMImpl> h = std::move(cram_);
      h->close();
    }
    bool baiDropped = false;
    if (index_) {
      index_->finish();
      // A .bai given up (rows it cannot hold) is not written; an earlier one would
      // describe other bytes.
      if (!index_->baiSaved() && !baiFile_.direct()) {
        baiFile_.discard();
        baiDropped = true;
      }
      index_.reset();
    }
    std::vector<std::string> stale;
    for (const char* ext : {".crai", ".bai", ".csi"}) {
      const std::string name = path + ext;
      if (name != craiFile_.path() && name != baiFile_.path()) stale.push_back(name);
    }
    if (baiDropped && baiFile_.path() != path + ".bai") stale.push_back(baiFile_.path());
    craiFile_.commit();
    baiFile_.commit();
    outFile_.commit(stale);
  } catch (...) {
    abandon();
    throw;
  }
  finished_ = true;
}

// ------------------------------------------------------------------ factories

namespace {

std::string takeOption(WriterOptions& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end()) return {};
  std::string v = it->second;
  options.erase(it);
  return v;
}

int64_t basesOption(const std::string& path, const std::string& value) {
  if (value.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(value.c_str(), &end, 10);
  if (errno || *end || v <= 0)
    throw std::invalid_argument(formatError("cram_write_options: Invalid %s value %s for %s\n", "bases_per_container",
                                            value.c_str(), path.c_str()));
  return v;
}

ReadWriter* makeCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options, int) {
  WriterOptions o = options;
  const int64_t bases = basesOption(path, takeOption(o, "bases_per_container"));
  std::string index = takeOption(o, "output_index_file");
  return new CramWriter(path, reference, o, bases, index);
}

ParallelReadWriter* makeParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                           int) {
  WriterOptions o = options;
  basesOption(path, takeOption(o, "bases_per_container"));
  std::string index = takeOption(o, "output_index_file");
  return new ParallelCramWriter(path, reference, o, index);
}

const bool kRegistered = (ReadWriter::registerCramFactory(&makeCramWriter),
                          ParallelReadWriter::registerCramFactory(&makeParallelCramWriter), true);

}  // namespace
}  // namespace galvorin
