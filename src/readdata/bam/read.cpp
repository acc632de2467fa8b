#include "readdata/bam/read.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/error_catalog.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {
namespace {

const char* const kFlagNames[kReadFlagBits] = {
    "paired",   "Proper pair", "unmap",     "mate Unmap", "reverse",     "mate Reverse", "read1",
    "read2",    "secondary",   "QC failure", "dup",       "Supplementary", nullptr,      nullptr,
    nullptr,    nullptr,       "badMate",   "malFormed",  "Nomapqual",   "zeromapqual",  "badCigar",
};

// Reads reach their contig names through their read group's merged header.
const char* contigNameOf(const ReadGroupRecord* rg, int32_t tid) {
  if (!rg || !rg->header || tid < 0) return nullptr;
  const auto& contigs = rg->header->contigs;
  return tid < static_cast<int32_t>(contigs.size()) ? contigs[tid].name : nullptr;
}

// Free lists of one thread: whole BAMRead objects, and record buffers in classes of
// 64 bytes (allocated with malloc, so that bam1_t may still grow or free them). What
// exceeds the byte limit goes back to malloc.
class ReadPools {
 public:
  static constexpr size_t kClassBytes = 64;
  static constexpr size_t kClasses = 32;  // buffers up to 2 KiB
  static constexpr size_t kKeepBytes = size_t{1} << 20;

  ~ReadPools() {
    dead() = true;
    for (void* p : objects_) ::operator delete(p);
    for (auto& list : buffers_)
      for (uint8_t* b : list) std::free(b);
  }
  // Null once the thread's pools are gone (objects freed during thread exit).
  static ReadPools* get() {
    if (dead()) return nullptr;
    thread_local ReadPools pools;
    return &pools;
  }

  void* takeObject() {
    if (objects_.empty()) return nullptr;
    void* p = objects_.back();
    objects_.pop_back();
    kept_ -= sizeof(BAMRead);
    return p;
  }
  bool keepObject(void* p) {
    if (kept_ + sizeof(BAMRead) > kKeepBytes) return false;
    objects_.push_back(p);
    kept_ += sizeof(BAMRead);
    return true;
  }
  uint8_t* takeBuffer(size_t cls) {
    auto& list = buffers_[cls];
    if (list.empty()) return nullptr;
    uint8_t* b = list.back();
    list.pop_back();
    kept_ -= cls * kClassBytes;
    return b;
  }
  bool keepBuffer(size_t cls, uint8_t* b) {
    if (kept_ + cls * kClassBytes > kKeepBytes) return false;
    buffers_[cls].push_back(b);
    kept_ += cls * kClassBytes;
    return true;
  }

 private:
  static bool& dead() {
    thread_local bool d = false;
    return d;
  }
  std::vector<void*> objects_;
  std::array<std::vector<uint8_t*>, kClasses> buffers_;
  size_t kept_ = 0;
};

// Asked for every read made: read once into a constant.
bool printFlaggedReads() {
  static const bool on = std::getenv("print_flagged_reads") != nullptr;
  return on;
}

// The shared 'N' run grows to the longest read asked for. Runs handed out earlier
// stay valid while other threads may still read them, so a run replaced by a longer
// one is kept, not freed (all of them together stay below twice the longest).
struct NRuns {
  std::mutex growing;
  std::vector<std::unique_ptr<char[]>> kept;
  std::atomic<const char*> run{nullptr};
  std::atomic<int64_t> length{0};

