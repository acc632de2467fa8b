#include "readdata/vcf/vcf_cache.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "base/error_catalog.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_position.h"

namespace galvorin {

// One allocation of the block size: this bookkeeping, then NUL-closed line texts.
struct VCFCache::Block {
  Block* next;
  uint32_t used;
  uint32_t capacity;  // bytes of text room after the bookkeeping
  uint32_t size;      // whole allocation
  uint32_t events;    // events stored in this block
  uint32_t minStart;
  uint32_t maxEnd;
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

struct Settings {
  unsigned maxRecord;
  unsigned blockSize;
  unsigned minSkip;
  bool dumpStat;
};

const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    r.maxRecord = VCFCache::parseSetting(std::getenv("MAX_VCF_RECORD_SIZE"), 16777216);
    r.blockSize = VCFCache::parseSetting(std::getenv("VCFCACHE_BLOCKSIZE"), 16384);
    r.minSkip = VCFCache::parseSetting(std::getenv("VCFCACHE_MINSKIP"), 2000);
    r.dumpStat = std::getenv("VCFCACHE_DUMPSTAT") != nullptr;
    // A block must hold its bookkeeping and at least a short line.
    r.blockSize = std::max<unsigned>(r.blockSize, 256);
    r.maxRecord = std::max(r.maxRecord, r.blockSize);
    return r;
  }();
  return s;
}

std::atomic<uint64_t> gBlocksAllocated{0};
std::mutex gStatsMutex;

VCFCache::Block* allocBlock(uint32_t size) {
  void* mem = std::malloc(size);
  if (!mem) throw std::bad_alloc();
  auto* b = static_cast<VCFCache::Block*>(mem);
  b->next = nullptr;
  b->size = size;
  b->capacity = size - static_cast<uint32_t>(sizeof(VCFCache::Block));
  return b;
}

void resetBlock(VCFCache::Block* b) {
  b->next = nullptr;
  b->used = 0;
  b->events = 0;
  b->minStart = UINT32_MAX;
  b->maxEnd = 0;
}

// Normal-size blocks of one thread; freed when the thread ends.
struct FreeList {
  VCFCache::Block* head = nullptr;
  VCFCache::Block* tail = nullptr;
  size_t count = 0;
  ~FreeList() {
    while (head) {
      VCFCache::Block* n = head->next;
      std::free(head);
      head = n;
    }
  }
  void pushFront(VCFCache::Block* b) {
    b->next = head;
    head = b;
    if (!tail) tail = b;
    ++count;
  }
  void appendList(VCFCache::Block* first, VCFCache::Block* last, size_t n) {
    if (!first) return;
    last->next = nullptr;
    if (tail)
      tail->next = first;
    else
      head = first;
    tail = last;
    count += n;
  }
  VCFCache::Block* pop() {
    VCFCache::Block* b = head;
    if (!b) return nullptr;
    head = b->next;
    if (!head) tail = nullptr;
    --count;
    return b;
  }
};

FreeList& freeList() {
  thread_local FreeList list;
  return list;
}

// Failures of a file carry its name and, when the stream is known, where it stood.
Error fileError(const char* text, const char* path = nullptr, IOHandle* in = nullptr) {
  ErrorContext c;
  if (path) c.path = path;
  if (in) {
    int64_t pos = in->seek(0, SEEK_CUR);
    if (dynamic_cast<BGZFHandle*>(in)) c.atVirtualOffset(pos);
    else c.offset = pos;
  }
  return Error(text, c);
}

// The failure of Event::parse or Event::validate, named by the line's CHROM and POS
// text (the cache reads through the index, so it knows no line number): a line of
// fewer than three columns, (-2) a POS or END the 32-bit coordinates cannot hold, or
// one of the validate codes.
Error eventError(int rc, const VCFCache::Event& ev, size_t headerSamples, const char* path, IOHandle* in) {
  if (rc == -1) return fileError(formatError("Corrupted vcf file %s\n", path), path, in);
  const char* chrom = ev.chrom();
  const char* pos = chrom + std::strlen(chrom) + 1;
  const char* text = nullptr;
  switch (rc) {
    case -2:
      return fileError(formatError("Position beyond %ld in vcf file %s, at the line of %.64s:%.32s\n",
                                   static_cast<long>(kMaxVcfPosition), path, chrom, pos),
                       path, in);
    case VCFCache::Event::kBadPos:
      text = formatError("Invalid POS in vcf file %s, at the line of %.64s:%.32s\n", path, chrom, pos);
      break;
    case VCFCache::Event::kMissingColumn:
      text = formatError(
          "Missing or empty column in vcf file %s, at the line of %.64s:%.32s (eight columns are "
          "required)\n",
          path, chrom, pos);
      break;
    case VCFCache::Event::kBadEnd:
      text = formatError("Invalid END in vcf file %s, at the line of %.64s:%.32s\n", path, chrom, pos);
      break;
    case VCFCache::Event::kBadQual:
      text = formatError("Invalid QUAL %.32s in vcf file %s, at the line of %.64s:%.32s\n", ev.qualText(), path,
                         chrom, pos);
      break;
    case VCFCache::Event::kSampleColumns:
      text = formatError(
          "Wrong number of sample columns in vcf file %s, at the line of %.64s:%.32s: %zu, the header names %zu\n",
          path, chrom, pos, ev.sampleColumns(), headerSamples);
      break;
    default:
      text = formatError("END before POS in vcf file %s, at the line of %.64s:%.32s\n", path, chrom, pos);
      break;
  }
  ErrorContext c;
  c.path = path;
  c.record = std::string(chrom).substr(0, 64) + ":" + std::string(pos).substr(0, 32);
  return Error(text, c);
}

// Upper-cases an allele list in place, allele by allele, where an allele is made of
// bases alone (symbolic, breakend and missing alleles stay as they are).
void upperBases(char* alleles) {
  // A table, not a search of the letters: every record of every reader passes here.
  static const auto kBase = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("ACGTNacgtn")) t[c] = true;
    return t;
  }();
  for (char* a = alleles; *a;) {
    char* e = a;
    bool bases = true;
    for (; *e && *e != ','; ++e)
      if (!kBase[static_cast<unsigned char>(*e)]) bases = false;
    if (bases)
      for (char* p = a; p < e; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    a = *e ? e + 1 : e;
  }
}

// Reads up to n bytes, looping over short reads; -1 on error.
int64_t readSome(IOHandle* in, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    int64_t got = in->read(buf + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// The contig group whose names best match `names`: the first (in assembly-name
// order) with the highest count; null without groups.
const std::vector<Contig>* chooseGroup(const std::map<std::string, std::vector<Contig>>& groups,
                                       const std::set<std::string>& names) {
  if (groups.empty()) return nullptr;
  if (groups.size() == 1) return &groups.begin()->second;
  const std::vector<Contig>* best = nullptr;
  int bestCount = -1;
  for (const auto& [assembly, list] : groups) {
    int n = 0;
    for (const Contig& c : list) n += names.count(c.name) ? 1 : 0;
    if (n > bestCount) {
      best = &list;
      bestCount = n;
    }
  }
  return best;
}

}  // namespace

unsigned VCFCache::parseSetting(const char* text, unsigned fallback) {
  if (!text || !*text) return fallback;
  char* endp = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &endp, 10);
  if (endp == text || v <= 0 || errno == ERANGE) return fallback;
  unsigned long long mult = 1;
  if (*endp) {
    switch (*endp) {
      case 'K': case 'k': mult = 1ull << 10; break;
      case 'M': case 'm': mult = 1ull << 20; break;
      case 'G': case 'g': mult = 1ull << 30; break;
      default: return fallback;
    }
    if (endp[1]) return fallback;
  }
  unsigned long long r = static_cast<unsigned long long>(v) * mult;
  // Sizes are used as 32-bit signed quantities in messages and allocations.
  if (r > (1ull << 30) || r / mult != static_cast<unsigned long long>(v)) return fallback;
  return static_cast<unsigned>(r);
}

