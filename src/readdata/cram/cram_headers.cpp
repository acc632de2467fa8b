/*
 * Decodes the compression header block of a container into the tables that slice decoding looks
 * up. cram_decode_compression_header unpacks the block and walks its three maps in order through
 * one reader, hands the tag dictionary to cram_decode_tag_dictionary, and files encodings in hash
 * buckets. Codecs of data series are owned by the codecs array and codecs of tags by their map
 * entries, and cram_free_compression_header_maps releases both. A failure after the header is
 * allocated goes through one exit that frees what was built so far.
 */
#include "readdata/cram/cram_headers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_varint.h"

namespace galvorin {
namespace {

// k holds the two letters and a closing null; a kind of 0 means that no codec is made for the
// series, though its map entry is still kept.
struct SeriesKey {
  char k[3];
  int kind;
};
// Indexed by cram_data_series.
const SeriesKey kSeries[DS_COUNT] = {
    {"BF", E_INT},  {"CF", E_INT},  {"RI", E_INT},        {"RL", E_INT},        {"AP", E_INT},  {"RG", E_INT},
    {"RN", E_BYTE_ARRAY_BLOCK},     {"MF", E_INT},        {"NS", E_INT},        {"NP", E_INT},  {"TS", E_INT},
    {"NF", E_INT},  {"TL", E_INT},  {"FN", E_INT},        {"FC", E_BYTE},       {"FP", E_INT},  {"BA", E_BYTE},
    {"QS", E_BYTE}, {"BS", E_BYTE}, {"IN", E_BYTE_ARRAY}, {"SC", E_BYTE_ARRAY}, {"DL", E_INT},  {"RS", E_INT},
    {"PD", E_INT},  {"HC", E_INT},  {"BB", E_BYTE_ARRAY}, {"QQ", E_BYTE_ARRAY}, {"MQ", E_INT},  {"TC", E_BYTE},
    {"TN", E_INT},  {"TM", 0},      {"TV", 0},
};

int seriesOf(unsigned char a, unsigned char b) {
  for (int i = 0; i < DS_COUNT; ++i)
    if (kSeries[i].k[0] == a && kSeries[i].k[1] == b) return i;
  return -1;
}

using Reader = itf8_reader;

void freeBuckets(cram_map_entry** buckets) {
  for (int i = 0; i < 32; ++i) {
    for (cram_map_entry* e = buckets[i]; e;) {
      cram_map_entry* next = e->next;
      cram_codec_free(e->codec);
      delete e;
      e = next;
    }
    buckets[i] = nullptr;
  }
}

// A new newest entry of the bucket of (k0, k1); false when out of memory.
bool addEntry(cram_map_entry** buckets, unsigned char k0, unsigned char k1, int32_t key, int32_t encoding,
              int64_t offset, int32_t size, cram_codec* codec) {
  cram_map_entry* e = new (std::nothrow) cram_map_entry;
  if (!e) return false;
  e->key = key;
  e->encoding = encoding;
  e->offset = static_cast<int32_t>(offset);
  e->size = size;
  e->codec = codec;
  // Only the two letters choose the bucket: for "BF" it is (66 * 3 + 70) & 31 = 268 & 31 = 12.
  // cram_find_tag_encoding must use the same formula or it would search the wrong bucket.
  const int bucket = (k0 * 3 + k1) & 31;
  // The newest entry goes in front, so with duplicate keys a search finds the last one added.
  e->next = buckets[bucket];
  buckets[bucket] = e;
  return true;
}

// The read bases of each substitution-matrix row, in their fixed order.
const char kSubRows[5][5] = {"CGTN", "AGTN", "ACTN", "ACGN", "ACGT"};

}  // namespace

void cram_free_compression_header_maps(cram_compression_header* h) {
  freeBuckets(h->rec_encoding_map);
  freeBuckets(h->tag_encoding_map);
  for (cram_codec*& c : h->codecs) {
    cram_codec_free(c);
    c = nullptr;
  }
}

int cram_decode_tag_dictionary(const unsigned char* p, const unsigned char* end, cram_compression_header* h) {
  Reader r{p, end};
  const int32_t len = r.itf8();
  const unsigned char* bytes = r.take(len);
  if (!r.ok) return -1;
  h->tag_lines.clear();
  cram_block* b = h->tag_dict_block;
  b->byte = 0;
  b->uncomp_size = 0;
  if (len == 0) return static_cast<int>(r.p - p);
  if (cram_block_append(b, bytes, static_cast<size_t>(len)) < 0) return -1;
  // cram_tag_line measures a line with strlen, so the last line needs its null even when the input
  // left it out.
  if (bytes[len - 1] != 0) {
    const unsigned char nul = 0;
    if (cram_block_append(b, &nul, 1) < 0) return -1;
  }
  size_t start = 0;
  for (size_t i = 0; i < b->byte; ++i)
    if (b->data[i] == 0) {
      h->tag_lines.push_back(static_cast<int32_t>(start));
      start = i + 1;
    }
  return static_cast<int>(r.p - p);
}

int cram_tag_line(const cram_compression_header* h, int32_t l, const unsigned char** triples) {
  if (l < 0 || static_cast<size_t>(l) >= h->tag_lines.size()) return -1;
  const unsigned char* t = h->tag_dict_block->data + h->tag_lines[static_cast<size_t>(l)];
  *triples = t;
  return static_cast<int>(std::strlen(reinterpret_cast<const char*>(t)) / 3);
}

cram_map_entry* cram_find_tag_encoding(cram_compression_header* h, int32_t key) {
  // The key holds the letters in bits 16 to 23 and 8 to 15; NM with type C is 0x4E4D43 and lands
  // in bucket (78 * 3 + 77) & 31 = 23.
  const int bucket = (((key >> 16) & 0xff) * 3 + ((key >> 8) & 0xff)) & 31;
  for (cram_map_entry* e = h->tag_encoding_map[bucket]; e; e = e->next)
    if (e->key == key) return e;
  return nullptr;
}

cram_compression_header* cram_decode_compression_header(cram_fd* fd, cram_block* b) {
  if (b->method != CRAM_RAW && cram_uncompress_block(fd, b) < 0) {
    fd->err |= CRAM_ERR_IO;
    return nullptr;
  }
  cram_compression_header* h = cram_new_compression_header();
  if (!h) {
    fd->err |= CRAM_ERR_MEMORY;
    return nullptr;
  }
  const int version = fd->version;
  const unsigned char* base = b->data;
  Reader r{b->data, b->data + b->uncomp_size};
  auto fail = [&]() -> cram_compression_header* {
    fd->err |= CRAM_ERR_IO;
    cram_free_compression_header(h);
    return nullptr;
  };
  if (cram_major_version(fd) == 1) {
    h->ref_seq_id = r.itf8();
    h->ref_seq_start = r.itf8();
    h->ref_seq_span = r.itf8();
    h->num_records = r.itf8();
    h->num_landmarks = r.itf8();
    // Each landmark takes at least one byte, so a count above the bytes left cannot be right and
    // is refused before the loop starts to grow the list.
    if (!r.ok || h->num_landmarks < 0 || h->num_landmarks > r.end - r.p) return fail();
    for (int32_t i = 0; i < h->num_landmarks; ++i) h->landmark.push_back(r.itf8());
    if (!r.ok) return fail();
  }

  // Each map: its byte size (counted from the entry count on), then the entry count.
  int32_t size = 0, n = 0;
  const unsigned char* mark = nullptr;
  auto openMap = [&]() {
    size = r.itf8();
    mark = r.p;
    n = r.itf8();
    return r.ok && size >= 0 && n >= 0;
  };

  // Preservation map.
  if (!openMap()) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    const unsigned char* key = r.take(2);
    if (!key) break;
    const std::string k(reinterpret_cast<const char*>(key), 2);
    int32_t value = 0;
    if (k == "RN" || k == "AP" || k == "MI" || k == "UI" || k == "PI" || k == "RR") {
      const unsigned char* v = r.take(1);
      if (!v) break;
      value = static_cast<signed char>(v[0]);
      if (k == "RN") h->read_names_included = value;
      else if (k == "AP") h->AP_delta = value;
      else if (k == "MI") h->mapped_qs_included = value;
      else if (k == "UI") h->unmapped_qs_included = value;
      else if (k == "PI") h->unmapped_placed = value;
      else fd->no_ref = v[0] == 0 ? 1 : 0;
    } else if (k == "SM") {
      const unsigned char* v = r.take(5);
      if (!v) break;
      value = static_cast<int32_t>(v - base);
      for (int row = 0; row < 5; ++row)
        for (int j = 0; j < 4; ++j) {
          // Each row byte holds four 2-bit codes, highest first. For row 0 the byte 0xE4 is 3, 2,
          // 1, 0, so C gets code 3 and N code 0, and the matrix maps a code back to its base.
          const int code = (v[row] >> (6 - 2 * j)) & 3;
          h->substitution_matrix[row][code] = kSubRows[row][j];
        }
    } else if (k == "TD") {
      value = static_cast<int32_t>(r.p - base);
      const int used = cram_decode_tag_dictionary(r.p, r.end, h);
      if (used < 0) return fail();
      r.p += used;
    } else {
      std::fprintf(stderr, "Unrecognised preservation map key %c%c\n", key[0], key[1]);
      if (!r.take(1)) break;
      continue;
    }
    h->preservation_map.emplace_back(k, value);
  }
  // Staying in bounds is not enough: a map that used fewer or more bytes than it declared would
  // start the next map in the wrong place.
  if (!r.ok || r.p - mark != size) return fail();