  NRuns() { grow(Read::kNRunLength); }
  void grow(int64_t atLeast) {
    const int64_t n = std::max<int64_t>(atLeast, 2 * length.load(std::memory_order_relaxed));
    auto buf = std::make_unique<char[]>(static_cast<size_t>(n));
    std::memset(buf.get(), 'N', static_cast<size_t>(n));
    run.store(buf.get(), std::memory_order_release);
    length.store(n, std::memory_order_release);  // after the run, so a length seen implies its run
    kept.push_back(std::move(buf));
  }
  const char* atLeast(int64_t n) {
    if (n <= length.load(std::memory_order_acquire)) return run.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(growing);
    if (n > length.load(std::memory_order_relaxed)) grow(n);
    return run.load(std::memory_order_acquire);
  }
};

NRuns& nRuns() {
  static NRuns* runs = new NRuns;  // never destroyed: reads may outlive static teardown
  return *runs;
}

// The value of a BI/BD tag when it is a string of at least `length` characters inside
// the data; callers read `length` bytes from it, so anything shorter counts as absent.
const uint8_t* qualityTag(const bam1_t& r, const char tag[2]) {
  const uint8_t* t = bam_find_tag(&r, tag);
  if (!t || *t != 'Z') return nullptr;
  const uint8_t* v = t + 1;
  const uint8_t* limit = r.data + r.dataLength;
  const void* nul = std::memchr(v, 0, static_cast<size_t>(limit - v));
  if (!nul || static_cast<const uint8_t*>(nul) - v < r.l_qseq) return nullptr;
  return v;
}

}  // namespace

const char* readFlagName(int bit) { return bit >= 0 && bit < kReadFlagBits ? kFlagNames[bit] : nullptr; }

char* readFlagMaskString(uint32_t mask, char* buffer) {
  const int bits = mask >= 0x10000 ? kReadFlagBits : 12;
  for (int i = 0; i < bits; ++i) {
    int bit = bits - 1 - i;
    buffer[i] = (mask >> bit) & 1 ? kReadFlagLetters[bit] : '-';
  }
  buffer[bits] = 0;
  return buffer;
}

std::string cigarToString(int count, const uint32_t* elements) {
  std::string s;
  char tmp[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(tmp, sizeof tmp, "%u%c", cigarLen(elements[i]), cigarOpChar(elements[i]));
    s += tmp;
  }
  return s;
}

Read::~Read() = default;

const char* Read::nRun(int64_t atLeast) { return nRuns().atLeast(atLeast); }

const char* Read::getBI() { return nRun(length); }
const char* Read::getBD() { return nRun(length); }

const char* Read::contigName() const { return contigNameOf(readGroup, tid); }

const char* Read::mateContigName() const { return contigNameOf(readGroup, mateTid); }

int Read::compare(const Read& o) const {
  bool ra = flag & bamflag::kReverse, rb = o.flag & bamflag::kReverse;
  if (ra != rb) return ra ? 1 : -1;
  if (int c = std::strcmp(name, o.name)) return c;
  if (flag != o.flag) return int(flag) - int(o.flag);
  if (mapq != o.mapq) return int(mapq) - int(o.mapq);
  if (mateTid != o.mateTid) return mateTid - o.mateTid;
  if (matePos != o.matePos) return matePos - o.matePos;
  return isize - o.isize;
}

void Read::fromBam(const bam1_t& r) {
  tid = r.tid;
  pos = static_cast<Locus>(r.pos);
  mateTid = r.mtid;
  matePos = r.mpos;
  isize = r.isize;
  mapq = r.mapq;
  flag = r.flag;
  nCigar = r.n_cigar;
  length = r.l_qseq;
  end = nCigar > 0 ? bam_ref_end(&r) : pos + 1;
  extFlags = 0;
  if ((flag & 0x9) == 0x1 && mateTid != tid) extFlags |= extflag::kBadMate;
  if (mapq == 255) extFlags |= extflag::kNoMapQual;
  if (mapq == 0) extFlags |= extflag::kZeroMapQual;
  name = r.qname();
  cigar = r.cigar();
  quals = r.qual();
  bases = nullptr;
}