unsigned VCFCache::maxRecordSize() { return settings().maxRecord; }
unsigned VCFCache::normalBlockSize() { return settings().blockSize; }
unsigned VCFCache::minSkip() { return settings().minSkip; }

// ---------------------------------------------------------------- Event

int VCFCache::Event::parse(char* text) {
  line = text;
  size_t len = 0;  // of the whole line, needed only when a column is missing
  char* t1 = std::strchr(text, '\t');
  if (!t1) return -1;
  char* t2 = std::strchr(t1 + 1, '\t');
  if (!t2) return -1;
  *t1 = '\0';
  *t2 = '\0';
  int64_t pos = 0;
  if (readVcfNumber(t1 + 1, &pos) == VcfNumber::kTooLarge) return -2;
  start = static_cast<int32_t>(std::max<int64_t>(pos - 1, INT32_MIN));
  id = static_cast<uint32_t>(t2 + 1 - text);
  uint32_t* cols[] = {&id, &ref, &alt, &qual, &filter, &info, &format, &samples};
  bool missing = false;
  // Each of ID .. FORMAT is cut at its tab; the column after a missing tab (and every
  // later one) is the empty string at the line's end.
  for (int k = 0; k < 7; ++k) {
    if (missing) {
      *cols[k + 1] = static_cast<uint32_t>(len);
      continue;
    }
    char* tab = std::strchr(text + *cols[k], '\t');
    if (!tab) {
      missing = true;
      len = *cols[k] + std::strlen(text + *cols[k]);
      *cols[k + 1] = static_cast<uint32_t>(len);
      continue;
    }
    *tab = '\0';
    *cols[k + 1] = static_cast<uint32_t>(tab + 1 - text);
  }
  // A long REF at the end of the coordinate range saturates instead of wrapping.
  end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(start) + static_cast<int64_t>(std::strlen(text + ref)),
                                               kMaxVcfPosition));
  if (const char* e = findInfoEnd(text + info)) {
    int64_t v = 0;
    if (readVcfNumber(e, &v) == VcfNumber::kTooLarge) return -2;
    end = static_cast<int32_t>(std::max<int64_t>(v, INT32_MIN));
  }
  return 0;
}

namespace {

// QUAL is "." or a floating-point text. The common forms ("30", "133.70") are
// recognised without strtod, which is slower and locale-bound.
bool qualIsNumber(const char* q) {
  if (q[0] == '.' && !q[1]) return true;
  const char* p = q;
  while (*p >= '0' && *p <= '9') ++p;
  if (p != q) {
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (!*p) return true;
  }
  char* stop = nullptr;
  (void)std::strtod(q, &stop);
  return stop != q && !*stop;
}

}  // namespace

size_t VCFCache::Event::sampleColumns() const {
  const char* s = samplesText();
  if (!*s) return 0;
  size_t columns = 1;
  for (const char* t = std::strchr(s, '\t'); t; t = std::strchr(t + 1, '\t')) ++columns;
  return columns;
}

int VCFCache::Event::validate(size_t headerSamples, bool variants) {
  const char* pos = line + std::strlen(line) + 1;
  if (*pos < '0' || *pos > '9') return kBadPos;
  for (const char* p = pos; *p; ++p)
    if (*p < '0' || *p > '9') return kBadPos;
  // The fixed columns end at INFO; a column cut short leaves the ones after it empty.
  if (!*line) return kMissingColumn;
  for (uint32_t col : {id, ref, alt, qual, filter, info})
    if (!line[col]) return kMissingColumn;
  if (const char* e = findInfoEnd(line + info)) {
    const char* p = e;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == e || (*p && *p != ';')) return kBadEnd;
    if (end < start + 1) return kEndBeforePos;
  }
  if (variants && !qualIsNumber(line + qual)) return kBadQual;
  // A record with fewer sample columns than the header would lose the last samples'
  // calls in every reader; one with more would shift nobody's but name no sample.
  if (headerSamples == 0) {
    if (line[samples]) return kSampleColumns;
  } else {
    if (!line[format]) return kSampleColumns;
    const char* s = line + samples;
    size_t columns = *s ? 1 : 0;
    for (const char* t = std::strchr(s, '\t'); t && columns <= headerSamples; t = std::strchr(t + 1, '\t'))
      ++columns;
    if (columns != headerSamples) return kSampleColumns;
  }
  upperBases(line + ref);
  upperBases(line + alt);
  return 0;
}

void checkVcfHeader(const VCFHeader& header, const char* path) {
  ErrorContext c;
  c.path = path;
  if (!header.columnLine)
    throw Error(formatError("vcf file %s has no \"#CHROM\" line naming its columns\n", path), c);
  std::set<std::string> seen;
  for (size_t i = 0; i < header.samples.size(); ++i) {
    std::string name = header.samples[i];
    // The CR of a CRLF file ends the line, not the last name.
    if (i + 1 == header.samples.size() && !name.empty() && name.back() == '\r') name.pop_back();
    if (const size_t bad = firstControlCharacter(name); bad != std::string::npos)
      throw Error(formatError("Sample name \"%s\" of vcf file %s holds the control character 0x%02x\n",
                              printableName(name).c_str(), path, static_cast<unsigned char>(name[bad])),
                  c);
    if (!seen.insert(name).second)
      throw Error(formatError("Sample name %s is given twice in the \"#CHROM\" line of vcf file %s\n", name.c_str(),
                              path),
                  c);
  }
}

std::string vcfUnsortedMessage(const char* path, const std::string& chrom, int64_t pos, const std::string& prevChrom,
                               int64_t prevPos) {
  return formatError("vcf file %s is not sorted: its line of %.64s:%lld comes after the line of %.64s:%lld; sort it "
                     "with: bcftools sort -Oz -o X.vcf.gz %s && tabix -p vcf X.vcf.gz\n",
                     path, chrom.c_str(), static_cast<long long>(pos), prevChrom.c_str(),
                     static_cast<long long>(prevPos), path);
}

void refuseUnsortedVcf(const char* path) {
  if (isRemotePath(path)) return;
  gzFile f = gzopen(path, "rb");
  if (!f) return;
  std::set<std::string> done;
  std::string contig, line;
  int64_t last = 0;
  char buf[65536];
  bool more = true;
  while (more) {
    line.clear();
    // One whole line, however long.
    for (;;) {
      if (!gzgets(f, buf, sizeof buf)) {
        more = false;
        break;
      }
      line += buf;
      if (!line.empty() && line.back() == '\n') break;
    }
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string chrom = line.substr(0, tab);
    const int64_t pos = std::strtoll(line.c_str() + tab + 1, nullptr, 10);
    if (chrom != contig) {
      if (done.count(chrom)) {
        gzclose(f);
        throw fileError(vcfUnsortedMessage(path, chrom, pos, contig, last).c_str(), path);
      }
      if (!contig.empty()) done.insert(contig);
      contig = chrom;
    } else if (pos < last) {
      gzclose(f);
      throw fileError(vcfUnsortedMessage(path, chrom, pos, contig, last).c_str(), path);
    }
    last = pos;
  }
  gzclose(f);
}

