#include "readdata/vcf/vcf_sorter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <queue>
#include <stdexcept>

#include "base/coop.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/temp_file.h"
#include "base/timers.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "readdata/vcf/vcf_position.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace {

// Opens a temporary file that this process created, never through a symbolic link.
FILE* openTemp(const std::string& path, bool write) {
  if (write) checkWriteOpen(path);
  int flags = (write ? O_WRONLY | O_TRUNC : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, write ? "w" : "r");
  if (!f) {
    int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

std::map<std::string, int32_t, std::less<>> buildContigMap(const std::vector<Contig>* contigs) {
  std::map<std::string, int32_t, std::less<>> m;
  if (!contigs) return m;
  for (size_t i = 0; i < contigs->size(); ++i) m[(*contigs)[i].name] = static_cast<int32_t>(i);
  return m;
}

// POS as the sort key: 0 when it is not a number. Values beyond the record model were
// refused when the line was added, so the clamp only guards damaged temporaries.
int32_t parsePos(const char* p) {
  int64_t v = 0;
  readVcfNumber(p, &v);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, kMaxVcfPosition));
}

// The INFO column of a NUL-terminated line (the text after its seventh TAB), or null.
const char* infoColumn(const char* line) {
  const char* p = line;
  for (int k = 0; k < 7; ++k) {
    p = std::strchr(p, '\t');
    if (!p) return nullptr;
    ++p;
  }
  return p;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

ErrorContext fileContext(const char* path) {
  ErrorContext c;
  c.path = path;
  return c;
}

// Where a reader stands: the line it read last (or the one that failed to arrive).
ErrorContext readContext(const char* path, const LineReader& reader) {
  ErrorContext c = fileContext(path);
  c.offset = reader.offset();
  c.line = reader.lineNumber();
  return c;
}

// Opens a temporary file for reading, never through a symbolic link.
std::unique_ptr<IOHandle> openTempForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<POSIXIOHandle>(fd, false);
}

// A local file by name (no remote schemes): null with errno set when it cannot be read.
std::unique_ptr<IOHandle> openLocal(const char* path) {
  auto h = std::make_unique<POSIXIOHandle>(path, "r");
  if (h->error()) {
    errno = h->error();
    return nullptr;
  }
  return h;
}

// One input of the k-way merge with its read state.
struct FetchState {
  std::unique_ptr<IOHandle> input;
  std::string path;
  const std::map<std::string, int32_t, std::less<>>* contigMap = nullptr;
  std::unique_ptr<LineReader> lines;  // lines of up to VCF_MAX_LEN - 1 bytes
  std::unique_ptr<char[]> block;      // blockSize bytes
  size_t blockSize = 0;               // 0: VCF_MAX_LEN
  std::vector<SortRecord> records;
  size_t used = 0;
  size_t next = 0;
  bool pending = false;  // the reader's line did not fit the block and waits
  const SortRecord* current = nullptr;
};

// Copies one line into the text block, with its newline (a last line without one gets
// one, so that it does not run into the next input's line) and a NUL.
void parseInto(FetchState& s, const std::string& name) {
  const size_t len = s.lines->size();
  const size_t m = len + 2;
  char* text = s.block.get() + s.used;
  std::memcpy(text, s.lines->data(), len);
  text[len] = '\n';
  text[len + 1] = '\0';
  const char* tab = std::strchr(text, '\t');
  if (!tab) throw std::runtime_error(formatError("%s: %s is corrupted", name.c_str(), s.path.c_str()));
  auto it = s.contigMap->find(std::string_view(text, static_cast<size_t>(tab - text)));
  if (it == s.contigMap->end()) return;
  SortRecord r;
  r.contig = it->second;
  r.pos = parsePos(tab + 1);
  r.length = static_cast<uint32_t>(m - 1);
  r.text = text;
  const char* idTab = std::strchr(tab + 1, '\t');
  const char* refTab = idTab ? std::strchr(idTab + 1, '\t') : nullptr;
  if (!idTab || !refTab) throw std::runtime_error(formatError("%s: %s is corrupted", name.c_str(), s.path.c_str()));
  const char* ref = refTab + 1;
  const char* refEnd = ref;
  while (*refEnd && *refEnd != '\t' && *refEnd != '\n' && *refEnd != '\r') ++refEnd;
  // The index entry covers [POS - 1, END) for a line with INFO END, else the REF.
  const int64_t start = r.pos > 0 ? r.pos - 1 : 0;
  int64_t end = start + (refEnd - ref);
  if (const char* info = infoColumn(text)) {
    if (const char* e = findInfoEnd(info)) {
      int64_t v = 0;
      if (readVcfNumber(e, &v) == VcfNumber::kOk) end = std::max<int64_t>(v, start);
    }
  }
  r.span = static_cast<uint32_t>(std::min<int64_t>(end, kMaxVcfPosition) - start);
  s.records.push_back(r);
  s.used += m;
}

