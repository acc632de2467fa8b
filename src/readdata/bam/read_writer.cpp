/*
 * Writes BAM records to a file, standard output or a given stream, and can build a .bai index on
 * the way. A record's position is noted just before the record is written; with a thread pool this
 * is a provisional offset, made exact once its block's file address is known. Exact entries wait
 * in a queue that is drained in batches into the index builder, or into a shard helper when the
 * output is a part without a header. close() must run to complete the output: it settles the
 * waiting entries, closes the file, and then finishes the index or hands over the part's index
 * data.
 */
#include "readdata/bam/read_writer.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/bam/bam_impl.h"
#include "readdata/bam/parallel_bam_writer.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// Bounds how many resolved index entries wait in memory before they go to the builder.
constexpr size_t kDrainBatch = 1024;

// Null until a CRAM writer is registered; create() then refuses formats other than BAM.
std::atomic<ReadWriter::CramFactory> cramWriterFactory{nullptr};
std::atomic<ParallelReadWriter::CramFactory> parallelCramWriterFactory{nullptr};

bool isBam(const std::string& format) { return strcasecmp(format.c_str(), "bam") == 0; }

[[noreturn]] void refuseCram(const std::string& path, const std::string& format) {
  throw std::invalid_argument(
      formatError("Output format %s of %s is not supported: CRAM output is not available yet\n", format.c_str(),
                  path.c_str()));
}

}  // namespace

// -1 stands for "no level given"; openBamOutput() then adds no digit to the open mode.
int writerLevel(const WriterOptions& options) {
  auto it = options.find("bam_compression");
  if (it == options.end()) return -1;
  return static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

// ------------------------------------------------------------------ interfaces

ReadWriter::ReadWriter(const std::string& p, const WriterOptions& o) : path(p), level(writerLevel(o)), options(o) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::registerCramFactory(CramFactory factory) { cramWriterFactory.store(factory); }

// The caller owns the writer. The format comparison ignores case, and the path's extension plays
// no part.
ReadWriter* ReadWriter::create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                               const std::string& format) {
  if (isBam(format)) return new BamWriter(path, options);
  CramFactory f = cramWriterFactory.load();
  if (!f) refuseCram(path, format);
  return f(path, reference, options, writerLevel(options));
}

// Opens nothing yet: add() does so through openPendingPart(), so a part without records creates no
// file here. The header and pool pointers are kept until then and must stay valid.
void ReadWriter::openPartAtFirstRecord(PartMaker makePart, RawBamHeader* header, thread_coop* pool) {
  makePart_ = std::move(makePart);
  partHeader_ = header;
  partPool_ = pool;
  resultData.reset();
}

bool ReadWriter::openPendingPart() {
  if (!makePart_) return false;
  // The maker is moved out and cleared before it runs, so it is used once: if making or opening
  // the part throws, a later add() reports an output that is not open.
  PartMaker make = std::move(makePart_);
  makePart_ = nullptr;
  const std::string part = make();
  open(part.c_str(), partHeader_, false, true);
  // Must follow open(), which starts the output without a pool.
  if (partPool_) setPool(partPool_);
  return true;
}

ParallelReadWriter::Result::~Result() = default;

ParallelReadWriter::ParallelReadWriter(const std::string& p, const WriterOptions& o)
    : path(p), level(writerLevel(o)), options(o) {}

ParallelReadWriter::~ParallelReadWriter() = default;

void ParallelReadWriter::registerCramFactory(CramFactory factory) { parallelCramWriterFactory.store(factory); }

ParallelReadWriter* ParallelReadWriter::create(const std::string& path, FAHandle* reference,
                                               const WriterOptions& options, const std::string& format) {
  if (isBam(format)) return new ParallelBamWriter(path, options);
  CramFactory f = parallelCramWriterFactory.load();
  if (!f) refuseCram(path, format);
  return f(path, reference, options, writerLevel(options));
}

// ------------------------------------------------------------------ opening

