// The CRAM engine's SAM header model: the header text plus its parsed
// lines, with reference, read-group and @PG tables and look-ups by name.
//
// Lines of one type form a ring in the order they were added; tags are copied out of
// the text into the header's string pool; lines and tags never go away (tags may be
// rewritten). The text is current after add_text / add_line / rebuild and stale after
// set_tags until the next rebuild.
//
// Failures give -1 or null; parse errors print "%s at line %d: \"%.*s\"\n" on stderr.
// Nothing throws. Thread-safety: one thread at a time per header.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "readdata/cram/cram_pools.h"

namespace galvorin {

struct sam_header_tag {
  sam_header_tag* next;
  char* text;  // "KY:value" (for @CO the whole comment), NUL-terminated
  int length;
};

struct sam_header_line {
  sam_header_line* prev;  // ring of the lines of one type
  sam_header_line* next;
  sam_header_tag* tag;    // first tag
  int order;              // 0 for the first line of its type, then last + 1
  char type[3];
};

struct sam_ref_entry {
  char* name;  // SN value (pool copy), null without SN
  uint32_t length;
  sam_header_line* line;
  sam_header_tag* tag;
};

struct sam_rg_entry {
  char* name;
  sam_header_line* line;
  sam_header_tag* tag;
  int name_length;
  int index;
};

struct sam_pg_entry {
  char* name;
  sam_header_line* line;
  sam_header_tag* tag;
  int name_length;
  int index;
  int previous;  // the @PG named by this one's PP, -1 when none
};

struct sam_text_header {
  cram_text text;
  std::unordered_map<uint16_t, sam_header_line*> type_map;  // type code -> first line
  std::vector<uint16_t> type_order;                          // types as first seen
  string_pool* strings = nullptr;
  item_pool* line_pool = nullptr;
  item_pool* tag_pool = nullptr;
  std::vector<sam_ref_entry> refs;
  std::unordered_map<std::string, int> ref_by_name;
  std::vector<sam_rg_entry> rgs;
  std::unordered_map<std::string, int> rg_by_name;
  std::vector<sam_pg_entry> pgs;
  std::unordered_map<std::string, int> pg_by_name;
  std::vector<int> pg_end;  // @PGs that no other @PG names in PP
  // Holders: the handle that read it and its reopened copies, which may come and go
  // on different threads.
  std::atomic<int> ref_count{1};
};

// Key/value pairs for add_line and set_tags (the "empty key" end is implicit).
using sam_tag_pairs = std::vector<std::pair<std::string, std::string>>;

inline uint16_t sam_type_code(const char* type) {
  return static_cast<uint16_t>((static_cast<unsigned char>(type[0]) << 8) | static_cast<unsigned char>(type[1]));
}

sam_text_header* sam_text_header_new();
// text may be null; length 0 means NUL-terminated. A parse error gives null.
sam_text_header* sam_text_header_from_text(const char* text, size_t length);
int sam_text_header_add_text(sam_text_header* h, const char* text, size_t length);
// The new line's order, or -1.
int sam_text_header_add_line(sam_text_header* h, const char* type, const sam_tag_pairs& pairs);
int sam_text_header_set_tags(sam_text_header* h, sam_header_line* line, const sam_tag_pairs& pairs);
// key null: the first line of the type.
sam_header_line* sam_text_header_find_line(sam_text_header* h, const char* type, const char* key, const char* value);
// prev (optional) gets the tag before the found one, or the line's last tag when absent.
sam_header_tag* sam_text_header_find_tag(sam_header_line* line, const char* key, sam_header_tag** prev);
sam_rg_entry* sam_text_header_rg(sam_text_header* h, const char* id);
int sam_text_header_link_pg(sam_text_header* h);
int sam_text_header_rebuild(sam_text_header* h);
inline const char* sam_text_header_text(const sam_text_header* h) { return cram_text_str(&h->text); }
inline size_t sam_text_header_length(const sam_text_header* h) { return h->text.length; }
void sam_text_header_release(sam_text_header* h);
// One more holder of `h` (which it returns), released as any other.
inline sam_text_header* sam_text_header_share(sam_text_header* h) {
  if (h) h->ref_count.fetch_add(1);
  return h;
}

// The value of tag `key` of a line (after "KY:"), or null.
const char* sam_header_tag_value(sam_header_line* line, const char* key);

}  // namespace galvorin