void checkVcfRecord(char* text, size_t headerSamples, const char* path, bool variants) {
  VCFCache::Event ev;
  if (int rc = ev.parse(text); rc < 0) throw eventError(rc, ev, headerSamples, path, nullptr);
  if (int rc = ev.validate(headerSamples, variants); rc < 0) throw eventError(rc, ev, headerSamples, path, nullptr);
}

namespace {

// 1 to 9 decimal digits: a number no coordinate check refuses for its size; -1 for
// any other text. With `room` (nine bytes readable from p) the digits are read as one
// word of eight bytes, without a branch a digit (which the processor would miss at
// each number's end) or a multiplication a digit.
int64_t shortNumber(const char* p, size_t n, bool room) {
  if (n == 0 || n > 9) return -1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (room) {
    int64_t high = 0;
    if (n == 9) {
      const unsigned d = static_cast<unsigned char>(p[0]) - unsigned('0');
      if (d > 9) return -1;
      high = static_cast<int64_t>(d) * 100000000;
      ++p;
      --n;
    }
    constexpr uint64_t kZeros = 0x3030303030303030ull, kHigh = 0xF0F0F0F0F0F0F0F0ull;
    uint64_t x;
    std::memcpy(&x, p, 8);
    // The digits moved to the word's end (the last digit in its highest byte), '0's
    // before them.
    const unsigned shift = 8 * static_cast<unsigned>(8 - n);
    x = (x << shift) | (kZeros & ((uint64_t{1} << shift) - 1));
    // Each byte '0'..'9': a high half of 3 that adding 6 leaves 3.
    if ((x & kHigh) != kZeros || ((x + 0x0606060606060606ull) & kHigh) != kZeros) return -1;
    x -= kZeros;
    x = x * 10 + (x >> 8);  // pairs of digits in bytes 0, 2, 4 and 6
    x = ((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    return high + static_cast<int64_t>(x);
  }
#else
  (void)room;
#endif
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned('0');
    if (d > 9) return -1;
    v = v * 10 + d;
  }
  return v;
}

#if defined(__SSE2__)
// Sixteen bytes of 0 and sixteen of 0xFF: loaded from `kTailMask + k`, the mask of
// the last k bytes of sixteen.
alignas(16) constexpr unsigned char kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                     0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The sum of the 16 bytes of v.
size_t byteSum(__m128i v) {
  const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

}  // namespace

bool vcfRecordPlainlySound(std::string_view line, size_t headerSamples, bool variants, VcfRecordColumns* fields) {
  // A merge checks every record of every part on one thread: the line is read once,
  // sixteen bytes at a time, for its tabs and NULs, instead of a search a column; the
  // tabs that end the fixed columns are taken from the masks, the others counted in
  // the vector. A gVCF line has those eight tabs in its first 64 bytes: taken from one
  // word of 64 bits, in a loop of the same length for every such line, where a loop a
  // block of sixteen would end after a varying count, a branch the processor misses.
  const char* const s = line.data();
  const size_t n = line.size();
  constexpr size_t kKept = 8;  // the tabs up to the one that ends INFO
  size_t tab[kKept];           // read below only where set
  size_t kept = 0, tabs = 0;
  const auto take = [&](unsigned m, size_t base) {
    for (; m && kept < kKept; m &= m - 1) tab[kept++] = base + static_cast<size_t>(__builtin_ctz(m));
  };
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i tabByte = _mm_set1_epi8('\t'), zero = _mm_setzero_si128();
    __m128i nul = zero, count = zero;  // count: the tabs seen in each byte lane, below 256
    size_t i = 0, rounds = 0;
    const auto block = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      const __m128i t = _mm_cmpeq_epi8(v, tabByte);
      nul = _mm_or_si128(nul, _mm_cmpeq_epi8(v, zero));
      count = _mm_sub_epi8(count, t);
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(t)));
    };
    if (n >= 64) {
      uint64_t m = block(0);
      m |= block(16) << 16;
      m |= block(32) << 32;
      m |= block(48) << 48;
      for (; m && kept < kKept; m &= m - 1) tab[kept++] = static_cast<size_t>(__builtin_ctzll(m));
      i = 64;
      rounds = 4;
    }
    for (; i + 16 <= n; i += 16) {
      const uint64_t m = block(i);
      if (kept < kKept) take(static_cast<unsigned>(m), i);
      if (++rounds == 255) {
        tabs += byteSum(count);
        count = zero;
        rounds = 0;
      }
    }
    if (i < n) {
      // The last bytes: the sixteen that end the line, those seen already masked out.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
      const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + (n - i)));
      const __m128i t = _mm_and_si128(_mm_cmpeq_epi8(v, tabByte), fresh);
      nul = _mm_or_si128(nul, _mm_and_si128(_mm_cmpeq_epi8(v, zero), fresh));
      count = _mm_sub_epi8(count, t);
      if (kept < kKept) take(static_cast<unsigned>(_mm_movemask_epi8(t)), n - 16);
    }
    if (_mm_movemask_epi8(nul) != 0) return false;
    tabs += byteSum(count);
  } else
#endif
  {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == '\0') return false;
      if (s[i] == '\t') {
        if (kept < kKept) tab[kept++] = i;
        ++tabs;
      }
    }
  }
  // CHROM, POS, ID, REF, ALT, QUAL and FILTER end at a tab, INFO at one or the line's
  // end; none is empty.
  if (tabs < 7) return false;
  const bool empty = (tab[0] == 0) | (tab[1] == tab[0] + 1) | (tab[2] == tab[1] + 1) | (tab[3] == tab[2] + 1) |
                     (tab[4] == tab[3] + 1) | (tab[5] == tab[4] + 1) | (tab[6] == tab[5] + 1);
  const size_t infoFrom = tab[6] + 1, infoTo = tabs > 7 ? tab[7] : n;
  if (empty || infoTo == infoFrom) return false;
  // Five columns of two bytes at least follow POS.
  const int64_t pos = shortNumber(s + tab[0] + 1, tab[1] - tab[0] - 1, true);
  if (pos < 0) return false;
  // The last END item: digits up to the item's end, not before POS. A gVCF block's
  // INFO is END alone.
  const auto isEnd = [s](size_t p) { return s[p] == 'E' && s[p + 1] == 'N' && s[p + 2] == 'D' && s[p + 3] == '='; };
  size_t end = 0, stop = infoTo;
  bool items = false;
#if defined(__SSE2__)
  if (infoTo - infoFrom <= 16 && infoFrom + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + infoFrom));
    const unsigned semi = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))));
    items = (semi & ((1u << (infoTo - infoFrom)) - 1)) != 0;
  } else
#endif
    items = std::memchr(s + infoFrom, ';', infoTo - infoFrom) != nullptr;
  if (!items) {
    if (infoTo - infoFrom >= 4 && isEnd(infoFrom)) end = infoFrom + 4;
  } else {
    for (size_t p = infoFrom; p + 4 <= infoTo; ++p)
      if ((p == infoFrom || s[p - 1] == ';') && isEnd(p)) end = p + 4;
    if (end)
      for (stop = end; stop < infoTo && s[stop] != ';';) ++stop;
  }
  const int64_t endValue = end ? shortNumber(s + end, stop - end, end + 9 <= n) : 0;
  if (end && endValue < pos) return false;
  if (variants) {
    const size_t q = tab[4] + 1, qn = tab[5] - q;
    if (!(qn == 1 && s[q] == '.')) {
      size_t d = 0;
      while (d < qn && s[q + d] >= '0' && s[q + d] <= '9') ++d;
      if (d == 0) return false;
      if (d < qn && s[q + d] == '.')
        for (++d; d < qn && s[q + d] >= '0' && s[q + d] <= '9';) ++d;
      if (d != qn) return false;
    }
  }
  // The sample columns: none past FORMAT (an empty one: a ninth tab that is the last
  // byte) without header samples, else one per header sample after a FORMAT that is
  // not empty.
  const bool noSamples = tabs < 9 || (tabs == 9 && s[n - 1] == '\t');
  const bool sound = headerSamples == 0
                         ? noSamples
                         : !(tabs < 8 || infoTo + 1 == n || s[infoTo + 1] == '\t' || noSamples) && tabs - 8 == headerSamples;
  if (sound && fields) {
    std::copy(tab, tab + 7, fields->tabs);
    fields->pos = pos;
    fields->soleEnd = end && !items ? endValue : 0;
  }
  return sound;
}