BamOutput openBamOutput(const std::string& path, RawBamHeader* header, bool withHeader, int level,
                        const std::string& indexPath, bool wantIndex, IOHandle* stream, bool existingOnly) {
  // Returns the open output and, for a file with a header and a wanted index, the index with its
  // builder. Without a written header no index is made here; BamWriter collects a part's entries
  // itself.
  BamOutput out;
  if (stream) {
    out.bam = std::make_unique<BAMImpl>(stream, path);
  } else if (path == "-") {
    // A private descriptor, so that closing the output leaves standard output usable.
    int fd = ::dup(1);
    if (fd < 0) throw std::runtime_error(formatError("Failed to open %s: %s\n", "standard output", std::strerror(errno)));
    out.bam = std::make_unique<BAMImpl>(new POSIXIOHandle(fd, true), path);
  } else {
    out.bam = std::make_unique<BAMImpl>(path);
  }
  char mode[16];
  // The level is appended as digits: level 5 with existingOnly gives "we5", level -1 gives "we".
  const char* open = existingOnly ? "we" : "w";
  if (level >= 0)
    std::snprintf(mode, sizeof mode, "%s%d", open, level);
  else
    std::snprintf(mode, sizeof mode, "%s", open);
  out.bam->open(mode);
  if (!withHeader || !header) return out;

  out.bam->setHeader(header);
  try {
    out.bam->writeHeader();
  } catch (...) {
    // The failure path must detach the header too, since out.bam is destroyed as the exception
    // leaves.
    out.bam->setHeader(nullptr);
    throw;
  }
  out.bam->setHeader(nullptr);  // the header stays the caller's
  if (!wantIndex) return out;

  // The .bai format covers positions below 2^29, so the lengths are checked before an index is
  // started.
  if (!BamIndex::checkContigLengths(header))
    throw std::runtime_error(formatError("Failed to create bam index, contig length out of range\n"));
  out.index = std::make_unique<BamIndex>(indexPath, "0");
  out.index->saveOnFinish = 1;
  out.index->mode = 0;
  out.index->resize(header->nTargets);
  // tell() is read after the header was written, so the builder starts at the first record's
  // offset. The builder refers to the index and its counter, so the index must outlive it.
  out.builder = std::make_unique<BamIndexHelper>(*out.index, static_cast<uint64_t>(out.bam->tell()),
                                                 &out.index->n_no_coor);
  return out;
}

// ------------------------------------------------------------------ BamWriter

BamWriter::BamWriter(const std::string& p, const WriterOptions& o) : ReadWriter(p, o) {}

BamWriter::~BamWriter() {
  // An output still open here is abandoned (an exception came first); its handle must
  // not report blocks into members that are being destroyed.
  detached_ = true;
  // The builder goes before the index it writes into.
  indexBuilder.reset();
  index.reset();
  bam.reset();
}

void BamWriter::open(const char* p, RawBamHeader* h, bool withHeader_, bool wantIndex_) {
  dropPendingPart();
  // Destroying a previous output may still report blocks; the flag makes resolveBlock() ignore
  // them while the old state is cleared.
  detached_ = true;
  bam.reset();
  detached_ = false;
  indexBuilder.reset();
  index.reset();
  wantIndex = wantIndex_;
  header = h;
  withHeader = withHeader_;
  openPath = p ? p : path;
  pool = nullptr;

  // The output_index_file option applies to a whole file; a part keeps the default name, and no
  // index file is written for it.
  indexPath_ = openPath + ".bai";
  if (wantIndex && withHeader) {
    auto it = options.find("output_index_file");
    if (it != options.end()) indexPath_ = it->second;
  }

  BamOutput o = openBamOutput(openPath, header, withHeader, level, indexPath_, wantIndex, nullptr,
                              !withHeader && openPath != "-");
  bam = std::move(o.bam);
  index = std::move(o.index);
  indexBuilder = std::move(o.builder);

  pending.queue.clear();
  pending.shardHelper.reset();
  pendingByBlock.clear();
  pendingHead = 0;
}

// The order matters: flushIfFull() may start a new block, so it has to come before the offset is
// noted, and the offset before the write. The 36 bytes are the 4-byte record size and the 32 fixed
// bytes of BAM, so 200 data bytes ask for 236.
int BamWriter::add(const bam1_t* record) {
  if (!bam && !openPendingPart()) throw std::runtime_error(formatError("Failed to write to %s: %s\n", openPath.c_str(), "not open"));
  bam->flushIfFull(static_cast<size_t>(record->dataLength) + 36);
  if (wantIndex) {
    // A record without a CIGAR covers one base: position 100 ends at 101.
    const int32_t end = record->n_cigar ? static_cast<int32_t>(bam_ref_end(record)) : record->pos + 1;
    noteRecord(record->tid, record->pos, end, record->flag);
  }
  return bam->writeRecord(record);
}