void fillState(FetchState& s, const std::string& name) {
  const size_t maxLen = static_cast<size_t>(vcfMaxLen());
  if (!s.lines) {
    LineReader::Options o;
    o.maxLength = maxLen - 1;
    o.stripCR = true;  // a CR before the newline is no part of the record
    s.lines = std::make_unique<LineReader>(s.input.get(), o);
    if (s.blockSize == 0 || s.blockSize > maxLen) s.blockSize = maxLen;
  }
  s.used = 0;
  s.records.clear();
  s.next = 0;
  // The block grows (up to VCF_MAX_LEN) only when one line does not fit it alone; no
  // record points into it here.
  auto reserve = [&](size_t need) {
    if (s.block && need <= s.blockSize) return;
    s.blockSize = std::max(s.blockSize, std::min(need, maxLen));
    s.block.reset(new char[s.blockSize]);
  };
  if (s.pending) {
    reserve(s.lines->size() + 2);
    parseInto(s, name);
    s.pending = false;
  }
  for (;;) {
    int n = s.lines->next();
    if (n < 0)
      throw Error(formatError("%s: %s", name.c_str(), s.input->error_string()), readContext(s.path.c_str(), *s.lines));
    if (n == 0) break;
    // A line longer than a block cannot be merged.
    if (s.lines->size() >= maxLen - 1)
      throw Error(formatError("%s: %s is corrupted", name.c_str(), s.path.c_str()),
                  readContext(s.path.c_str(), *s.lines));
    if (s.lines->data()[0] == '#') continue;
    if (s.used == 0) reserve(s.lines->size() + 2);
    if (s.used + s.lines->size() + 2 > s.blockSize) {
      s.pending = true;
      break;
    }
    parseInto(s, name);
  }
  s.current = s.records.empty() ? nullptr : &s.records[0];
}

void advanceState(FetchState& s, const std::string& name) {
  if (++s.next < s.records.size()) {
    s.current = &s.records[s.next];
    return;
  }
  fillState(s, name);
  if (!s.current) {
    s.lines.reset();
    s.block.reset();
    s.input.reset();
  }
}

// Open files a merge may hold at once: a share of the process limit, which leaves
// room for the output, its index, the other running merges and the rest of the
// program. `parallel` merges may run at the same time.
size_t mergeWidth(size_t parallel) {
  struct rlimit rl;
  rlim_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  const size_t usable = limit > 64 ? static_cast<size_t>(limit) - 48 : 16;
  return std::clamp<size_t>(usable / (2 * std::max<size_t>(parallel, 1)), 2, 128);
}

// Text block of each merge input: a share of the memory budget (0: VCF_MAX_LEN), at
// least 64 KiB; a longer line grows its block.
size_t mergeBlockSize(size_t budget, size_t width) {
  if (budget == 0) return 0;
  return std::max<size_t>(budget / std::max<size_t>(width, 1), 64u << 10);
}