void checkVcfRecord(std::string_view line, size_t headerSamples, const char* path, std::string& scratch,
                    bool variants) {
  if (vcfRecordPlainlySound(line, headerSamples, variants)) return;
  scratch.assign(line);
  checkVcfRecord(&scratch[0], headerSamples, path, variants);
}

namespace {

void refuseMissingIndex(const char* path, const GenomeIndex& index);

// The first bytes of the file as stored: gzip that is not BGZF cannot be read through
// an index, and the stream's own message ("invalid header") says nothing of the cure.
void refuseGzipNotBgzf(const char* path) {
  if (isRemotePath(path)) return;
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  unsigned char head[18] = {0};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got < 4 || head[0] != 0x1f || head[1] != 0x8b) return;
  // BGZF: the FEXTRA flag and a "BC" subfield first.
  if (got == sizeof head && (head[3] & 4) && head[12] == 'B' && head[13] == 'C') return;
  throw fileError(formatError("The compression of vcf file %s is not BGZF (it is plain gzip), which cannot be read "
                              "through an index: recompress it with: gunzip -c %s | bgzip -c > X.vcf.gz && tabix -p "
                              "vcf X.vcf.gz\n",
                              path, path),
                  path);
}

bool hasBcfName(const char* path) {
  const size_t len = std::strlen(path);
  return len > 4 && std::strcmp(path + len - 4, ".bcf") == 0;
}

[[noreturn]] void refuseBcf(const char* path) {
  throw fileError(formatError("vcf file %s is BCF, which is not read here: make an indexed VCF of it with: bcftools "
                              "view -Oz -o X.vcf.gz %s && tabix -p vcf X.vcf.gz\n",
                              path, path),
                  path);
}

}  // namespace

void checkVcfFileForm(const char* path) {
  if (hasBcfName(path)) refuseBcf(path);
  refuseGzipNotBgzf(path);
  std::unique_ptr<GenomeIndex> index(GenomeIndex::create(path, GenomeIndex::Param()));
  if (index) refuseMissingIndex(path, *index);
}

