/*
 * Walks the containers of a CRAM file, decodes slices into records and turns records into BAM
 * alignments. cram_next_record loads containers and slices on demand and applies fd->range;
 * cram_record_to_bam converts what it returns. cram_decode_slice expands the blocks, sets up and
 * verifies the reference window, then runs a SliceDecoder over the records in stored order,
 * because the codecs advance shared cursors. Mates are linked after the last record. Records hold
 * offsets into the slice's buffers, so they are usable only as long as their slice.
 */
#include "readdata/cram/cram_decode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_headers.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/cram/sam_text_header.h"

namespace galvorin {
namespace {

// CRAM record flags.
constexpr int kCfPreserveQual = 1;
// The record stores its mate's flags, reference, position and template length itself.
constexpr int kCfDetached = 2;
// The mate is a later record of the same slice, given as a distance in records.
constexpr int kCfMateDownstream = 4;
// The record has a length but no known bases; cram_record_to_bam gives it a sequence length of 0.
constexpr int kCfUnknownBases = 8;
// Qualities a record was stored without: absent (QUAL '*'), not made up.
constexpr int kNoQuality = 0xff;
// The quality of bases whose read kept the qualities of other bases only.
constexpr int kDefaultQuality = 30;
// Mate flags.
constexpr int kMfReverse = 1;
constexpr int kMfUnmapped = 2;
// The tag some writers store a record's CRAM flags in.
bool isCramFlagsTag(const unsigned char* k3) {
  // strchr also finds the terminating zero of its string, so the last test is what rejects a type
  // byte of 0.
  return k3[0] == 'c' && k3[1] == 'F' && std::strchr("cCsSiI", k3[2]) && k3[2];
}
// Batch pre-decoded series and their table size.
constexpr int kBatch = 256;
// The first half serves as bases and the second half as qualities, 65536 bytes each.
constexpr int64_t kScratch = 1 << 17;
// The position in this array is the slot number that decodeRecord passes to seriesInt, so the two
// have to change together.
constexpr int kBatchSeries[6] = {DS_BF, DS_CF, DS_RI, DS_RL, DS_AP, DS_RG};

std::atomic<bool> gWarnedFeatureRef{false};
std::atomic<bool> gWarnedTailRef{false};

// exchange lets exactly one caller see the flag unset, so each of the two warnings appears once
// per process, whatever the number of threads.
void warnRefBoundary(std::atomic<bool>& flag) {
  if (!flag.exchange(true)) std::fprintf(stderr, "Ref pos outside of ref sequence boundary\n");
}

int appendBytes(cram_block* b, const void* p, size_t n) { return cram_block_append(b, p, n); }

void appendDecimal(std::string& s, int64_t v) { s += std::to_string(v); }

// A record's reference bases: the slice window, or one of the record's own (records of
// multi-reference slices, fetched from the cache and widened on demand so that reads
// never leave the window).
struct Window {
  cram_fd* fd;
  cram_slice* s;
  int ref_id = -1;
  bool per_record = false;
  // Bases obtained from cram_get_ref for the 1-based, inclusive range own_start..own_end. They
  // have to go back through release.
  char* own = nullptr;
  int32_t own_start = 0, own_end = 0;
  // A record placed wholly past its contig's end: a window of no bases, so that its
  // MD and NM are made (as samtools makes them) from no reference base.
  bool past_end = false;

  // The reference base at 1-based position pos, or 0 when the window does not hold it.
  char at(int64_t pos) {
    // The window grows to the right only. A position before own_start gives 0 without a fetch.
    if (per_record) {
      if (!own || pos > own_end) widen(pos);
      if (!own || pos < own_start || pos > own_end) return 0;
      return own[pos - own_start];
    }
    if (!s->ref || pos < s->ref_start || pos > s->ref_end) return 0;
    return s->ref[pos - s->ref_start];
  }
  bool exists() const { return per_record ? own != nullptr || past_end : s->ref != nullptr; }
  // The bases of [pos, pos + n) when the window holds all of them, else null.
  const char* span(int64_t pos, int64_t n) {
    if (per_record) {
      // The last base wanted decides whether to widen; if the window still falls short, the caller
      // goes base by base through at.
      if (!own || pos + n - 1 > own_end) widen(pos + n - 1);
      if (!own || pos < own_start || pos + n - 1 > own_end) return nullptr;
      return own + (pos - own_start);
    }
    if (!s->ref || pos < s->ref_start || pos + n - 1 > s->ref_end) return nullptr;
    return s->ref + (pos - s->ref_start);
  }

  // Extends the window to reach pos, keeping its start. Beyond the contig's end, or when the fetch
  // fails, the present window stays as it is.
  void widen(int64_t pos) {
    if (ref_id < 0 || static_cast<size_t>(ref_id) >= fd->reference_list.refs.size()) return;
    const int64_t len = fd->reference_list.refs[static_cast<size_t>(ref_id)].length;
    if (pos > len) return;
    const int32_t start = own ? own_start : static_cast<int32_t>(pos);
    // The span at least doubles unless the contig ends first: a window of 100..200 missing
    // position 201 becomes 100..300. Reading on base by base thus costs few fetches.
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(len, std::max<int64_t>(pos, own ? 2LL * own_end - own_start : pos)));
    char* fresh = cram_get_ref(fd, ref_id, start, end);
    if (!fresh) return;
    // The old bases are released after the new ones have arrived, so a failed fetch loses nothing.
    release();
    own = fresh;
    own_start = start;
    own_end = end;
  }
  void open(int32_t start, int32_t end) {
    if (ref_id < 0 || static_cast<size_t>(ref_id) >= fd->reference_list.refs.size()) return;
    const int64_t len = fd->reference_list.refs[static_cast<size_t>(ref_id)].length;
    // past_end makes exists() true although no bases are held, and at() then answers 0 for every
    // position.
    past_end = len > 0 && start > len;
    end = static_cast<int32_t>(std::min<int64_t>(end, len));
    if (start < 1 || start > end) return;
    own = cram_get_ref(fd, ref_id, start, end);
    own_start = start;
    own_end = end;
  }
  void release() {
    if (own) cram_release_ref(fd, own);
    // Clearing the pointer makes a second release harmless; widen and the owner of the window both
    // call it.
    own = nullptr;
  }
};

// The state of one cram_decode_slice call, which initialises the leading members by position, so
// their order matters. A failure sets result and lets the next record be tried; fatal ends the
// slice at once. Either way the slice is reported as failed.
struct SliceDecoder {
  cram_fd* fd;
  cram_container* c;
  cram_compression_header* h;
  cram_slice* s;
  sam_text_header* header;
  bool fatal = false;  // the slice cannot go on
  int result = 0;      // OR of every failure
  int32_t batch[6][kBatch] = {};
  bool batched[6] = {};
  int batch_base = 0;