std::unique_ptr<FetchState> openState(const std::string& name, const std::string& path,
                                      const std::map<std::string, int32_t, std::less<>>* contigMap,
                                      size_t blockSize) {
  auto s = std::make_unique<FetchState>();
  s->input.reset(IOHandle::open_compressed(path.c_str(), "r"));
  if (!s->input)
    throw std::runtime_error(
        formatError("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(), std::strerror(errno)));
  s->path = path;
  s->contigMap = contigMap;
  s->blockSize = blockSize;
  return s;
}

// One k-way merge pass of sorted inputs into a plain run file (data lines only).
void mergeRun(const std::string& name, const std::map<std::string, int32_t, std::less<>>& contigMap,
              const std::vector<std::string>& inputs, const std::string& output, size_t blockSize) {
  std::vector<std::unique_ptr<FetchState>> states;
  for (const std::string& p : inputs) states.push_back(openState(name, p, &contigMap, blockSize));
  FilePtr out(openTemp(output, true));
  if (!out)
    throw std::runtime_error(
        formatError("%s: Cannot not open file %s, %s", name.c_str(), output.c_str(), std::strerror(errno)));
  auto greater = [](const FetchState* a, const FetchState* b) { return sortRecordLess(*b->current, *a->current); };
  std::priority_queue<FetchState*, std::vector<FetchState*>, decltype(greater)> heap(greater);
  for (auto& st : states) {
    fillState(*st, name);
    if (st->current) heap.push(st.get());
  }
  while (!heap.empty()) {
    FetchState* st = heap.top();
    heap.pop();
    if (std::fwrite(st->current->text, 1, st->current->length, out.get()) != st->current->length)
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s: %s\n", name.c_str(), output.c_str(), std::strerror(errno)));
    advanceState(*st, name);
    if (st->current) heap.push(st);
  }
  if (std::fclose(out.release()) != 0)
    throw std::runtime_error(
        formatError("%s: Failed to close file %s: %s\n", name.c_str(), output.c_str(), std::strerror(errno)));
}

// Merges groups of at most `width` runs into new runs in `dir` until no more than
// `width` remain. Runs made here are listed in `made` (for removal by the caller);
// the runs passed in are removed once merged when `removeInputs`.
std::vector<std::string> reduceRuns(const std::string& name,
                                    const std::map<std::string, int32_t, std::less<>>& contigMap,
                                    std::vector<std::string> runs, size_t width, const std::string& dir,
                                    const std::string& base, bool removeInputs, std::vector<std::string>& made,
                                    size_t blockSize) {
  width = std::max<size_t>(width, 2);
  int pass = 0;
  while (runs.size() > width) {
    std::vector<std::string> next;
    for (size_t i = 0; i < runs.size(); i += width) {
      std::vector<std::string> group(runs.begin() + static_cast<std::ptrdiff_t>(i),
                                     runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), i + width)));
      if (group.size() == 1) {
        next.push_back(group[0]);
        continue;
      }
      std::string run = makeTempFile(dir, base + "_run" + std::to_string(pass) + "_" + std::to_string(i / width), 0);
      made.push_back(run);
      mergeRun(name, contigMap, group, run, blockSize);
      next.push_back(run);
      for (const std::string& g : group) {
        const bool ours = std::find(made.begin(), made.end(), g) != made.end();
        if (ours || removeInputs) removeFile(g);
      }
    }
    runs.swap(next);
    ++pass;
  }
  return runs;
}

}  // namespace

bool sortRecordLess(const SortRecord& a, const SortRecord& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.pos != b.pos) return a.pos < b.pos;
  int c = std::memcmp(a.text, b.text, std::min(a.length, b.length));
  if (c != 0) return c < 0;
  return a.length < b.length;
}