size_t readCheckedVcfHeader(IOHandle* h, const char* path, VCFHeader& header) {
  char buf[1024];
  int64_t n = readSome(h, buf, 1023);
  if (n < 0) throw fileError(formatError("Failed to read vcf file %s: %s\n", path, h->error_string()), path, h);
  if (n == 0) throw fileError(formatError("Empty vcf file %s\n", path), path, h);
  buf[n] = '\0';
  // BCF is BGZF that only a ".gz" name gets decompressed here: known by its name, or
  // by its magic once decompressed.
  if ((n >= 4 && std::memcmp(buf, "BCF\2", 4) == 0) ||
      (hasBcfName(path) && n >= 2 && static_cast<unsigned char>(buf[0]) == 0x1f &&
       static_cast<unsigned char>(buf[1]) == 0x8b))
    refuseBcf(path);
  int major = 0, minor = 0;
  if (std::sscanf(buf, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
    throw fileError(formatError("Unrecognized format for vcf file %s\n", path), path, h);
  if (major != 4)
    throw fileError(formatError("Unsupported format v%d.%d for vcf file %s\n", major, minor, path), path, h);
  h->seek(0, SEEK_SET);
  header.read(h);
  if (h->error()) throw fileError(formatError("Failed to read vcf file %s: %s\n", path, h->error_string()), path, h);
  checkVcfHeader(header, path);
  return header.samples.size();
}

// ---------------------------------------------------------------- construction

namespace {

// Where a file cut short stops: read from the last chunk start the index has inside the
// file to the end of what can be read, and give the position after the last whole
// record ("contig:pos", 1-based), or an empty text.
std::string firstPositionAfterData(const GenomeIndex& index, IOHandle* h, int64_t size, bool bgzf) {
  int64_t from = -1;
  std::vector<Chunk> chunks;
  for (const auto& entry : index.contigIndices) {
    if (!entry.second || entry.second->count <= 0) continue;
    chunks.clear();
    entry.second->query(0, 1u << 29, chunks);
    for (const Chunk& c : chunks)
      if ((bgzf ? c.begin >> 16 : c.begin) < size) from = std::max<int64_t>(from, c.begin);
  }
  std::unique_ptr<IOHandle> in(from < 0 ? nullptr : h->dup());
  if (!in || in->seek(from, SEEK_SET) < 0) return {};
  std::string last, line;
  char buf[4096];
  for (;;) {
    const int64_t got = in->read_until(buf, sizeof buf, '\n');
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
    if (line.back() != '\n') continue;
    if (line[0] != '#') last.swap(line);
    line.clear();
  }
  if (last.empty()) return {};
  last.pop_back();
  VCFCache::Event ev;
  if (ev.parse(&last[0]) < 0 || ev.start < 0) return {};
  return std::string(ev.chrom()) + ":" + std::to_string(static_cast<int64_t>(ev.end) + 1);
}

// Readers need the file's index: a plain VCF without one is refused with the commands
// that make an indexed one (the tabix index's own loader says how to make a missing one).
void refuseMissingIndex(const char* path, const GenomeIndex& index) {
  if (isRemotePath(path) || std::strcmp(index.indexSuffix(), ".tbi") == 0) return;
  const std::string file = std::string(path) + index.indexSuffix();
  if (::access(file.c_str(), F_OK) == 0) return;
  throw fileError(formatError("vcf file %s has no index %s: make an indexed VCF of it with: bgzip -c %s > X.vcf.gz "
                              "&& tabix -p vcf X.vcf.gz\n",
                              path, file.c_str(), path),
                  path);
}

}  // namespace

bool isWholeFile(const char* path, IOHandle* h) {
  if (isRemotePath(path) || !dynamic_cast<BGZFHandle*>(h)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char tail[sizeof BGZFHandle::kEofBlock];
  const bool whole = std::fseek(f, -static_cast<long>(sizeof tail), SEEK_END) == 0 &&
                     std::fread(tail, 1, sizeof tail, f) == sizeof tail &&
                     std::memcmp(tail, BGZFHandle::kEofBlock, sizeof tail) == 0;
  std::fclose(f);
  return whole;
}

namespace {

// The whole line at the stream's position, without its line end; false at the end.
bool readWholeLine(IOHandle* in, std::string& line) {
  line.clear();
  char buf[4096];
  for (;;) {
    const int64_t got = in->read_until(buf, sizeof buf, '\n');
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
    if (line.back() == '\n') break;
  }
  if (line.empty()) return false;
  if (line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// An index made for an earlier version of its file answers for data that is not there
// (or misses data that is): refused here, once per file, rather than met as records
// lost in silence. The index's contigs, in file order, must cover the data: no record
// before the first, none between two of them but the next one's, none past the last,
// and a line must begin wherever it says one does. Lines are read only where its
// offsets leave a gap (two or three reads for an index that fits, however many contigs
// it has), the same wherever the file lives.
void checkIndexAgainstData(const char* path, const GenomeIndex& index, IOHandle* h, int64_t dataStart,
                           size_t headerSamples, bool variants) {
  const std::string file = std::string(path) + index.indexSuffix();
  warnIfIndexOlder(file, path);
  const bool bgzf = dynamic_cast<BGZFHandle*>(h) != nullptr;
  if (bgzf) warnIfNoEofBlock(path);
  struct Piece {
    int64_t begin, end;
    const char* name;
  };
  std::vector<Piece> pieces;
  for (const auto& [name, piece] : index.contigIndices)
    if (piece && piece->count > 0) pieces.push_back({piece->startOffset, piece->endOffset, name.c_str()});
  std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.begin < y.begin; });
  const bool tabix = std::strcmp(index.indexSuffix(), ".tbi") == 0;
  const std::string fix = tabix ? "rebuild it with: tabix -p vcf " + std::string(path)
                                : "remove it and index the file again";
  auto refuse = [&](const std::string& why) {
    throw fileError(formatError("The index file %s does not belong to the data file %s: %s; %s\n", file.c_str(), path,
                                why.c_str(), fix.c_str()),
                    path);
  };
  // The first record line at or after an offset ("" at the end of the data). A line
  // the index does not know is what an indexer leaves out when it cannot read it
  // (tabix skips a POS of "."): it is checked as every record is, so that it is refused
  // for what it is. No line beginning there is the index's fault; a damaged block is
  // the data's and keeps its own message.
  // Whether the data ends a line end or two before a BGZF offset inside its last block:
  // an index of the same lines with the last one's line end still fits.
  auto endsJustBefore = [&](int64_t offset) {
    std::unique_ptr<IOHandle> probe(h->dup());
    if (!probe || probe->seek(offset & ~int64_t{0xffff}, SEEK_SET) < 0) return false;
    char buf[4096];
    int64_t n = 0, got = 0;
    while (n <= 0x10000 && (got = probe->read(buf, sizeof buf)) > 0) n += got;
    const int64_t in = offset & 0xffff;
    return got == 0 && n < in && in - n <= 2;
  };
  auto contigAt = [&](int64_t offset, const std::string& what, bool last = false) {
    std::unique_ptr<IOHandle> probe(h->dup());
    if (!probe) throw fileError(formatError("Failed to open vcf file %s: %s\n", path, std::strerror(errno)), path);
    std::string line;
    bool read = probe->seek(offset, SEEK_SET) >= 0;
    while (read && (read = readWholeLine(probe.get(), line)) && (line.empty() || line[0] == '#')) {
    }
    if (probe->error()) {
      auto* b = dynamic_cast<BGZFHandle*>(probe.get());
      if (b && (b->error() & (BGZFHandle::kIOError | BGZFHandle::kZlibError | BGZFHandle::kChecksumError)))
        throw fileError(formatError("Failed to read vcf file %s: %s\n", path, probe->error_string()), path);
      if (last && bgzf && endsJustBefore(offset)) return std::string();
      refuse("no line begins at offset " + std::to_string(bgzf ? offset >> 16 : offset) +
             (bgzf ? "+" + std::to_string(offset & 0xffff) : std::string()) + ", where it says " + what);
    }
    if (!read) return std::string();
    if (line.find('\t') == std::string::npos) return std::string();
    std::string contig = line.substr(0, line.find('\t'));
    checkVcfRecord(&line[0], headerSamples, path, variants);
    return contig;
  };
  if (pieces.empty()) {
    // An index of a copy without records (a header-only one, say) answers every region
    // with nothing: the file must hold no record either.
    const std::string first = contigAt(dataStart, "the records begin");
    if (!first.empty()) refuse("it knows no record, yet the file holds records of contig " + first);
    return;
  }
  const int64_t size = h->size();
  auto pastEnd = [&](int64_t offset) {
    const int64_t at = bgzf ? offset >> 16 : offset;
    return size >= 0 && (at > size || (at == size && bgzf && (offset & 0xffff) != 0));
  };
  const Piece& last = pieces.back();
  if (pastEnd(last.end)) {
    const int64_t at = bgzf ? last.end >> 16 : last.end;
    const std::string missing = firstPositionAfterData(index, h, size, bgzf);
    refuse("its entry for contig " + std::string(last.name) + " points at offset " + std::to_string(at) +
           ", past the end of the file's " + std::to_string(size) + " bytes" +
           (missing.empty() ? std::string() : "; the file holds nothing from " + missing + " on"));
  }
  {
    // Read even where the offsets agree: an index of the file without its first
    // contig begins where the file's records do.
    const std::string first = contigAt(dataStart, "the records begin");
    if (!first.empty() && first != pieces.front().name)
      refuse("records of contig " + first + " lie before the first record it knows, one of contig " +
             pieces.front().name);
  }
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].end == pieces[i + 1].begin || pastEnd(pieces[i].end)) continue;
    const std::string next = contigAt(pieces[i].end, "the last record of contig " + std::string(pieces[i].name) + " ends");
    if (!next.empty() && next != pieces[i + 1].name)
      refuse("records of contig " + next + " follow the last record it knows of contig " + pieces[i].name);
  }
  const std::string after = contigAt(last.end, "the last record of contig " + std::string(last.name) + " ends", true);
  if (!after.empty()) refuse("records of contig " + after + " follow the last record it knows");
}

}  // namespace

VCFCache::VCFCache(const char* path, const GenomeIndex::Param& param, Content content)
    : path_(path), variants_(content == Content::kVariants) {
  settings();
  const std::string stream = streamedInputProblem(path);
  if (!stream.empty()) throw fileError(formatError("%s\n", stream.c_str()), path);
  IOHandle* h = IOHandle::open_compressed(path, "r");
  if (!h) throw fileError(formatError("Failed to open vcf file %s: %s\n", path, IOHandle::openError()), path);
  handle_.reset(h);
  refuseGzipNotBgzf(path);
  int64_t dataStart = 0;
  {
    VCFHeader header;
    headerSamples_ = readCheckedVcfHeader(h, path, header);
    dataStart = h->seek(0, SEEK_CUR);
  }
  lastLineEnds_ = isWholeFile(path, h);
  std::unique_ptr<GenomeIndex> index(GenomeIndex::create(path, param));
  refuseMissingIndex(path, *index);
  if (!index->load(path)) throw fileError(formatError("Failed to load index for %s\n", path), path, h);
  checkIndexAgainstData(path, *index, h, dataStart, headerSamples_, variants_);
  index_ = index.release();
}

VCFCache::VCFCache(const VCFCache& parent, int) : path_(parent.path_) {
  index_ = parent.index_;
  borrowed_ = true;
  IOHandle* h = parent.handle_->dup();
  if (!h)
    throw fileError(formatError("Failed to open vcf file %s: %s\n", path_.c_str(), std::strerror(errno)),
                    path_.c_str());
  handle_.reset(h);
  blockSize_ = parent.blockSize_;
  headerSamples_ = parent.headerSamples_;
  variants_ = parent.variants_;
  keepPositionZero_ = parent.keepPositionZero_;
  lastLineEnds_ = parent.lastLineEnds_;
  parent_ = const_cast<Stats*>(&parent.stats_);
}

std::unique_ptr<VCFCache> VCFCache::clone() const { return std::unique_ptr<VCFCache>(new VCFCache(*this, 0)); }