  // One codec call; a missing codec ends the decode.
  int dec(int ds, cram_block* in, void* out, int* count) {
    // count goes in as the number of values wanted or the room available, and comes back as the
    // number produced.
    cram_codec* cd = h->codecs[ds];
    if (!cd) {
      fatal = true;
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
    const int r = cd->decode(s, cd, in, out, count);
    if (r) result |= 1;
    return r;
  }
  int decInt(int ds, int32_t* v) {
    int one = 1;
    return dec(ds, core(), v, &one);
  }
  int decByte(int ds, char* v) {
    int one = 1;
    return dec(ds, core(), v, &one);
  }
  cram_block* core() { return s->block[0]; }

  // Integer series of record i, from the batch table when the series is batched.
  int seriesInt(int slot, int ds, int i, int32_t* v) {
    // Within a batch a series comes wholly from the table or wholly from its codec. Mixing the two
    // would read values twice, as filling the table has already moved the codec's cursor.
    if (batched[slot]) {
      *v = batch[slot][i - batch_base];
      return 0;
    }
    return decInt(ds, v);
  }

  // Tells whether another series or a tag draws on the same block. Their values would then be
  // interleaved record by record, and reading one series ahead would swallow those of the other.
  bool sharesBlock(int ds, int id) {
    for (int k = 0; k < DS_COUNT; ++k) {
      if (k == ds || !h->codecs[k]) continue;
      // -2 stands for no second block until the codec names one.
      int id2 = -2;
      const int id1 = cram_codec_block_ids(h->codecs[k], &id2);
      if (id1 == id || id2 == id) return true;
    }
    for (cram_map_entry* const* b = h->tag_encoding_map; b != h->tag_encoding_map + 32; ++b)
      for (cram_map_entry* e = *b; e; e = e->next) {
        int id2 = -2;
        if (e->codec && (cram_codec_block_ids(e->codec, &id2) == id || id2 == id)) return true;
      }
    return false;
  }

  // Decodes up to 256 values of the suitable series in one call. 600 records are served as 256,
  // 256 and 88. Series that do not qualify keep being read one value at a time.
  int prepareBatch(int i, int count) {
    batch_base = i;
    const int n = std::min(kBatch, count - i);
    const bool multiRef = cram_major_version(fd) >= 2 && s->hdr->ref_seq_id == -2;
    for (int slot = 0; slot < 6; ++slot) {
      batched[slot] = false;
      const int ds = kBatchSeries[slot];
      cram_codec* cd = h->codecs[ds];
      if (!cd || cd->kind != E_EXTERNAL || (cd->value_kind != E_INT && cd->value_kind != E_LONG)) continue;
      // decodeRecord reads this series in multi-reference slices only, so reading it here for
      // others would consume values that do not belong to the records.
      if (ds == DS_RI && !multiRef) continue;
      if (ds == DS_CF && cram_major_version(fd) < 2) continue;
      if (sharesBlock(ds, cd->external.content_id)) continue;
      int got = n;
      // A short count is as bad as an error: the table would hold stale values for the remaining
      // records.
      if (cd->decode(s, cd, core(), batch[slot], &got) < 0 || got != n) {
        fd->err |= CRAM_ERR_IO;
        return -1;
      }
      batched[slot] = true;
    }
    return 0;
  }

  // The codec appends the name to the slice's name block, and the cursor's movement gives the
  // length. An offset is stored because the block may move as it grows.
  int decodeName(cram_record& r) {
    r.name = static_cast<int32_t>(s->name_blk->byte);
    int n = 0;
    const size_t before = s->name_blk->byte;
    if (dec(DS_RN, core(), s->name_blk, &n) < 0) return -1;
    r.name_len = static_cast<int32_t>(s->name_blk->byte - before);
    return 0;
  }

  // Rebuilds the tags in BAM form, two letters, a type byte and the value, one after the other in
  // aux_blk. ntags keeps the stored count, including a tag that is dropped on the way.
  int decodeTags(cram_record& r) {
    r.aux = static_cast<int32_t>(s->aux_blk->byte);
    r.aux_size = 0;
    auto one = [&](int32_t key) -> int {
      cram_map_entry* e = cram_find_tag_encoding(h, key);
      if (!e || !e->codec) return -1;
      // The key packs three characters into one number: 0x4E4D69 is 'N', 'M', 'i'.
      const unsigned char k3[3] = {static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 8),
                                   static_cast<unsigned char>(key)};
      const size_t before = s->aux_blk->byte;
      if (appendBytes(s->aux_blk, k3, 3) < 0) return -1;
      int n = 0;
      // The value is decoded even when the tag is then discarded, so that the codec's cursor
      // stands at the right value for the next record.
      if (e->codec->decode(s, e->codec, core(), s->aux_blk, &n) < 0) return -1;
      if (isCramFlagsTag(k3)) {
        // Some writers keep the CRAM flags of a record as an integer "cF" tag, for
        // their own decoder: the read never had it.
        s->aux_blk->byte = before;
        return 0;
      }
      r.aux_size += static_cast<int32_t>(s->aux_blk->byte - before);
      return 0;
    };
    // Version 1 stores a count and then each key with the record. Later versions store one line
    // number into a dictionary of tag lists.
    if (cram_major_version(fd) == 1) {
      if (!h->codecs[DS_TC] || !h->codecs[DS_TN]) return -1;
      char tc = 0;
      if (decByte(DS_TC, &tc) < 0) return -1;
      r.ntags = static_cast<unsigned char>(tc);
      for (int t = 0; t < r.ntags; ++t) {
        int32_t key = 0;
        if (decInt(DS_TN, &key) < 0) return -1;
        if (one(key & 0xffffff) < 0) return -1;
      }
      return 0;
    }
    if (!h->codecs[DS_TL]) return -1;
    int32_t line = 0;
    if (decInt(DS_TL, &line) < 0) return -1;
    const unsigned char* triples = nullptr;
    const int ntags = cram_tag_line(h, line, &triples);
    if (ntags < 0) return -1;
    r.ntags = ntags;
    // The triples stay valid: the dictionary block does not change while decoding.
    for (int t = 0; t < ntags; ++t) {
      const unsigned char* k = triples + 3 * t;
      if (one(k[0] << 16 | k[1] << 8 | k[2]) < 0) return -1;
    }
    return 0;
  }

  // Walks the record's tags by their sizes. A malformed field ends the search, and the tag counts
  // as absent.
  bool hasTag(const cram_record& r, const char* tag) const {
    const uint8_t* p = s->aux_blk->data + r.aux;
    const uint8_t* end = p + r.aux_size;
    while (p < end) {
      const int64_t n = bam_aux_field_size(p, end);
      if (n <= 0) return false;
      if (p[0] == tag[0] && p[1] == tag[1]) return true;
      p += n;
    }
    return false;
  }

  int pushCigar(uint32_t op, int64_t len) {
    // Zero-length operations are dropped here, so callers need not test for them.
    if (len <= 0) return 0;
    try {
      // The BAM layout has the length in the upper 28 bits and the operation in the lower 4:
      // length 5 with operation 2 gives 82.
      s->cigar.push_back(static_cast<uint32_t>(len) << 4 | op);
    } catch (const std::bad_alloc&) {
      fd->err |= CRAM_ERR_MEMORY;
      return -1;
    }
    return 0;
  }