void Read::toBam(bam1_t& r) {
  const size_t nameLen = std::strlen(name);
  if (nameLen > 254)
    throw std::invalid_argument(formatError("Read name %s is longer than 254 characters and cannot be stored in a BAM record\n", name));
  const int64_t need = int64_t(nameLen) + 1 + 4 * int64_t(nCigar) + (int64_t(length) + 1) / 2 + length;
  if (!bam_reserve_exact(&r, need)) throw std::bad_alloc();
  r.l_qname = static_cast<uint8_t>(nameLen + 1);
  bam_relayout(&r);
  r.tid = tid;
  r.pos = static_cast<int32_t>(pos);
  r.mapq = mapq;
  r.flag = flag;
  r.n_cigar = static_cast<uint16_t>(nCigar);
  r.l_qseq = length;
  r.mtid = mateTid;
  r.mpos = matePos;
  r.isize = isize;
  r.bin = bam_reg2bin(pos, end);
  r.l_aux = 0;
  r.dataLength = static_cast<int32_t>(need);
  std::memcpy(r.data, name, nameLen + 1);
  if (nCigar) std::memcpy(r.cigar(), cigar, 4 * static_cast<size_t>(nCigar));
  const char* b = getBases();
  if (b) {
    uint16_t saved = r.flag;
    r.flag = 0;  // stored orientation: no complementing
    bam_set_bases(&r, b, false);
    r.flag = saved;
  } else {
    std::memset(r.seq(), 0, static_cast<size_t>((length + 1) / 2));
  }
  const uint8_t* q = getQuals();
  if (length > 0) {
    if (q) std::memcpy(r.qual(), q, static_cast<size_t>(length));
    else std::memset(r.qual(), 0xff, static_cast<size_t>(length));
  }
}

BAMRead::BAMRead(const bam1_t& src, const ReadGroupRecord* rg, bool wantBIBD, int input) {
  readGroup = rg;
  inputIndex = input;
  int missing = 0;
  if (wantBIBD) missing = (qualityTag(src, "BI") == nullptr) + (qualityTag(src, "BD") == nullptr);
  const int64_t len = src.l_qseq;
  const int64_t cap = int64_t(src.dataLength) + len + (len + 4) * missing;
  record_.tid = src.tid; record_.pos = src.pos; record_.bin = src.bin; record_.mapq = src.mapq;
  record_.l_qname = src.l_qname; record_.flag = src.flag; record_.n_cigar = src.n_cigar;
  record_.l_qseq = src.l_qseq; record_.mtid = src.mtid; record_.mpos = src.mpos; record_.isize = src.isize;
  record_.l_aux = src.l_aux;
  bam_relayout(&record_);
  const size_t cls = (static_cast<size_t>(cap) + 3 + ReadPools::kClassBytes - 1) / ReadPools::kClassBytes;
  if (cls < ReadPools::kClasses) {
    ReadPools* pools = ReadPools::get();
    uint8_t* base = pools ? pools->takeBuffer(cls) : nullptr;
    if (!base) base = static_cast<uint8_t*>(std::malloc(cls * ReadPools::kClassBytes));
    if (!base) throw std::bad_alloc();
    record_.data = base + record_.alignShift;
    record_.capacity = static_cast<int32_t>(cls * ReadPools::kClassBytes - 3);
  } else if (!bam_reserve_exact(&record_, cap)) {
    throw std::bad_alloc();
  }
  record_.dataLength = src.dataLength;
  if (src.dataLength > 0) std::memcpy(record_.data, src.data, static_cast<size_t>(src.dataLength));
  if (wantBIBD) placeBIBD();
  fromBam(record_);
  printFlagged();
}

BAMRead::~BAMRead() {
  // A buffer of a class size goes back to the pool (bam1_t buffers hold capacity + 3
  // bytes, so one of a class size holds the whole class); anything else bam1_t frees.
  const size_t bytes = static_cast<size_t>(record_.capacity) + 3;
  if (!record_.data || bytes % ReadPools::kClassBytes != 0) return;
  const size_t cls = bytes / ReadPools::kClassBytes;
  if (cls >= ReadPools::kClasses) return;
  ReadPools* pools = ReadPools::get();
  if (pools && pools->keepBuffer(cls, record_.data - record_.alignShift)) record_.data = nullptr;
}

void* BAMRead::operator new(size_t size) {
  if (size == sizeof(BAMRead)) {
    if (ReadPools* pools = ReadPools::get()) {
      if (void* p = pools->takeObject()) return p;
    }
  }
  return ::operator new(size);
}

void BAMRead::operator delete(void* p, size_t size) {
  if (!p) return;
  if (size == sizeof(BAMRead)) {
    ReadPools* pools = ReadPools::get();
    if (pools && pools->keepObject(p)) return;
  }
  ::operator delete(p);
}