VCFCache::~VCFCache() {
  if (current_) {
    dropAll();
    index_->release(current_);
    current_ = nullptr;
  }
  dropAll();
  handle_.reset();
  if (!borrowed_) delete index_;
  if (settings().dumpStat) {
    if (parent_) {
      std::lock_guard<std::mutex> lock(gStatsMutex);
      parent_->fills += stats_.fills;
      parent_->seeks += stats_.seeks;
      parent_->records += stats_.records;
      parent_->skipped += stats_.skipped;
      parent_->dropped += stats_.dropped;
      parent_->fetched += stats_.fetched;
      parent_->cbn = std::max(parent_->cbn, stats_.cbn);
      parent_->cbs = std::max(parent_->cbs, stats_.cbs);
    } else {
      stats_.cbs = std::max<uint64_t>(stats_.cbs, settings().blockSize);
      std::fprintf(stderr,
                   "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu cbs/cbn/cbz "
                   "%s\n",
                   static_cast<unsigned long>(stats_.fills), static_cast<unsigned long>(stats_.seeks),
                   static_cast<unsigned long>(stats_.records), static_cast<unsigned long>(stats_.skipped),
                   static_cast<unsigned long>(stats_.dropped), static_cast<unsigned long>(stats_.fetched),
                   static_cast<unsigned long>(stats_.cbs), static_cast<unsigned long>(stats_.cbn),
                   static_cast<unsigned long>(gBlocksAllocated.load()), path_.c_str());
    }
  }
}

void VCFCache::setCacheBlockSize(unsigned n) {
  if (head_) throw std::logic_error("((&cache)->stqh_first == __null)");
  unsigned size = 1;
  while (size <= n && size < (1u << 31)) size <<= 1;
  blockSize_ = size > settings().blockSize ? size : 0;
}

// ---------------------------------------------------------------- blocks

void VCFCache::recycle(Block* b) {
  if (b->size > settings().blockSize) {
    std::free(b);
  } else {
    resetBlock(b);
    freeList().pushFront(b);
  }
}

VCFCache::Block* VCFCache::newBlock() {
  Block* b;
  if (blockSize_) {
    b = allocBlock(blockSize_);
    stats_.cbs = std::max<uint64_t>(stats_.cbs, blockSize_);
  } else {
    b = freeList().pop();
    if (!b) {
      b = allocBlock(settings().blockSize);
      gBlocksAllocated.fetch_add(1, std::memory_order_relaxed);
    }
  }
  resetBlock(b);
  return b;
}

void VCFCache::retire(Block* b) {
  if (b == tail_) return;
  if (b->used == 0) {
    recycle(b);
    return;
  }
  b->next = nullptr;
  if (tail_)
    tail_->next = b;
  else
    head_ = b;
  tail_ = b;
  ++nblocks_;
}

void VCFCache::dropAll() {
  stats_.cbn = std::max<uint64_t>(stats_.cbn, nblocks_);
  Block* b = head_;
  while (b) {
    Block* n = b->next;
    recycle(b);
    b = n;
  }
  head_ = tail_ = nullptr;
  nblocks_ = 0;
  for (const Event& e : events_)
    if (static_cast<int64_t>(e.start) >= static_cast<int64_t>(windowEnd_)) ++stats_.dropped;
  events_.clear();
}

// ---------------------------------------------------------------- contig and window

void VCFCache::setContig(const char* contig) {
  if (!contig) {
    if (current_) {
      dropAll();
      windowStart_ = windowEnd_ = 0;
      sequential_ = false;
      index_->release(current_);
      current_ = nullptr;
    }
    return;
  }
  GenomeIndex::ContigIndex* p = index_->contigIndex(contig);
  if (p != current_) {
    dropAll();
    windowStart_ = windowEnd_ = 0;
    sequential_ = false;
    if (current_) index_->release(current_);
    current_ = p;
  } else if (p) {
    index_->release(p);  // the cache holds exactly one use of its piece
  }
}

void VCFCache::fetch(Locus start, Locus end) {
  if (start < windowStart_) {
    dropAll();
    windowStart_ = start;
    windowEnd_ = 0;
    sequential_ = false;
    if (end == 0) return;
    fill(start, end, 0);
  } else {
    if (start > windowStart_) {
      stats_.cbn = std::max<uint64_t>(stats_.cbn, nblocks_);
      // Events are erased by the block that holds their text, so no event outlives
      // its block even when a later block starts at the same position.
      size_t drop = 0;
      while (head_ && head_->maxEnd <= start) {
        Block* b = head_;
        head_ = b->next;
        if (!head_) tail_ = nullptr;
        --nblocks_;
        drop += b->events;
        recycle(b);
      }
      if (!head_) drop = events_.size();
      events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, events_.size())));
      windowStart_ = start;
    }
    if (windowEnd_ >= end) return;
    Locus from = start;
    if (windowEnd_ != 0 && static_cast<uint64_t>(start) < static_cast<uint64_t>(windowEnd_) + settings().minSkip)
      from = windowEnd_;
    fill(from, end, windowEnd_);
  }
  Locus last = events_.empty() ? end : static_cast<Locus>(std::max<int32_t>(events_.back().start, 0));
  windowEnd_ = std::max(end, last);
}