// Reference, flag and mate reference come from the read, whose values may differ from the stored
// record; the other fields are taken as stored.
void ReadWriter::fixedFieldsOf(const Read& read, const bam1_t* stored, bam1_t& out) {
  out.tid = read.tid;
  out.pos = stored->pos;
  out.bin = stored->bin;
  out.mapq = stored->mapq;
  out.l_qname = stored->l_qname;
  out.flag = read.flag;
  out.n_cigar = stored->n_cigar;
  out.l_qseq = stored->l_qseq;
  out.mtid = read.mateTid;
  out.mpos = stored->mpos;
  out.isize = stored->isize;
}

// Writes the stored bytes directly and leaves out the PG field, without building a new record. A
// read with no stored record takes the base class path.
int BamWriter::addRead(Read& read, bam1_t& scratch) {
  const bam1_t* stored = read.storedRecord();
  if (!stored) return ReadWriter::addRead(read, scratch);
  if (!bam && !openPendingPart()) throw std::runtime_error(formatError("Failed to write to %s: %s\n", openPath.c_str(), "not open"));
  int32_t cut = 0, cutLength = 0;
  if (const uint8_t* pg = bam_find_tag(stored, "PG")) {
    // The found pointer is at the type byte, two bytes after the tag's start. PG:Z:bwa is thus cut
    // as 7 bytes: two letters, the type, "bwa" and the zero.
    const uint8_t* field = pg - 2;
    const uint8_t* limit = stored->data + stored->dataLength;
    int64_t size = bam_aux_field_size(field, limit);
    if (size < 0) size = limit - field;  // a damaged last field goes entirely
    cut = static_cast<int32_t>(field - stored->data);
    cutLength = static_cast<int32_t>(size);
  }
  // The fixed fields go through scratch; its data is neither used nor grown.
  fixedFieldsOf(read, stored, scratch);
  // The size must be that of the shortened record, as this is what will be written.
  bam->flushIfFull(static_cast<size_t>(stored->dataLength - cutLength) + 36);
  if (wantIndex) {
    const int32_t end = stored->n_cigar ? static_cast<int32_t>(bam_ref_end(stored)) : stored->pos + 1;
    noteRecord(read.tid, stored->pos, end, read.flag);
  }
  return bam->writeRecordWithout(&scratch, stored->data, stored->dataLength, cut, cutLength);
}

void BamWriter::noteRecord(int32_t tid, int32_t beg, int32_t end, int32_t flag) {
  IndexRecord r;
  r.tid = tid;
  r.beg = beg;
  r.end = end;
  r.flag = flag;
  // Without a pool tell() is already exact, and the entry can go straight to the queue.
  if (!pool) {
    r.offset = bam->tell();
    pending.queue.push_back(r);
    if (pending.queue.size() >= kDrainBatch) drainPending(-1);
    return;
  }
  const int64_t p = bam->stream()->provisional_offset();
  r.offset = p;
  // A provisional offset is negative. Its negated value holds the block's sequence number above
  // the low 16 bits and the place within the block in them: block 3, place 500 is -197108, and
  // 197108 >> 16 gives 3.
  pendingByBlock.push_back(PendingRecord{(-p) >> 16, r});
}

void BamWriter::blockWritten(void* self, uint64_t sequence, int64_t address) {
  static_cast<BamWriter*>(self)->resolveBlock(sequence, address);
}

// Turns the waiting entries of one block into exact virtual offsets: place 500 in a block at
// address 70000 becomes (70000 << 16) | 500. The loop takes entries from the front, so blocks must
// be reported in the order they were filled; a block in which no record starts changes nothing.
// The lists have no lock, so this must not run at the same time as add().
void BamWriter::resolveBlock(uint64_t sequence, int64_t address) {
  if (!wantIndex || detached_) return;
  size_t i = pendingHead;
  for (; i < pendingByBlock.size() && pendingByBlock[i].block == static_cast<int64_t>(sequence); ++i) {
    IndexRecord& r = pendingByBlock[i].record;
    r.offset = (address << 16) | ((-r.offset) & 0xFFFF);
    pending.queue.push_back(r);
  }
  if (i == pendingHead) return;
  pendingHead = i;
  // The block being filled always has records waiting, so the vector seldom empties:
  // drop the resolved front once it is the larger part.
  if (pendingHead == pendingByBlock.size()) {
    pendingByBlock.clear();
    pendingHead = 0;
  } else if (pendingHead >= 256 && pendingHead * 2 >= pendingByBlock.size()) {
    // Erasing once half is resolved, such as 300 of 600, keeps the cost of moving entries small
    // per record.
    pendingByBlock.erase(pendingByBlock.begin(), pendingByBlock.begin() + static_cast<std::ptrdiff_t>(pendingHead));
    pendingHead = 0;
  }
  if (pending.queue.size() >= kDrainBatch) drainPending(-1);
}

