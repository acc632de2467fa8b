/*
 * Keeps a SAM header in two forms: its raw text, and a parsed model of lines and tags. Lines of
 * one type form a circular doubly linked ring whose first line sits in type_map, and each line
 * owns a singly linked list of tags. Parsed text and single added lines take the same path:
 * newLine links the line into its ring, newTag builds its tags, and noteLine then enters @SQ, @RG
 * and @PG lines in the name tables. Changing tags touches the model alone, so
 * sam_text_header_rebuild must run before the text shows such a change.
 */
#include "readdata/cram/sam_text_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace galvorin {
namespace {

bool keyChar(char c) { return c >= 'A' && c <= 'z'; }

// Makes a tag holding the whole "KY:value" text, so a value starts at text + 3 and is length - 3
// long. The tag is not linked yet; the caller hangs it on a line. Null when a pool gives nothing.
sam_header_tag* newTag(sam_text_header* h, const char* text, size_t length) {
  auto* t = static_cast<sam_header_tag*>(item_pool_take(h->tag_pool));
  if (!t) return nullptr;
  t->text = string_pool_copy(h->strings, text, length);
  if (!t->text) return nullptr;
  t->length = static_cast<int>(length);
  t->next = nullptr;
  return t;
}

// Appends a fresh line of `type` as the last of its ring.
sam_header_line* newLine(sam_text_header* h, const char* type) {
  auto* l = static_cast<sam_header_line*>(item_pool_take(h->line_pool));
  if (!l) return nullptr;
  l->type[0] = type[0];
  l->type[1] = type[1];
  l->type[2] = '\0';
  l->tag = nullptr;
  uint16_t code = sam_type_code(type);
  // The first line of a type becomes a ring of one, and its code goes into type_order, which fixes
  // where the type's lines come out on a rebuild. Later lines go between the ring's last and
  // first.
  auto it = h->type_map.find(code);
  if (it == h->type_map.end()) {
    l->prev = l->next = l;
    l->order = 0;
    h->type_map.emplace(code, l);
    h->type_order.push_back(code);
  } else {
    sam_header_line* first = it->second;
    // The first line's prev is the ring's last line, so appending needs no walk. The order counts
    // from 0 within the type: a third @SQ line gets 2.
    sam_header_line* last = first->prev;
    l->order = last->order + 1;
    l->prev = last;
    l->next = first;
    last->next = l;
    first->prev = l;
  }
  return l;
}

sam_header_tag* tagOf(sam_header_line* line, const char* key) {
  for (sam_header_tag* t = line->tag; t; t = t->next)
    if (t->length >= 2 && t->text[0] == key[0] && t->text[1] == key[1]) return t;
  return nullptr;
}

// Updates the name tables after a line was added; 0 or -1 (memory).
int noteLine(sam_text_header* h, sam_header_line* l) {
  // The line's tags must be linked before this point, because names, lengths and parents are read
  // from them. When a name repeats, the map ends up at the later entry while both stay in the
  // table.
  if (l->type[0] == 'S' && l->type[1] == 'Q') {
    sam_ref_entry e{nullptr, 0, l, l->tag};
    if (sam_header_tag* sn = tagOf(l, "SN")) e.name = string_pool_copy(h->strings, sn->text + 3, sn->length - 3);
    if (sam_header_tag* ln = tagOf(l, "LN")) e.length = static_cast<uint32_t>(std::strtoul(ln->text + 3, nullptr, 10));
    h->refs.push_back(e);
    if (e.name) h->ref_by_name[e.name] = static_cast<int>(h->refs.size() - 1);
  } else if (l->type[0] == 'R' && l->type[1] == 'G') {
    sam_rg_entry e{nullptr, l, l->tag, 0, static_cast<int>(h->rgs.size())};
    if (sam_header_tag* id = tagOf(l, "ID")) {
      e.name = string_pool_copy(h->strings, id->text + 3, id->length - 3);
      e.name_length = id->length - 3;
    }
    h->rgs.push_back(e);
    if (e.name) h->rg_by_name[e.name] = e.index;
  } else if (l->type[0] == 'P' && l->type[1] == 'G') {
    sam_pg_entry e{nullptr, l, l->tag, 0, static_cast<int>(h->pgs.size()), -1};
    if (sam_header_tag* id = tagOf(l, "ID")) {
      e.name = string_pool_copy(h->strings, id->text + 3, id->length - 3);
      e.name_length = id->length - 3;
    }
    if (sam_header_tag* pp = tagOf(l, "PP")) {
      // A PP is matched only against @PG lines already noted; sam_text_header_link_pg resolves
      // those that name a later line.
      auto it = h->pg_by_name.find(std::string(pp->text + 3, pp->length - 3));
      if (it != h->pg_by_name.end()) {
        e.previous = it->second;
        // A program that is now someone's parent no longer ends a chain. With @PG a, then b with
        // PP:a, pg_end goes from {0} to {} and, after the push below, to {1}.
        for (size_t i = 0; i < h->pg_end.size(); ++i)
          if (h->pg_end[i] == it->second) {
            h->pg_end.erase(h->pg_end.begin() + static_cast<long>(i));
            break;
          }
      }
    }
    h->pgs.push_back(e);
    if (e.name) h->pg_by_name[e.name] = e.index;
    if (h->pg_end.capacity() == 0) h->pg_end.reserve(4);
    h->pg_end.push_back(e.index);
  }
  return 0;
}

// Prints the offending line up to its newline or the end of the text, and returns -1 so that
// callers can return the result directly.
int parseError(const char* what, int lineno, const char* line, const char* end) {
  const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
  int n = static_cast<int>((eol ? eol : end) - line);
  std::fprintf(stderr, "%s at line %d: \"%.*s\"\n", what, lineno, n, line);
  return -1;
}

// Parses the text in [p, end), where the last line may lack its newline. An empty line is an
// error, since it does not start with '@'. Line numbers count from 1 in each call, skipped lines
// included.
int parse(sam_text_header* h, const char* p, const char* end) {
  int lineno = 0;
  while (p < end) {
    ++lineno;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    if (*p != '@') return parseError("Header line does not start with '@'", lineno, p, end);
    if (eol - p < 3 || !keyChar(p[1]) || !keyChar(p[2]))
      return parseError("Header line does not have a two character key", lineno, p, end);
    if (eol < end && eol - p == 3) {  // "@XY\n": nothing on it
      p = eol + 1;
      continue;
    }
    char type[3] = {p[1], p[2], 0};
    sam_header_line* l = newLine(h, type);
    if (!l) return -1;
    sam_header_tag** tail = &l->tag;
    // A comment line is free text that may contain tabs, so everything after the first tab becomes
    // one tag without a key. "@CO" followed by just a tab gives a tag of length 0.
    if (type[0] == 'C' && type[1] == 'O') {
      if (eol - p < 4 || p[3] != '\t') return parseError("Missing tab", lineno, p, end);
      sam_header_tag* t = newTag(h, p + 4, static_cast<size_t>(eol - (p + 4)));
      if (!t) return -1;
      *tail = t;
    } else {
      const char* q = p + 3;
      do {
        if (q >= eol || *q != '\t') return parseError("Missing tab", lineno, p, end);
        ++q;
        const char* f = q;
        while (f < eol && *f != '\t') ++f;
        // Two key characters and the colon are the minimum, so "SN:" with an empty value passes. A
        // tab at the end of a line fails here, because the field after it has length 0.
        if (f - q < 3 || q[2] != ':') return parseError("Malformed key:value pair", lineno, p, end);
        sam_header_tag* t = newTag(h, q, static_cast<size_t>(f - q));
        if (!t) return -1;
        *tail = t;
        tail = &t->next;
        q = f;
      } while (q < eol);
    }
    if (noteLine(h, l) < 0) return -1;
    p = eol < end ? eol + 1 : end;
  }
  return 0;
}

// After the first failed append ok stays false and nothing more is written, so callers need to
// test it only once at the end.
void writeLine(cram_text* out, sam_header_line* l, bool& ok) {
  ok = ok && cram_text_appendf(out, "@%s", l->type) >= 0;
  for (sam_header_tag* t = l->tag; t; t = t->next) {
    ok = ok && cram_text_append(out, "\t", 1) >= 0;
    ok = ok && cram_text_append(out, t->text, static_cast<size_t>(t->length)) >= 0;
  }
  ok = ok && cram_text_append(out, "\n", 1) >= 0;
}

}  // namespace

