#include "readdata/cram/cram_encode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_record_store.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_stats.h"
#include "readdata/cram/cram_varint.h"
#include "readdata/cram/sam_text_header.h"

namespace galvorin {
namespace {

using RecordArray = cram_record_store;

// CRAM record flags (CF).
constexpr int kCfQual = 1, kCfDetached = 2, kCfMateDownstream = 4, kCfNoSeq = 8;

// External content ids of the series that get a block of their own when their codec
// is EXTERNAL (indexed by cram_data_series; 0 = none).
int seriesBlockId(int ds) {
  switch (ds) {
    case DS_BF: return 15;
    case DS_CF: return 16;
    case DS_AP: return 17;
    case DS_RG: return 18;
    case DS_MQ: return 19;
    case DS_NS: return 20;
    case DS_MF: return 21;
    case DS_TS: return 22;
    case DS_NP: return 23;
    case DS_NF: return 24;
    case DS_RL: return 25;
    case DS_FN: return 26;
    case DS_FC: return 27;
    case DS_FP: return 28;
    case DS_DL: return 29;
    case DS_BA: return 30;
    case DS_BS: return 31;
    case DS_TL: return 32;
    case DS_RI: return 33;
    case DS_RS: return 34;
    case DS_PD: return 35;
    case DS_HC: return 36;
    default: return 0;
  }
}

// The external block of a Z or H tag, by name; FZ and ZM arrays have block 6.
int stringTagBlock(char a, char b) {
  auto is = [&](const char* n) { return a == n[0] && b == n[1]; };
  if (is("OQ")) return 2;
  if (is("BQ")) return 3;
  if (is("BD")) return 4;
  if (is("BI")) return 5;
  if (is("CQ") || is("QT") || is("Q2") || is("U2")) return 7;
  if (is("CS") || is("BC") || is("RT") || is("R2") || is("E2")) return 8;
  return 9;
}

int arrayElementSize(char sub) {
  switch (sub) {
    case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 0;
  }
}

// The size of a fixed-size aux value by its type letter, 0 for the other types: a table,
// as every tag of every record asks.
struct ScalarSizes {
  unsigned char size[256];
};
constexpr ScalarSizes makeScalarSizes() {
  ScalarSizes t{};
  for (unsigned char c : {'A', 'c', 'C'}) t.size[c] = 1;
  for (unsigned char c : {'s', 'S'}) t.size[c] = 2;
  for (unsigned char c : {'i', 'I', 'f'}) t.size[c] = 4;
  return t;
}
constexpr ScalarSizes kScalarSizes = makeScalarSizes();
inline int scalarSize(char type) { return kScalarSizes.size[static_cast<unsigned char>(type)]; }

// bam_aux_field_size with the fixed-size types answered here: both tag walks of every
// record (the intake's check and the encoding) size each of its tags.
// A short string (RG, MD and the like) ends within a few bytes: found here rather than
// by a call to memchr.
inline int64_t auxFieldSize(const uint8_t* p, const uint8_t* end) {
  if (end - p > 3) {
    const char type = static_cast<char>(p[2]);
    if (const int n = scalarSize(type); n && end - p - 3 >= n) return 3 + n;
    if (type == 'Z' || type == 'H') {
      if (end - p - 3 >= 16) {
        // Eight bytes a step; the high bit of each NUL byte is set in z, and only those.
        constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
        for (int k = 0; k < 16; k += 8) {
          uint64_t x;
          std::memcpy(&x, p + 3 + k, 8);
          if (const uint64_t z = ~(((x & kLow7) + kLow7) | x | kLow7)) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return 3 + k + (__builtin_clzll(z) >> 3) + 1;
#else
            return 3 + k + (__builtin_ctzll(z) >> 3) + 1;
#endif
          }
        }
      } else {
        for (const uint8_t* q = p + 3; q < end; ++q)
          if (!*q) return q - p + 1;
      }
    }
  }
  return bam_aux_field_size(p, end);
}

// Default substitution matrix: under each reference base the other four in the order
// A, C, G, T, N get codes 0..3.
int baseIndex5(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    case 'N': return 4;
    default: return -1;
  }
}
int substitutionCode(char ref, char read) {
  const int r = baseIndex5(ref), b = baseIndex5(read);
  return b < r ? b : b - 1;
}

int fetchWindow(cram_fd* fd, cram_container* c, int32_t from, bool refetch);
int32_t cigarRefLength(const bam1_t* b);

struct Feature {
  int32_t pos;  // 1-based in the read
  char code;
  int32_t v1, v2;
};

struct Rec {
  int32_t ref_id = -1, flags = 0, cram_flags = 0, len = 0, apos = 0, aend = 0, rg = -1, mq = 0;
  int32_t mate_flags = 0, mate_ref = -1, mate_pos = 0, tlen = 0, next_frag = 0, tl = 0;
  int32_t feat_first = 0, nfeat = 0;
  int32_t seq_off = 0;  // in the slice's sequence buffer
  // The last reference base as a decoder rebuilds it from the features: aend before it
  // is cut at the reference's end. Template lengths of attached mates are measured on it.
  int32_t decoded_end = 0;
  bool mapped_in_bam = false;
};

// MD and NM as decoders rebuild them from a mapped record's features and the reference
// window, for the records on which every decoder we know agrees: each aligned and each
// deleted reference base inside the window and one of A, C, G, T, each aligned read
// base one of A, C, G, T, and a CIGAR that walks exactly the read's bases. Decoders
// differ on whether a reference skip counts in NM, so a spliced record's NM is never
// known. A stored tag is dropped only when it equals what comes back.
struct Regenerated {
  bool md = false, nm = false;
  std::string mdText;  // kept from record to record for its buffer
  int64_t nmValue = 0;
};

// One container's encoding state.
struct Encoder {
  cram_fd* fd;
  cram_container* c;
  int version;
  bool v3;
  cram_stats* st[DS_COUNT] = {};
  std::string td;  // tag dictionary
  std::unordered_map<std::string, int> tlIndex;
  std::string failure;  // set when a record cannot be stored
  Regenerated regen;    // the current record's MD and NM, once asked for
  // The tag keys already in c->tags_used, searched before the set: a container's records
  // mostly carry the same few tags. Likewise the last record's tag line and its index.
  std::vector<int32_t> keysSeen;
  std::string lastKeys;
  int lastTl = -1;
  // The last RG:Z value and the @RG line it names (null: none): a container's records
  // mostly share one read group, so most records need no look-up.
  std::string lastRg;
  const sam_rg_entry* lastRgEntry = nullptr;
  bool haveLastRg = false;

  explicit Encoder(cram_fd* f, cram_container* k) : fd(f), c(k), version(f->version), v3(f->version >= 0x300) {}
  ~Encoder() {
    for (cram_stats*& s : st) cram_stats_free(s);
  }
  bool init() {
    for (cram_stats*& s : st)
      if (!(s = cram_stats_new())) return false;
    return true;
  }
  void add(int ds, int32_t v) { cram_stats_add(st[ds], v); }
  void noteTag(int32_t key) {
    for (int32_t k : keysSeen)
      if (k == key) return;
    keysSeen.push_back(key);
    c->tags_used.insert(key);
  }
  void del(int ds, int32_t v) { cram_stats_del(st[ds], v); }
};