int parseByteSize(const char* text) {
  const long long kDefault = 1048576;
  if (!text || !*text) return static_cast<int>(kDefault);
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || v <= 0 || errno == ERANGE) return static_cast<int>(kDefault);
  long long mult = 1;
  if (*end) {
    switch (*end) {
      case 'K': case 'k': mult = 1024; break;
      case 'M': case 'm': mult = 1048576; break;
      case 'G': case 'g': mult = 1073741824; break;
      default: return static_cast<int>(kDefault);
    }
  }
  // Blocks of 1 GiB or more per chunk are refused rather than overflowing 32 bits.
  if (v > (1ll << 30) / mult || v * mult >= (1ll << 30)) return static_cast<int>(kDefault);
  return static_cast<int>(v * mult);
}

int vcfMaxLen() {
  static const int value = parseByteSize(std::getenv("VCF_MAX_LEN"));
  return value;
}

void readVcfHeader(const char* path, VCFHeader& header) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path, "r"));
  if (!in) throw std::runtime_error(formatError("Failed to open file %s: %s", path, std::strerror(errno)));
  header.read(in.get());
  if (in->error()) throw std::runtime_error(formatError("Failed to read file %s: %s", path, in->error_string()));
}

// ---------------------------------------------------------------- VcfSorter

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
                     int maxRecords, int nBuckets)
    : name_(name), contigs_(contigs), output_(output), maxRecords_(maxRecords > 0 ? maxRecords : 1) {
  if (nBuckets <= 0) nBuckets = 1;
  contigMap_ = buildContigMap(contigs);
  const size_t n = contigs ? contigs->size() : 0;
  const size_t B = static_cast<size_t>(nBuckets);
  const size_t q = n / B, r = n % B;
  contigBucket_.resize(n);
  size_t i = 0;
  for (size_t b = 0; b < B && i < n; ++b) {
    size_t take = q + (b < r ? 1 : 0);
    for (size_t k = 0; k < take && i < n; ++k) contigBucket_[i++] = static_cast<int32_t>(b);
  }
  buckets_.resize(B);
  maxOpenChunks_ = std::max<size_t>(mergeWidth(1) / 2, 1);
}

// Only cleanup: an unfinished sort is abandoned, its output never written.
VcfSorter::~VcfSorter() { removeTemporaries(); }

void VcfSorter::removeTemporaries() {
  for (auto& bucket : buckets_) {
    for (Chunk& c : bucket) {
      c.file.reset();
      if (!c.path.empty()) removeFile(c.path);
    }
  }
  if (!privateDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(privateDir_, ec);
    forgetRunFile(privateDir_);
    privateDir_.clear();
  }
}

const std::string& VcfSorter::tempDirectory() {
  if (!tempDir.empty()) return tempDir;
  if (privateDir_.empty()) {
    // No run directory: a private one beside the output, never a fixed name.
    std::string tmpl = output_ + ".sort_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
      throw std::runtime_error(formatError("%s: Failed to create a temporary directory beside %s: %s\n",
                                           name_.c_str(), output_.c_str(), std::strerror(errno)));
    privateDir_ = buf.data();
    // A run stopped meanwhile removes it after the files in it.
    if (!trackRunDirectory(privateDir_)) {
      ::rmdir(privateDir_.c_str());
      privateDir_.clear();
      throw std::runtime_error(formatError("%s: the run is ending\n", name_.c_str()));
    }
  }
  return privateDir_;
}

void VcfSorter::setHeader(const VCFHeader& header) { header_ = std::make_unique<VCFHeader>(header); }