void VCFCache::fill(Locus from, Locus to, Locus prevEnd) {
  if (!current_) return;
  ++stats_.fills;
  IOHandle* in = handle_.get();
  int64_t pos = in->seek(0, SEEK_CUR);
  std::vector<Chunk> chunks;
  if (sequential_ && from == prevEnd) {
    chunks.push_back(Chunk{pos, current_->endOffset});
  } else {
    sequential_ = false;
    dropAll();
    if (!current_->query(from, to, chunks) || chunks.empty()) return;
    if (in->seek(chunks[0].begin, SEEK_SET) < 0)
      throw fileError(formatError("Failed to read vcf file %s, %s\n", path_.c_str(), in->error_string()), path_.c_str(),
                      in);
    ++stats_.seeks;
    pos = chunks[0].begin;
  }
  if (!(from < to)) return;

  Block* blk = tail_ ? tail_ : newBlock();
  size_t ci = 0;
  size_t rem = 0;  // bytes of a partial line at blk->text() + blk->used
  int64_t lastStart = INT64_MIN;
  int64_t lineStart = pos;
  try {
    while (lastStart < static_cast<int64_t>(to)) {
      if (rem == 0 && pos >= chunks[ci].end) {
        while (ci < chunks.size() && chunks[ci].end <= pos) ++ci;
        if (ci == chunks.size()) break;
        if (chunks[ci].begin > pos) {
          if (in->seek(chunks[ci].begin, SEEK_SET) < 0)
            throw fileError(formatError("Failed to read vcf file %s, %s\n", path_.c_str(), in->error_string()),
                            path_.c_str(), in);
          ++stats_.seeks;
          pos = chunks[ci].begin;
        }
      }
      if (rem == 0) lineStart = pos;
      // Lines are read straight into the block that keeps them (no copy per line, which
      // a LineReader would add), a partial line continuing in the next block.
      char* dst = blk->text() + blk->used + rem;
      const size_t room = blk->capacity - blk->used - rem;
      int64_t n = room > 1 ? in->read_until(dst, room - 1, '\n') : 0;
      if (n < 0)
        throw fileError(formatError("Failed to read vcf file %s, %s\n", path_.c_str(), in->error_string()),
                        path_.c_str(), in);
      if (n == 0 && room > 1) {
        if (!rem) break;
        if (!lastLineEnds_) throw fileError(formatError("Truncated vcf file %s\n", path_.c_str()), path_.c_str(), in);
        // The last line of a whole file, without its newline (cut where a block ends):
        // a record, as htslib reads it.
        dst[0] = '\n';
        n = 1;
      }
      // A short read without the newline is the end of the data.
      if (n > 0 && dst[n - 1] != '\n' && static_cast<size_t>(n) < room - 1 && lastLineEnds_) dst[n++] = '\n';
      rem += static_cast<size_t>(n);
      if (n > 0 && dst[n - 1] == '\n') {
        char* text = blk->text() + blk->used;
        const size_t len = rem;
        text[len - 1] = '\0';
        // A file with CRLF line ends reads like one with LF: the CR would otherwise end
        // up in the last column's value (a sample's PL, a read name).
        if (len >= 2 && text[len - 2] == '\r') text[len - 2] = '\0';
        rem = 0;
        pos = in->seek(0, SEEK_CUR);
        if (text[0] == '#') continue;
        ++stats_.records;
        Event ev;
        if (int rc = ev.parse(text); rc < 0) throw eventError(rc, ev, headerSamples_, path_.c_str(), in);
        if (int rc = ev.validate(headerSamples_, variants_); rc < 0) throw eventError(rc, ev, headerSamples_, path_.c_str(), in);
        if (current_->name != ev.chrom()) {
          // Mostly an index left over from another version of the file.
          const bool tabix = std::strcmp(index_->indexSuffix(), ".tbi") == 0;
          throw fileError(formatError("Corrupted index for %s: it puts contig %s where the file has a record of %.64s; "
                                      "%s%s\n",
                                      path_.c_str(), current_->name.c_str(), ev.chrom(),
                                      tabix ? "rebuild it with: tabix -p vcf " : "remove it and index the file again",
                                      tabix ? path_.c_str() : ""),
                          path_.c_str(), in);
        }
        if (!sequential_) {
          if (ev.start >= static_cast<int64_t>(to)) {
            // Nothing of this window exists.
            ++stats_.dropped;
            break;
          }
          chunks.assign(1, Chunk{lineStart, current_->endOffset});
          ci = 0;
          sequential_ = true;
        } else if (static_cast<int64_t>(ev.end) <= static_cast<int64_t>(from) && lineStart == chunks[ci].begin) {
          throw fileError(formatError("Unsorted vcf file %s\n", path_.c_str()), path_.c_str(), in);
        }
        // A position going back within the contig: the file is not sorted, whatever
        // its index says.
        if (ev.start < lastStart)
          throw fileError(vcfUnsortedMessage(path_.c_str(), ev.chrom(), int64_t(ev.start) + 1, ev.chrom(), lastStart + 1).c_str(),
                          path_.c_str(), in);
        from = static_cast<Locus>(std::max<int32_t>(ev.start, 0));
        lastStart = ev.start;
        if (static_cast<int64_t>(ev.end) <= static_cast<int64_t>(windowStart_) &&
            !(keepPositionZero_ && ev.start < 0 && windowStart_ == 0)) {
          ++stats_.skipped;
          continue;
        }
        blk->minStart = std::min<uint32_t>(blk->minStart, static_cast<uint32_t>(std::max<int32_t>(ev.start, 0)));
        blk->maxEnd = std::max<uint32_t>(blk->maxEnd, static_cast<uint32_t>(std::max<int32_t>(ev.end, 0)));
        blk->used += static_cast<uint32_t>(len);
        ++blk->events;
        events_.push_back(ev);
        if (blk->capacity - blk->used <= 1) {
          retire(blk);
          blk = newBlock();
        }
        continue;
      }
      // The line does not fit into what is left of this block.
      if (n > 0 && static_cast<size_t>(n) < room - 1)
        throw fileError(formatError("Truncated vcf file %s\n", path_.c_str()), path_.c_str(), in);
      if (blk->used == 0) {
        unsigned size = blockSize_ ? blockSize_ : settings().blockSize;
        if (size >= settings().maxRecord)
          throw fileError(
              formatError("Cannot handle vcf lines longer than %d in file %s\n", static_cast<int>(rem), path_.c_str()));
        blockSize_ = std::min(2 * size, settings().maxRecord);
      }
      Block* nb = newBlock();
      if (rem > nb->capacity) {
        recycle(nb);
        throw fileError(
            formatError("Cannot handle vcf lines longer than %d in file %s\n", static_cast<int>(rem), path_.c_str()));
      }
      std::memcpy(nb->text(), blk->text() + blk->used, rem);
      retire(blk);
      blk = nb;
    }
  } catch (...) {
    if (blk != tail_) recycle(blk);
    throw;
  }
  retire(blk);
}

void VCFCache::getEvents(Locus start, Locus end, std::vector<const Event*>& out) {
  for (const Event& e : events_) {
    if (static_cast<int64_t>(e.start) >= static_cast<int64_t>(end)) break;
    if (static_cast<int64_t>(e.end) > static_cast<int64_t>(start) || (e.start < 0 && start == 0 && keepPositionZero_)) {
      out.push_back(&e);
      ++stats_.fetched;
    }
  }
}

// ---------------------------------------------------------------- header and contigs

bool VCFCache::readHeader(VCFHeader& header) {
  IOHandle* in = handle_.get();
  int64_t mark = in->seek(0, SEEK_CUR);
  in->seek(0, SEEK_SET);
  bool ok = header.read(in);
  in->seek(mark, SEEK_SET);
  sequential_ = false;
  return ok;
}

const VCFCache::Event* VCFCache::readFirstEvent(VCFHeader& header, std::vector<char>& buffer) {
  IOHandle* in = handle_.get();
  sequential_ = false;
  const int64_t mark = in->seek(0, SEEK_CUR);
  in->seek(0, SEEK_SET);
  header.read(in);
  int64_t c = in->seek(0, SEEK_CUR);
  size_t size = settings().blockSize;
  const size_t head = sizeof(Event);
  for (;;) {
    if (size > settings().maxRecord) {
      in->seek(mark, SEEK_SET);
      return nullptr;
    }
    buffer.assign(head + size, '\0');
    char* text = buffer.data() + head;
    int64_t n = in->read_until(text, size - 1, '\n');
    if (n < 0)
      throw fileError(formatError("Failed to read vcf file %s, %s\n", path_.c_str(), in->error_string()), path_.c_str(),
                      in);
    if (n == 0) {
      in->seek(mark, SEEK_SET);
      return nullptr;
    }
    if (text[n - 1] != '\n' && static_cast<size_t>(n) < size - 1 && lastLineEnds_) {
      text[n++] = '\n';  // the last line of a whole file, without its newline
    } else if (text[n - 1] != '\n') {
      if (static_cast<size_t>(n) < size - 1)
        throw fileError(formatError("Truncated vcf file %s\n", path_.c_str()), path_.c_str(), in);
      if (size < settings().maxRecord) {
        in->seek(c, SEEK_SET);
        size = std::min<size_t>(2 * size, settings().maxRecord);
        continue;
      }
      throw fileError(formatError("Cannot handle vcf lines longer than %ld in file %s\n", static_cast<long>(size - 1),
                                  path_.c_str()), path_.c_str(), in);
    }
    if (text[0] == '#') {
      c = in->seek(0, SEEK_CUR);
      continue;
    }
    text[n - 1] = '\0';
    if (n >= 2 && text[n - 2] == '\r') text[n - 2] = '\0';
    Event* ev = new (buffer.data()) Event();
    if (int rc = ev->parse(text); rc < 0) throw eventError(rc, *ev, headerSamples_, path_.c_str(), in);
    if (int rc = ev->validate(headerSamples_, variants_); rc < 0)
      throw eventError(rc, *ev, headerSamples_, path_.c_str(), in);
    in->seek(mark, SEEK_SET);
    return ev;
  }
}