  int decodeFeatures(cram_record& r, int64_t seqOff, int64_t qualOff);
  int decodeRecord(int i);
  void resolveChains();
  void resolveMates();
};

// Rebuilds a mapped record from its differences to the reference. Stretches between features are
// copied from the window, while features change bases, qualities, the CIGAR and the MD and NM
// counts. The series have to be read in this order, features, then mapping quality, then
// qualities, as they may share a stream.
int SliceDecoder::decodeFeatures(cram_record& r, int64_t seqOff, int64_t qualOff) {
  Window w{fd, s};
  w.ref_id = r.ref_id;
  // A slice without its own reference bases, such as a multi-reference one, lets each record fetch
  // what it needs.
  const bool perRecord = !s->ref && !fd->no_ref;
  if (perRecord) {
    w.per_record = true;
    // Twice the read length leaves room for deletions; longer skips make the window widen later.
    w.open(r.apos, r.apos + 2 * r.len);
  }
  // The function has many early returns, and this hands the record's bases back on each of them.
  struct Releaser {
    Window& w;
    ~Releaser() { w.release(); }
  } releaser{w};
  // An unknown reference counts as length 0, so nothing is copied from it.
  const int64_t refLen = r.ref_id >= 0 && static_cast<size_t>(r.ref_id) < fd->reference_list.refs.size()
                             ? fd->reference_list.refs[static_cast<size_t>(r.ref_id)].length
                             : 0;
  const int32_t len = r.len;
  // A record of no bases (SEQ '*') may still carry features that build its CIGAR, at
  // positions beyond its length; their bases and qualities go to a scratch area.
  const bool noBases = len == 0;
  if (noBases) s->scratch.assign(kScratch, 0);
  auto seq = [&]() {
    return noBases ? s->scratch.data() : reinterpret_cast<char*>(s->seqs_blk->data + seqOff);
  };
  auto qual = [&]() {
    return noBases ? s->scratch.data() + kScratch / 2 : reinterpret_cast<char*>(s->qual_blk->data + qualOff);
  };
  // Positions run from 1 to the read length, or to 65535 when the record has no bases and writes
  // go to the scratch area.
  const int64_t limit = noBases ? kScratch / 2 - 1 : len;
  // Without the read's bases (SEQ '*') there is nothing to describe.
  const bool md = fd->decode_md && w.exists() && !(r.cram_flags & kCfUnknownBases) && !noBases;
  if (!(r.cram_flags & kCfPreserveQual) && !noBases) std::memset(qual(), kNoQuality, static_cast<size_t>(len));
  // A read stored without its quality string may still keep some qualities through
  // features; the others then get the default quality, since a QUAL of only some bases
  // cannot be written (0xFF stands for the whole string being absent).
  bool someQual = (r.cram_flags & kCfPreserveQual) || noBases;
  // The first quality feature fills the read with the default, then writes its own values. Later
  // calls return at once, as filling again would wipe out what earlier features stored.
  auto keepQual = [&]() {
    if (someQual) return;
    someQual = true;
    std::memset(qual(), kDefaultQuality, static_cast<size_t>(len));
  };
  // With a window every base is the reference's unless a feature says otherwise; bases
  // the window does not hold are N.
  if (w.exists() && !noBases) std::memset(seq(), 'N', static_cast<size_t>(len));
  // Copies n reference bases to read position p in one step when the window holds them all.
  // Otherwise the bases go one at a time, with N for those it lacks.
  auto copyRef = [&](int64_t p, int64_t n, int64_t rpos) {
    if (n <= 0) return;
    if (const char* run = w.span(rpos, n)) {
      std::memcpy(seq() + p - 1, run, static_cast<size_t>(n));
      return;
    }
    for (int64_t k = 0; k < n; ++k) {
      const char b = w.at(rpos + k);
      seq()[p - 1 + k] = b ? b : 'N';
    }
  };

  int32_t nf = 0;
  if (decInt(DS_FN, &nf) < 0 || nf < 0) return -1;
  r.nfeatures = nf;
  // The total goes into the statistics that pre-size later slices.
  s->nfeatures += nf;
  r.cigar = static_cast<int32_t>(s->cigar.size());
  // p is the next read position to fill, 1-based, and rp the last reference position used. With
  // apos 100, rp starts at 99 and the first aligned base is rp + 1 = 100. f is the current
  // feature's position, run the matches since the last MD entry, nm the edit distance.
  int64_t p = 1, rp = r.apos - 1, f = 0, run = 0, nm = 0;
  uint32_t op = CIGAR_MATCH;
  int64_t opLen = 0;
  std::string mdText;
  // Writes the open CIGAR operation when the kind changes. Neighbouring matches, copied or
  // substituted, therefore merge into one operation.
  auto flush = [&](uint32_t next) -> int {
    if (opLen && op != next) {
      if (pushCigar(op, opLen) < 0) return -1;
      opLen = 0;
    }
    op = next;
    return 0;
  };
  // A base stored verbatim still counts in MD and NM: a match extends the run, anything
  // else (IUPAC codes included) is a mismatch.
  // MD describes the aligned bases the reference holds: those past its end count nowhere.
  auto inRef = [&](int64_t n) { return std::max<int64_t>(0, std::min<int64_t>(n, refLen - rp)); };
  // After ten matches a read C over a reference A appends "10A", and the run starts again at 0.
  // Bases are folded to upper case before the comparison.
  auto mdBase = [&](char base, int64_t rpos) {
    const char ref = w.at(rpos);
    if (!ref) return;
    const char up = static_cast<char>(base >= 'a' && base <= 'z' ? base - 32 : base);
    if (ref && up == ref) {
      ++run;
      return;
    }
    appendDecimal(mdText, run);
    mdText += ref ? ref : 'N';
    run = 0;
    ++nm;
  };
  // The streams now stand in the middle of a record, so records after it would read wrong values;
  // hence fatal.
  auto fail = [&]() {
    fd->err |= CRAM_ERR_IO;
    fatal = true;
    return -1;
  };
  for (int32_t k = 0; k < nf; ++k) {
    char code = 0;
    int32_t d = 0;
    if (decByte(DS_FC, &code) < 0 || decInt(DS_FP, &d) < 0) return -1;
    // Feature positions are stored as distances: 5 then 3 means features at 5 and 8. A distance of
    // 0 puts two features at one place.
    f += d;
    // One past the last base is allowed, for a deletion or clip that follows the whole read.
    if (f < 1 || f > limit + 1) return fail();
    // Bases skipped over are matches. With apos 100, p 1 and f 5, read bases 1 to 4 come from
    // reference 100 to 103, after which p is 5 and rp 103.
    if (f > p) {
      if (w.exists() && r.ref_id >= 0 && !noBases) {
        // If the stretch would cross the contig's end nothing of it is copied, and its bases stay
        // N from the fill above.
        if (rp + (f - p) > refLen)
          warnRefBoundary(gWarnedFeatureRef);
        else
          copyRef(p, f - p, rp + 1);
      }
      if (flush(CIGAR_MATCH) < 0) return -1;
      opLen += f - p;
      run += inRef(f - p);
      rp += f - p;
      p = f;
    }
    const bool inRead = f <= limit;  // a feature placing a base needs one
    // The bases left from f to the end: a read of 100 with f at 98 has room for 3.
    const int64_t room = limit - f + 1;
    switch (code) {
      case 'B': {
        if (!inRead) return fail();
        if (flush(CIGAR_MATCH) < 0) return -1;
        keepQual();
        if (decByte(DS_BA, seq() + f - 1) < 0 || decByte(DS_QS, qual() + f - 1) < 0) return -1;
        if (md) mdBase(seq()[f - 1], rp + 1);
        ++opLen;
        ++p;
        ++rp;
        break;
      }
      case 'X': {
        if (!inRead) return fail();
        if (flush(CIGAR_MATCH) < 0) return -1;
        char k2 = 0;
        if (decByte(DS_BS, &k2) < 0) return -1;
        const char ref = rp < refLen ? w.at(rp + 1) : 0;
        if (ref) {
          // The matrix row is the reference base's code, with rows above 4 treated as N, and the
          // stored value picks one of four replacements in it.
          const int row = fd->base_code4[static_cast<unsigned char>(ref)];
          seq()[f - 1] = h->substitution_matrix[row > 4 ? 4 : row][k2 & 3];
          if (md) {
            appendDecimal(mdText, run);
            mdText += ref;
            run = 0;
          }
          ++nm;
        } else if (w.exists()) {
          // Past the reference's end writers substitute against N; the read's base is
          // kept, and MD/NM (which describe the reference) leave it out.
          seq()[f - 1] = h->substitution_matrix[4][k2 & 3];
        } else {
          seq()[f - 1] = 'N';
          ++nm;
        }
        ++opLen;
        ++p;
        ++rp;
        break;
      }
      case 'I': {
        if (flush(CIGAR_INS) < 0) return -1;
        // n goes in as the room left and comes back as the inserted length. An insertion advances
        // the read but not the reference.
        int n = static_cast<int>(room);
        if (dec(DS_IN, core(), seq() + f - 1, &n) < 0) return -1;
        opLen += n;
        p += n;
        nm += n;
        break;
      }
      case 'i': {
        if (!inRead) return fail();
        if (flush(CIGAR_INS) < 0) return -1;
        if (decByte(DS_BA, seq() + f - 1) < 0) return -1;
        ++opLen;
        ++p;
        ++nm;
        break;
      }
      // Moves the reference only. After five matches a deletion of AC adds "5^AC" to MD. The run
      // restarts at 0, so a mismatch right after it is written as "0T" and its letter stays apart
      // from the deleted ones.
      case 'D': {
        if (flush(CIGAR_DEL) < 0) return -1;
        int32_t n = 0;
        if (decInt(DS_DL, &n) < 0 || n < 0) return fail();
        if (md) {
          appendDecimal(mdText, run);
          mdText += '^';
          for (int32_t j = 1; j <= n; ++j) {
            const char b = w.at(rp + j);
            mdText += b ? b : 'N';
          }
          run = 0;
        }
        opLen += n;
        rp += n;
        nm += n;
        break;
      }
      // A skip moves the reference position like a deletion, but leaves MD and NM untouched.
      case 'N': {
        if (flush(CIGAR_REF_SKIP) < 0) return -1;
        int32_t n = 0;
        if (decInt(DS_RS, &n) < 0 || n < 0) return fail();
        opLen += n;
        rp += n;
        break;
      }
      // Padding, like the hard clip below, uses neither read nor reference bases and so only
      // lengthens the CIGAR.
      case 'P': {
        if (flush(CIGAR_PAD) < 0) return -1;
        int32_t n = 0;
        if (decInt(DS_PD, &n) < 0 || n < 0) return fail();
        opLen += n;
        break;
      }
      case 'H': {
        if (flush(CIGAR_HARD_CLIP) < 0) return -1;
        int32_t n = 0;
        if (decInt(DS_HC, &n) < 0 || n < 0) return fail();
        opLen += n;
        break;
      }
      case 'S': {
        // The open operation is closed and the clip written at once, leaving opLen at 0, so two
        // clips in a row stay separate operations.
        if (opLen && pushCigar(op, opLen) < 0) return -1;
        opLen = 0;
        // Version 1 keeps clipped bases in the insertion series.
        const int ds = cram_major_version(fd) == 1 ? DS_IN : DS_SC;
        int n = static_cast<int>(room);
        // Without a codec the clip's bases cannot be known, so a single N takes their place.
        if (!h->codecs[ds]) {
          if (!inRead) return fail();
          seq()[f - 1] = 'N';
          n = 1;
        } else if (dec(ds, core(), seq() + f - 1, &n) < 0) {
          return -1;
        }
        if (pushCigar(CIGAR_SOFT_CLIP, n) < 0) return -1;
        op = CIGAR_SOFT_CLIP;
        p += n;
        break;
      }
      case 'b': {
        if (flush(CIGAR_MATCH) < 0) return -1;
        int n = static_cast<int>(room);
        if (dec(DS_BB, core(), seq() + f - 1, &n) < 0) return -1;
        // rp still points before the stretch here; it moves on after the bases are compared.
        if (md)
          for (int j = 0; j < n; ++j) mdBase(seq()[f - 1 + j], rp + 1 + j);
        opLen += n;
        p += n;
        rp += n;
        break;
      }
      case 'q': {
        // The qualities of a stretch of bases, as 'Q' is of one: the bases, their
        // alignment and the CIGAR come from the other features.
        if (!inRead) return fail();
        keepQual();
        int n = static_cast<int>(room);
        if (dec(DS_QQ, core(), qual() + f - 1, &n) < 0) return -1;
        break;
      }
      case 'Q': {
        if (!inRead) return fail();
        keepQual();
        if (decByte(DS_QS, qual() + f - 1) < 0) return -1;
        break;
      }
      // The data behind an unknown code cannot be skipped, since its size is not known.
      default:
        std::fprintf(stderr, "Unknown CRAM read feature code '%c' (%d)\n", code >= 32 && code < 127 ? code : '?',
                     static_cast<unsigned char>(code));
        return fail();
    }
  }
  // The bases after the last feature match as well: a read of 100 with p at 91 has 10 left.
  if (p <= len) {
    const int64_t n = len - p + 1;
    if (w.exists()) {
      if (rp + n > refLen)
        warnRefBoundary(gWarnedTailRef);
      else
        copyRef(p, n, rp + 1);
    }
    run += inRef(n);
    rp += n;
    if (flush(CIGAR_MATCH) < 0) return -1;
    opLen += n;
  }
  if (md) appendDecimal(mdText, run);
  if (opLen && pushCigar(op, opLen) < 0) return -1;
  r.ncigar = static_cast<int32_t>(s->cigar.size()) - r.cigar;
  // The last reference base covered, 1-based: apos 100 with 50 matches ends at 149.
  r.aend = static_cast<int32_t>(rp);
  int32_t mq = 0;
  if (decInt(DS_MQ, &mq) < 0) return -1;
  r.mqual = mq;
  // The complete quality string follows the features and overwrites qualities they wrote.
  if (r.cram_flags & kCfPreserveQual) {
    int n = len;
    if (dec(DS_QS, core(), qual(), &n) < 0) return -1;
  }
  // MD and NM can be appended because the record's own tags are the last thing in aux_blk at this
  // point. aux_size has to grow with them.
  if (md) {
    // A record that stored its own MD or NM keeps it: never a tag twice.
    if (!hasTag(r, "MD")) {
      const size_t before = s->aux_blk->byte;
      if (appendBytes(s->aux_blk, "MDZ", 3) < 0 || appendBytes(s->aux_blk, mdText.c_str(), mdText.size() + 1) < 0)
        return -1;
      r.aux_size += static_cast<int32_t>(s->aux_blk->byte - before);
    }
    if (!hasTag(r, "NM")) {
      // NM is written as a 32-bit little-endian integer: an edit distance of 3 gives 'N', 'M',
      // 'I', 3, 0, 0, 0.
      unsigned char v[7] = {'N', 'M', 'I'};
      const uint32_t u = static_cast<uint32_t>(nm);
      for (int j = 0; j < 4; ++j) v[3 + j] = static_cast<unsigned char>(u >> (8 * j));
      if (appendBytes(s->aux_blk, v, 7) < 0) return -1;
      r.aux_size += 7;
    }
  }
  return 0;
}

// Reads the record's series in the order they were written, which may not change because several
// of them can share one stream. Unmapped records take bases and qualities directly; mapped ones go
// through decodeFeatures.
int SliceDecoder::decodeRecord(int i) {
  cram_record& r = s->crecs[static_cast<size_t>(i)];
  r = cram_record{};
  const int major = cram_major_version(fd);
  int32_t v = 0;
  if (seriesInt(0, DS_BF, i, &v) < 0) return -1;
  // The value indexes a table of flags, so it has to be within 0 to 4095 first.
  if (v < 0 || v > 4095) {
    fd->err |= CRAM_ERR_IO;
    fatal = true;
    return -1;
  }
  r.flags = fd->bam_flag_table[v];
  if (seriesInt(1, DS_CF, i, &v) < 0) return -1;
  r.cram_flags = major == 1 ? (v & 0xff) : v;
  r.ref_id = s->hdr->ref_seq_id;
  if (major >= 2 && s->hdr->ref_seq_id == -2) {
    if (seriesInt(2, DS_RI, i, &v) < 0) return -1;
    r.ref_id = v;
  }
  if (seriesInt(3, DS_RL, i, &v) < 0) return -1;
  if (v < 0) {
    fd->err |= CRAM_ERR_IO;
    fatal = true;
    return -1;
  }
  r.len = v;
  if (seriesInt(4, DS_AP, i, &v) < 0) return -1;
  // With delta positions the first record counts from the slice's start: start 1000 and a delta of
  // 5 give 1005, and a following delta of 0 gives 1005 again.
  r.apos = h->AP_delta ? static_cast<int32_t>(v + s->last_pos) : v;
  s->last_pos = r.apos;
  if (seriesInt(5, DS_RG, i, &v) < 0) return -1;
  r.rg = v;
  // Names come here when the container keeps them all. Otherwise detached records alone carry one,
  // read after their mate flags.
  if (h->read_names_included && decodeName(r) < 0) return -1;
  r.mate_line = -1;
  r.mate_ref_id = -1;
  r.mate_pos = 0;
  // INT32_MIN marks a template length that is not known yet; resolveMates replaces it.
  r.tlen = INT32_MIN;
  if (r.cram_flags & kCfDetached) {
    if (decInt(DS_MF, &v) < 0) return -1;
    r.mate_flags = major == 1 ? (v & 0xff) : v;
    if (!h->read_names_included && decodeName(r) < 0) return -1;
    if (decInt(DS_NS, &r.mate_ref_id) < 0 || decInt(DS_NP, &r.mate_pos) < 0 || decInt(DS_TS, &r.tlen) < 0) return -1;
  } else if (r.cram_flags & kCfMateDownstream) {
    if (decInt(DS_NF, &v) < 0) return -1;
    // The stored distance leaves out the neighbour: record 10 with a value of 0 has record 11 as
    // its mate.
    r.mate_line = i + v + 1;
  } else {
    r.mate_flags = 0;
  }
  // Damaged tags make the slice fail in the end, but the record's remaining series are still read
  // unless the failure is fatal.
  if (decodeTags(r) < 0) {
    result |= 1;
    if (fatal) return -1;
  }
  // Space is reserved for bases and qualities before features are read, since those write at given
  // positions and not in sequence.
  const int64_t seqOff = cram_block_reserve(s->seqs_blk, static_cast<size_t>(r.len));
  const int64_t qualOff = cram_block_reserve(s->qual_blk, static_cast<size_t>(r.len));
  if (seqOff < 0 || qualOff < 0) {
    fd->err |= CRAM_ERR_MEMORY;
    fatal = true;
    return -1;
  }
  r.seq = static_cast<int32_t>(seqOff);
  r.qual = static_cast<int32_t>(qualOff);
  // A slice without reference bases may hold only reads without bases (no block data).
  if (!s->ref && r.len > 0) std::memset(s->seqs_blk->data + seqOff, '=', static_cast<size_t>(r.len));
  // An unmapped read has no features or mapping quality series to read.
  if (r.flags & 4) {
    r.cigar = static_cast<int32_t>(s->cigar.size());
    r.ncigar = 0;
    r.mqual = 0;
    r.aend = r.apos;
    // A record of no bases reads neither series: a container of such records alone
    // need not have codecs for them.
    int n = r.len;
    if (n > 0 && dec(DS_BA, core(), s->seqs_blk->data + seqOff, &n) < 0) return -1;
    if (r.cram_flags & kCfPreserveQual) {
      n = r.len;
      if (n > 0 && dec(DS_QS, core(), s->qual_blk->data + qualOff, &n) < 0) return -1;
    } else {
      std::memset(s->qual_blk->data + qualOff, kNoQuality, static_cast<size_t>(r.len));
    }
    return 0;
  }
  return decodeFeatures(r, seqOff, qualOff);
}

// A mate's template length as it is given back: see cram_mate_template_length; 0 for
// unmapped segments and segments on different references.
int templateLength(const cram_record& self, const cram_record& mate) {
  if ((self.flags & 0x4) || (mate.flags & 0x4) || self.ref_id != mate.ref_id || self.ref_id < 0) return 0;
  return cram_mate_template_length(self.apos, self.aend, self.flags, mate.apos, mate.aend);
}

// A read name may chain three or more records of a slice, each record's mate line
// naming the next one and the last naming none. Such a chain is settled before the
// pairs are: its last record takes the chain's first as its mate, and every record
// gets the template's length measured over the whole chain, positive for the records
// at its leftmost start (when several share that start, only for first segments), as
// other CRAM readers decode these files. Plain pairs are left to resolveMates.
void SliceDecoder::resolveChains() {
  const int count = static_cast<int>(s->crecs.size());
  std::vector<int32_t>& links = s->chain_links;
  std::vector<uint8_t>& seen = s->chain_seen;
  seen.assign(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    if (seen[static_cast<size_t>(i)]) continue;
    // Before resolution mate lines only point forward, so a walk ends; one that
    // reaches a record another walk took (two links into one record, a damaged
    // file) stops there and is left as it is.
    links.clear();
    // Marks records as it goes, so a later start inside a chain that was walked already is passed
    // over and the walks together visit a record once.
    for (int j = i; j >= 0 && j < count && !seen[static_cast<size_t>(j)];) {
      seen[static_cast<size_t>(j)] = 1;
      links.push_back(j);
      const int next = s->crecs[static_cast<size_t>(j)].mate_line;
      // Covers the end of the chain, -1, as well as a link that points backwards.
      if (next <= j) break;
      j = next;
    }
    if (links.size() < 3 || s->crecs[static_cast<size_t>(links.back())].mate_line != -1) continue;
    const int32_t refId = s->crecs[static_cast<size_t>(i)].ref_id;
    bool oneRef = refId >= 0;
    int64_t left = INT64_MAX, right = INT64_MIN;
    int atLeft = 0;
    for (int32_t j : links) {
      const cram_record& r = s->crecs[static_cast<size_t>(j)];
      oneRef = oneRef && r.ref_id == refId;
      // A new leftmost start resets the counter, and the test below then counts this record as the
      // first at that place.
      if (r.apos < left) {
        left = r.apos;
        atLeft = 0;
      }
      if (r.apos == left) ++atLeft;
      right = std::max<int64_t>(right, r.aend);
    }
    // Segments on different references have no template length.
    const int t = oneRef ? static_cast<int>(right - left + 1) : 0;
    for (int32_t j : links) {
      cram_record& r = s->crecs[static_cast<size_t>(j)];
      r.tlen = r.apos == left && (atLeft == 1 || (r.flags & 0x40)) ? t : -t;
    }
    // Closes the ring. As the template lengths are set by now, resolveMates keeps them and fills
    // in mate positions and flags only.
    s->crecs[static_cast<size_t>(links.back())].mate_line = i;
  }
}

// Runs after all records are decoded, since a mate may come later in the slice and its end
// position is needed.
void SliceDecoder::resolveMates() {
  resolveChains();
  const int count = static_cast<int>(s->crecs.size());
  for (int i = 0; i < count; ++i) {
    cram_record& r = s->crecs[static_cast<size_t>(i)];
    if (r.mate_line == -1) {
      // A detached record, or one without a mate, has its mate's strand and mapping state in its
      // stored mate flags and nowhere else.
      if (r.mate_flags & kMfReverse) r.flags |= 0x1 | 0x20;
      if (r.mate_flags & kMfUnmapped) r.flags |= 0x8;
      if (!(r.flags & 0x1)) r.mate_ref_id = -1;
    } else if (r.mate_line >= count || r.mate_line < 0) {
      std::fprintf(stderr, "Mate line out of bounds: %d vs [0, %d]\n", r.mate_line, count - 1);
    } else {
      const int m = r.mate_line;
      cram_record& mate = s->crecs[static_cast<size_t>(m)];
      // A pair is settled when its first record is reached: both lengths are set and the mate is
      // pointed back here. The mate's own turn then only copies position and flags.
      if (r.tlen == INT32_MIN) {
        if (mate.mate_line == -1) mate.mate_line = i;
        // Each segment's sign comes from its own position and flags: two first (or two
        // second) segments at one start keep the sign each was stored with.
        r.tlen = templateLength(r, mate);
        mate.tlen = templateLength(mate, r);
      }
      r.mate_pos = mate.apos;
      r.mate_ref_id = mate.ref_id;
      r.flags |= 0x1;
      // The loop changes the paired and mate bits of a record's flags, not its own unmapped and
      // reverse bits, so reading the mate's flags works whichever of the two was visited first.
      if (mate.flags & 0x4) {
        r.tlen = 0;
        r.flags |= 0x8;
      }
      if (r.flags & 0x4) r.tlen = 0;
      if (mate.flags & 0x10) r.flags |= 0x20;
    }
    // Whatever is still unknown here, such as after an invalid mate line, becomes 0.
    if (r.tlen == INT32_MIN) r.tlen = 0;
  }
}

bool allZero(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

void hex(const unsigned char* md5, char out[33]) {
  // A size of 3 fits two digits and the terminator; the next pair overwrites that terminator, and
  // the last one ends the string at index 32.
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", md5[i]);
}

}  // namespace

// Stops at the first block that fails, leaving the ones behind it compressed.
int cram_uncompress_slice_blocks(cram_fd* fd, cram_compression_header*, cram_slice* s) {
  for (cram_block* b : s->block)
    if (b->method != CRAM_RAW && cram_uncompress_block(fd, b) < 0) {
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
  return 0;
}

// Fills the slice's records and buffers. The blocks have to be expanded before the codecs read
// them, and the reference window verified before bases are taken from it. The result is -1 if a
// single record failed, even though the others were decoded.
int cram_decode_slice(cram_fd* fd, cram_container* c, cram_slice* s, sam_text_header* header) {
  cram_compression_header* h = c->compression_header;
  if (!h || cram_uncompress_slice_blocks(fd, h, s) < 0) return -1;
  h->data_series = ~uint64_t(0);
  if (s->block.empty() || s->block[0]->content_type != CRAM_CORE) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  cram_block* core = s->block[0];
  core->byte = 0;
  core->bit = 7;
  // A last read group named "UNKNOWN" stands for none: its index is changed to -1 after decoding,
  // so that no RG tag is written.
  int unknownRg = -1;
  if (header && !header->rgs.empty() && header->rgs.back().name && !std::strcmp(header->rgs.back().name, "UNKNOWN"))
    unknownRg = static_cast<int>(header->rgs.size()) - 1;
  const int32_t count = s->hdr->num_records;
  try {
    s->crecs.assign(static_cast<size_t>(count), cram_record{});
  } catch (const std::bad_alloc&) {
    fd->err |= CRAM_ERR_MEMORY;
    return -1;
  }
  s->cigar.clear();
  s->nfeatures = 0;
  // The base from which the first delta position counts.
  s->last_pos = s->hdr->ref_seq_start;
  cram_presize_slice(fd, s);

  // The slice's reference window.
  const cram_slice_header* sh = s->hdr;
  s->ref = nullptr;
  s->ref_owned = false;
  s->ref_id = sh->ref_seq_id;
  if (sh->ref_seq_id >= 0) {
    if (sh->ref_base_id >= 0) {
      // Files whose tag blocks have ids beyond the table find the reference by a search.
      cram_block* e = cram_slice_block_by_id(s, sh->ref_base_id);
      if (!e) {
        fd->err |= CRAM_ERR_IO;
        return -1;
      }
      // The bases belong to one of the slice's own blocks, so ref_owned stays false and nothing is
      // released.
      s->ref = reinterpret_cast<char*>(e->data);
      s->ref_start = sh->ref_seq_start;
      // The shorter of span and block counts: start 1000 with a span of 500 but 300 bytes stored
      // ends at 1299.
      s->ref_end = sh->ref_seq_start + std::min(sh->ref_seq_span, e->uncomp_size) - 1;
    } else if (!fd->no_ref) {
      int32_t start = sh->ref_seq_start;
      if (start < 1) {
        std::fprintf(stderr, "Slice starts before base 1.\n");
        start = 1;
      }
      int64_t last = static_cast<int64_t>(sh->ref_seq_start) + sh->ref_seq_span - 1;
      if (static_cast<size_t>(sh->ref_seq_id) < fd->reference_list.refs.size())
        last = std::min<int64_t>(last, fd->reference_list.refs[static_cast<size_t>(sh->ref_seq_id)].length);
      // An empty range is not fetched and is no error; the slice goes on without a window.
      if (last >= start) {
        s->ref = cram_get_ref(fd, sh->ref_seq_id, start, static_cast<int32_t>(last));
        s->ref_owned = s->ref != nullptr;
      }
      s->ref_start = start;
      s->ref_end = static_cast<int32_t>(last);
      // A slice whose reads span no reference base (reads without bases or CIGAR) needs
      // none: its records fetch their own when they have any.
      if (!s->ref && last >= start) {
        std::fprintf(stderr, "Unable to fetch reference #%d %d..%d\n", sh->ref_seq_id, sh->ref_seq_start,
                     sh->ref_seq_start + sh->ref_seq_span - 1);
        fd->err |= CRAM_ERR_IO;
        return -1;
      }
    }
  }
  // The window lives for this call only. From here on the destructor gives it back on success and
  // failure alike, and clears the pointer so that the slice keeps no reference to released bases.
  struct WindowRelease {
    cram_fd* fd;
    cram_slice* s;
    ~WindowRelease() {
      if (s->ref_owned) cram_release_ref(fd, s->ref);
      s->ref = nullptr;
      s->ref_owned = false;
    }
  } windowRelease{fd, s};

  // The stored MD5 proves that the bases at hand are those the file was written against; with
  // others, the decoded reads would be wrong without notice. A digest of zeros is taken as none
  // given.
  if (cram_major_version(fd) >= 2 && sh->ref_seq_id >= 0 && !fd->ignore_md5 && !allZero(sh->md5, 16)) {
    unsigned char digest[16] = {0};
    bool ok = false;
    if (!s->ref && sh->ref_seq_span <= 0) {
      // No base covered: the digest of nothing.
      unsigned int dlen = 0;
      ok = EVP_Digest("", 0, digest, &dlen, EVP_md5(), nullptr) == 1 && std::memcmp(digest, sh->md5, 16) == 0;
    } else if (s->ref) {
      // Negative when the slice claims to start before base 1 and the window was moved up to 1:
      // start 0 gives -1, which is set to 0.
      int64_t offset = static_cast<int64_t>(sh->ref_seq_start) - s->ref_start;
      if (offset < 0) {
        std::fprintf(stderr, "Slice starts before base 1.\n");
        offset = 0;
      }
      const int64_t window = static_cast<int64_t>(s->ref_end) - s->ref_start + 1;
      int64_t length = sh->ref_seq_span;
      if (length > window) {
        std::fprintf(stderr, "Slice ends beyond reference end.\n");
        length = window;
      }
      if (offset + length > window) length = window - offset;
      unsigned int dlen = 0;
      ok = EVP_Digest(s->ref + offset, static_cast<size_t>(std::max<int64_t>(length, 0)), digest, &dlen, EVP_md5(),
                      nullptr) == 1 &&
           std::memcmp(digest, sh->md5, 16) == 0;
    }
    if (!ok) {
      char want[33], got[33];
      hex(sh->md5, want);
      hex(digest, got);
      std::fprintf(stderr, "ERROR: md5sum reference mismatch for ref %d pos %d..%d\n", sh->ref_seq_id, s->ref_start,
                   s->ref_end);
      std::fprintf(stderr, "CRAM: %s\n", want);
      std::fprintf(stderr, "Ref : %s\n", got);
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
  }

  SliceDecoder d{fd, c, h, s, header, false, 0, {}, {}, 0};
  for (int32_t i = 0; i < count; ++i) {
    // Refills the tables at records 0, 256, 512 and so on, before the first record of the group is
    // decoded.
    if (i % kBatch == 0 && d.prepareBatch(i, count) < 0) return -1;
    if (d.decodeRecord(i) < 0) {
      d.result |= 1;
      // After a failure that is not fatal the loop goes on, so several records may be damaged
      // while the rest are complete.
      if (d.fatal) return -1;
    }
    cram_record& r = s->crecs[static_cast<size_t>(i)];
    if (unknownRg >= 0 && r.rg == unknownRg) r.rg = -1;
  }
  d.resolveMates();
  cram_note_slice_sizes(fd, s);
  cram_stat_add(fd, CRAM_STAT_SLICES, 1);
  cram_stat_add(fd, CRAM_STAT_READS, count);
  if (d.result) fd->err |= CRAM_ERR_IO;
  return d.result ? -1 : 0;
}

// ---------------------------------------------------------------- pre-sizing

namespace {
// Gives the buffer behind a size counter. Indexes without a buffer give null, which both loops
// over 14 skip.
cram_block* slot(cram_slice* s, int i) {
  switch (i) {
    case 0: return s->name_blk;
    case 1: return s->seqs_blk;
    case 2: return s->qual_blk;
    case 3: return s->base_blk;
    case 4: return s->soft_blk;
    case 5: return s->aux_blk;
    default: return nullptr;
  }
}
}  // namespace

void cram_note_slice_sizes(cram_fd* fd, cram_slice* s) {
  // The totals are used for estimates alone, so the additions need to be atomic but not ordered
  // among each other.
  constexpr auto relaxed = std::memory_order_relaxed;
  fd->size_totals[0].fetch_add(s->hdr->num_records, relaxed);
  fd->size_totals[1].fetch_add(static_cast<int64_t>(s->cigar.size()), relaxed);
  fd->size_totals[2].fetch_add(s->nfeatures, relaxed);
  for (int i = 0; i < 14; ++i)
    if (cram_block* b = slot(s, i)) fd->size_totals[3 + i].fetch_add(static_cast<int64_t>(b->byte), relaxed);
}

// The part of the totals so far that this slice is expected to need. With 10000 records seen, 1000
// in the slice and a headroom of 0.1 it is 0.11. 0 means there is nothing to estimate from.
double cram_presize_share(const cram_fd* fd, const cram_slice* s) {
  const int64_t records = fd->size_totals[0].load(std::memory_order_relaxed);
  if (records == 0 || s->hdr->num_records == 0) return 0;
  return static_cast<double>(s->hdr->num_records) / static_cast<double>(records) * (1 + fd->size_headroom);
}

// Grows the empty buffers to their expected size so that decoding reallocates less. A share of
// 0.11 of 200000 bytes seen reserves about 22000.
void cram_presize_slice(cram_fd* fd, cram_slice* s) {
  const double x = cram_presize_share(fd, s);
  if (x == 0) return;
  auto share = [&](int total) {
    return static_cast<size_t>(static_cast<double>(fd->size_totals[total].load(std::memory_order_relaxed)) * x);
  };
  if (s->cigar.capacity() == 0) s->cigar.reserve(share(1));
  for (int i = 0; i < 14; ++i) {
    cram_block* b = slot(s, i);
    // A buffer already in use is left alone.
    if (!b || b->byte) continue;
    const size_t want = share(3 + i);
    if (want <= b->alloc) continue;
    unsigned char* d = static_cast<unsigned char*>(std::realloc(b->data, want));
    // Failure here is no error, as the old buffer is still valid and merely smaller.
    if (!d) continue;
    b->data = d;
    b->alloc = want;
  }
}

// ---------------------------------------------------------------- iteration

namespace {

// The compression header of a container whose header was just read.
int readCompressionHeader(cram_fd* fd, cram_container* c) {
  // Reads and decodes the block that has to follow the container header. The container takes over
  // both the block and the decoded header, and nothing of it changes before both exist.
  cram_block* b = cram_read_block(fd);
  if (!b) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  if (b->content_type != CRAM_COMPRESSION_HEADER) {
    cram_free_block(b);
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  cram_compression_header* h = cram_decode_compression_header(fd, b);
  if (!h) {
    cram_free_block(b);
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  cram_free_block(c->comp_hdr_block);
  cram_free_compression_header(c->compression_header);
  c->comp_hdr_block = b;
  c->compression_header = h;
  // In version 1 the range, counts and landmarks are taken from this header, so the container's
  // fields are not to be used before this point.
  if (cram_major_version(fd) == 1) {
    c->reference_id = h->ref_seq_id;
    c->reference_start = h->ref_seq_start;
    c->reference_span = h->ref_seq_span;
    c->record_count = h->num_records;
    c->landmark_count = h->num_landmarks;
    c->landmark = h->landmark;
  }
  // Absolute positions are taken as a sign that the records are not in sorted order.
  if (!h->AP_delta) fd->unsorted = 1;
  c->curr_slice = 0;
  return 0;
}

// Passes over containers without a body, which version 1 does not treat as empty on the length
// alone.
cram_container* readNonEmpty(cram_fd* fd) {
  for (;;) {
    cram_container* c = cram_read_container(fd);
    if (!c) return nullptr;
    if (c->length == 0 && cram_major_version(fd) > 1) {
      cram_free_container(c);
      continue;
    }
    return c;
  }
}

void dropSlice(cram_fd* fd, cram_container* c) {
  if (!c->slice) return;
  // Decoded records that were not handed out are counted as dropped before they are freed.
  const int64_t left = static_cast<int64_t>(c->slice->crecs.size()) - c->slice->next_record;
  if (left > 0) cram_stat_add(fd, CRAM_STAT_DROPPED, left);
  cram_free_slice(c->slice);
  c->slice = nullptr;
}

// curr_slice is the index of the next slice to read, so reaching the number of landmarks means
// none is left.
bool consumed(const cram_container* c) { return c->curr_slice >= c->landmark_count; }

}  // namespace

cram_container* cram_read_container_with_header(cram_fd* fd) {
  cram_container* c = readNonEmpty(fd);
  if (!c) return nullptr;
  if (readCompressionHeader(fd, c) < 0) {
    cram_free_container(c);
    return nullptr;
  }
  return c;
}

// Returns the next record, within fd->range if one is set, loading what it needs. Each round of
// the loop does one thing: hand out or skip a record, open a container, or decode a slice. The
// pointer returned is valid until the slice is replaced or dropped. Region reading ends at the
// first record beyond it, so it needs sorted input.
cram_record* cram_next_record(cram_fd* fd) {
  const cram_range& rg = fd->range;
  // A reference of -2 means no region.
  const bool region = rg.refid != -2;
  for (;;) {
    cram_container* c = fd->current_container;
    cram_slice* s = c ? c->slice : nullptr;
    if (s && s->next_record < static_cast<int32_t>(s->crecs.size())) {
      cram_record* r = &s->crecs[static_cast<size_t>(s->next_record)];
      if (!region) {
        ++s->next_record;
        return r;
      }
      // Placed records of lower references come before the region. For a region of unplaced
      // records, -1, this passes over all placed ones.
      if (r->ref_id >= 0 && (rg.refid < 0 || r->ref_id < rg.refid)) {
        ++s->next_record;
        cram_stat_add(fd, CRAM_STAT_SKIPPED, 1);
        continue;
      }
      if (r->ref_id == rg.refid && r->apos <= rg.end) {
        ++s->next_record;
        // For a region of 1000..2000 a record at 900..1050 is returned and one at 900..950
        // skipped.
        if (r->aend >= rg.start) return r;
        cram_stat_add(fd, CRAM_STAT_SKIPPED, 1);
        continue;
      }
      // eof tells the end of the region apart from a failure, as both return null.
      fd->eof = 1;
      dropSlice(fd, c);
      return nullptr;
    }
    // The slice is used up, and records handed out from it end with it.
    if (c && s) {
      cram_free_slice(s);
      c->slice = nullptr;
    }
    if (fd->containers_done) return nullptr;
    if (!c || consumed(c)) {
      const bool first = !c;
      if (c) {
        cram_free_container(c);
        fd->current_container = nullptr;
      }
      c = readNonEmpty(fd);
      if (!c) return nullptr;
      // Containers can be judged by their own range, except multi-reference ones, whose slices
      // have to be opened.
      if (region && c->reference_id != -2) {
        bool skip = false;
        // The first container may lie before the region and is then skipped.
        if (first) {
          if (c->reference_id >= rg.refid && rg.start < c->reference_start + c->reference_span) {
            if (c->reference_id != rg.refid) {
              cram_free_container(c);
              return nullptr;
            }
          } else {
            skip = true;
          }
        } else if (c->reference_id != rg.refid || c->reference_start > rg.end) {
          // Once inside the region, a container of another reference or one starting past its end
          // proves that nothing more can follow.
          fd->containers_done = 1;
          fd->eof = 1;
          cram_free_container(c);
          return nullptr;
        } else if (rg.start >= c->reference_start + c->reference_span) {
          skip = true;
        }
        if (skip) {
          // Jumps over the container's body without reading its blocks.
          const int rc = cram_skip_bytes(fd, c->length);
          cram_free_container(c);
          if (rc < 0) {
            fd->err |= CRAM_ERR_IO;
            return nullptr;
          }
          continue;
        }
      }
      if (readCompressionHeader(fd, c) < 0) {
        cram_free_container(c);
        return nullptr;
      }
      fd->current_container = c;
      if (c->record_count == 0 || c->landmark_count == 0) {
        // Marks a container without records as consumed, so the next round frees it and reads on.
        c->curr_slice = c->landmark_count;
        continue;
      }
    }
    // Slices are found by their landmarks: a writer may leave bytes between them.
    const int64_t at = c->file_pos + c->offset + c->landmark[static_cast<size_t>(c->curr_slice)];
    const int64_t here = cram_stream_tell(fd->stream);
    // Moves forward only. A negative position means the stream cannot tell, and the slice is then
    // read from where it stands.
    if (here >= 0 && here < at && cram_skip_bytes(fd, at - here) < 0) {
      fd->err |= CRAM_ERR_IO;
      return nullptr;
    }
    cram_slice* ns = cram_read_slice(fd);
    if (!ns) return nullptr;
    // curr_slice now is one more than the index of the loaded slice, the relation
    // cram_seek_to_slice tests for.
    ++c->curr_slice;
    ns->next_record = 0;
    ns->last_pos = ns->hdr->ref_seq_start;
    c->slice = ns;
    // The same tests as for the container, now for a single slice and before the cost of decoding
    // it.
    if (region && ns->hdr->ref_seq_id != -2) {
      const cram_slice_header* sh = ns->hdr;
      if (sh->ref_seq_id != rg.refid || sh->ref_seq_start > rg.end) {
        fd->eof = 1;
        cram_stat_add(fd, CRAM_STAT_DROPPED, sh->num_records);
        cram_free_slice(ns);
        c->slice = nullptr;
        return nullptr;
      }
      // start + span is the first position after the slice, so a region starting there does not
      // touch it.
      if (rg.start >= sh->ref_seq_start + sh->ref_seq_span) {
        cram_stat_add(fd, CRAM_STAT_DROPPED, sh->num_records);
        cram_free_slice(ns);
        c->slice = nullptr;
        continue;
      }
    }
    if (cram_decode_slice(fd, c, ns, fd->header) != 0) {
      std::fprintf(stderr, "Failure to decode slice\n");
      fd->err |= CRAM_ERR_IO;
      cram_free_slice(ns);
      c->slice = nullptr;
      return nullptr;
    }
  }
}

namespace {

// 4-bit codes of "=ACMGRSVTWYHKDBN" in either case; anything else is N (15).
struct BaseCodes {
  unsigned char code[256];
  BaseCodes() {
    std::memset(code, 15, sizeof code);
    const char* letters = "=ACMGRSVTWYHKDBN";
    for (int i = 0; i < 16; ++i) {
      code[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(i);
      code[static_cast<unsigned char>(std::tolower(letters[i]))] = static_cast<unsigned char>(i);
    }
  }
};

// Packs two bases into a byte, the first in the upper half: "ACG" becomes 0x12, 0x40, with the
// unused half 0.
void packBases(const unsigned char* bases, int32_t n, uint8_t* out) {
  // Built on the first call; C++ guarantees that threads arriving together build it once.
  static const BaseCodes table;
  int32_t i = 0;
  for (; i + 1 < n; i += 2)
    *out++ = static_cast<uint8_t>(table.code[bases[i]] << 4 | table.code[bases[i + 1]]);
  if (i < n) *out = static_cast<uint8_t>(table.code[bases[i]] << 4);
}

}  // namespace

// Converts a decoded record, the one at position index in the slice, into a BAM record and returns
// the size of its tag data or -1. It has to run while the slice and its buffers are still there.
int cram_record_to_bam(cram_fd* fd, cram_slice* s, cram_record* cr, int index, bam1_t* bam) {
  const sam_text_header* header = fd->header;
  const int nrg = header ? static_cast<int>(header->rgs.size()) : 0;
  char nameBuf[1024];
  const char* name = nullptr;
  int nameLen = 0;
  if (cr->name_len) {
    name = reinterpret_cast<const char*>(s->name_blk->data + cr->name);
    nameLen = cr->name_len;
  } else {
    // A generated name uses the lower index of the pair, so both mates get the same one. With a
    // counter of 1000, records 4 and 9 are both numbered 1005.
    const int j = cr->mate_line >= 0 && cr->mate_line < index ? cr->mate_line : index;
    // Bounded so that the name fits a BAM record whatever the prefix.
    const char* prefix = fd->prefix ? fd->prefix : "";
    nameLen = std::snprintf(nameBuf, sizeof nameBuf, "%.200s:%lld", prefix,
                            static_cast<long long>(s->hdr->record_counter + j + 1));
    name = nameBuf;
  }
  if (cr->rg < -1 || cr->rg >= nrg) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  // A copy, so that the RG tag can be added without disturbing the tags of the next record in
  // aux_blk.
  std::string aux(reinterpret_cast<const char*>(s->aux_blk->data + cr->aux), static_cast<size_t>(cr->aux_size));
  if (cr->rg >= 0) {
    const sam_rg_entry& e = header->rgs[static_cast<size_t>(cr->rg)];
    aux.append("RGZ", 3);
    aux.append(e.name, static_cast<size_t>(e.name_length));
    aux.push_back('\0');
  }
  const int32_t length = (cr->cram_flags & kCfUnknownBases) ? 0 : cr->len;
  int rc = -1;
  try {
    // Positions become 0-based here. aend goes in unchanged, as the last 1-based position equals
    // the 0-based end behind it. Bases are passed as null and packed into the finished record
    // afterwards.
    rc = bam_build_record(bam, name, nameLen, static_cast<uint16_t>(cr->flags), cr->ref_id, cr->apos - 1, cr->aend,
                          static_cast<uint8_t>(cr->mqual), cr->ncigar, s->cigar.data() + cr->cigar, cr->mate_ref_id,
                          cr->mate_pos - 1, cr->tlen, length, nullptr,
                          reinterpret_cast<const uint8_t*>(s->qual_blk->data + cr->qual), static_cast<int>(aux.size()),
                          reinterpret_cast<const uint8_t*>(aux.data()));
  } catch (const std::invalid_argument&) {
    rc = -1;
  }
  if (rc < 0) {
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  packBases(s->seqs_blk->data + cr->seq, length, bam->seq());
  // The bin of [start - 1, end), computed signed so that unplaced records get the
  // top-level bin of position -1 as other writers do.
  int64_t beg = static_cast<int64_t>(cr->apos) - 1, end = static_cast<int64_t>(cr->aend) - 1;
  // An end before the start, as can happen when no reference base is covered, is raised to the
  // start.
  if (end < beg) end = beg;
  int bin = 0;
  // Picks the smallest bin holding both ends, from 16 kb upwards. 0..99 gives 4681 + 0;
  // 16000..17000 crosses a 16 kb border and gives 585 + 0.
  if (beg >> 14 == end >> 14) bin = static_cast<int>(((1 << 15) - 1) / 7 + (beg >> 14));
  else if (beg >> 17 == end >> 17) bin = static_cast<int>(((1 << 12) - 1) / 7 + (beg >> 17));
  else if (beg >> 20 == end >> 20) bin = static_cast<int>(((1 << 9) - 1) / 7 + (beg >> 20));
  else if (beg >> 23 == end >> 23) bin = static_cast<int>(((1 << 6) - 1) / 7 + (beg >> 23));
  else if (beg >> 26 == end >> 26) bin = static_cast<int>(((1 << 3) - 1) / 7 + (beg >> 26));
  bam->bin = static_cast<uint16_t>(bin);
  return static_cast<int>(aux.size());
}

// The record's index is its distance from the start of the slice's array, which a generated name
// depends on.
int cram_next_bam_record(cram_fd* fd, bam1_t* bam) {
  cram_record* r = cram_next_record(fd);
  if (!r) return -1;
  cram_slice* s = fd->current_container->slice;
  return cram_record_to_bam(fd, s, r, static_cast<int>(r - s->crecs.data()), bam);
}

// ---------------------------------------------------------------- slice seek

namespace {
// Finds a slice's index either by its byte offset among the landmarks or by checking an index
// given directly; -1 if there is none.
int sliceIndex(cram_container* c, int64_t offset, int value, bool byLandmark) {
  if (byLandmark) {
    for (int32_t j = 0; j < c->landmark_count; ++j)
      if (c->landmark[static_cast<size_t>(j)] == value) return j;
    std::fprintf(stderr,
                 "slice offset within container does not match to numbers in landmarks: container offset %lld, slice "
                 "offset %d\n",
                 static_cast<long long>(offset), value);
    return -1;
  }
  return value >= 0 && value < c->landmark_count ? value : -1;
}
}  // namespace

// Positions reading at one slice of the container at file position offset. A slice already decoded
// is rewound, a container already open is kept, and anything else is read anew. fd->range is left
// as it was.
int cram_seek_to_slice(cram_fd* fd, int64_t offset, int value, bool by_landmark) {
  cram_container* c = fd->current_container;
  int j = -1;
  if (c && c->file_pos == offset) {
    j = sliceIndex(c, offset, value, by_landmark);
    if (j < 0) return -1;
    if (c->slice && c->curr_slice == j + 1) {
      cram_stat_add(fd, CRAM_STAT_REWIND_SLICES, 1);
      c->slice->next_record = 0;
      return 0;
    }
    dropSlice(fd, c);
  } else {
    // The end reached by an earlier region has no meaning at the new place.
    fd->containers_done = 0;
    if (cram_seek(fd, offset, SEEK_SET) < 0) return -1;
    if (c) {
      dropSlice(fd, c);
      cram_free_container(c);
      fd->current_container = nullptr;
    }
    c = cram_read_container(fd);
    if (!c) return -1;
    if (readCompressionHeader(fd, c) < 0 || (j = sliceIndex(c, offset, value, by_landmark)) < 0) {
      cram_free_container(c);
      return -1;
    }
    fd->current_container = c;
  }
  // After a failed seek or read the stream no longer matches the open container, so that is
  // dropped and the next call starts afresh.
  auto abandon = [&]() {
    if (fd->current_container) {
      cram_free_container(fd->current_container);
      fd->current_container = nullptr;
    }
    return -1;
  };
  if (cram_seek(fd, offset + c->offset + c->landmark[static_cast<size_t>(j)], SEEK_SET) < 0) return abandon();
  cram_slice* s = cram_read_slice(fd);
  if (!s) {
    std::fprintf(stderr, "failed to read slice\n");
    return abandon();
  }
  if (cram_decode_slice(fd, c, s, fd->header) != 0) {
    std::fprintf(stderr, "failed to decode slice\n");
    // The slice is not attached to its container yet, so abandon would not free it.
    cram_free_slice(s);
    return abandon();
  }
  c->slice = s;
  c->curr_slice = j + 1;
  s->next_record = 0;
  return 0;
}

// Sets the range to run from start to the largest position, then tells whether the loaded slice
// can serve it. On 0 with a slice loaded the range is set all the same; without one it is
// untouched.
int cram_reuse_slice(cram_fd* fd, int ref_id, int start) {
  cram_container* c = fd->current_container;
  if (!c || !c->slice) return 0;
  fd->range = cram_range{ref_id, start, 0x7fffffff};
  const cram_slice_header* sh = c->slice->hdr;
  // A slice starting at 1000 with a span of 500 serves starts from 1000 to 1499. Rewinding
  // suffices, since cram_next_record skips the records that end before the start.
  if (sh->ref_seq_id == ref_id && sh->ref_seq_start <= start && start < sh->ref_seq_start + sh->ref_seq_span) {
    cram_stat_add(fd, CRAM_STAT_REWIND_SLICES, 1);
    c->slice->next_record = 0;
    return 1;
  }
  return 0;
}

// The distance from the leftmost start to the rightmost end, both included: 100..149 with a mate
// at 300..349 gives 250, and -250 from the mate's side. At equal starts the first segment, flag
// 0x40, gets the positive value.
int32_t cram_mate_template_length(int64_t start, int64_t end, int flags, int64_t mate_start, int64_t mate_end) {
  const int64_t t = std::max(end, mate_end) - std::min(start, mate_start) + 1;
  const bool positive = start != mate_start ? start < mate_start : (flags & 0x40) != 0;
  return static_cast<int32_t>(positive ? t : -t);
}

}  // namespace galvorin