// Appends XX:Z:NNN...N (length N's and a NUL); the capacity was reserved by the caller.
void BAMRead::appendNTag(const char tag[2], int32_t* offset) {
  uint8_t* p = record_.data + record_.dataLength;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = 'Z';
  std::memset(p + 3, 'N', static_cast<size_t>(record_.l_qseq));
  p[3 + record_.l_qseq] = 0;
  *offset = record_.dataLength + 3;
  record_.dataLength += record_.l_qseq + 4;
  record_.l_aux += record_.l_qseq + 4;
}

void BAMRead::printFlagged() const {
  if (!printFlaggedReads() || extFlags == 0 || (flag & bamflag::kUnmapped)) return;
  char letters[kReadFlagBits + 1];
  std::fprintf(stderr, "%s\t%d\t%d\t%s\n", name, tid, static_cast<int32_t>(pos),
               readFlagMaskString(combinedFlag(), letters));
}

const char* BAMRead::getBases() {
  if (!bases) {
    bases = reinterpret_cast<char*>(record_.data + record_.dataLength);
    bam_get_bases(&record_, bases, false);
  }
  return bases;
}

const char* BAMRead::getBI() {
  if (biOffset_) return reinterpret_cast<const char*>(record_.data + biOffset_);
  if (const uint8_t* v = qualityTag(record_, "BI")) return reinterpret_cast<const char*>(v);
  return nRun(record_.l_qseq);
}

const char* BAMRead::getBD() {
  if (bdOffset_) return reinterpret_cast<const char*>(record_.data + bdOffset_);
  if (const uint8_t* v = qualityTag(record_, "BD")) return reinterpret_cast<const char*>(v);
  return nRun(record_.l_qseq);
}

void BAMRead::placeBIBD() {
  // A BI/BD that cannot serve (not a string, or shorter than the read) is replaced,
  // never followed by a second field of the same tag; usable ones are kept in place.
  // Removal moves the fields behind it, so offsets are taken once all are gone.
  for (const char* tag : {"BI", "BD"}) {
    while (!qualityTag(record_, tag)) {
      uint8_t* t = bam_find_tag(&record_, tag);
      if (!t) break;
      bam_remove_tag(&record_, t);
    }
  }
  const uint8_t* bi = qualityTag(record_, "BI");
  const uint8_t* bd = qualityTag(record_, "BD");
  biOffset_ = bi ? static_cast<int32_t>(bi - record_.data) : 0;
  bdOffset_ = bd ? static_cast<int32_t>(bd - record_.data) : 0;
  if (!biOffset_) appendNTag("BI", &biOffset_);
  if (!bdOffset_) appendNTag("BD", &bdOffset_);
}

void BAMRead::addBIBD() {
  if (biOffset_ && bdOffset_) return;
  const int missing = (qualityTag(record_, "BI") == nullptr) + (qualityTag(record_, "BD") == nullptr);
  const int64_t len = record_.l_qseq;
  const int64_t newLength = record_.dataLength + (len + 4) * missing;
  if (!bam_reserve_exact(&record_, newLength + len)) throw std::bad_alloc();
  placeBIBD();
  // The buffer may have moved and the decoded bases were overwritten: repoint the
  // views only, so that contig or flag changes made to the fields stay.
  name = record_.qname();
  cigar = record_.cigar();
  quals = record_.qual();
  bases = nullptr;
}

void BAMRead::toBam(bam1_t& r) {
  if (!bam_reserve_exact(&r, record_.dataLength)) throw std::bad_alloc();
  r.l_qname = record_.l_qname;
  bam_relayout(&r);
  r.tid = tid;
  r.pos = record_.pos;
  r.bin = record_.bin;
  r.mapq = record_.mapq;
  r.flag = flag;
  r.n_cigar = record_.n_cigar;
  r.l_qseq = record_.l_qseq;
  r.mtid = mateTid;
  r.mpos = record_.mpos;
  r.isize = record_.isize;
  r.l_aux = record_.l_aux;
  r.dataLength = record_.dataLength;
  if (record_.dataLength > 0) std::memcpy(r.data, record_.data, static_cast<size_t>(record_.dataLength));
  bam_remove_pg(&r);
}

}  // namespace galvorin