const std::vector<Contig>& VCFCache::getContigs() {
  if (!borrowed_ && !index_->contigs.empty() && index_->contigs.front().length == 0) {
    VCFHeader header;
    readHeader(header);
    auto groups = header.getContigs();
    std::set<std::string> names;
    for (const Contig& c : index_->contigs) names.insert(c.name);
    if (const std::vector<Contig>* group = chooseGroup(groups, names)) {
      std::map<std::string, int32_t> lengths;
      for (const Contig& c : *group) lengths[c.name] = contigLength(c);
      std::vector<std::string> keep;
      std::vector<Contig> copy = index_->contigs;
      for (Contig& c : copy) {
        auto it = lengths.find(c.name);
        if (it != lengths.end()) c.length = static_cast<decltype(c.length)>(it->second);
      }
      index_->setContigs(copy);
    }
  }
  return index_->contigs;
}

bool VCFCache::compareContigs(VCFHeader& header, const std::vector<Contig>& reference,
                              const std::map<std::string, int>& referenceIndex, bool strict) {
  // The contigs that hold records (the index lists only those): with none of them in
  // the reference every reader would see an empty file and report nothing at all.
  size_t missing = 0;
  const char* firstMissing = nullptr;
  for (const Contig& c : index_->contigs) {
    if (referenceIndex.count(c.name)) continue;
    if (!missing++) firstMissing = c.name;
  }
  if (missing && missing == index_->contigs.size()) {
    std::fprintf(stderr, errorFormat("none of the contigs of %s are in the reference; its first is %s, the reference's %s\n"),
                 path_.c_str(), firstMissing, reference.empty() ? "(none)" : reference.front().name);
    return false;
  }
  if (missing)
    std::fprintf(stderr,
                 "Warning: %zu of the %zu contigs with records in vcf file %s are not in the reference (the first is "
                 "%s); their records are not used\n",
                 missing, index_->contigs.size(), path_.c_str(), firstMissing);
  auto groups = header.getContigs();
  std::set<std::string> names;
  for (const Contig& c : reference) names.insert(c.name);
  const std::vector<Contig>* group = chooseGroup(groups, names);
  if (!group) return true;
  bool ok = true;
  int matched = 0;
  for (const Contig& c : *group) {
    auto it = referenceIndex.find(c.name);
    if (it == referenceIndex.end() || it->second < 0 || static_cast<size_t>(it->second) >= reference.size()) {
      if (strict) {
        std::fprintf(stderr, errorFormat("Contig %s from the vcf file %s is not present in the reference\n"), c.name,
                     path_.c_str());
        ok = false;
      }
      continue;
    }
    int32_t len = contigLength(c);
    if (len == -1 || static_cast<int64_t>(reference[static_cast<size_t>(it->second)].length) == len) {
      ++matched;
    } else {
      std::fprintf(stderr, errorFormat("Contig %s has a different size in the vcf file %s than in the reference\n"),
                   c.name, path_.c_str());
      ok = false;
    }
  }
  if (!group->empty() && matched == 0)
    std::fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                 path_.c_str());
  return ok;
}

bool VCFCache::checkContigs(const std::vector<Contig>& reference, const std::map<std::string, int>& referenceIndex,
                            bool strict, bool pastEndCopied) {
  VCFHeader header;
  readHeader(header);
  if (!compareContigs(header, reference, referenceIndex, strict)) return false;
  if (pastEndCopied) return true;
  // Records past their contig's end in the reference: no window ever reaches them.
  // Only the index's last stretch of each contig is read.
  uint64_t past = 0;
  std::string first;
  std::vector<const Event*> events;
  for (const Contig& c : index_->contigs) {
    auto it = referenceIndex.find(c.name);
    if (it == referenceIndex.end() || it->second < 0 || static_cast<size_t>(it->second) >= reference.size()) continue;
    const int64_t length = reference[static_cast<size_t>(it->second)].length;
    if (length <= 0 || length >= INT32_MAX) continue;
    setContig(c.name);
    events.clear();
    fetch(static_cast<Locus>(length), INT32_MAX);
    getEvents(static_cast<Locus>(length), INT32_MAX, events);
    for (const Event* e : events) {
      if (e->start < length) continue;
      if (!past++) first = std::string(c.name) + ":" + std::to_string(static_cast<long>(e->start) + 1);
    }
    setContig(nullptr);
  }
  if (past)
    std::fprintf(stderr,
                 "Warning: %llu records of vcf file %s lie past the end of their contig in the reference (the first at "
                 "%s); they are not used\n",
                 static_cast<unsigned long long>(past), path_.c_str(), first.c_str());
  return true;
}

bool checkVcfContigs(FAHandle* reference, const char* path, bool strict, bool pastEndCopied) {
  if (!reference) return true;
  std::vector<Contig> contigs;
  std::map<std::string, int> index;
  reference->getContigs(contigs, index);
  VCFCache cache(path, GenomeIndex::Param());
  return cache.checkContigs(contigs, index, strict, pastEndCopied);
}

// ---------------------------------------------------------------- field iterator

void VCFFieldIterator::init(const VCFCache::Event* event, int sample) {
  event_ = event;
  sample_ = sample;
  keyLength = valueLength = 0;
  present = true;
  if (sample < 0) {
    key = event->infoText();
    value = key;
    columnEnd_ = nullptr;
  } else {
    key = event->formatText();
    const char* p = event->samplesText();
    for (int k = 0; k < sample && *p; ++k) {
      const char* tab = std::strchr(p, '\t');
      p = tab ? tab + 1 : p + std::strlen(p);
      if (!tab) {
        index = -1;
        return;
      }
    }
    if (!*p && sample > 0) {
      index = -1;
      return;
    }
    value = p;
    const char* tab = std::strchr(p, '\t');
    columnEnd_ = tab ? tab : p + std::strlen(p);
  }
  index = 0;
  next();
}

bool VCFFieldIterator::next() {
  if (index < 0) return false;
  if (sample_ < 0) {
    const char* p = value ? value + valueLength : key + keyLength;
    if (*p == '\0' || *p == '\t') {
      index = -1;
      return false;
    }
    if (*p == ';') ++p;
    const char* itemEnd = p;
    while (*itemEnd && *itemEnd != ';' && *itemEnd != '\t') ++itemEnd;
    key = p;
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(itemEnd - p)));
    if (eq) {
      keyLength = static_cast<int>(eq - p);
      value = eq + 1;
      valueLength = static_cast<int>(itemEnd - value);
    } else {
      keyLength = static_cast<int>(itemEnd - p);
      value = nullptr;
      valueLength = 0;
    }
    ++index;
    return true;
  }
  const char* p = key + keyLength;
  if (*p == '\0' || *p == '\t') {
    index = -1;
    return false;
  }
  if (index > 0 && *p == ':') ++p;
  if (*p == '\0') {
    index = -1;
    return false;
  }
  key = p;
  const char* k = p;
  while (*k && *k != ':') ++k;
  keyLength = static_cast<int>(k - p);
  const char* v = value + valueLength;
  if (index > 0) present = v < columnEnd_ && *v == ':';
  if (index > 0 && v < columnEnd_ && *v == ':') ++v;
  if (v > columnEnd_) v = columnEnd_;
  value = v;
  const char* ve = v;
  while (ve < columnEnd_ && *ve != ':') ++ve;
  valueLength = static_cast<int>(ve - v);
  ++index;
  return true;
}

}  // namespace galvorin