sam_text_header* sam_text_header_new() {
  sam_text_header* h = new (std::nothrow) sam_text_header;
  if (!h) return nullptr;
  h->strings = string_pool_create(8192);
  h->line_pool = item_pool_create(sizeof(sam_header_line));
  h->tag_pool = item_pool_create(sizeof(sam_header_tag));
  if (!h->strings || !h->line_pool || !h->tag_pool || cram_text_reserve(&h->text, 1) < 0) {
    sam_text_header_release(h);
    return nullptr;
  }
  // The text is a valid empty string before anything is added.
  h->text.bytes[0] = '\0';
  return h;
}

// A null text gives an empty header.
sam_text_header* sam_text_header_from_text(const char* text, size_t length) {
  sam_text_header* h = sam_text_header_new();
  if (!h) return nullptr;
  if (text) {
    // Lines read before a parse error are already in h, so the whole header is released rather
    // than returned half filled.
    if (sam_text_header_add_text(h, text, length) < 0) {
      sam_text_header_release(h);
      return nullptr;
    }
    sam_text_header_link_pg(h);  // a PP naming no @PG is not fatal here
  }
  return h;
}

// A length of 0 means that text ends at its NUL. The container insertions below can throw, and the
// catch turns that into the same -1 as other failures.
int sam_text_header_add_text(sam_text_header* h, const char* text, size_t length) {
  if (length == 0) length = std::strlen(text);
  try {
    // An offset rather than a pointer, because appending may move the buffer. Parsing starts
    // there, so lines added earlier are not entered twice.
    size_t from = h->text.length;
    if (from == 0 && cram_text_reserve_exact(&h->text, length + 1) < 0) return -1;
    if (cram_text_append(&h->text, text, length) < 0) return -1;
    return parse(h, h->text.bytes + from, h->text.bytes + from + length);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Adds the line to both the text and the model, so no rebuild is needed. Returns the line's
// position among those of its type, 0 for the first, or -1 on failure.
int sam_text_header_add_line(sam_text_header* h, const char* type, const sam_tag_pairs& pairs) {
  try {
    bool ok = cram_text_appendf(&h->text, "@%.2s", type) >= 0;
    for (const auto& kv : pairs) ok = ok && cram_text_appendf(&h->text, "\t%s:%s", kv.first.c_str(), kv.second.c_str()) >= 0;
    ok = ok && cram_text_append(&h->text, "\n", 1) >= 0;
    if (!ok) return -1;
    sam_header_line* l = newLine(h, type);
    if (!l) return -1;
    sam_header_tag** tail = &l->tag;
    for (const auto& kv : pairs) {
      std::string t = kv.first + ":" + kv.second;
      sam_header_tag* tag = newTag(h, t.data(), t.size());
      if (!tag) return -1;
      *tail = tag;
      tail = &tag->next;
    }
    if (noteLine(h, l) < 0) return -1;
    return l->order;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A tag that exists gets new text in its old place in the list; a new one goes to the end.
int sam_text_header_set_tags(sam_text_header* h, sam_header_line* line, const sam_tag_pairs& pairs) {
  for (const auto& kv : pairs) {
    // Keys are brought to exactly two characters, as the lookup compares two: "A" becomes " A",
    // and "ABC" becomes "AB".
    char key[3] = {kv.first.size() > 0 ? kv.first[0] : ' ', kv.first.size() > 1 ? kv.first[1] : ' ', 0};
    std::string text(key, kv.first.size() < 2 ? kv.first.size() : 2);
    while (text.size() < 2) text.insert(text.begin(), ' ');  // "%2.2s" pads on the left
    text += ":" + kv.second;
    sam_header_tag* prev = nullptr;
    sam_header_tag* t = sam_text_header_find_tag(line, text.c_str(), &prev);
    if (t) {
      char* copy = string_pool_copy(h->strings, text.data(), text.size());
      if (!copy) return -1;
      t->text = copy;
      t->length = static_cast<int>(text.size());
    } else {
      sam_header_tag* nt = newTag(h, text.data(), text.size());
      if (!nt) return -1;
      if (prev)
        prev->next = nt;
      else
        line->tag = nt;
    }
  }
  return 0;
}

// Without a key this returns the type's first line. SN of @SQ and ID of @RG and @PG are answered
// from the name maps alone, and a miss there returns null without a scan; other keys walk the ring
// and return the first match.
sam_header_line* sam_text_header_find_line(sam_text_header* h, const char* type, const char* key, const char* value) {
  auto it = h->type_map.find(sam_type_code(type));
  if (it == h->type_map.end()) return nullptr;
  if (key && value) {
    auto byName = [&](const std::unordered_map<std::string, int>& m, auto& table) -> sam_header_line* {
      auto f = m.find(value);
      return f == m.end() ? nullptr : table[static_cast<size_t>(f->second)].line;
    };
    if (type[0] == 'S' && type[1] == 'Q' && key[0] == 'S' && key[1] == 'N') return byName(h->ref_by_name, h->refs);
    if (type[0] == 'R' && type[1] == 'G' && key[0] == 'I' && key[1] == 'D') return byName(h->rg_by_name, h->rgs);
    if (type[0] == 'P' && type[1] == 'G' && key[0] == 'I' && key[1] == 'D') return byName(h->pg_by_name, h->pgs);
  }
  sam_header_line* first = it->second;
  if (!key) return first;
  size_t vlen = value ? std::strlen(value) : 0;
  sam_header_line* l = first;
  do {
    for (sam_header_tag* t = l->tag; t; t = t->next)
      if (t->length >= 3 && t->text[0] == key[0] && t->text[1] == key[1] && static_cast<size_t>(t->length - 3) == vlen &&
          std::memcmp(t->text + 3, value, vlen) == 0)
        return l;
    l = l->next;
  } while (l != first);
  return nullptr;
}

// On a hit, prev receives the tag before it, or null if it comes first. On a miss prev receives
// the last tag, which is where sam_text_header_set_tags appends.
sam_header_tag* sam_text_header_find_tag(sam_header_line* line, const char* key, sam_header_tag** prev) {
  sam_header_tag* before = nullptr;
  for (sam_header_tag* t = line->tag; t; t = t->next) {
    if (t->length >= 2 && t->text[0] == key[0] && t->text[1] == key[1]) {
      if (prev) *prev = before;
      return t;
    }
    before = t;
  }
  if (prev) *prev = before;
  return nullptr;
}

// An empty value gives a pointer just past the colon, not null; null means there is no such tag or
// it is too short to hold a value.
const char* sam_header_tag_value(sam_header_line* line, const char* key) {
  sam_header_tag* t = tagOf(line, key);
  return t && t->length >= 3 ? t->text + 3 : nullptr;
}

// The result points into h->rgs, which grows with each @RG line, so look the entry up again after
// adding one.
sam_rg_entry* sam_text_header_rg(sam_text_header* h, const char* id) {
  auto it = h->rg_by_name.find(id);
  return it == h->rg_by_name.end() ? nullptr : &h->rgs[static_cast<size_t>(it->second)];
}

// Works out all parents and chain ends afresh, so a PP may name a @PG that comes later. An unknown
// parent makes the result -1, but the remaining programs are still linked and pg_end is still
// filled.
int sam_text_header_link_pg(sam_text_header* h) {
  try {
    std::vector<char> isEnd(h->pgs.size(), 1);
    int result = 0;
    for (auto& pg : h->pgs) {
      pg.previous = -1;
      sam_header_tag* pp = tagOf(pg.line, "PP");
      if (!pp) continue;
      auto it = h->pg_by_name.find(std::string(pp->text + 3, static_cast<size_t>(pp->length - 3)));
      if (it == h->pg_by_name.end()) {
        result = -1;
        continue;
      }
      pg.previous = it->second;
      isEnd[static_cast<size_t>(it->second)] = 0;
    }
    h->pg_end.clear();
    for (size_t i = 0; i < isEnd.size(); ++i)
      if (isEnd[i]) h->pg_end.push_back(static_cast<int>(i));
    return result;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int sam_text_header_rebuild(sam_text_header* h) {
  // The new text is built apart, so a failure leaves h->text as it was.
  cram_text out;
  bool ok = cram_text_reserve(&out, 1) == 0;
  if (ok) out.bytes[0] = '\0';
  const uint16_t hd = sam_type_code("HD");
  auto hdIt = h->type_map.find(hd);
  // @HD goes first wherever it was added; the loop below skips it and writes the other types in
  // the order they first appeared.
  if (ok && hdIt != h->type_map.end()) writeLine(&out, hdIt->second, ok);
  for (uint16_t code : h->type_order) {
    if (!ok) break;
    if (code == hd) continue;
    sam_header_line* first = h->type_map[code];
    sam_header_line* l = first;
    do {
      writeLine(&out, l, ok);
      l = l->next;
    } while (ok && l != first);
  }
  if (!ok) {
    cram_text_free(&out);
    return -1;
  }
  cram_text_free(&h->text);
  // h->text takes over the new buffer, so out is not freed on this path.
  h->text = out;
  return 0;
}

// Drops one reference; only the last one frees the header. Lines and tags come from the pools, so
// they go with them and the rings need no walk.
void sam_text_header_release(sam_text_header* h) {
  if (!h) return;
  if (--h->ref_count > 0) return;
  cram_text_free(&h->text);
  string_pool_free(h->strings);
  item_pool_free(h->line_pool);
  item_pool_free(h->tag_pool);
  delete h;
}

}  // namespace galvorin