void VcfSorter::addRecords(IOHandle* in, const char* path) {
  if (merged_ || buckets_.empty()) throw std::logic_error("lines added to a merged VcfSorter");
  LineReader reader(in);
  for (;;) {
    // A read error ends the input like its end does.
    if (reader.next() <= 0) break;
    const char* text = reader.data();
    const size_t n = reader.size();
    if (text[0] == '#') continue;
    const char* tab = static_cast<const char*>(std::memchr(text, '\t', n));
    if (!tab) continue;
    auto it = contigMap_.find(std::string_view(text, static_cast<size_t>(tab - text)));
    if (it == contigMap_.end()) continue;
    checkPositions(reader, path);
    const int32_t b = contigBucket_[static_cast<size_t>(it->second)];
    auto& bucket = buckets_[static_cast<size_t>(b)];
    if (bucket.empty()) bucket.emplace_back();
    if (bucket.back().records >= maxRecords_ ||
        (chunkBytes > 0 && bucket.back().bytes > 0 && bucket.back().bytes + n + 1 > chunkBytes) ||
        (!bucket.back().file && bucket.back().records > 0)) {
      Chunk& full = bucket.back();
      closeChunk(full);
      bucket.emplace_back();
    }
    Chunk& chunk = bucket.back();
    if (!chunk.file) {
      // Each bucket keeps its chunk open while lines arrive; past a share of the
      // process limit, every open chunk is finished so that their files close.
      if (openChunks_ >= maxOpenChunks_) {
        for (auto& other : buckets_)
          if (!other.empty() && other.back().file) closeChunk(other.back());
      }
      char base[4096];
      std::snprintf(base, sizeof base, "%s_tmp_%d_%d", output_.c_str(), b, static_cast<int>(bucket.size() - 1));
      chunk.path = makeTempFile(tempDirectory(), base, 0);
      chunk.file.reset(openTemp(chunk.path, true));
      if (!chunk.file)
        throw std::runtime_error(
            formatError("%s: Cannot not open file %s, %s", name_.c_str(), chunk.path.c_str(), std::strerror(errno)));
      ++openChunks_;
    }
    const std::string_view term = reader.terminator();
    if (std::fwrite(text, 1, n, chunk.file.get()) != n ||
        std::fwrite(term.data(), 1, term.size(), chunk.file.get()) != term.size())
      throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), chunk.path.c_str(),
                                           std::strerror(errno)));
    ++chunk.records;
    chunk.bytes += n + term.size();
  }
}

void VcfSorter::closeChunk(Chunk& c) {
  if (!c.file) return;
  --openChunks_;
  if (std::fclose(c.file.release()) != 0)
    throw std::runtime_error(
        formatError("%s: Failed to close file %s: %s\n", name_.c_str(), c.path.c_str(), std::strerror(errno)));
}

// A POS or END beyond the 32-bit coordinates is refused here, where the input's name
// and line are known; a POS that is not a number sorts as 0.
void VcfSorter::checkPositions(const LineReader& reader, const char* path) const {
  const char* text = reader.data();
  const char* posText = std::strchr(text, '\t') + 1;
  int64_t v = 0;
  bool bad = readVcfNumber(posText, &v) == VcfNumber::kTooLarge;
  const char* info = bad ? nullptr : infoColumn(text);
  const char* e = info ? findInfoEnd(info) : nullptr;
  if (e && readVcfNumber(e, &v) == VcfNumber::kTooLarge) bad = true;
  if (bad)
    throw Error(formatError("%s: POS or END beyond %ld at line %ld of file %s\n", name_.c_str(),
                            static_cast<long>(kMaxVcfPosition), static_cast<long>(reader.lineNumber()), path),
                readContext(path, reader));
}

void VcfSorter::addFile(const char* path) {
  std::unique_ptr<IOHandle> in = openLocal(path);
  if (!in)
    throw Error(formatError("%s: Cannot not open file %s, %s", name_.c_str(), path, std::strerror(errno)),
                fileContext(path));
  addRecords(in.get(), path);
}

