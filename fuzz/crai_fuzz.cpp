// Fuzzes the .crai reader as a CRAM input's open reads it: the bytes, written as the
// .crai of a CRAM (gzip in any number of members, or plain text), go through the gzip
// stream and the row parser with its order checks, the per-reference tree and
// the file-range check, then queries at a few positions. Rows that load must be in
// file order as the parser promises; every query answer must be a top-level row of
// the asked reference.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <stdlib.h>

#include "readdata/cram/cram_impl.h"

using namespace galvorin;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string& cramPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz_crai_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl) + "/fuzz.cram";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& cram = cramPath();
  {
    FILE* f = std::fopen((cram + ".crai").c_str(), "wb");
    if (!f) std::abort();
    check(std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);
  }
  CramIndex idx(cram);
  // As a CRAM input's open sets it from the file's header.
  idx.references = 1000;
  try {
    idx.loadCrai(cram);
  } catch (const std::exception&) {
    return 0;
  }
  for (size_t i = 1; i < idx.rows.size(); ++i) {
    const cram_index_entry& a = idx.rows[i - 1];
    const cram_index_entry& b = idx.rows[i];
    check(a.offset < b.offset || (a.offset == b.offset && a.slice <= b.slice));
    check(!(a.refid == -1 && b.refid != -1));
    check(b.refid == -1 || b.refid >= a.refid);
    check(!(a.refid == b.refid && a.refid != -1 && b.start < a.start));
  }
  for (const cram_index_entry& e : idx.rows) check(e.refid >= -1 && e.refid < idx.references);
  // The range check against a few file sizes: it throws or accepts, nothing else.
  for (int64_t fileSize : {int64_t{-1}, int64_t{0}, int64_t{1} << 20}) {
    try {
      idx.checkRows(26, fileSize);
    } catch (const std::exception&) {
    }
  }
  const int32_t n = static_cast<int32_t>(idx.tree.size());
  for (const cram_index_entry& e : idx.rows) {
    const int32_t middle = static_cast<int32_t>(std::min<int64_t>(INT32_MAX - 1, int64_t{e.start} + e.span / 2));
    for (int32_t pos : {1, e.start, middle, INT32_MAX - 1}) {
      const cram_index_entry* q = cram_index_query(idx.tree.data(), n, e.refid, pos);
      if (!q) continue;
      const auto& top = idx.tree[static_cast<size_t>(e.refid) + 1].nested;
      check(q >= top.data() && q < top.data() + top.size());
      check(q->refid == e.refid);
    }
  }
  return 0;
}