  // Data-series encoding map.
  if (!openMap()) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    const unsigned char* key = r.take(2);
    const int32_t enc = r.itf8();
    if (!r.ok) break;
    if (enc == E_NULL) continue;
    const int32_t psize = r.itf8();
    const unsigned char* params = r.take(psize);
    if (!params) break;
    const int ds = seriesOf(key[0], key[1]);
    if (ds >= 0 && kSeries[ds].kind) {
      cram_codec* c = cram_codec_for_decoding(enc, params, psize, kSeries[ds].kind, version);
      if (!c) return fail();
      cram_codec_free(h->codecs[ds]);
      h->codecs[ds] = c;
    } else if (ds < 0) {
      std::fprintf(stderr, "Unrecognised key: %.2s\n", reinterpret_cast<const char*>(key));
    }
    // The entry gets a null codec because h->codecs owns it; sharing the pointer would free it
    // twice in cram_free_compression_header_maps.
    if (!addEntry(h->rec_encoding_map, key[0], key[1], key[0] << 8 | key[1], enc, params - base, psize, nullptr))
      return fail();
  }
  if (!r.ok || r.p - mark != size) return fail();

  // Tag encoding map.
  if (!openMap()) return fail();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    // A tag key is a 24-bit number that starts with an ASCII letter, which ITF8 writes in four
    // bytes; the first carries only the length mark and is ignored.
    const unsigned char* key = r.take(4);
    const int32_t enc = r.itf8();
    const int32_t psize = r.itf8();
    const unsigned char* params = r.take(psize);
    if (!params) break;
    cram_codec* c = cram_codec_for_decoding(enc, params, psize, E_BYTE_ARRAY_BLOCK, version);
    if (!c) return fail();
    if (!addEntry(h->tag_encoding_map, key[1], key[2], key[1] << 16 | key[2] << 8 | key[3], enc, params - base, psize,
                  c)) {
      // The codec is not in a map yet, so fail() would not reach it.
      cram_codec_free(c);
      return fail();
    }
  }
  if (!r.ok || r.p - mark != size) return fail();
  return h;
}

}  // namespace galvorin