void VcfSorter::finish() {
  if (merged_ || failed_ || buckets_.empty()) return;
  static TimerStats* const timer = getTimerStats("vcfmerge");
  ScopedTimer t(timer);
  try {
    VCFWriter writer(name_, GenomeIndex::Param{"vcf", false, false, false});
    // The output of the run: an earlier file of the name stays whole until the run
    // has succeeded.
    if (intermediate)
      writer.open(output_.c_str());
    else
      writer.openOutput(output_.c_str());
    if (contigs_) writer.index()->setContigs(*contigs_);
    if (!headerText.empty()) {
      IOHandle* out = writer.output();
      if (out->write(headerText.data(), headerText.size()) != static_cast<int64_t>(headerText.size()) || out->error())
        throw std::runtime_error(formatError("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                             output_.c_str(), out->error_string()));
    } else if (header_) {
      writer.writeHeader(*header_);
    } else {
      VCFHeader h;
      if (contigs_) {
        for (const Contig& c : *contigs_) {
          std::string len = std::to_string(contigLength(c));
          h.addLine("contig", c.name, "length", len.c_str(), "assembly", "unknown", nullptr);
        }
      }
      writer.writeHeader(h);
    }
    for (auto& bucket : buckets_)
      for (Chunk& c : bucket) closeChunk(c);
    tempDirectory();  // made before the tasks need it
    {
      std::lock_guard<std::mutex> lock(mutex_);
      turn_ = 0;
    }
    const int32_t B = static_cast<int32_t>(buckets_.size());
    if (coop) {
      std::vector<std::future<void>> futures;
      futures.reserve(static_cast<size_t>(B));
      for (int32_t id = 0; id < B; ++id) {
        auto* d = new Data();
        d->id = id;
        d->writer = &writer;
        futures.push_back(submitTask(coop, [this, d]() { sortBucket(d); }));
      }
      coop->wait_all(futures.begin(), futures.end());
    } else {
      for (int32_t id = 0; id < B; ++id) {
        auto* d = new Data();
        d->id = id;
        d->writer = &writer;
        sortBucket(d);
      }
    }
    writer.close();
  } catch (...) {
    failed_ = true;
    removeTemporaries();
    throw;
  }
  merged_ = true;
  removeTemporaries();
  buckets_.clear();
  header_.reset();
}


void VcfSorter::sortBucket(Data* data) {
  std::unique_ptr<Data> own(data);
  const int32_t id = data->id;
  std::exception_ptr failure;
  std::string tmp, gz;
  std::vector<std::string> made;  // intermediate runs of the merge passes
  int64_t total = 0;
  const bool gzOutput = output_.size() >= 3 && output_.compare(output_.size() - 3, 3, ".gz") == 0;
  auto& bucket = buckets_[static_cast<size_t>(id)];
  try {
    tmp = makeTempFile(tempDirectory(), output_ + "_tmp_" + std::to_string(id), 0);
    std::vector<std::string> sorted;
    const size_t maxLen = static_cast<size_t>(vcfMaxLen());
    for (Chunk& c : bucket) {
      std::unique_ptr<IOHandle> in = openTempForReading(c.path);
      if (!in)
        throw std::invalid_argument(
            formatError("%s: Cannot not open file %s, %s", name_.c_str(), c.path.c_str(), std::strerror(errno)));
      std::vector<std::unique_ptr<char[]>> blocks;
      size_t left = 0;
      char* cursor = nullptr;
      std::vector<SortRecord> records;
      records.reserve(static_cast<size_t>(c.records));
      LineReader reader(in.get());
      for (;;) {
        if (reader.next() <= 0) break;
        if (reader.data()[0] == '#') continue;
        const std::string_view term = reader.terminator();
        const size_t n = reader.size() + term.size();
        if (!cursor || left < n + 1) {
          if (n + 1 >= maxLen)
            throw Error(formatError("%s: %s is corrupted", name_.c_str(), c.path.c_str()),
                        readContext(c.path.c_str(), reader));
          blocks.emplace_back(new char[maxLen]);
          cursor = blocks.back().get();
          left = maxLen;
        }
        std::memcpy(cursor, reader.data(), reader.size());
        std::memcpy(cursor + reader.size(), term.data(), term.size());
        cursor[n] = '\0';
        const char* tab = static_cast<const char*>(std::memchr(cursor, '\t', n));
        if (!tab)
          throw Error(formatError("%s: %s is corrupted", name_.c_str(), c.path.c_str()),
                      readContext(c.path.c_str(), reader));
        auto it = contigMap_.find(std::string_view(cursor, static_cast<size_t>(tab - cursor)));
        if (it == contigMap_.end()) continue;
        SortRecord r;
        r.contig = it->second;
        r.pos = parsePos(tab + 1);
        r.length = static_cast<uint32_t>(n);
        r.span = 1;
        r.text = cursor;
        records.push_back(r);
        cursor += n + 1;
        left -= n + 1;
      }
      in.reset();
      std::sort(records.begin(), records.end(), sortRecordLess);
      FilePtr out(openTemp(c.path, true));
      if (!out)
        throw std::invalid_argument(
            formatError("%s: Cannot not open file %s, %s", name_.c_str(), c.path.c_str(), std::strerror(errno)));
      for (const SortRecord& r : records) {
        if (std::fwrite(r.text, 1, r.length, out.get()) != r.length) {
          int e = errno;
          throw std::runtime_error(
              formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), c.path.c_str(), std::strerror(e)));
        }
      }
      if (std::fclose(out.release()) != 0)
        throw std::runtime_error(
            formatError("%s: Failed to close file %s: %s\n", name_.c_str(), c.path.c_str(), std::strerror(errno)));
      sorted.push_back(c.path);
      total += c.records;
    }
    if (total > 0) {
      // Compressing touches only this bucket's files, so it runs before the turn and
      // only the block copy into the output is serialized. Both kinds of output are
      // indexed by the merge itself, so they treat every POS alike.
      if (gzOutput) gz = tmp + ".gz";
      // Listed before they exist, so that a run stopped while they are written removes
      // them with the rest of its files.
      for (const std::string& f : gzOutput ? std::vector<std::string>{gz, gz + ".tbi"}
                                           : std::vector<std::string>{tmp + ".idx"})
        if (!trackRunFile(f)) throw std::runtime_error(formatError("%s: the run is ending\n", name_.c_str()));
      // Thousands of chunks are merged in passes of bounded width, so the open files
      // stay well under the process limit whatever the input size.
      const size_t parallel = coop ? std::max<size_t>(coop->worker_count(), 1) : 1;
      const size_t width = mergeWidth(parallel);
      std::vector<std::string> runs = reduceRuns(name_, contigMap_, sorted, width, tempDirectory(),
                                                 output_ + "_tmp_" + std::to_string(id), false, made,
                                                 mergeBlockSize(chunkBytes, width));
      mergeSortedVcfs(name_, contigs_, runs, gzOutput ? gz.c_str() : tmp.c_str(), nullptr, chunkBytes);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  for (Chunk& c : bucket) {
    removeFile(c.path);
    c.path.clear();
  }
  for (const std::string& r : made) removeFile(r);

  std::unique_lock<std::mutex> lock(mutex_);
  turnChanged_.wait(lock, [&]() { return turn_ >= id; });
  if (!failure && total > 0) {
    try {
      data->writer->merge(gzOutput ? gz.c_str() : tmp.c_str());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!gz.empty()) {
    for (const std::string& f : {gz, gz + ".tbi"}) {
      removeFile(f);
      forgetRunFile(f);
    }
  }
  if (!tmp.empty()) {
    removeFile(tmp);
    removeFile(tmp + ".idx");
    forgetRunFile(tmp + ".idx");
  }
  ++turn_;
  turnChanged_.notify_all();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- free functions

void mergeSortedVcfs(const std::string& name, const std::vector<Contig>* contigs,
                     const std::vector<std::string>& inputs, const char* output, const VCFHeader* header,
                     size_t memoryBudget, bool asOutput) {
  const std::map<std::string, int32_t, std::less<>> contigMap = buildContigMap(contigs);
  const size_t width = mergeWidth(1);
  if (inputs.size() > width) {
    // Too many inputs to hold open at once: merge them in passes through runs in a
    // private directory beside the output; the header comes from the first input.
    VCFHeader first;
    if (!header && !inputs.empty()) readVcfHeader(inputs[0].c_str(), first);
    std::string tmpl = std::string(output) + ".merge_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
      throw std::runtime_error(formatError("%s: Failed to create a temporary directory beside %s: %s\n", name.c_str(),
                                           output, std::strerror(errno)));
    const std::string dir = buf.data();
    std::vector<std::string> made;
    try {
      std::vector<std::string> runs = reduceRuns(name, contigMap, inputs, width, dir, "merge", false, made,
                                                 mergeBlockSize(memoryBudget, width));
      mergeSortedVcfs(name, contigs, runs, output, header ? header : &first, memoryBudget, asOutput);
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      throw;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return;
  }
  std::vector<std::unique_ptr<FetchState>> states;
  for (const std::string& p : inputs)
    states.push_back(openState(name, p, &contigMap, mergeBlockSize(memoryBudget, inputs.size())));
  VCFWriter writer(name, GenomeIndex::Param{"vcf", false, false, false});
  if (asOutput)
    writer.openOutput(output);
  else
    writer.open(output);
  if (contigs) writer.index()->setContigs(*contigs);
  if (header) {
    VCFHeader copy = *header;
    writer.writeHeader(copy);
  } else {
    VCFHeader h;
    if (!inputs.empty()) readVcfHeader(inputs[0].c_str(), h);
    writer.writeHeader(h);
  }
  auto greater = [](const FetchState* a, const FetchState* b) { return sortRecordLess(*b->current, *a->current); };
  std::priority_queue<FetchState*, std::vector<FetchState*>, decltype(greater)> heap(greater);
  for (auto& s : states) {
    s->input->seek(0, SEEK_SET);
    fillState(*s, name);
    if (s->current) heap.push(s.get());
  }
  IOHandle* out = writer.output();
  int32_t writing = -1;
  while (!heap.empty()) {
    FetchState* s = heap.top();
    const SortRecord& r = *s->current;
    if (r.contig != writing) {
      const char* contigName = (*contigs)[static_cast<size_t>(r.contig)].name;
      if (writing >= 0) writer.finishContig();
      if (writer.index()->hasPiece(contigName))
        throw std::runtime_error(formatError("%s: Inputs of %s are not sorted: contig %s appears again\n", name.c_str(),
                                             output, contigName));
      writer.beginContig(contigName);
      writing = r.contig;
    }
    if (out->write(r.text, r.length) != static_cast<int64_t>(r.length))
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s: %s\n", name.c_str(), output, out->error_string()));
    // Non-numeric POS (0) sorts first; the index cannot hold a negative start.
    const uint32_t start = r.pos > 0 ? static_cast<uint32_t>(r.pos - 1) : 0;
    const uint32_t span = r.span;
    heap.pop();
    advanceState(*s, name);
    if (s->current) heap.push(s);
    writer.indexRecord(start, start + span);
  }
  writer.close();
}

void sortVcfFiles(const std::string& name, const std::vector<Contig>* contigs, const std::vector<std::string>& inputs,
                  const char* output, const std::string& tempDir, const VCFHeader* header, thread_coop* coop) {
  VcfSorter sorter(name, contigs, output, 1000000, 256);
  if (header) {
    sorter.setHeader(*header);
  } else {
    VCFHeader h;
    if (!inputs.empty()) readVcfHeader(inputs[0].c_str(), h);
    sorter.setHeader(h);
  }
  sorter.tempDir = tempDir;
  sorter.coop = coop;
  for (const std::string& p : inputs) {
    std::unique_ptr<IOHandle> in = openLocal(p.c_str());
    if (!in)
      throw Error(formatError("%s: Cannot not open file %s, %s", name.c_str(), p.c_str(), std::strerror(errno)),
                  fileContext(p.c_str()));
    sorter.addRecords(in.get(), p.c_str());
  }
  sorter.finish();
}

}  // namespace galvorin