// Read name -> index of the last record of that name in a slice. Open addressing over a
// power-of-two table kept at most half full, so that the names of a slice's records
// need no node each; keys are offsets into the slice's name block (every name goes
// there before its mate is looked up), as the records themselves are given back while
// the slice is encoded. The block may move as it grows: each call gets its bytes.
class MateTable {
 public:
  void reserve(size_t n, const char* names) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    if (cap > slots_.size()) rehash(cap, names);
  }
  // The index stored for the name at `at` (`length` bytes) of `names`; a name not yet
  // stored gets `index`, and null.
  int32_t* findOrAdd(const char* names, uint32_t at, uint32_t length, int32_t index) {
    if (2 * (used_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size(), names);
    const size_t mask = slots_.size() - 1;
    const std::string_view name(names + at, length);
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.at == kEmpty) {
        slot = {at, length, index};
        ++used_;
        return nullptr;
      }
      if (slot.length == length && std::memcmp(names + slot.at, name.data(), length) == 0) return &slot.index;
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t at = kEmpty;
    uint32_t length = 0;
    int32_t index = 0;
  };
  void rehash(size_t cap, const char* names) {
    std::vector<Slot> old(cap);
    old.swap(slots_);
    const size_t mask = cap - 1;
    for (const Slot& o : old) {
      if (o.at == kEmpty) continue;
      size_t i = std::hash<std::string_view>{}(std::string_view(names + o.at, o.length)) & mask;
      while (slots_[i].at != kEmpty) i = (i + 1) & mask;
      slots_[i] = o;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Per-slice work: records, features, tag blocks 2..9 (the reads' letters are in the
// slice's sequence block).
struct SliceWork {
  std::vector<Rec> recs;
  std::vector<Feature> feats;
  cram_block* tag_blk[10] = {};
  MateTable mates[2];  // primary records, secondary ones
  ~SliceWork() {
    for (int i = 2; i < 10; ++i) cram_free_block(tag_blk[i]);
  }
};

// Whether the template lengths of a mate p and a later record r (stored length
// rTlen) come back as stored when r is attached to p.
bool decodesAsStored(const Rec& p, const Rec& r, int32_t rTlen) {
  if ((p.flags & 0x4) || (r.flags & 0x4)) return p.tlen == 0 && rTlen == 0;
  return p.tlen == cram_mate_template_length(p.apos, p.decoded_end, p.flags, r.apos, r.decoded_end) &&
         rTlen == cram_mate_template_length(r.apos, r.decoded_end, r.flags, p.apos, p.decoded_end);
}

int appendItf8(cram_block* b, int32_t v) {
  unsigned char buf[5];
  return cram_block_append(b, buf, static_cast<size_t>(itf8_put(buf, v)));
}

const char* windowBase(const cram_container* c, int64_t refpos0) {
  // refpos0: 0-based reference position; null outside the window.
  const int64_t i = refpos0 + 1 - c->ref_start;
  if (!c->ref_window || i < 0 || refpos0 + 1 > c->ref_end) return nullptr;
  return c->ref_window->data() + i;
}

void addFeature(Encoder& e, SliceWork& w, Rec& r, Feature f, int32_t& lastPos) {
  if (r.nfeat == 0) r.feat_first = static_cast<int32_t>(w.feats.size());
  ++r.nfeat;
  e.add(DS_FC, static_cast<unsigned char>(f.code));
  e.add(DS_FP, f.pos - lastPos);
  lastPos = f.pos;
  w.feats.push_back(f);
}

bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// The offset of the first byte in [from, n) where a and b differ, n when none does:
// eight bytes at a time, since aligned bases mostly match the reference.
inline int32_t firstDifference(const char* a, const char* b, int32_t from, int32_t n) {
  int32_t k = from;
  for (; k + 8 <= n; k += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (const uint64_t d = x ^ y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return k + (__builtin_clzll(d) >> 3);
#else
      return k + (__builtin_ctzll(d) >> 3);
#endif
    }
  }
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

// Two base letters for each byte of packed sequence, and 1 unless both are one of A, C,
// G, T (codes 1, 2, 4, 8).
struct BasePairs {
  char letters[256][2];
  unsigned char other[256];
};
constexpr bool acgtCode(int code) { return code == 1 || code == 2 || code == 4 || code == 8; }
constexpr BasePairs makeBasePairs() {
  BasePairs t{};
  for (int v = 0; v < 256; ++v) {
    t.letters[v][0] = kBaseLetters[v >> 4];
    t.letters[v][1] = kBaseLetters[v & 0xf];
    t.other[v] = !(acgtCode(v >> 4) && acgtCode(v & 0xf));
  }
  return t;
}
constexpr BasePairs kBasePairs = makeBasePairs();

// Unpacks n bases to letters; true when every one is A, C, G or T. Four packed bytes a
// step, their flags joined, as every base of every record passes here.
bool unpackBases(const uint8_t* packed, int32_t n, char* letters) {
  unsigned other = 0;
  const int32_t pairs = n >> 1;
  int32_t i = 0;
  for (; i + 4 <= pairs; i += 4) {
    const uint8_t a = packed[i], b = packed[i + 1], c = packed[i + 2], d = packed[i + 3];
    std::memcpy(letters + 2 * i, kBasePairs.letters[a], 2);
    std::memcpy(letters + 2 * i + 2, kBasePairs.letters[b], 2);
    std::memcpy(letters + 2 * i + 4, kBasePairs.letters[c], 2);
    std::memcpy(letters + 2 * i + 6, kBasePairs.letters[d], 2);
    other |= kBasePairs.other[a] | kBasePairs.other[b] | kBasePairs.other[c] | kBasePairs.other[d];
  }
  for (; i < pairs; ++i) {
    std::memcpy(letters + 2 * i, kBasePairs.letters[packed[i]], 2);
    other |= kBasePairs.other[packed[i]];
  }
  bool acgt = other == 0;
  if (n & 1) {
    const int code = packed[pairs] >> 4;
    letters[n - 1] = kBaseLetters[code];
    acgt = acgt && acgtCode(code);
  }
  return acgt;
}

// Fills `out` for record b; `acgtRead`: every read base is A, C, G or T, so that an
// aligned base equal to the reference needs no check of its own.
void regenerated(const cram_container* c, const bam1_t* b, const char* seq, bool acgtRead, Regenerated& out) {
  out.md = out.nm = false;
  out.nmValue = 0;
  std::string& md = out.mdText;
  md.clear();
  if ((b->flag & 0x4) || b->n_cigar == 0 || b->l_qseq <= 0 || b->tid < 0 || !c->ref_window) return;
  const uint32_t* cig = b->cigar();
  int64_t rpos = b->pos;  // 0-based
  int32_t spos = 0, run = 0;
  int64_t nm = 0;
  bool skip = false;
  auto flushRun = [&]() {
    char digits[12];
    char* const end = digits + sizeof digits;
    char* p = end;
    uint32_t v = static_cast<uint32_t>(run);
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    md.append(p, static_cast<size_t>(end - p));
    run = 0;
  };
  for (uint32_t ci = 0; ci < b->n_cigar; ++ci) {
    const uint32_t op = cigarOp(cig[ci]);
    const int32_t n = static_cast<int32_t>(cigarLen(cig[ci]));
    switch (op) {
      case CIGAR_MATCH:
      case CIGAR_EQUAL:
      case CIGAR_DIFF: {
        const char* ref = windowBase(c, rpos);
        if (!ref || rpos + n > c->ref_end || spos + n > b->l_qseq) return;
        const char* q = seq + spos;
        if (acgtRead) {
          for (int32_t k = 0;;) {
            const int32_t d = firstDifference(ref, q, k, n);
            run += d - k;
            if (d == n) break;
            if (!isAcgt(ref[d])) return;
            flushRun();
            md += ref[d];
            ++nm;
            k = d + 1;
          }
        } else {
          for (int32_t k = 0; k < n; ++k) {
            const char rb = ref[k], qb = q[k];
            if (!isAcgt(rb) || !isAcgt(qb)) return;
            if (rb == qb) {
              ++run;
            } else {
              flushRun();
              md += rb;
              ++nm;
            }
          }
        }
        rpos += n;
        spos += n;
        break;
      }
      case CIGAR_INS:
        nm += n;
        spos += n;
        break;
      case CIGAR_SOFT_CLIP:
        spos += n;
        break;
      case CIGAR_DEL: {
        // A reader rebuilds MD with a mark for a zero-length deletion: the stored
        // tags are kept as they are.
        if (n == 0) return;
        const char* ref = windowBase(c, rpos);
        if (!ref || rpos + n > c->ref_end) return;
        flushRun();
        md += '^';
        for (int32_t k = 0; k < n; ++k) {
          if (!isAcgt(ref[k])) return;
          md += ref[k];
        }
        nm += n;
        rpos += n;
        break;
      }
      case CIGAR_REF_SKIP:
        skip = true;
        rpos += n;
        break;
      case CIGAR_HARD_CLIP:
      case CIGAR_PAD:
        break;
      default:
        return;
    }
  }
  if (spos != b->l_qseq) return;
  flushRun();
  out.md = true;
  out.nm = !skip;
  out.nmValue = nm;
}

// The value of an integer aux field (types c, C, s, S, i, I); false for any other type.
bool integerTag(char type, const uint8_t* v, int64_t& out) {
  switch (type) {
    case 'c': out = static_cast<int8_t>(v[0]); return true;
    case 'C': out = v[0]; return true;
    case 's': out = static_cast<int16_t>(v[0] | v[1] << 8); return true;
    case 'S': out = static_cast<uint16_t>(v[0] | v[1] << 8); return true;
    case 'i':
    case 'I': {
      const uint32_t u = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 |
                         static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[3]) << 24;
      out = type == 'i' ? static_cast<int64_t>(static_cast<int32_t>(u)) : static_cast<int64_t>(u);
      return true;
    }
    default: return false;
  }
}

// Tags of one record: RG:Z (when the header names it) is not stored, nor are MD:Z and
// an integer NM whose values decoding gives back (see Regenerated); every other tag is
// stored as it is, whatever its type. `seq` holds the read's bases as letters. false
// with e.failure set for what cannot be stored.
bool encodeAux(Encoder& e, cram_slice* s, SliceWork& w, const bam1_t* b, Rec& r, const char* seq, bool acgtRead,
               const sam_rg_entry*& rg) {
  const uint8_t* p = b->aux();
  const uint8_t* end = b->data + b->dataLength;
  std::string keys;
  // Without a reference nothing is regenerated.
  const bool regenerate = !e.fd->no_ref;
  bool haveRegen = false;
  auto computed = [&]() -> const Regenerated& {
    if (!haveRegen) {
      regenerated(e.c, b, seq, acgtRead, e.regen);
      haveRegen = true;
    }
    return e.regen;
  };
  auto fail = [&](const std::string& why) {
    e.failure = "read " + std::string(b->qname()) + ": " + why;
    return false;
  };
  while (p + 3 <= end && p[0]) {
    const char t0 = static_cast<char>(p[0]), t1 = static_cast<char>(p[1]), type = static_cast<char>(p[2]);
    const int64_t size = auxFieldSize(p, end);
    if (size < 0) return fail("damaged aux data");
    const uint8_t* v = p + 3;
    const size_t vlen = static_cast<size_t>(size - 3);
    if (t0 == 'R' && t1 == 'G' && type == 'Z') {
      // The value's NUL is inside the field (its size was found by it).
      const char* value = reinterpret_cast<const char*>(v);
      if (e.fd->header) {
        const size_t n = vlen - 1;
        if (!e.haveLastRg || e.lastRg.size() != n || std::memcmp(e.lastRg.data(), value, n) != 0) {
          e.lastRg.assign(value, n);
          e.lastRgEntry = sam_text_header_rg(e.fd->header, value);
          e.haveLastRg = true;
        }
        if (const sam_rg_entry* entry = e.lastRgEntry) {
          rg = *value ? entry : nullptr;  // an empty ID names no read group
          p += size;
          continue;
        }
      }
    }
    if (regenerate && t0 == 'M' && t1 == 'D' && type == 'Z') {
      const Regenerated& g = computed();
      if (g.md && vlen == g.mdText.size() + 1 && std::memcmp(v, g.mdText.c_str(), vlen) == 0) {
        p += size;
        continue;
      }
    }
    int64_t nmValue = 0;
    if (regenerate && t0 == 'N' && t1 == 'M' && integerTag(type, v, nmValue)) {
      const Regenerated& g = computed();
      if (g.nm && g.nmValue == nmValue) {
        p += size;
        continue;
      }
    }
    const int32_t key = (static_cast<unsigned char>(t0) << 16) | (static_cast<unsigned char>(t1) << 8) |
                        static_cast<unsigned char>(type);
    int rc = 0;
    if (type == 'Z' || type == 'H') {
      const int id = stringTagBlock(t0, t1);
      cram_block*& blk = id == 1 ? s->aux_blk : w.tag_blk[id];
      if (!blk && !(blk = cram_new_block(CRAM_EXTERNAL, id))) return fail("out of memory");
      const unsigned char tab = '\t';
      rc = cram_block_append(blk, v, vlen) | cram_block_append(blk, &tab, 1);
    } else if (type == 'B') {
      if (vlen < 5 || !arrayElementSize(static_cast<char>(v[0]))) {
        std::fprintf(stderr, "Unknown sub-type '%c' for aux type 'B'\n", vlen ? v[0] : '?');
        return fail(std::string("B array of sub-type '") + static_cast<char>(vlen ? v[0] : '?') + "'");
      }
      const bool fz = (t0 == 'F' && t1 == 'Z') || (t0 == 'Z' && t1 == 'M');
      cram_block*& blk = fz ? w.tag_blk[6] : s->aux_blk;
      if (!blk && !(blk = cram_new_block(CRAM_EXTERNAL, 6))) return fail("out of memory");
      rc = appendItf8(blk, static_cast<int32_t>(vlen)) | cram_block_append(blk, v, vlen);
    } else if (scalarSize(type)) {
      rc = cram_block_append(s->aux_blk, v, vlen);
    } else {
      std::fprintf(stderr, "Unknown aux type '%c'\n", type);
      return fail(std::string("aux tag ") + t0 + t1 + " of type '" + type + "', which CRAM cannot store");
    }
    if (rc < 0) return fail("out of memory");
    keys.push_back(t0);
    keys.push_back(t1);
    keys.push_back(type);
    e.noteTag(key);
    p += size;
  }
  if (e.lastTl < 0 || keys != e.lastKeys) {
    auto it = e.tlIndex.find(keys);
    if (it == e.tlIndex.end()) {
      it = e.tlIndex.emplace(keys, static_cast<int>(e.tlIndex.size())).first;
      e.td += keys;
      e.td.push_back('\0');
    }
    e.lastKeys = keys;
    e.lastTl = it->second;
  }
  r.tl = e.lastTl;
  e.add(DS_TL, r.tl);
  return true;
}

int32_t cigarRefLength(const bam1_t* b) {
  int32_t n = 0;
  const uint32_t* cig = b->cigar();
  for (uint32_t i = 0; i < b->n_cigar; ++i)
    if (cigarConsumesRef(cig[i])) n += static_cast<int32_t>(cigarLen(cig[i]));
  return n;
}

int32_t cigarQueryLength(const bam1_t* b) {
  int32_t n = 0;
  const uint32_t* cig = b->cigar();
  for (uint32_t i = 0; i < b->n_cigar; ++i)
    if (cigarConsumesQuery(cig[i])) n += static_cast<int32_t>(cigarLen(cig[i]));
  return n;
}

constexpr int kPrefetchAhead = 4;
// The lines of a record's data (name, CIGAR, bases, qualities, tags), at most 512 bytes.
inline void prefetchRecord(const bam1_t* b) {
  const uint8_t* d = b->data;
  const int32_t length = std::min<int32_t>(b->dataLength, 512);
  for (int32_t k = 0; k < length; k += 64) __builtin_prefetch(d + k);
}

bool processRead(Encoder& e, cram_slice* s, SliceWork& w, const bam1_t* b, int index) {
  cram_fd* fd = e.fd;
  cram_container* c = e.c;
  Rec r;
  const bool noRef = fd->no_ref != 0;
  const bool hasBases = b->l_qseq > 0;
  r.len = b->l_qseq;

  r.ref_id = b->tid;
  e.add(DS_RI, r.ref_id);
  r.flags = b->flag;
  if (b->n_cigar == 0) r.flags |= 0x4;
  r.mapped_in_bam = !(b->flag & 0x4);
  e.add(DS_BF, r.flags);
  r.cram_flags = (noRef && !e.v3) ? 0 : kCfQual;
  r.apos = b->pos + 1;
  if (c->pos_sorted) {
    if (r.apos < s->last_pos) {
      c->pos_sorted = 0;
    } else {
      e.add(DS_AP, static_cast<int32_t>(r.apos - s->last_pos));
      s->last_pos = r.apos;
    }
  }
  c->max_apos = std::max(c->max_apos, r.apos);

  // Name, with its NUL (the RN codec stops at it).
  const auto nameAt = static_cast<uint32_t>(s->name_blk->byte);
  if (cram_block_append(s->name_blk, b->qname(), b->l_qname) < 0) return false;
  e.add(DS_RN, b->l_qname);

  const int64_t seqAt = cram_block_reserve(s->seqs_blk, static_cast<size_t>(b->l_qseq));
  if (seqAt < 0) return false;
  r.seq_off = static_cast<int32_t>(seqAt);
  char* letters = reinterpret_cast<char*>(s->seqs_blk->data) + r.seq_off;
  const bool acgtRead = unpackBases(b->seq(), b->l_qseq, letters);
  const char* seq = letters;
  const uint8_t* qual = b->qual();

  // Tags, once the bases are letters: MD and NM are compared with them.
  const sam_rg_entry* rg = nullptr;
  if (!encodeAux(e, s, w, b, r, seq, acgtRead, rg)) return false;
  if (rg) r.rg = rg->index;
  e.add(DS_RG, r.rg);

  int32_t lastPos = 0;
  int32_t spos = 0;  // 0-based read offset
  if (r.flags & 0x4) {
    for (int32_t i = 0; i < b->l_qseq; ++i) e.add(DS_BA, static_cast<unsigned char>(seq[i]));
    r.cram_flags |= kCfQual;
    r.aend = r.decoded_end = r.apos;
    spos = b->l_qseq;
  } else {
    int64_t rpos = r.apos - 1;  // 0-based reference position
    const uint32_t* cig = b->cigar();
    const unsigned char noQual = 255;
    auto addB = [&](int32_t at, char base, unsigned char q) -> bool {
      e.add(DS_BA, static_cast<unsigned char>(base));
      e.add(DS_QS, q);
      if (cram_block_append(s->qual_blk, &q, 1) < 0) return false;
      addFeature(e, w, r, {at + 1, 'B', static_cast<unsigned char>(base), q}, lastPos);
      return true;
    };
    auto addQ = [&](int32_t at, unsigned char q) -> bool {
      e.add(DS_QS, q);
      if (cram_block_append(s->qual_blk, &q, 1) < 0) return false;
      addFeature(e, w, r, {at + 1, 'Q', q, q}, lastPos);
      return true;
    };
    for (uint32_t ci = 0; ci < b->n_cigar; ++ci) {
      const uint32_t op = cigarOp(cig[ci]);
      const int32_t n = static_cast<int32_t>(cigarLen(cig[ci]));
      switch (op) {
        case CIGAR_MATCH:
        case CIGAR_EQUAL:
        case CIGAR_DIFF: {
          int32_t done = 0;
          if (!noRef && hasBases) {
            const int64_t left = c->ref_window ? std::max<int64_t>(0, c->ref_end - rpos) : 0;
            const int32_t cmp = static_cast<int32_t>(std::min<int64_t>(n, left));
            const char* ref = windowBase(c, rpos);
            const int32_t upto = ref ? std::max(0, std::min(cmp, b->l_qseq - spos)) : 0;
            for (; (done = firstDifference(ref, seq + spos, done, upto)) < upto; ++done) {
              const char rb = ref[done], qb = seq[spos + done];
              const bool acgt = qb == 'A' || qb == 'C' || qb == 'G' || qb == 'T';
              const bool refOk = baseIndex5(rb) >= 0;
              const bool refAcgt = refOk && rb != 'N';
              if (refOk && (acgt || (qb == 'N' && refAcgt))) {
                const int code = substitutionCode(rb, qb);
                e.add(DS_BS, code);
                addFeature(e, w, r, {spos + done + 1, 'X', code, 0}, lastPos);
              } else if (!addB(spos + done, qb, qual[spos + done])) {
                return false;
              }
            }
          }
          if (done < n && hasBases) {
            if (noRef && e.v3) {
              const int32_t left = std::min(n - done, b->l_qseq - (spos + done));
              if (left > 0) addFeature(e, w, r, {spos + done + 1, 'b', r.seq_off + spos + done, left}, lastPos);
              done += std::max(left, 0);
            } else {
              for (; done < n && spos + done < b->l_qseq; ++done)
                if (!addB(spos + done, seq[spos + done], qual[spos + done])) return false;
            }
          }
          rpos += n;
          spos += hasBases ? done : n;
          break;
        }
        case CIGAR_INS: {
          if (n == 1) {
            const char base = hasBases && spos < b->l_qseq ? seq[spos] : 'N';
            e.add(DS_BA, static_cast<unsigned char>(base));
            addFeature(e, w, r, {spos + 1, 'i', static_cast<unsigned char>(base), 0}, lastPos);
          } else {
            const int32_t off = static_cast<int32_t>(s->base_blk->byte);
            std::string bases = hasBases ? std::string(seq + spos, static_cast<size_t>(std::min(n, b->l_qseq - spos)))
                                         : std::string(static_cast<size_t>(n), 'N');
            bases.resize(static_cast<size_t>(n), 'N');
            bases.push_back('\0');
            if (cram_block_append(s->base_blk, bases.data(), bases.size()) < 0) return false;
            e.add(DS_IN, n);
            addFeature(e, w, r, {spos + 1, 'I', n, off}, lastPos);
          }
          if (noRef && hasBases)
            for (int32_t k = 0; k < n && spos + k < b->l_qseq; ++k)
              if (!addQ(spos + k, qual[spos + k])) return false;
          spos += n;
          break;
        }
        case CIGAR_DEL:
          e.add(DS_DL, n);
          addFeature(e, w, r, {spos + 1, 'D', n, 0}, lastPos);
          rpos += n;
          break;
        case CIGAR_REF_SKIP:
          e.add(DS_RS, n);
          addFeature(e, w, r, {spos + 1, 'N', n, 0}, lastPos);
          rpos += n;
          break;
        case CIGAR_SOFT_CLIP: {
          const int32_t off = static_cast<int32_t>(s->soft_blk->byte);
          std::string bases = hasBases ? std::string(seq + spos, static_cast<size_t>(std::max(0, std::min(n, b->l_qseq - spos))))
                                       : std::string();
          bases.resize(static_cast<size_t>(n), 'N');
          bases.push_back('\0');
          if (cram_block_append(s->soft_blk, bases.data(), bases.size()) < 0) return false;
          e.add(DS_SC, n);
          addFeature(e, w, r, {spos + 1, 'S', n, off}, lastPos);
          if (noRef && !(r.cram_flags & kCfQual))
            for (int32_t k = 0; k < n; ++k)
              if (!addQ(spos + k, hasBases && spos + k < b->l_qseq ? qual[spos + k] : noQual)) return false;
          spos += n;
          break;
        }
        case CIGAR_HARD_CLIP:
          e.add(DS_HC, n);
          addFeature(e, w, r, {spos + 1, 'H', n, 0}, lastPos);
          break;
        case CIGAR_PAD:
          e.add(DS_PD, n);
          addFeature(e, w, r, {spos + 1, 'P', n, 0}, lastPos);
          break;
        default:
          break;
      }
    }
    e.add(DS_FN, r.nfeat);
    r.aend = static_cast<int32_t>(rpos);
    r.decoded_end = r.aend;
    if (c->ref_window && r.aend > c->ref_end) r.aend = c->ref_end;
  }

  // Qualities. A record without bases (SEQ '*') is stored with its CIGAR's length and
  // the unknown-bases flag, so that decoders give it back as '*' rather than as the
  // reference's bases.
  if (!hasBases) {
    r.len = (r.flags & 0x4) ? 0 : cigarQueryLength(b);
    // Also for a CIGAR of no read bases (hard clips, deletions): without the flag,
    // decoders make up MD and NM for bases the read never had.
    if (!(r.flags & 0x4)) r.cram_flags |= kCfNoSeq;
    r.cram_flags &= ~kCfQual;
  } else if (r.cram_flags & kCfQual) {
    if (cram_block_append(s->qual_blk, qual, static_cast<size_t>(b->l_qseq)) < 0) return false;
    // QS is always EXTERNAL: its statistics only need to know that there are values.
    e.st[DS_QS]->nsamp += b->l_qseq;
  }
  (void)spos;
  e.add(DS_RL, r.len);
  c->base_count += r.len;

  // Mates. A record attaches only to a mate that is itself still detached: decoders
  // disagree on the third record of a chain (its mate fields are lost, or template
  // lengths come out otherwise), so a third record of a name keeps its own fields.
  // Beyond the usual consistency checks, a pair attaches only when decoding gives back
  // exactly what it holds: each one's template length as decoders rebuild it (none
  // for an unmapped segment; at one start, positive only for a first segment, so two
  // first or two second segments there stay apart), each one's RNEXT, and its
  // mate-unmapped and mate-reverse bits. Any other pair keeps its fields detached, at
  // a few bytes a pair; so does a pair with a segment of no reference span (a CIGAR
  // of insertions and clips only), whose template length decoders do not agree on
  // (samtools gives such a segment a span of one base).
  bool attached = false;
  if (b->flag & 0x1) {
    auto& table = w.mates[(b->flag & 0x100) ? 1 : 0];
    const auto names = reinterpret_cast<const char*>(s->name_blk->data);
    const auto nameLength = static_cast<uint32_t>(strnlen(names + nameAt, b->l_qname));
    if (int32_t* last = table.findOrAdd(names, nameAt, nameLength, index)) {
      Rec& p = w.recs[static_cast<size_t>(*last)];
      const int32_t aleft = std::min(r.apos, p.apos), aright = std::max(r.aend, p.aend);
      const int sign = r.apos < p.apos ? 1 : r.apos > p.apos ? -1 : ((b->flag & 0x40) ? 1 : -1);
      const int32_t span = aright - aleft + 1;
      const int32_t mpos = b->mpos < 0 ? 0 : b->mpos + 1;
      const bool ok = b->isize == sign * span && mpos == p.apos && (!!(b->flag & 0x8) == !!(p.flags & 0x4)) &&
                      (!!(b->flag & 0x20) == !!(p.flags & 0x10)) && p.tlen == -sign * span && p.mate_pos == r.apos &&
                      (!!(p.mate_flags & 2) == !!(p.flags & 0x8)) && (!!(p.mate_flags & 1) == !!(p.flags & 0x20)) &&
                      !(b->flag & 0x800) && !(p.flags & 0x800) && (p.cram_flags & kCfDetached) && b->tid == p.ref_id &&
                      b->mtid == p.ref_id && decodesAsStored(p, r, b->isize) && p.mate_ref == b->tid &&
                      (!!(p.flags & 0x8) == !!(r.flags & 0x4)) && (!!(p.flags & 0x20) == !!(r.flags & 0x10)) &&
                      r.aend >= r.apos && p.aend >= p.apos;
      if (ok) {
        attached = true;
        r.mate_pos = p.apos;
        r.tlen = b->isize;
        r.mate_flags = ((p.flags & 0x8) ? 2 : 0) | ((p.flags & 0x20) ? 1 : 0);
        r.mate_ref = b->mtid;
        e.add(DS_CF, r.cram_flags);
        e.del(DS_NP, p.mate_pos);
        e.del(DS_MF, p.mate_flags);
        e.del(DS_TS, p.tlen);
        e.del(DS_NS, p.mate_ref);
        e.del(DS_CF, p.cram_flags);
        p.cram_flags = (p.cram_flags & ~kCfDetached) | kCfMateDownstream;
        e.add(DS_CF, p.cram_flags);
        p.next_frag = index - *last - 1;
        e.add(DS_NF, p.next_frag);
        *last = index;
      } else {
        *last = index;
      }
    }
  }
  if (!attached) {
    r.mate_flags = ((b->flag & 0x8) ? 2 : 0) | ((b->flag & 0x20) ? 1 : 0);
    e.add(DS_MF, r.mate_flags);
    r.mate_pos = b->mpos < 0 ? 0 : b->mpos + 1;
    e.add(DS_NP, r.mate_pos);
    r.tlen = b->isize;
    e.add(DS_TS, r.tlen);
    r.cram_flags |= kCfDetached;
    e.add(DS_CF, r.cram_flags);
    r.mate_ref = b->mtid;
    e.add(DS_NS, r.mate_ref);
  }
  // Only mapped records carry a mapping quality in CRAM.
  r.mq = b->mapq;
  if (!(r.flags & 0x4)) e.add(DS_MQ, r.mq);
  if (r.mapped_in_bam) {
    if (c->first_base == 0 || r.apos < c->first_base) c->first_base = r.apos;
    if (r.aend > c->last_base) c->last_base = r.aend;
  }
  w.recs.push_back(r);
  return true;
}

// Writes every record's series through the codecs into the slice's blocks.
struct SeriesWriter {
  cram_codec* codec[DS_COUNT] = {};
  int put(int ds, int32_t v) {
    cram_codec* c = codec[ds];
    return c ? c->encode(nullptr, c, &v, 1) : -1;
  }
  int putByte(int ds, unsigned char v) {
    cram_codec* c = codec[ds];
    return c ? c->encode(nullptr, c, &v, 1) : -1;
  }
};

cram_block* encodeCompressionHeader(Encoder& e) {
  cram_block* b = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
  if (!b) return nullptr;
  cram_container* c = e.c;
  bool ok = true;
  auto itf8 = [&](cram_block* to, int32_t v) { ok = ok && appendItf8(to, v) == 0; };
  auto bytes = [&](cram_block* to, const void* p, size_t n) { ok = ok && cram_block_append(to, p, n) == 0; };

  // Preservation map.
  std::unique_ptr<cram_block, void (*)(cram_block*)> map(cram_new_block(CRAM_CORE, 0), cram_free_block);
  if (!map) {
    cram_free_block(b);
    return nullptr;
  }
  int entries = 0;
  bytes(map.get(), "TD", 2);
  itf8(map.get(), static_cast<int32_t>(e.td.size()));
  bytes(map.get(), e.td.data(), e.td.size());
  ++entries;
  // Without the key decoders insist on a reference; files with the reference inside or
  // with every base stored explicitly (no_ref) need none.
  if (e.fd->embed_ref || e.fd->no_ref) {
    const unsigned char rr[3] = {'R', 'R', 0};
    bytes(map.get(), rr, 3);
    ++entries;
  }
  const unsigned char sm[7] = {'S', 'M', 0x1B, 0x1B, 0x1B, 0x1B, 0x1B};
  bytes(map.get(), sm, 7);
  const unsigned char rn[3] = {'R', 'N', 1};
  bytes(map.get(), rn, 3);
  const unsigned char ap[3] = {'A', 'P', static_cast<unsigned char>(c->pos_sorted ? 1 : 0)};
  bytes(map.get(), ap, 3);
  entries += 3;
  auto emitMap = [&](cram_block* m, int n) {
    itf8(b, static_cast<int32_t>(m->byte) + itf8_size(n));
    itf8(b, n);
    bytes(b, m->data, m->byte);
  };
  emitMap(map.get(), entries);

  // Data-series encoding map, in its fixed order.
  static const struct {
    const char* key;
    int ds;
  } kOrder[] = {{"BF", DS_BF}, {"CF", DS_CF}, {"RL", DS_RL}, {"AP", DS_AP}, {"RG", DS_RG}, {"MF", DS_MF},
                {"NS", DS_NS}, {"NP", DS_NP}, {"TS", DS_TS}, {"NF", DS_NF}, {"TC", DS_TC}, {"TN", DS_TN},
                {"TL", DS_TL}, {"FN", DS_FN}, {"FC", DS_FC}, {"FP", DS_FP}, {"BS", DS_BS}, {"IN", DS_IN},
                {"DL", DS_DL}, {"BA", DS_BA}, {"BB", DS_BB}, {"MQ", DS_MQ}, {"RN", DS_RN}, {"QS", DS_QS},
                {"QQ", DS_QQ}, {"RI", DS_RI}, {"SC", DS_SC}, {"RS", DS_RS}, {"PD", DS_PD}, {"HC", DS_HC},
                {"TM", DS_TM}, {"TV", DS_TV}};
  std::unique_ptr<cram_block, void (*)(cram_block*)> ds(cram_new_block(CRAM_CORE, 0), cram_free_block);
  if (!ds) {
    cram_free_block(b);
    return nullptr;
  }
  entries = 0;
  for (const auto& o : kOrder) {
    cram_codec* codec = c->compression_header->codecs[o.ds];
    if (!codec) continue;
    if (codec->store(codec, ds.get(), o.key, e.version) < 0) ok = false;
    ++entries;
  }
  emitMap(ds.get(), entries);

  // Tag encoding map.
  std::unique_ptr<cram_block, void (*)(cram_block*)> tags(cram_new_block(CRAM_CORE, 0), cram_free_block);
  if (!tags) {
    cram_free_block(b);
    return nullptr;
  }
  entries = 0;
  for (int32_t key : c->tags_used) {
    itf8(tags.get(), key);
    const char t0 = static_cast<char>(key >> 16), t1 = static_cast<char>(key >> 8), type = static_cast<char>(key);
    const int len = scalarSize(type);
    if (len) {
      const unsigned char enc[11] = {4, 9, 3, 4, 1, static_cast<unsigned char>(len), 1, 0, 1, 1, 1};
      bytes(tags.get(), enc, sizeof enc);
    } else if (type == 'B') {
      const bool fz = (t0 == 'F' && t1 == 'Z') || (t0 == 'Z' && t1 == 'M');
      const unsigned char id = fz ? 6 : 1;
      const unsigned char enc[8] = {4, 6, 1, 1, id, 1, 1, id};
      bytes(tags.get(), enc, sizeof enc);
    } else if (type == 'Z' || type == 'H') {
      const unsigned char enc[4] = {5, 2, 9, static_cast<unsigned char>(stringTagBlock(t0, t1))};
      bytes(tags.get(), enc, sizeof enc);
    } else {
      std::fprintf(stderr, "Unsupported SAM aux type '%c'\n", type);
      ok = false;
    }
    ++entries;
  }
  emitMap(tags.get(), entries);
  b->comp_size = b->uncomp_size;
  if (!ok) {
    cram_free_block(b);
    return nullptr;
  }
  if (e.fd->verbose) std::fprintf(stderr, "Wrote compression block header in %d bytes\n", b->uncomp_size);
  return b;
}

bool md5Of(const char* p, size_t n, unsigned char out[16]) {
  unsigned int len = 0;
  return EVP_Digest(p, n, out, &len, EVP_md5(), nullptr) == 1;
}

// Compresses the blocks of one slice by the level's plan.
int compressSlice(cram_fd* fd, cram_container* c, cram_slice* s) {
  const int L = fd->compression_level;
  int M = cram_method_bit(CRAM_GZIP) | cram_method_bit(CRAM_GZIP_RLE);
  if (fd->use_bzip2) M |= cram_method_bit(CRAM_BZIP2);
  if (fd->use_lzma) M |= cram_method_bit(CRAM_LZMA);
  if (fd->use_rans && fd->version >= 0x300) M |= cram_method_bit(CRAM_RANS0) | cram_method_bit(CRAM_RANS1);
  const int F = L < 6 ? M & ~(cram_method_bit(CRAM_GZIP) | cram_method_bit(CRAM_BZIP2) | cram_method_bit(CRAM_LZMA)) : M;
  std::vector<bool> done(s->block.size(), false);
  auto find = [&](int id) -> int {
    for (size_t i = 0; i < s->block.size(); ++i)
      if (s->block[i]->content_type == CRAM_EXTERNAL && s->block[i]->content_id == id) return static_cast<int>(i);
    return -1;
  };
  auto squeeze = [&](int i, int mask, int level) -> int {
    if (i < 0 || done[static_cast<size_t>(i)]) return 0;
    done[static_cast<size_t>(i)] = true;
    cram_block* b = s->block[static_cast<size_t>(i)];
    if (b->uncomp_size == 0) return 0;
    const int id = b->content_id;
    cram_method_trials* m = id >= 0 && id < kCramNumMetrics ? &c->metrics[id] : nullptr;
    // With no method left (the fast set below level 6 without rANS) the block stays raw.
    if (mask == 0) return 0;
    return cram_compress_block(fd, b, m, mask, level);
  };
  int rc = 0;
  // The core block is first.
  if (L > 5 && !s->block.empty() && s->block[0]->uncomp_size > 500) {
    done[0] = true;
    rc |= cram_compress_block(fd, s->block[0], nullptr, cram_method_bit(CRAM_GZIP), 1);
  }
  done[0] = true;
  rc |= squeeze(find(13), M, L);
  if (L == 1) {
    rc |= squeeze(find(12), F, 1);
    for (int id = 1; id <= 9; ++id) rc |= squeeze(find(id), M, 1);
  } else if (L == 2) {
    for (int id : {12, 30, 37}) rc |= squeeze(find(id), M, 1);
    for (int id = 1; id <= 9; ++id) rc |= squeeze(find(id), M, L);
  } else if (L >= 3) {
    for (int id : {12, 30, 37}) rc |= squeeze(find(id), M, L);
    for (int id = 1; id <= 9; ++id) rc |= squeeze(find(id), M, L);
  }
  rc |= squeeze(find(11), M & ~(cram_method_bit(CRAM_RANS0) | cram_method_bit(CRAM_GZIP_RLE)), std::min(L, 9));
  rc |= squeeze(find(20), M, L);
  for (size_t i = 1; i < s->block.size(); ++i) rc |= squeeze(static_cast<int>(i), F, L);
  return rc ? -1 : 0;
}

int encodeContainer(cram_fd* fd, cram_container* c) {
  auto* records = static_cast<RecordArray*>(c->records);
  if (!records) {
    fd->err |= CRAM_ERR_USAGE;
    return -1;
  }
  Encoder e(fd, c);
  if (!e.init()) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  const int nslices = std::min(c->curr_slice, c->slice_capacity);
  std::vector<std::unique_ptr<SliceWork>> works;
  int first = 0;
  const bool multi = c->multi_ref != 0;
  int32_t firstRef = -1;
  bool anyRef = false, mixed = false;
  c->first_base = c->last_base = 0;
  c->max_apos = 0;
  for (int sn = 0; sn < nslices; ++sn) {
    cram_slice* s = c->slices[static_cast<size_t>(sn)];
    auto w = std::make_unique<SliceWork>();
    const int n = s->hdr->num_records;
    int32_t smin = 0, smax = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      const bam1_t* b = (*records)[static_cast<size_t>(first + i)];
      const int32_t apos = b->pos + 1;
      const int32_t aend = b->tid >= 0 ? (b->n_cigar ? b->pos + cigarRefLength(b) : b->pos + 1) : apos;
      if (!any || apos < smin) smin = apos;
      if (!any || aend > smax) smax = aend;
      any = true;
    }
    // A slice of records placed wholly past their contig's end (the format allows it)
    // starts at the contig's last base: a decoder fetches the reference from the
    // slice's start, and none is there past the end. The records' own positions are
    // coded from that start as from any other.
    if (!multi && c->ref_id >= 0 && c->ref_window && any && smin > c->ref_end) smin = c->ref_end;
    // Positions are coded from the slice's start, which an unplaced slice gives as 0
    // (its records may still carry a POS).
    s->last_pos = multi ? 1 : c->ref_id >= 0 ? smin : 0;
    // Buffers sized from what earlier slices of the file needed, so that they rarely grow.
    cram_presize_slice(fd, s);
    if (const double x = cram_presize_share(fd, s))
      w->feats.reserve(static_cast<size_t>(static_cast<double>(fd->size_totals[2].load(std::memory_order_relaxed)) * x));
    w->recs.reserve(static_cast<size_t>(n));
    // Most names of a slice enter the table of primary records once: no rehashing.
    w->mates[0].reserve(static_cast<size_t>(n), reinterpret_cast<const char*>(s->name_blk->data));
    for (int i = 0; i < n; ++i) {
      const bam1_t* b = (*records)[static_cast<size_t>(first + i)];
      // A slice's records are megabytes apart from the pass above by now: the next
      // ones are fetched while this one is encoded, as each is read only here.
      if (i + kPrefetchAhead < n) prefetchRecord((*records)[static_cast<size_t>(first + i + kPrefetchAhead)]);
      if (!anyRef) firstRef = b->tid;
      anyRef = true;
      mixed = mixed || b->tid != firstRef;
      // Each run of one reference in a mixed container is compared with its own window.
      if (multi && !fd->no_ref && b->tid >= 0 && (b->tid != c->ref_id || !c->ref_window) &&
          fetchWindow(fd, c, first + i, true) < 0)
        return -1;
      if (!processRead(e, s, *w, b, i)) {
        if (!e.failure.empty())
          std::fprintf(stderr, "Cannot write %s to CRAM file %s\n", e.failure.c_str(), fd->file_name);
        fd->err |= e.failure.empty() ? CRAM_ERR_MEMORY : CRAM_ERR_USAGE;
        return -1;
      }
      // The record is in the slice's blocks now; nothing reads it again.
      records->releaseBefore(static_cast<size_t>(first + i + 1));
    }
    // The mates of the slice are all paired by now.
    w->mates[0] = MateTable();
    w->mates[1] = MateTable();
    s->nfeatures = static_cast<int64_t>(w->feats.size());
    cram_note_slice_sizes(fd, s);
    // The slice's range: from its smallest start to its largest (window-cut) end.
    int32_t send = smin;
    for (const Rec& r : w->recs) send = std::max(send, r.aend);
    s->hdr->ref_seq_id = multi ? -2 : c->ref_id >= 0 ? c->ref_id : -1;
    if (s->hdr->ref_seq_id < 0) {
      s->hdr->ref_seq_start = 0;
      s->hdr->ref_seq_span = 0;
    } else {
      s->hdr->ref_seq_start = smin;
      s->hdr->ref_seq_span = std::max(0, send - smin + 1);
    }
    (void)smax;
    first += n;
    works.push_back(std::move(w));
  }

  // The records go back to the spare list for the intake; their bytes are freed now,
  // so that a container being compressed holds no records.
  static_cast<RecordArray*>(c->records)->clear();
  {
    std::lock_guard<std::mutex> lock(*fd->spare_records_lock);
    fd->spare_records.push_back(c->records);
  }
  c->records = nullptr;

  // Codecs from the statistics.
  cram_compression_header* h = c->compression_header;
  auto pick = [&](int ds, int kind) -> bool {
    cram_stats* st = e.st[ds];
    int enc = cram_stats_encoding(fd, st);
    if (st->nvals == 0) return true;
    int32_t id = seriesBlockId(ds);
    h->codecs[ds] = cram_codec_for_encoding(enc, st, kind, enc == E_EXTERNAL ? &id : nullptr, e.version);
    return h->codecs[ds] != nullptr;
  };
  bool ok = true;
  for (int ds : {DS_BF, DS_CF}) ok = ok && pick(ds, E_INT);
  if (c->pos_sorted) {
    ok = ok && pick(DS_AP, E_INT);
  } else {
    cram_beta_init range{0, c->max_apos};
    h->codecs[DS_AP] = cram_codec_for_encoding(E_BETA, nullptr, E_INT, &range, e.version);
    ok = ok && h->codecs[DS_AP];
  }
  for (int ds : {DS_RG, DS_MQ, DS_NS, DS_MF, DS_TS, DS_NP, DS_NF, DS_RL, DS_FN}) ok = ok && pick(ds, E_INT);
  ok = ok && pick(DS_FC, E_BYTE);
  for (int ds : {DS_FP, DS_DL}) ok = ok && pick(ds, E_INT);
  ok = ok && pick(DS_BA, E_BYTE);
  bool anyBB = false;
  for (const auto& w : works)
    for (const Feature& f : w->feats) anyBB = anyBB || f.code == 'b';
  if (e.v3 && anyBB) {
    int32_t lenId = 42, valId = 37;
    cram_byte_array_len_init init{E_EXTERNAL, E_EXTERNAL, &lenId, &valId};
    h->codecs[DS_BB] = cram_codec_for_encoding(E_BYTE_ARRAY_LEN, nullptr, E_BYTE_ARRAY, &init, e.version);
    ok = ok && h->codecs[DS_BB];
  }
  ok = ok && pick(DS_BS, E_BYTE);
  for (int ds : {DS_TL, DS_RI, DS_RS, DS_PD, DS_HC}) ok = ok && pick(ds, E_INT);
  auto stop = [&](int ds, int id) {
    if (e.st[ds]->nsamp == 0) return;
    cram_byte_array_stop_init init{0, id};
    h->codecs[ds] = cram_codec_for_encoding(E_BYTE_ARRAY_STOP, nullptr, E_BYTE_ARRAY, &init, e.version);
    ok = ok && h->codecs[ds];
  };
  stop(DS_SC, 14);
  stop(DS_IN, 13);
  stop(DS_RN, 11);
  if (e.st[DS_QS]->nsamp) {
    int32_t id = 12;
    h->codecs[DS_QS] = cram_codec_for_encoding(E_EXTERNAL, nullptr, E_BYTE, &id, e.version);
    ok = ok && h->codecs[DS_QS];
  }
  if (!ok) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }

  // Slices.
  int64_t counter = c->record_counter;
  for (int sn = 0; sn < nslices; ++sn) {
    cram_slice* s = c->slices[static_cast<size_t>(sn)];
    SliceWork& w = *works[static_cast<size_t>(sn)];
    if (fd->verbose) std::fprintf(stderr, "Encode slice %d\n", sn);
    cram_block* core = cram_new_block(CRAM_CORE, 0);
    if (!core) return -1;
    s->block.push_back(core);
    std::map<int, cram_block*> ext;  // content id -> block
    auto blockFor = [&](int id) -> cram_block* {
      auto it = ext.find(id);
      if (it != ext.end()) return it->second;
      cram_block* b = cram_new_block(CRAM_EXTERNAL, id);
      if (b) ext[id] = b;
      return b;
    };
    // The record encoder's blocks are attached as they are.
    ext[11] = s->name_blk;
    ext[12] = s->qual_blk;
    ext[13] = s->base_blk;
    ext[14] = s->soft_blk;
    ext[1] = s->aux_blk;
    s->name_blk = s->qual_blk = s->base_blk = s->soft_blk = s->aux_blk = nullptr;
    for (int i = 2; i < 10; ++i)
      if (w.tag_blk[i]) {
        ext[i] = w.tag_blk[i];
        w.tag_blk[i] = nullptr;
      }
    SeriesWriter out;
    for (int ds = 0; ds < DS_COUNT; ++ds) {
      cram_codec* k = h->codecs[ds];
      if (!k) continue;
      out.codec[ds] = k;
      if (k->kind == E_EXTERNAL) {
        k->out = blockFor(k->external.content_id);
      } else if (k->kind == E_BYTE_ARRAY_STOP) {
        k->out = blockFor(k->byte_array_stop.content_id);
      } else if (k->kind == E_BYTE_ARRAY_LEN) {
        k->byte_array_len.len_codec->out = blockFor(k->byte_array_len.len_codec->external.content_id);
        k->byte_array_len.val_codec->out = blockFor(k->byte_array_len.val_codec->external.content_id);
      } else {
        k->out = core;
      }
    }
    const bool multi = s->hdr->ref_seq_id == -2;
    int rc = 0;
    int32_t prevPos = s->hdr->ref_seq_start;
    for (const Rec& r : w.recs) {
      rc |= out.put(DS_BF, r.flags);
      rc |= out.put(DS_CF, r.cram_flags);
      if (multi) rc |= out.put(DS_RI, r.ref_id);
      rc |= out.put(DS_RL, r.len);
      if (c->pos_sorted) {
        rc |= out.put(DS_AP, r.apos - prevPos);
        prevPos = r.apos;
      } else {
        rc |= out.put(DS_AP, r.apos);
      }
      rc |= out.put(DS_RG, r.rg);
      if (r.cram_flags & kCfDetached) {
        rc |= out.put(DS_MF, r.mate_flags);
        rc |= out.put(DS_NS, r.mate_ref);
        rc |= out.put(DS_NP, r.mate_pos);
        rc |= out.put(DS_TS, r.tlen);
      } else if (r.cram_flags & kCfMateDownstream) {
        rc |= out.put(DS_NF, r.next_frag);
      }
      rc |= out.put(DS_TL, r.tl);
      if (r.flags & 0x4) {
        for (int32_t i = 0; i < r.len && !(r.cram_flags & kCfNoSeq); ++i)
          rc |= out.putByte(DS_BA, s->seqs_blk->data[r.seq_off + i]);
      } else {
        rc |= out.put(DS_FN, r.nfeat);
        int32_t last = 0;
        for (int32_t k = 0; k < r.nfeat; ++k) {
          const Feature& f = w.feats[static_cast<size_t>(r.feat_first + k)];
          rc |= out.putByte(DS_FC, static_cast<unsigned char>(f.code));
          rc |= out.put(DS_FP, f.pos - last);
          last = f.pos;
          switch (f.code) {
            case 'B':
            case 'i': rc |= out.putByte(DS_BA, static_cast<unsigned char>(f.v1)); break;
            case 'X': rc |= out.putByte(DS_BS, static_cast<unsigned char>(f.v1)); break;
            case 'D': rc |= out.put(DS_DL, f.v1); break;
            case 'H': rc |= out.put(DS_HC, f.v1); break;
            case 'N': rc |= out.put(DS_RS, f.v1); break;
            case 'P': rc |= out.put(DS_PD, f.v1); break;
            case 'b': {
              cram_codec* k2 = out.codec[DS_BB];
              rc |= k2 ? k2->encode(nullptr, k2, s->seqs_blk->data + f.v1, f.v2) : -1;
              break;
            }
            case 'I':
            case 'S':
            case 'Q': break;
            default:
              std::fprintf(stderr, "unhandled feature code %c\n", f.code);
              rc = -1;
          }
        }
        rc |= out.put(DS_MQ, r.mq);
      }
    }
    if (rc) {
      for (auto& [id, b] : ext) cram_free_block(b);
      fd->err |= CRAM_ERR_USAGE;
      return -1;
    }
    core->comp_size = core->uncomp_size;
    // The slice's records and features are in its blocks now.
    works[static_cast<size_t>(sn)].reset();
    // The letters served the 'b' features and unmapped bases; the file has no block of them.
    cram_free_block(s->seqs_blk);
    s->seqs_blk = nullptr;
    // Embedded reference.
    s->hdr->ref_base_id = -1;
    if (fd->embed_ref && s->hdr->ref_seq_id >= 0 && c->ref_window && s->hdr->ref_seq_span > 0) {
      cram_block* rb = cram_new_block(CRAM_EXTERNAL, 10);
      const char* p = windowBase(c, s->hdr->ref_seq_start - 1);
      const int32_t n = std::min(s->hdr->ref_seq_span, c->ref_end - s->hdr->ref_seq_start + 1);
      if (!rb || !p || n <= 0 || cram_block_append(rb, p, static_cast<size_t>(n)) < 0) {
        cram_free_block(rb);
        for (auto& [id, b] : ext) cram_free_block(b);
        return -1;
      }
      ext[10] = rb;
      s->hdr->ref_base_id = 10;
    }
    // Empty external blocks are dropped; the rest follow the core block by id.
    for (auto& [id, b] : ext) {
      if (!b || b->uncomp_size == 0) {
        cram_free_block(b);
        continue;
      }
      b->comp_size = b->uncomp_size;
      s->block.push_back(b);
    }
    // Slice MD5.
    std::memset(s->hdr->md5, 0, 16);
    if (s->hdr->ref_seq_id >= 0 && !fd->no_ref && c->ref_window && s->hdr->ref_seq_span > 0) {
      const char* p = windowBase(c, s->hdr->ref_seq_start - 1);
      const int32_t n = std::min(s->hdr->ref_seq_span, c->ref_end - s->hdr->ref_seq_start + 1);
      if (p && n > 0 && !md5Of(p, static_cast<size_t>(n), s->hdr->md5)) return -1;
    }
    if (compressSlice(fd, c, s) < 0) return -1;
    s->hdr->num_blocks = static_cast<int32_t>(s->block.size());
    s->hdr->content_ids.clear();
    for (size_t i = 1; i < s->block.size(); ++i) s->hdr->content_ids.push_back(s->block[i]->content_id);
    s->hdr->record_counter = counter;
    counter += s->hdr->num_records;
    cram_free_block(s->hdr_block);
    s->hdr_block = cram_encode_slice_header(fd, s);
    if (!s->hdr_block) return -1;
  }

  // Compression header, landmarks, size.
  cram_free_block(c->comp_hdr_block);
  c->comp_hdr_block = encodeCompressionHeader(e);
  if (!c->comp_hdr_block) return -1;
  c->reference_id = nslices ? c->slices[0]->hdr->ref_seq_id : -1;
  c->reference_start = nslices ? c->slices[0]->hdr->ref_seq_start : 0;
  int32_t endPos = c->reference_start;
  c->record_count = 0;
  c->landmark.clear();
  int64_t at = cram_block_size(fd, c->comp_hdr_block);
  c->num_blocks = 1;
  for (int sn = 0; sn < nslices; ++sn) {
    cram_slice* s = c->slices[static_cast<size_t>(sn)];
    c->landmark.push_back(static_cast<int32_t>(at));
    at += cram_block_size(fd, s->hdr_block);
    for (cram_block* b : s->block) at += cram_block_size(fd, b);
    c->num_blocks += s->hdr->num_blocks + 1;
    c->record_count += s->hdr->num_records;
    endPos = std::max(endPos, s->hdr->ref_seq_start + s->hdr->ref_seq_span);
  }
  c->reference_span = c->reference_id >= 0 ? endPos - c->reference_start : 0;
  if (multi || mixed) {
    if (fd->verbose) std::fprintf(stderr, "Multi-ref container\n");
    c->multi_ref = 1;
    c->reference_id = -2;
    c->reference_start = c->reference_span = 0;
  }
  c->landmark_count = static_cast<int32_t>(c->landmark.size());
  c->length = static_cast<int32_t>(at);
  delete c->ref_window;
  c->ref_window = nullptr;
  return 0;
}

int encoderHook(cram_fd* fd, cram_container* c) {
  if (!c->ref_window && c->ref_id >= 0 && !fd->no_ref && cram_container_ref_range(fd, c, false) < 0) return -1;
  return cram_encode_container(fd, c);
}

RecordArray* takeRecordArray(cram_fd* fd) {
  {
    std::lock_guard<std::mutex> lock(*fd->spare_records_lock);
    if (!fd->spare_records.empty()) {
      auto* v = static_cast<RecordArray*>(fd->spare_records.back());
      fd->spare_records.pop_back();
      return v;
    }
  }
  return new (std::nothrow) RecordArray;
}

int startContainer(cram_fd* fd) {
  cram_container* c = cram_new_container(fd->reads_per_slice, fd->slices_per_container);
  if (!c) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  c->record_counter = fd->record_counter;
  c->records = takeRecordArray(fd);
  if (!c->records) {
    cram_free_container(c);
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  fd->current_container = c;
  return 0;
}

}  // namespace

void cram_close_open_slice(cram_container* c) {
  if (c->curr_slice < c->slice_capacity && c->slices[static_cast<size_t>(c->curr_slice)]) {
    c->slices[static_cast<size_t>(c->curr_slice)]->hdr->num_records = c->slice_rec;
    ++c->curr_slice;
    c->slice_first += c->slice_rec;
    c->slice_rec = 0;
  }
}

int cram_put_bam_seq(cram_fd* fd, const bam1_t* b) {
  cram_record_parts r;
  r.fixed = b;
  r.data = b->data;
  r.length = b->dataLength;
  r.auxLength = b->l_aux;
  return cram_put_bam_parts(fd, r);
}

int cram_put_bam_parts(cram_fd* fd, const cram_record_parts& parts) {
  const bam1_t* b = parts.fixed;
  if (!fd->current_container && startContainer(fd) < 0) return -1;
  cram_container* c = fd->current_container;
  const bool haveSlice = c->curr_slice < c->slice_capacity && c->slices[static_cast<size_t>(c->curr_slice)];
  const bool refChange = c->curr_ref != -2 && b->tid != c->curr_ref;
  if (!haveSlice || c->slice_rec >= c->records_per_slice || refChange) {
    // Records of the reference stretch that ends here, counted before any flush.
    const int32_t stretch = c->record_count - c->ref_switch_rec;
    // Files of many short references pack them into shared slices once two stretches
    // in a row stay small. An embedded reference is one per slice, so it never mixes.
    const int32_t small = c->records_per_slice / 4 + 10;
    if (fd->multi_ref_per_slice == -1 && !fd->embed_ref && c->slice_rec < small && fd->last_slice >= 1 &&
        fd->last_slice < small) {
      if (fd->verbose && !c->multi_ref) std::fprintf(stderr, "Multi-ref enabled for this container\n");
      fd->multi_ref_per_slice = 1;
      c->multi_ref = 1;
      c->pos_sorted = 0;
    }
    const bool fileMulti = fd->multi_ref_per_slice == 1 && !fd->embed_ref;
    if (fileMulti && haveSlice && c->slice_rec < c->records_per_slice) {
      // The slice takes the next reference too, which makes its container a mixed one.
      if (refChange) {
        c->multi_ref = 1;
        c->pos_sorted = 0;
      }
      c->ref_switch_rec = c->record_count;
    } else {
      cram_close_open_slice(c);
      if (c->curr_slice >= c->slice_capacity || (refChange && !c->multi_ref)) {
        if (fd->verbose) std::fprintf(stderr, "Flush container %d/%d..%d\n", c->ref_id, c->ref_start, -1);
        fd->current_container = nullptr;
        const int rc = cram_container_ref_range(fd, c, true) < 0 ? -1 : cram_flush_container(fd, c);
        cram_free_container(c);
        if (rc < 0) return -1;
        if (startContainer(fd) < 0) return -1;
        c = fd->current_container;
      }
      cram_slice* s = cram_new_slice(CRAM_MAPPED_SLICE, c->records_per_slice);
      if (!s) {
        fd->err |= CRAM_ERR_MEMORY;
        return -1;
      }
      s->hdr->ref_seq_id = c->multi_ref ? -2 : b->tid;
      s->hdr->ref_seq_start = c->multi_ref ? 0 : b->pos + 1;
      s->last_pos = c->multi_ref ? 1 : b->pos + 1;
      c->slices[static_cast<size_t>(c->curr_slice)] = s;
      c->slice_rec = 0;
      c->ref_switch_rec = c->record_count;
    }
    fd->last_slice = stretch;
  }
  c->curr_ref = b->tid;
  if (!c->multi_ref) c->ref_id = c->curr_ref;
  try {
    static_cast<RecordArray*>(c->records)->add(parts);
  } catch (const std::bad_alloc&) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  ++c->slice_rec;
  ++c->record_count;
  ++fd->record_counter;
  return 0;
}

int cram_container_ref_range(cram_fd* fd, cram_container* c, bool refetch) {
  return fetchWindow(fd, c, 0, refetch);
}

namespace {

int fetchWindow(cram_fd* fd, cram_container* c, int32_t from, bool refetch) {
  if (refetch || c->ref_window) {
    delete c->ref_window;
    c->ref_window = nullptr;
  }
  auto* records = static_cast<RecordArray*>(c->records);
  if (!records || c->record_count == 0 || fd->no_ref) return 0;
  // A mixed container gets the window of the run of records of one reference that
  // starts at `from`; any other container one window over all its placed records.
  int32_t lo = 0, hi = 0;
  bool any = false;
  int32_t tid = -1;
  const int32_t runRef = c->multi_ref ? (*records)[static_cast<size_t>(from)]->tid : -1;
  for (int32_t i = from; i < c->record_count; ++i) {
    const bam1_t* b = (*records)[static_cast<size_t>(i)];
    if (c->multi_ref && b->tid != runRef) break;
    if (b->tid < 0) continue;
    const int32_t end = b->n_cigar ? b->pos + cigarRefLength(b) : b->pos + 1;
    if (!any || b->pos + 1 < lo) lo = b->pos + 1;
    if (!any || end > hi) hi = end;
    tid = b->tid;
    any = true;
  }
  c->ref_id = any ? tid : -1;
  if (!any) return 0;
  if (static_cast<size_t>(tid) >= fd->reference_list.refs.size()) {
    fd->err |= CRAM_ERR_USAGE;
    return -1;
  }
  const int64_t contigLength = fd->reference_list.refs[static_cast<size_t>(tid)].length;
  int64_t length = contigLength;
  // The window never reaches past the bases the reference has (a FASTA shorter than
  // the header): bases beyond it are stored as they are.
  if (auto* cache = static_cast<CramRef*>(fd->reference_list.source)) {
    try {
      const int64_t have = cache->length(fd->reference_list.refs[static_cast<size_t>(tid)].name.c_str());
      if (have >= 0) length = std::min(length, have);
    } catch (const std::exception&) {
    }
  }
  hi = static_cast<int32_t>(std::min<int64_t>(hi, length));
  // Records placed wholly past the contig's end get the window of its last base (not
  // those past the bases of a FASTA shorter than the header says: that is its fault).
  if (contigLength > 0 && lo > contigLength && length == contigLength) lo = static_cast<int32_t>(contigLength);
  lo = std::max(lo, 1);
  if (hi < lo) hi = lo;
  char* p = nullptr;
  try {
    p = cram_get_ref(fd, tid, lo, hi);
    if (!p) {
      std::fprintf(stderr, "Failed to load reference %s:%d-%d for %s\n",
                   fd->reference_list.refs[static_cast<size_t>(tid)].name.c_str(), lo, hi, fd->file_name);
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
    auto* w = new std::string(p, static_cast<size_t>(hi - lo + 1));
    cram_release_ref(fd, p);
    upperCaseAscii(w->data(), w->size());
    c->ref_window = w;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s\n", ex.what());
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  c->ref_start = lo;
  c->ref_end = hi;
  return 0;
}

}  // namespace

int cram_encode_container(cram_fd* fd, cram_container* c) {
  try {
    return encodeContainer(fd, c);
  } catch (const std::bad_alloc&) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
}

cram_block* cram_encode_slice_header(cram_fd* fd, cram_slice* s) {
  cram_block* b = cram_new_block(CRAM_MAPPED_SLICE, 0);
  if (!b) return nullptr;
  const cram_slice_header* h = s->hdr;
  int rc = 0;
  rc |= appendItf8(b, h->ref_seq_id);
  rc |= appendItf8(b, h->ref_seq_start);
  rc |= appendItf8(b, h->ref_seq_span);
  rc |= appendItf8(b, h->num_records);
  if (cram_major_version(fd) >= 3) {
    unsigned char buf[9];
    rc |= cram_block_append(b, buf, static_cast<size_t>(ltf8_put(buf, h->record_counter)));
  } else {
    rc |= appendItf8(b, static_cast<int32_t>(h->record_counter));
  }
  rc |= appendItf8(b, h->num_blocks);
  rc |= appendItf8(b, static_cast<int32_t>(h->content_ids.size()));
  for (int32_t id : h->content_ids) rc |= appendItf8(b, id);
  rc |= appendItf8(b, h->ref_base_id);
  rc |= cram_block_append(b, h->md5, 16);
  if (rc) {
    cram_free_block(b);
    return nullptr;
  }
  b->comp_size = b->uncomp_size;
  return b;
}

int cram_renumber_container(cram_fd* fd, cram_container* c) {
  c->record_counter = fd->record_counter;
  int64_t shift = 0;
  for (int32_t i = 0; i < c->curr_slice && i < c->slice_capacity; ++i) {
    cram_slice* s = c->slices[static_cast<size_t>(i)];
    if (!s) continue;
    if (static_cast<size_t>(i) < c->landmark.size()) c->landmark[static_cast<size_t>(i)] += static_cast<int32_t>(shift);
    const int64_t before = s->hdr_block ? cram_block_size(fd, s->hdr_block) : 0;
    s->hdr->record_counter = fd->record_counter;
    fd->record_counter += s->hdr->num_records;
    cram_block* nb = cram_encode_slice_header(fd, s);
    if (!nb) return -1;
    cram_free_block(s->hdr_block);
    s->hdr_block = nb;
    shift += cram_block_size(fd, nb) - before;
  }
  c->length += static_cast<int32_t>(shift);
  return 0;
}

std::string cram_unstorable_reason(const bam1_t* b) {
  // CRAM readers (samtools among them) decode no BAM flag above 0xFFF: such a record
  // would make the whole slice unreadable.
  if (b->flag & ~kCramFlagBits)
    return "FLAG " + std::to_string(b->flag) + " has bits above 0xFFF, which a CRAM record cannot hold (a BAM file can)";
  const uint8_t* p = b->aux();
  const uint8_t* end = b->data + b->dataLength;
  while (p + 3 <= end && p[0]) {
    const int64_t size = auxFieldSize(p, end);
    if (size < 0) return "damaged aux data";
    const char type = static_cast<char>(p[2]);
    // Called for every record: the tag's name becomes a string only for the message.
    auto tag = [p]() { return std::string{static_cast<char>(p[0]), static_cast<char>(p[1])}; };
    if (type == 'B') {
      if (size < 8 || !arrayElementSize(static_cast<char>(p[3])))
        return "aux tag " + tag() + " is a B array of a sub-type CRAM cannot store";
    } else if (type != 'Z' && type != 'H' && !scalarSize(type)) {
      return "aux tag " + tag() + " has type '" + std::string(1, type) + "', which CRAM cannot store";
    }
    p += size;
  }
  return {};
}

bool cram_storable_without_pg(const bam1_t* b, int32_t& cut, int32_t& cutLength) {
  cut = cutLength = 0;
  if (!b->data) return false;
  const uint8_t* p = b->aux();
  const uint8_t* end = b->data + b->dataLength;
  // A field cut short or a NUL where a tag would begin: the PG search and the
  // storability check see such data differently, which the general path settles.
  while (p < end) {
    if (end - p < 3 || !p[0]) return false;
    const int64_t size = auxFieldSize(p, end);
    if (size < 0) return false;
    if (!cutLength && p[0] == 'P' && p[1] == 'G') {
      cut = static_cast<int32_t>(p - b->data);
      cutLength = static_cast<int32_t>(size);
    } else if (const char type = static_cast<char>(p[2]); type == 'B') {
      if (size < 8 || !arrayElementSize(static_cast<char>(p[3]))) return false;
    } else if (type != 'Z' && type != 'H' && !scalarSize(type)) {
      return false;
    }
    p += size;
  }
  return true;
}

void cram_install_encoder() { cram_set_container_encoder(&encoderHook); }

}  // namespace galvorin