// Settles the entries of the block still being filled, for which no report will come. tell() gives
// its address, provided that all earlier blocks are written, so the pool must have been detached
// first.
void BamWriter::resolveCurrentBlock() {
  if (pendingHead >= pendingByBlock.size()) return;
  resolveBlock(static_cast<uint64_t>(pendingByBlock[pendingHead].block), bam->tell() >> 16);
}

// The argument is a switch, its value is not used as an offset: -1 just empties the queue, while 1
// or more also flushes the output and finishes a part's helper.
void BamWriter::drainPending(int64_t flushOffset) {
  if (!wantIndex) return;
  BamIndexHelper* builder = indexBuilder.get();
  if (!builder) builder = pending.shardHelper.get();
  if (!builder) {
    if (pending.queue.empty()) return;
    const IndexRecord& first = pending.queue.front();
    // A part's helper starts at the 16384-base window of its first record: position 40000 gives
    // 32768. A negative start counts as 0.
    const int32_t base = first.beg < 0 ? 0 : first.beg & ~16383;
    pending.shardHelper = std::make_unique<BamIndexHelper>(first.tid, 1, base);
    builder = pending.shardHelper.get();
  }
  for (const IndexRecord& r : pending.queue) {
    if (builder->bi_add(r.tid, r.beg, r.end, r.flag, static_cast<uint64_t>(r.offset), nullptr) == -2)
      throw std::runtime_error(formatError("Failed to add read to bam index\n"));
  }
  pending.queue.clear();
  if (flushOffset >= 1) {
    // After the flush tell() is the offset just behind the last record, which ends the part's
    // index.
    bam->flush();
    if (builder == pending.shardHelper.get()) builder->finish(static_cast<uint64_t>(bam->tell()), true);
  }
}

// Attaches a pool, or detaches it when null. Nothing is kept if no output is open, so this has to
// come after open().
void BamWriter::setPool(thread_coop* p) {
  if (!bam) return;
  if (bam->flushBlocks(p, p ? &BamWriter::blockWritten : nullptr, p ? this : nullptr) < 0)
    throw std::runtime_error(formatError("Failed to write to %s: %s\n", openPath.c_str(), bam->stream()->error_string()));
  pool = p;
  // The records of the block still being filled are placed now: without a pool
  // further records get exact offsets, and must queue behind these.
  if (!pool) resolveCurrentBlock();
}

// The pool is detached first, then the last block is resolved, and the queue is drained last;
// otherwise entries would reach the index with provisional offsets or be left behind.
void BamWriter::flushPending() {
  if (pool) {
    if (bam->flushBlocks(nullptr, nullptr, nullptr) < 0)
      throw std::runtime_error(
          formatError("Failed to write to %s: %s\n", openPath.c_str(), bam->stream()->error_string()));
    pool = nullptr;
  }
  resolveCurrentBlock();
  drainPending(bam->tell());
}

void BamWriter::close() {
  dropPendingPart();
  if (!bam) return;
  flushPending();
  // Read before closing, because the index needs the end offset after the handle is gone.
  const int64_t a = bam->tell();
  bam->close();
  bam.reset();

  if (wantIndex && withHeader && indexBuilder) {
    indexBuilder->addIndexData(&pending, 0);
    pending.queue.clear();
    pending.shardHelper.reset();
    // The end lies behind the 28-byte empty block that closes a BGZF file: a last address of 5000
    // gives 5028 in the upper bits.
    indexBuilder->finish((static_cast<uint64_t>(a) & ~uint64_t(0xFFFF)) + (uint64_t(28) << 16), false);
    indexBuilder->close();
    indexBuilder.reset();  // the unplaced count reaches the index here
    index->finish();
    index.reset();
  } else if (wantIndex && !withHeader) {
    // No index file is written for a part. Its index data leaves through resultData, which then
    // owns the helper.
    auto data = std::make_unique<BamIndexData>();
    data->queue.swap(pending.queue);
    data->shardHelper = std::move(pending.shardHelper);
    resultData = std::move(data);
  }
}

}  // namespace galvorin
