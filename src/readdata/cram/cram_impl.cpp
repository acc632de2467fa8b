/*
 * Implements the CRAM handle that reads, writes, indexes and fetches regions through an engine
 * file, together with the index behind it. CramIndex loads .crai rows, or a .bai instead, and
 * turns rows into a tree; CRAMImpl lends that tree to the engine and seeks to the slice the index
 * names. FetchState hands out the records of one region after another and reads on without a seek
 * when the next region continues the last. On a handle, open comes first, since the reference and
 * the index are installed into the engine file it makes.
 */
#include "readdata/cram/cram_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <unistd.h>
#include <zlib.h>

#include "base/error.h"
#include "base/error_catalog.h"
#include "base/help_topics.h"
#include "base/timers.h"
#include "readdata/bam/bai_builder.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/stream/crc32.h"
#include "readdata/stream/gzip_handle.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// How to mend an index that does not belong to its CRAM file.
std::string rebuildHint(const std::string& cram) { return "rebuild it with samtools index " + cram; }

BAMHandle* openCram(IOHandle* io, const std::string& path, FAHandle* reference, bool wantIndex) {
  std::unique_ptr<CRAMImpl> h(io ? new CRAMImpl(io, path) : new CRAMImpl(path));
  h->open("r");
  if (reference) h->setReference(reference);
  // A file cut at a container boundary reads as a complete one; only the missing EOF
  // container tells. Other tools go on with a warning, and so do we (local files only:
  // a remote probe would cost a request per input). The index then tells whether
  // slices are missing.
  if (!isRemotePath(path)) cram_probe_eof_container(h->engine());
  if (wantIndex) {
    auto idx = std::make_unique<CramIndex>(path);
    // The reference count has to be set before load, because parse uses it to refuse rows that
    // name a reference the header does not list.
    idx->references = static_cast<int32_t>(h->engine()->reference_list.refs.size());
    idx->load(path);
    if (!idx->bai) {
      warnIfIndexOlder(idx->craiPath, path);
      idx->checkRows(h->engine()->first_container_pos, h->engine()->stream->size());
    }
    // This may still add an entry for unplaced reads to the tree, so it runs before setIndex lends
    // the tree to the engine.
    idx->checkContainers(h->engine());
    h->setIndex(idx.release());
  }
  return h.release();
}

const bool kOpenerRegistered = (BAMHandle::registerCramOpener(&openCram), true);
// The engine's range option positions itself through the installed .crai tree.
const bool kSeekerRegistered = (cram_set_refpos_seeker(&cram_seek_to_refpos), true);

const char* const kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
const char* const kWriteKeys[] = {"verbose",   "prefix",  "reads_per_slice",     "slices_per_container",
                                  "bases_per_container", "embed_ref", "no_ref", "compressor",
                                  "version",   "multi_ref_per_slice", "compression_level"};

void printCramOptions(bool read) {
  std::fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", read ? "read" : "write");
  if (read) {
    std::fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
  } else {
    std::fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
    std::fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
  }
}
void cramReadOptionsHelp(int, char**) { printCramOptions(true); }
void cramWriteOptionsHelp(int, char**) { printCramOptions(false); }
const HelpTopicRegistrar kCramReadHelp("cram_read_options", cramReadOptionsHelp);
const HelpTopicRegistrar kCramWriteHelp("cram_write_options", cramWriteOptionsHelp);

std::string readAll(IOHandle* in) {
  std::string out;
  char buf[65536];
  for (;;) {
    const int64_t n = in->read(buf, sizeof buf);
    if (n < 0) throw std::runtime_error("read error");
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- CramIndex

void CramIndex::parse(const std::string& text, const std::string& file) {
  rows.clear();
  craiPath = file;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    cram_index_entry e;
    long long offset = 0;
    char tail = 0;
    // The trailing %c catches text behind the sixth number: a good line converts exactly 6 items,
    // while one more character makes 7 and the line is refused. Reference -1 is allowed because it
    // stands for unplaced reads.
    if (std::sscanf(line.c_str(), "%d\t%d\t%d\t%lld\t%d\t%d%c", &e.refid, &e.start, &e.span, &offset, &e.slice, &e.size,
                    &tail) != 6 ||
        e.refid < -1 || offset < 0 || e.slice < 0 || e.span < 0 || e.size < 0)
      throw std::runtime_error(formatError("Malformed index file %s, line %d\n", file.c_str(), lineNo));
    e.offset = offset;
    e.line = lineNo;
    if (references >= 0 && e.refid >= references)
      throw std::runtime_error(formatError("Index file %s names reference %d at line %d; the CRAM file has %d; %s\n",
                                           file.c_str(), e.refid, lineNo, references, rebuildHint(path).c_str()));
    // A region's first slice is found by walking its reference's rows in order, so a
    // row out of file order would silently hide every read it stands before.
    if (!rows.empty()) {
      const cram_index_entry& p = rows.back();
      // The tests run from file position to coordinates, and the first that fails gives the
      // reason. Rows with equal offset and slice pass, because a slice that holds several
      // references has one row for each run of records.
      const char* why = nullptr;
      if (e.offset < p.offset || (e.offset == p.offset && e.slice < p.slice))
        why = "its slice lies before the one of the line above";
      else if (p.refid == -1 && e.refid != -1)
        why = "a placed reference follows the unplaced reads";
      else if (e.refid != -1 && e.refid < p.refid)
        why = "its reference comes before the one of the line above";
      else if (e.refid == p.refid && e.refid != -1 && e.start < p.start)
        why = "it starts before the line above";
      // Rows in file order whose references or starts go back are those of a file not
      // sorted by coordinate: no index of it can serve regions, and the sort is the fix.
      const bool unsorted = why && e.offset >= p.offset && !(e.offset == p.offset && e.slice < p.slice);
      if (unsorted)
        throw std::runtime_error(formatError(
            "Index file %s is out of order at line %d: %s, in file order: CRAM file %s is not sorted by "
            "coordinate; sort it with: samtools sort -o sorted.cram %s, then index that with: samtools index "
            "sorted.cram\n",
            file.c_str(), lineNo, why, path.c_str(), path.c_str()));
      if (why)
        throw std::runtime_error(formatError("Index file %s is out of order at line %d: %s; %s\n", file.c_str(), lineNo,
                                             why, rebuildHint(path).c_str()));
    }
    rows.push_back(e);
  }
  tree = cram_index_tree(rows);
  (void)kOpenerRegistered;
}

void CramIndex::checkRows(int64_t firstContainer, int64_t fileSize) const {
  for (const cram_index_entry& e : rows) {
    // Both parts of the slice are non-negative 32-bit values; the offset may be any
    // non-negative 64-bit one, so the end saturates.
    const int64_t inContainer = static_cast<int64_t>(e.slice) + e.size;
    const int64_t end = e.offset > INT64_MAX - inContainer ? INT64_MAX : e.offset + inContainer;
    if (e.offset < firstContainer)
      throw std::runtime_error(
          formatError("Index file %s does not fit %s: line %d names a container at byte %lld, inside the header "
                      "(the first container is at byte %lld); %s\n",
                      craiPath.c_str(), path.c_str(), e.line, static_cast<long long>(e.offset),
                      static_cast<long long>(firstContainer), rebuildHint(path).c_str()));
    if (fileSize >= 0 && end > fileSize)
      throw std::runtime_error(formatError(
          "Index file %s does not fit %s: line %d names a slice ending at byte %lld of a %lld-byte file; the CRAM "
          "file is cut short or the index belongs to another file; %s\n",
          craiPath.c_str(), path.c_str(), e.line, static_cast<long long>(end), static_cast<long long>(fileSize),
          rebuildHint(path).c_str()));
  }
}

// Compares the index with container headers at the places it names and just behind its last slice.
// The index fits when a container begins at each probed place, the slice exists there, the
// references agree, and no container with placed reads follows the last one it knows. A mismatch
// throws through refuse; otherwise the stream position and the saved fields are put back.
void CramIndex::checkContainers(cram_fd* fd) {
  // Only container headers are read: a few small reads at open, whatever the file's size.
  const int64_t at = cram_stream_tell(fd->stream);
  if (at < 0) return;
  int64_t stat[6];
  std::memcpy(stat, fd->stat, sizeof stat);
  // Reading containers for the check may change the counters and end marks of the engine file, and
  // the real walk must start without those traces.
  const int32_t err = fd->err, eof = fd->eof, seen = fd->eof_container_seen, multi = fd->multi_ref_per_slice;
  const int32_t done = fd->containers_done;
  auto restore = [&] {
    std::memcpy(fd->stat, stat, sizeof stat);
    fd->err = err;
    fd->eof = eof;
    fd->eof_container_seen = seen;
    fd->multi_ref_per_slice = multi;
    fd->containers_done = done;
    if (cram_stream_seek(fd->stream, at, SEEK_SET) != 0)
      throw std::runtime_error(formatError("Failed to rewind cram file %s\n", path.c_str()));
  };
  using Container = std::unique_ptr<cram_container, void (*)(cram_container*)>;
  // The container at offset, or null where none can be read (end of file included).
  auto containerAt = [&](int64_t offset) {
    Container c(nullptr, cram_free_container);
    if (cram_stream_seek(fd->stream, offset, SEEK_SET) == 0) c.reset(cram_read_container(fd));
    return c;
  };
  auto refuse = [&](const std::string& why) {
    restore();
    throw std::runtime_error(formatError("Index file %s does not fit %s: %s; %s\n",
                                         (bai ? bai->file : craiPath).c_str(), path.c_str(), why.c_str(),
                                         rebuildHint(path).c_str()));
  };
  auto refName = [&](int32_t id) {
    const auto& refs = fd->reference_list.refs;
    return id >= 0 && static_cast<size_t>(id) < refs.size() ? refs[static_cast<size_t>(id)].name : std::to_string(id);
  };
  auto named = [&](const cram_index_entry& e) {
    Container c = containerAt(e.offset);
    const std::string where = "line " + std::to_string(e.line) + " names a slice at byte " +
                              std::to_string(static_cast<long long>(e.offset)) + " + " + std::to_string(e.slice);
    if (!c) refuse(where + ", where no container begins");
    // A .crai names a slice by its byte distance from the start of the container's data, which
    // must be one of the landmarks; a .bai names it by a running number instead.
    if (std::find(c->landmark.begin(), c->landmark.end(), e.slice) == c->landmark.end())
      refuse(where + ", but no slice of the container there begins at " + std::to_string(e.slice));
    if (c->reference_id != -2 && c->reference_id != e.refid)
      refuse(where + " of reference " + refName(e.refid) + ", the container there holds reference " +
             refName(c->reference_id));
    return c;
  };
  int64_t behind = fd->first_container_pos;
  std::string ends = "it knows no slice, yet the file's first container";
  if (bai) {
    // A .bai names a slice by its container's offset and its number there; the last
    // it knows must be a slice of the file, of the contig it is filed under, and no
    // placed slice may follow its container.
    uint64_t last = 0;
    int32_t lastTid = -1;
    for (int32_t t = 0; t < bai->n; ++t)
      for (const auto& [bin, chunks] : bai->bins[t]) {
        if (bin == BamIndex::kPseudoBin) continue;
        // A virtual offset is the container's offset shifted left by 16 with the slice number
        // below it: slice 2 of the container at byte 1000 is 65536002. The greatest one in the
        // index therefore names its last slice, and >= lets the higher contig win a tie when one
        // slice holds several.
        for (const auto& ch : chunks)
          if (std::max(ch.first, ch.second) >= last) last = std::max(ch.first, ch.second), lastTid = t;
      }
    if (lastTid >= 0) {
      const int64_t offset = static_cast<int64_t>(last >> 16);
      const uint64_t slice = last & 0xFFFF;
      const std::string where = "its last slice is number " + std::to_string(slice) + " of the container at byte " +
                                std::to_string(static_cast<long long>(offset));
      Container c = containerAt(offset);
      if (!c) refuse(where + ", where no container begins");
      if (slice >= c->landmark.size())
        refuse(where + ", which holds " + std::to_string(c->landmark.size()) + " slices");
      if (c->reference_id >= 0 && c->reference_id != lastTid)
        refuse(where + " of reference " + refName(lastTid) + ", the container there holds reference " +
               refName(c->reference_id));
      // file_pos + offset is where the container's data begins and length is its size, so the sum
      // is where the next container starts.
      behind = c->file_pos + c->offset + c->length;
      ends = where + ", yet the container behind it";
    }
  } else if (!rows.empty()) {
    // The first row decides where a walk of the whole file starts; the last one where
    // the rows end: two container headers read, wherever the file lives.
    named(rows.front());
    const cram_index_entry& last = rows.back();
    Container c = named(last);
    behind = c->file_pos + c->offset + c->length;
    ends = "its last line (" + std::to_string(last.line) + ") names the container at byte " +
           std::to_string(static_cast<long long>(last.offset)) + ", yet the one behind it";
  }
  // Empty containers are passed over, as readers do.
  for (int skipped = 0; skipped < 16; ++skipped) {
    // After 16 empty containers the loop ends without a verdict, which bounds the number of
    // headers read at open.
    Container next = containerAt(behind);
    if (!next || fd->eof_container_seen) break;
    if (next->record_count == 0) {
      behind = next->file_pos + next->offset + next->length;
      continue;
    }
    if (next->reference_id == -1) {
      // Rows that stop before the unplaced reads still find them: from here on.
      if (!bai && !tree.empty() && tree[0].nested.empty() && !next->landmark.empty()) {
        // The entry stands in for a missing row of unplaced reads. A span of 1 with an end of 0 is
        // what a row with start 0 and span 1 gets in cram_index_tree, and the size runs from the
        // first landmark to the container's end.
        cram_index_entry e;
        e.refid = -1;
        e.span = 1;
        e.end = 0;
        e.offset = next->file_pos;
        e.slice = next->landmark[0];
        e.size = next->length - next->landmark[0];
        tree[0].nested.push_back(e);
      }
      break;
    }
    const std::string what = next->reference_id == -2 ? std::string("reads of several references")
                                                       : "reads of reference " + refName(next->reference_id);
    refuse(ends + ", at byte " + std::to_string(static_cast<long long>(behind)) + ", holds " + what);
  }
  restore();
}

// Builds one tree per reference in slot refid + 1, so slot 0 holds the unplaced reads and a lookup
// is plain indexing. Rows that lie inside an earlier open row become its children. On one
// reference, the ranges 1-100, 20-50 and 120-150 give two top entries: 1-100 with 20-50 nested in
// it, and 120-150.
std::vector<cram_index_entry> cram_index_tree(const std::vector<cram_index_entry>& rows) {
  auto emptyRoot = [](int32_t refid) {
    cram_index_entry r;
    r.refid = refid;
    r.start = INT32_MIN;
    r.end = INT32_MAX;
    return r;
  };
  std::vector<cram_index_entry> table{emptyRoot(-1)};
  // Open rows, outermost first; only the top one ever gets children, so the pointers
  // below it stay valid while it grows.
  std::vector<cram_index_entry*> open{&table[0]};
  for (const cram_index_entry& row : rows) {
    if (row.refid < -1) continue;
    if (row.refid != open.back()->refid) {
      const size_t slot = static_cast<size_t>(row.refid) + 1;
      if (table.size() <= slot) {
        const size_t from = table.size();
        table.resize(slot + 1);
        for (size_t i = from; i <= slot; ++i) table[i] = emptyRoot(static_cast<int32_t>(i) - 1);
      }
      // Rows from parse come grouped by reference, so the slot holds nothing yet; rows that
      // returned to an earlier reference would lose what was filed there.
      table[slot] = emptyRoot(row.refid);
      open.assign(1, &table[slot]);
    }
    cram_index_entry e = row;
    // The end is inclusive: start 101 with span 100 ends at 200. The sum is made in 64 bits and
    // capped, since start and span may each be near the 32-bit limit.
    e.end = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(row.start) + row.span - 1));
    e.nested.clear();
    while (open.size() > 1 && (e.start < open.back()->start || e.end > open.back()->end)) open.pop_back();
    std::vector<cram_index_entry>& into = open.back()->nested;
    if (into.capacity() == into.size()) into.reserve(into.empty() ? 16 : into.size() * 2);
    into.push_back(std::move(e));
    open.push_back(&into.back());
  }
  return table;
}

// Finds the entry to begin reading from for a 1-based position, looking only at top entries and
// relying on their order by start. With entries 1-100, 101-200 and 301-400, position 150 gives the
// second, 250 in the gap also gives the second, and 500 gives the last. A position before the
// first entry gives the first. Null means that the reference is outside the table or has no rows.
const cram_index_entry* cram_index_query(const cram_index_entry* table, int32_t size, int32_t refid, int32_t pos) {
  if (!table || refid < -1 || refid + 1 >= size) return nullptr;
  const std::vector<cram_index_entry>& top = table[refid + 1].nested;
  if (top.empty()) return nullptr;
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i].start <= pos && pos <= top[i].end) return &top[i];
    if (top[i].start > pos) return &top[i == 0 ? 0 : i - 1];
  }
  return &top.back();
}

int cram_seek_to_refpos(cram_fd* fd, const cram_range* range) {
  const cram_index_entry* e = cram_index_query(fd->index, fd->index_size, range->refid, range->start);
  if (!e) return -1;
  // If the absolute seek fails, a relative one is tried; it reaches the container only when the
  // stream stands at the first container.
  if (cram_seek(fd, e->offset, SEEK_SET) < 0 && cram_seek(fd, e->offset - fd->first_container_pos, SEEK_CUR) < 0)
    return -1;
  if (cram_container* c = fd->current_container) {
    if (c->slice) {
      const int64_t left = static_cast<int64_t>(c->slice->crecs.size()) - c->slice->next_record;
      if (left > 0) cram_stat_add(fd, CRAM_STAT_DROPPED, left);
    }
    cram_free_container(c);
    fd->current_container = nullptr;
  }
  fd->containers_done = 0;
  return 0;
}

namespace {

bool indexFileExists(const std::string& name) {
  if (access(name.c_str(), F_OK) == 0) return true;
  // Remote indexes are only found by opening them.
  std::unique_ptr<IOHandle> in(IOHandle::open(name.c_str(), "r"));
  if (!in) return false;
  in->close();
  return true;
}

// Decided once per process: unset or a nonzero number prefers the .crai, while 0 or text without a
// leading number prefers the .bai. Changing the variable after the first call has no effect.
bool craiFirst() {
  static const bool first = [] {
    const char* v = std::getenv("cram_index_crai_first");
    return !v || std::strtol(v, nullptr, 10) != 0;
  }();
  return first;
}

}  // namespace

// With a level above 1 this first builds the .crai from the CRAM file, reads it back and derives
// the .bai from its rows. In either case it ends by loading an index in the usual order.
CramIndex::CramIndex(const std::string& cramPath, FAHandle* reference, const std::string& level)
    : BamIndexBase(cramPath, level) {
  if (std::strtol(level.c_str(), nullptr, 10) > 1) {
    int32_t nref = 0;
    {
      CRAMImpl h(cramPath);
      h.open("r");
      if (reference) h.setReference(reference);
      h.readHeader();
      nref = h.header ? h.header->nTargets : 0;
      h.buildIndex();
      h.close();
    }
    CramIndex crai(cramPath);
    crai.loadCrai(cramPath);
    cram_bai_from_rows(crai.rows, cramPath + ".bai", nref);
  }
  load(cramPath);
}

// The .crai is taken when it exists and is preferred, then the .bai, then a .crai that was not
// preferred; with neither file this throws. Loading a .bai empties rows and tree, which is why the
// lookups below test bai first.
void CramIndex::load(const std::string& cramPath) {
  const bool crai = indexFileExists(cramPath + ".crai");
  if (crai && craiFirst()) return loadCrai(cramPath);
  if (indexFileExists(cramPath + ".bai")) {
    auto b = std::make_unique<BamIndex>(cramPath, "0");
    b->load(cramPath);
    b->print(stderr);
    bai = std::move(b);
    rows.clear();
    tree.clear();
    return;
  }
  if (crai) return loadCrai(cramPath);
  throw std::invalid_argument(formatError("Failed to find index file for %s, either .crai or .bai\n", cramPath.c_str()));
}

void CramIndex::loadCrai(const std::string& cramPath) {
  const std::string file = cramPath + ".crai";
  std::unique_ptr<IOHandle> in(IOHandle::open(file.c_str(), "r"));
  if (!in)
    throw std::runtime_error(formatError("Failed to find index file for %s, either .crai or .bai\n", cramPath.c_str()));
  auto failed = [&](const char* why) {
    return std::runtime_error(formatError("Failed to read index file %s: %s\n", file.c_str(), why));
  };
  // gzip-compressed as other writers make it, in as many members as it holds, like every
  // other gzip input; a plain-text index is read as it is.
  char magic[2];
  int64_t got = 0;
  // One read may return a single byte, so the loop goes on until both are there or the file ends.
  // An index shorter than two bytes goes to parse as plain text.
  while (got < 2) {
    const int64_t r = in->read(magic + got, static_cast<size_t>(2 - got));
    if (r < 0) throw failed(in->error_string());
    if (r == 0) break;
    got += r;
  }
  std::string bytes(magic, static_cast<size_t>(got));
  if (got == 2 && static_cast<unsigned char>(magic[0]) == 0x1f && static_cast<unsigned char>(magic[1]) == 0x8b) {
    // The two bytes already read have to be given back before decompression; a stream that cannot
    // seek is opened again instead.
    if (in->seek(0, SEEK_SET) != 0) {
      in.reset(IOHandle::open(file.c_str(), "r"));
      if (!in) throw failed(IOHandle::openError());
    }
    in.reset(new GzipHandle(in.release(), -1));
    // The gzip handle reads the magic bytes itself. For plain text they stay in bytes, and the
    // rest of the file is appended to them.
    bytes.clear();
  }
  try {
    bytes += readAll(in.get());
  } catch (const std::runtime_error&) {
    throw failed(in->error_string());
  }
  parse(bytes, file);
}

// Fills the result according to the index in use: chunks for a .bai, a pointer into the tree for a
// .crai. That pointer is valid only while the tree is unchanged. For a .crai the end of the region
// plays no part, because only the starting slice is looked up.
int CramIndex::query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
  auto* r = dynamic_cast<IndexQueryResult*>(result);
  if (r) r->entry = nullptr;
  if (bai) {
    if (!result) return -1;
    result->chunks.clear();
    if (tid >= 0) return bai->query(tid, beg, end, result->chunks);
    const uint64_t v = bai->unmappedOffset(0).first;
    result->chunks.emplace_back(v, v);
    return 0;
  }
  const int32_t size = static_cast<int32_t>(tree.size());
  const cram_index_entry* best;
  if (tid < 0) {
    // Every unplaced read is read from the first of their slices.
    best = size > 0 && !tree[0].nested.empty() ? &tree[0].nested.front() : nullptr;
  } else {
    // The 0-based start becomes 1-based, so 99 looks up 100. Capping at INT32_MAX - 1 first leaves
    // room for the addition.
    best = cram_index_query(tree.data(), size, tid, static_cast<int32_t>(std::min<uint32_t>(beg, INT32_MAX - 1)) + 1);
  }
  if (r) r->entry = best;
  return best ? 0 : -1;
}

int CramIndex::recordsOn(int32_t tid) const {
  if (bai) return bai->recordsOn(tid);
  if (tid < 0) return -1;
  const size_t slot = static_cast<size_t>(tid) + 1;
  return slot < tree.size() && !tree[slot].nested.empty() ? 1 : 0;
}

bool CramIndex::recordStretches(int32_t tid, std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  out.clear();
  return bai && bai->recordStretches(tid, out);
}

// Builds a .bai from .crai rows by adding each row as if it were one record that covers the row's
// whole range. Returns false, with nothing saved, when a row cannot be expressed in a .bai;
// without rows an empty index for nref contigs is saved.
bool cram_bai_from_rows(const std::vector<cram_index_entry>& rows, const std::string& baiPath, int32_t nref) {
  BamIndex index(baiPath, "0");
  index.resize(nref);
  std::unique_ptr<BamIndexHelper> builder;
  uint64_t lastVo = 0;
  CramSliceNumbering numbering;
  bool refused = false;
  for (const cram_index_entry& e : rows) {
    // A .crai gives the slice's byte position in the container, and the numbering turns it into
    // the slice number that a virtual offset carries.
    const uint64_t vo = numbering.next(e.offset, e.slice);
    if (!builder) builder = std::make_unique<BamIndexHelper>(index, vo, &index.n_no_coor);
    lastVo = vo;
    const int32_t beg = e.start - 1;
    // Start 101 with span 100 becomes the half-open 100 to 200; the sum is made in 64 bits so that
    // an oversized row is seen instead of wrapping.
    const int64_t end = static_cast<int64_t>(beg) + e.span;
    if (e.refid >= 0 && (beg < 0 || end > static_cast<int64_t>(BamIndexBase::kMaxPosition) || e.refid >= nref)) {
      std::fprintf(stderr, "Read with refID %d alignments (%u, %u) are out of range for bam index\n", e.refid,
                   static_cast<unsigned>(e.start), static_cast<unsigned>(end));
      refused = true;
      break;
    }
    if (builder->bi_add(e.refid, beg, static_cast<int32_t>(end), 0, vo, nullptr) == -2) {
      refused = true;
      break;
    }
    // The first unplaced row is still added and the rest are not; rows that passed parse have no
    // placed row after it.
    if (e.refid < 0) break;
  }
  if (builder) {
    // The builder works on index, so it is finished and destroyed even after a refusal, before
    // index is saved or goes out of scope.
    builder->finish(lastVo, false);
    builder.reset();
  }
  if (refused) {
    std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", baiPath.c_str());
    return false;
  }
  index.save(baiPath);
  return true;
}

// Walks the containers from the stream's position to the end and appends a row per slice, or one
// per run of records for a slice marked as holding several references. Returns 0 at a normal end
// and -1 on failure, and rows gathered until then stay in the list.
int cram_index_rows(cram_fd* fd, std::vector<cram_index_entry>& rows, bool checkRecordCounter) {
  int64_t records = 0;
  for (;;) {
    cram_container* c = cram_read_container_with_header(fd);
    if (!c) return fd->err ? -1 : 0;
    std::unique_ptr<cram_container, void (*)(cram_container*)> hold(c, cram_free_container);
    const int64_t dataStart = c->file_pos + c->offset;
    if (checkRecordCounter && c->record_counter != records) {
      std::fprintf(stderr, "Container at %lld of %s counts its records from %lld, but %lld records come before it\n",
                   static_cast<long long>(c->file_pos), cram_display_name(fd->file_name ? fd->file_name : "").c_str(),
                   static_cast<long long>(c->record_counter), static_cast<long long>(records));
      fd->err |= CRAM_ERR_FORMAT;
      return -1;
    }
    // Slices are read one after the other: each must begin at its landmark and the
    // last must end where the container does, or the rows would point elsewhere.
    for (int32_t j = 0; j < c->landmark_count; ++j) {
      const int32_t lm = c->landmark[static_cast<size_t>(j)];
      // A slice's size is the distance to the next landmark, or to the container's end for the
      // last one: landmarks 200 and 5200 in a container of 9000 bytes give 5000 and 3800.
      const int32_t next = j + 1 < c->landmark_count ? c->landmark[static_cast<size_t>(j) + 1] : c->length;
      if (cram_stream_tell(fd->stream) - dataStart != lm || next < lm || next > c->length) {
        fd->err |= CRAM_ERR_IO;
        return -1;
      }
      cram_slice* s = cram_read_slice(fd);
      if (!s) return -1;
      std::unique_ptr<cram_slice, void (*)(cram_slice*)> slice(s, [](cram_slice* x) { cram_free_slice(x); });
      const cram_slice_header* h = s->hdr;
      records += h->num_records;
      cram_index_entry e;
      e.offset = c->file_pos;
      e.slice = lm;
      e.size = next - lm;
      // A slice of one reference has its range in its header, so its records need not be decoded.
      if (h->ref_seq_id != -2) {
        e.refid = h->ref_seq_id;
        e.start = h->ref_seq_start;
        e.span = h->ref_seq_span;
        rows.push_back(e);
        continue;
      }
      if (cram_decode_slice(fd, c, s, fd->header) != 0) return -1;
      // Runs of records on one reference, in slice order.
      size_t i = 0;
      // References 0, 0, 1 in a slice give two rows with the same offset and slice. The range goes
      // from the smallest start to the largest end, both inclusive: 100 to 179 is span 80.
      // Unplaced runs get start 0 and span 1.
      while (i < s->crecs.size()) {
        const int32_t ref = s->crecs[i].ref_id;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (; i < s->crecs.size() && s->crecs[i].ref_id == ref; ++i) {
          lo = std::min<int64_t>(lo, s->crecs[i].apos);
          hi = std::max<int64_t>(hi, s->crecs[i].aend);
        }
        e.refid = ref;
        e.start = ref < 0 ? 0 : static_cast<int32_t>(lo);
        e.span = ref < 0 ? 1 : static_cast<int32_t>(hi - lo + 1);
        rows.push_back(e);
      }
    }
    if (cram_stream_tell(fd->stream) != dataStart + c->length) {
      fd->err |= CRAM_ERR_IO;
      return -1;
    }
  }
}

// Collects the rows of the whole CRAM file before it writes the first one. If the walk, a print or
// the close fails, the output file is removed and -1 is returned.
int cram_index_build(cram_fd* fd, const char* name) {
  if (std::strlen(name) > 4090) return -1;
  const std::string file = std::string(name) + ".crai";
  errno = 0;
  gzFile out = gzopen(file.c_str(), "wb");
  if (!out) {
    std::fputs(formatError("Failed to open file %s, %s\n", file.c_str(), std::strerror(errno)), stderr);
    return -1;
  }
  std::vector<cram_index_entry> rows;
  const int rc = cram_index_rows(fd, rows, std::getenv("cram_check_record_counter") != nullptr);
  bool written = rc == 0;
  for (const cram_index_entry& e : rows)
    written = written && gzprintf(out, "%d\t%d\t%d\t%lld\t%d\t%d\n", e.refid, e.start, e.span,
                                  static_cast<long long>(e.offset), e.slice, e.size) > 0;
  const int closed = gzclose(out);
  if (rc < 0) {
    // A partial index would later pass for a whole one, its missing slices unreadable.
    std::remove(file.c_str());
    return -1;
  }
  if (!written || closed != Z_OK) {
    std::remove(file.c_str());
    if (closed == Z_ERRNO) fd->sys_errno = errno;
    // A print may fail although the close succeeds; then closed is Z_OK, and the text of
    // Z_BUF_ERROR is used so that the message does not report success.
    std::fputs(formatError("Failed to write to file %s, %s\n", file.c_str(),
                           closed == Z_ERRNO ? std::strerror(errno) : zlib_error_string(closed != Z_OK ? closed : Z_BUF_ERROR)),
               stderr);
    fd->err |= CRAM_ERR_IO;
    return -1;
  }
  return fd->err ? -1 : 0;
}

// ---------------------------------------------------------------- CRAMImpl

CRAMImpl::CRAMImpl(const std::string& p) : BAMHandle(p, "CRAM") {}
CRAMImpl::CRAMImpl(IOHandle* stream, const std::string& p) : BAMHandle(stream, p, "CRAM") {}

// Closes a file that is still open but drops the result, since a destructor should not throw. A
// writer has to call close to learn of a failed last write.
CRAMImpl::~CRAMImpl() {
  cache_ = nullptr;
  if (fd_) cram_close(fd_);
  fd_ = nullptr;
}

int CRAMImpl::open(const char* mode) {
  if (io) {
    fd_ = cram_open_on_stream(io, path.c_str(), mode);
    ioUsed_ = true;
  } else {
    fd_ = cram_open_path(path.c_str(), mode);
  }
  if (!fd_) {
    // Saved at once, because the calls that build the message may change errno.
    const int e = errno;
    const std::string& version = cram_version_refusal();
    throw std::runtime_error(formatError("Failed to open cram file %s: %s\n", path.c_str(),
                                         !version.empty() ? version.c_str()
                                         : e              ? std::strerror(e)
                                                          : "corrupted or truncated file"));
  }
  return 0;
}

int CRAMImpl::close() {
  cache_ = nullptr;
  if (!fd_) return 0;
  cram_fd* fd = fd_;
  fd_ = nullptr;  // never closed twice, whatever the close says
  if (cram_close(fd) < 0) {
    const int e = errno;
    throw std::runtime_error(
        formatError("Failed to write to cram file %s: %s\n", path.c_str(), e ? std::strerror(e) : "cram write error"));
  }
  return 0;
}

// Has to follow open: without an engine file the handle is only remembered and no cache is
// installed. openCram keeps to this order.
void CRAMImpl::setReference(FAHandle* ref) {
  reference = ref;
  if (!ref || !fd_) return;
  cache_ = CramRef::forReference(ref);
  cram_install_reference(fd_, cache_);
}

// The engine borrows the tree's storage, so the index must stay alive and its tree must not be
// rebuilt or resized while it is installed.
void CRAMImpl::setIndex(BamIndexBase* idx) {
  BAMHandle::setIndex(idx);
  auto* c = dynamic_cast<CramIndex*>(idx);
  // A .bai installs no table: the range option then keeps the region without moving.
  if (fd_) cram_install_index(fd_, c && !c->tree.empty() ? c->tree.data() : nullptr, c ? static_cast<int32_t>(c->tree.size()) : 0);
}

// Checks all names before it applies a value, so an unknown key changes nothing and the message
// lists each one. An invalid value is found later, when options earlier in the key list have
// already been applied.
bool CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
  const bool write = fd_ && fd_->mode != 'r';
  const std::string group = std::string("cram_") + (write ? "write" : "read") + "_options";
  std::vector<const char*> keys;
  if (write) keys.assign(std::begin(kWriteKeys), std::end(kWriteKeys));
  else keys.assign(std::begin(kReadKeys), std::end(kReadKeys));
  std::string unknown;
  for (const auto& [key, value] : options) {
    bool known = key == "bam_compression";
    for (const char* k : keys) known = known || key == k;
    if (!known) unknown += (unknown.empty() ? "" : ", ") + key;
  }
  if (!unknown.empty()) {
    printCramOptions(!write);
    throw std::invalid_argument(formatError("%s: Unknown option keys: %s\n", group.c_str(), unknown.c_str()));
  }
  auto invalid = [&](const char* key, const std::string& value) {
    return std::invalid_argument(formatError("%s: Invalid %s value %s\n", group.c_str(), key, value.c_str()));
  };
  for (const char* key : keys) {
    auto it = options.find(key);
    if (it == options.end()) continue;
    const std::string& value = it->second;
    if (!std::strcmp(key, "compressor")) {
      std::vector<std::string> pieces;
      size_t at = 0;
      // Splits at plus signs: rans+bzip2 gives two pieces, and a plus at the end adds none. An
      // empty piece between two signs is kept and fails below as invalid.
      while (at <= value.size()) {
        const size_t plus = value.find('+', at);
        if (plus == std::string::npos) {
          if (at < value.size()) pieces.push_back(value.substr(at));
          break;
        }
        pieces.push_back(value.substr(at, plus - at));
        at = plus + 1;
      }
      for (const std::string& piece : pieces) {
        if (piece == "gzip") continue;
        const char* name = piece == "bzip2" ? "use_bzip2" : piece == "lzma" ? "use_lzma" : piece == "rans" ? "use_rans" : nullptr;
        if (!name || cram_set_option_by_name(fd_, name, 1) < 0) throw invalid("compressor", piece);
      }
    } else if (!std::strcmp(key, "version") || !std::strcmp(key, "prefix")) {
      if (cram_set_option_by_name(fd_, key, value.c_str()) < 0) throw invalid(key, value);
      // The encoder writes the 2.1 and 3.0 layouts only.
      if (write && !std::strcmp(key, "version") && fd_->version != 0x201 && fd_->version != 0x300)
        throw invalid(key, value);
    } else {
      const std::string text = value.empty() ? "1" : value;
      if (write) {
        char* end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        const bool level = !std::strcmp(key, "compression_level");
        const bool count = !std::strcmp(key, "reads_per_slice") || !std::strcmp(key, "slices_per_container");
        // Text behind the number is refused, so 10k does not pass as 10. The level is 0 to 9, and
        // the two counts are 1 to 10000000.
        if (*end || (level && (v < 0 || v > 9)) || (count && (v < 1 || v > 10000000))) throw invalid(key, text);
      }
      if (cram_set_option_by_name(fd_, key, static_cast<int>(std::strtol(text.c_str(), nullptr, 10))) < 0)
        throw invalid(key, text);
    }
  }
  return true;
}

int CRAMImpl::readHeader() {
  if (!fd_ || !fd_->header)
    throw std::runtime_error(formatError("Failed to read header from cram %s: %s\n", path.c_str(),
                                         fd_ ? cram_error_text(fd_) : "not open"));
  RawBamHeader* h = cram_header_to_bam(fd_->header);
  if (!h) throw std::runtime_error(formatError("Failed to read header from cram %s: %s\n", path.c_str(), "out of memory"));
  RawBamHeaderDeleter{}(header);
  header = h;
  return 0;
}

int64_t CRAMImpl::tell() { return fd_ ? cram_stream_tell(fd_->stream) : -1; }

void CRAMImpl::failRead() {
  throw std::runtime_error(formatError("Failed to read cram file %s: %s\n", path.c_str(), cram_error_text(fd_)));
}

// Returns the size of the record, or 0 at the end and after a seek that found nothing; an engine
// error throws. A null record is allocated here and stays with the caller.
int CRAMImpl::bam_read1(bam1_t*& record) {
  if (seekStatus_ < 0 || !fd_) return 0;
  if (!record) record = new bam1_t;
  if (cram_next_bam_record(fd_, record) < 0) {
    if (fd_->err) failRead();
    // eof 2: no EOF container. The file was warned about when it was opened, and the
    // index was checked against its length, so every slice it names is there.
    return 0;
  }
  // The tags are what is left after the CIGAR, the name, the qualities and the bases at two per
  // byte. With 200 bytes, one CIGAR operation, a name of 10 and 100 bases this gives 200 - 4 - 10
  // - 100 - 50 = 36.
  record->l_aux = record->dataLength - 4 * record->n_cigar - record->l_qname - record->l_qseq - (record->l_qseq + 1) / 2;
  return record->dataLength + kBamCoreSize;
}

// Places the file at the slice where reads of the region may begin; records before beg can still
// come first, and FetchState skips them. A region without an index entry is no error: the result
// is -1 and bam_read1 then reports the end. A slice that cannot be reached throws.
int CRAMImpl::seek(int32_t tid, int32_t beg, int32_t end) {
  static TimerStats* const timer = getTimerStats("CRAMImpl::seek");
  ScopedTimer t(timer);
  auto* idx = dynamic_cast<CramIndex*>(index);
  if (!idx) throw std::runtime_error(formatError("Index not loaded for CRAM file %s\n", path.c_str()));
  // The whole rest of the contig: the fetch state ends each region itself and hands
  // the first record behind it on to the next one.
  fd_->range = tid < 0 ? cram_range{} : cram_range{tid, beg + 1, std::numeric_limits<int32_t>::max()};
  fd_->containers_done = 0;
  fd_->eof = 0;
  CramIndex::IndexQueryResult q;
  idx->query(tid, static_cast<uint32_t>(beg < 0 ? 0 : beg),
             tid < 0 ? 0u : static_cast<uint32_t>(std::numeric_limits<int32_t>::max()), &q);
  int r;
  if (idx->bai) {
    // The first chunk holds the first slice that may overlap; a slice's virtual offset
    // is its container's offset and its number in the container.
    if (q.chunks.empty() || q.chunks.front().first == UINT64_MAX) return seekStatus_ = -1;
    const uint64_t v = q.chunks.front().first;
    // The last argument tells how the slice is named: false for its number in the container, true
    // below for its byte offset.
    r = cram_seek_to_slice(fd_, static_cast<int64_t>(v >> 16), static_cast<int>(v & 0xFFFF), false);
  } else {
    if (!q.entry) return seekStatus_ = -1;
    const cram_index_entry& e = *q.entry;
    r = cram_seek_to_slice(fd_, e.offset, e.slice, true);
    if (r < 0) {
      seekStatus_ = r;
      throw std::runtime_error(formatError(
          "Failed to rewind cram file %s to the slice that line %d of %s names: %s; if the index belongs to another "
          "file, %s\n",
          path.c_str(), e.line, idx->craiPath.c_str(), cram_error_text(fd_), rebuildHint(path).c_str()));
    }
    // A slice of one reference must be the one the row says; otherwise the index
    // belongs to another file and the region's reads would be looked for elsewhere.
    const cram_slice* s = fd_->current_container ? fd_->current_container->slice : nullptr;
    if (s && s->hdr && s->hdr->ref_seq_id != -2 && s->hdr->ref_seq_id != e.refid) {
      seekStatus_ = -1;
      throw std::runtime_error(formatError(
          "Index file %s does not fit %s: line %d names a slice of reference %d, the file holds one of reference %d "
          "there; %s\n",
          idx->craiPath.c_str(), path.c_str(), e.line, e.refid, s->hdr->ref_seq_id, rebuildHint(path).c_str()));
    }
    return seekStatus_ = 0;
  }
  if (r < 0) {
    seekStatus_ = r;
    throw std::runtime_error(formatError(
        "Failed to rewind cram file %s to the slice that its index %s names: %s; if the index belongs to another "
        "file, %s\n",
        path.c_str(), idx->bai->file.c_str(), cram_error_text(fd_), rebuildHint(path).c_str()));
  }
  return seekStatus_ = 0;
}

// Indexes the containers from the current position on, so it belongs on a handle that has not read
// records yet. After success the stream stands at the end of the data.
int CRAMImpl::buildIndex() {
  if (!fd_) throw std::runtime_error(formatError("Failed to build index for cram %s: %s\n", path.c_str(), "not open"));
  if (cram_index_build(fd_, path.c_str()) != 0)
    throw std::runtime_error(formatError("Failed to build index for cram %s: %s\n", path.c_str(),
                                         fd_->err ? cram_error_text(fd_) : "the index file could not be written"));
  return 1;
}

// For a writer the text is also parsed and handed to the engine, because writeHeader needs the
// engine's own copy. For a reader only the base class gets the header.
void CRAMImpl::setHeader(RawBamHeader* h) {
  BAMHandle::setHeader(h);
  if (!h || !fd_ || fd_->mode == 'r') return;
  sam_text_header* text = sam_text_header_from_text(h->text ? h->text : "", h->lText);
  if (!text) throw std::runtime_error(formatError("Failed to parse the header for cram %s\n", path.c_str()));
  cram_set_header(fd_, text);
}

int CRAMImpl::writeHeader() {
  if (!fd_ || fd_->mode == 'r' || !fd_->header) return -1;
  return cram_write_sam_header(fd_, fd_->header);
}

int CRAMImpl::writeRecord(const bam1_t* record) {
  if (!fd_ || fd_->mode == 'r') return -1;
  return cram_put_bam_seq(fd_, record);
}

// Writes an encoded container to part, at offset when that is not negative. Renumbering comes
// first because it can change the length and landmarks that the index rows and the output carry.
int CRAMImpl::writeContainer(cram_container* c, int64_t offset, IOHandle* part, std::vector<CramIndexRow>* rows) {
  if (!fd_ || !c) return -1;
  if (cram_renumber_container(fd_, c) < 0) return -1;
  if (offset >= 0 && cram_stream_seek(part, offset, SEEK_SET) != 0) {
    fd_->err |= CRAM_ERR_IO;
    fd_->sys_errno = errno;
    return -1;
  }
  // The rows take the container's position from tell, so they are made before the write.
  if (rows) addIndexRows(c, *rows);
  return cram_write_container_copy(fd_, c, part);
}

int CRAMImpl::addIndexRows(const cram_container* c, std::vector<CramIndexRow>& rows) {
  const int64_t offset = tell();
  int added = 0;
  cram_slice_index_info_t info;
  for (int i = 0; c && cram_slice_index_info(c, i, &info) == 0; ++i, ++added)
    rows.push_back(CramIndexRow{info.refid, info.start - 1, info.span, offset, info.landmark, info.size});
  return added;
}

// The copy borrows the index and reads on its own stream, so the index has to stay alive for as
// long as the copy is used.
BAMHandle* CRAMImpl::reopen() {
  std::unique_ptr<CRAMImpl> copy(new CRAMImpl(path));
  copy->fd_ = cram_dup_for_reading(fd_, path.c_str());
  if (!copy->fd_)
    throw std::runtime_error(formatError("Failed to clone cram file %s: %s\n", path.c_str(), cram_error_text(fd_)));
  copy->clone_ = true;
  copy->index = index;
  copy->ownsIndex = 0;
  copy->parent_ = this;
  return copy.release();
}

// ---------------------------------------------------------------- fetch state

void CRAMImpl::FetchState::fetch(int32_t t, int32_t b, int32_t e, int32_t ms) {
  // For a placed contig, moves the state to the region and leaves its first record in current, or
  // none if the region is empty. A region that starts where the last one ended reads on from
  // there; otherwise a new walk starts.
  auto* h = static_cast<CRAMImpl*>(handle);
  ++h->fills;
  const int64_t before = h->tell();
  // Unplaced reads have no region to look up, so only the change from a placed contig seeks;
  // further calls go on where the stream stands.
  if (t < 0) {
    if (tid >= 0) {
      if (current) release();
      bam_free(held);
      held = nullptr;
      ++h->seeks;
      if (h->seek(-1, -1, -1) >= 0) {
        tid = t;
        // The slice of the first unplaced reads may begin with placed ones.
        bool any = false;
        while ((any = readNext()) && current->tid >= 0) ++h->skipped;
        if (!any) release();
      }
    }
    tid = t;
    beg = end = minStart = 0;
    if (h->tell() != before) ++h->fseeks;
    return;
  }
  if (current) release();
  // After the region 100 to 200, a call with b = ms = 200 on the same contig continues. With b =
  // 150 and ms = 200 it does not, and a new walk starts.
  const bool continues = t == tid && ms == end && b == ms;
  tid = t;
  beg = b;
  end = e;
  minStart = ms;
  if (continues) {
    // A record read past the end of the last region waits in held, as it may be the first of this
    // one.
    if (held && compare(held) == 0) {
      --h->skipped;
      current = held;
      held = nullptr;
      return;
    }
    if (held && compare(held) > 0) return;  // the region is empty: held waits for a later one
    if (!next()) release();
    return;
  }
  bam_free(held);
  held = nullptr;
  ++h->seeks;
  // Order holds from the slice the walk starts at; a new walk may start anywhere.
  lastTid_ = lastPos_ = -1;
  if (!cram_reuse_slice(h->fd_, t, b + 1)) h->seek(t, b, e);
  h->seekStatus_ = h->seekStatus_ < 0 && h->fd_->current_container ? 0 : h->seekStatus_;
  if (h->tell() != before) ++h->fseeks;
  if (!next()) release();
}

// Called for records ahead of the region too, so disorder is noticed even among skipped reads.
// Equal positions pass: 700 after 700 is fine, while 500 after 700 on one contig throws.
void CRAMImpl::FetchState::checkOrder(const bam1_t* r) {
  auto* h = static_cast<CRAMImpl*>(handle);
  auto name = [&](int32_t t) {
    const auto& refs = h->fd_->reference_list.refs;
    return t >= 0 && static_cast<size_t>(t) < refs.size() ? refs[static_cast<size_t>(t)].name : std::to_string(t);
  };
  // Unplaced reads before placed ones: the .crai that lists them is refused at open.
  if (r->tid < 0) return;
  if (lastTid_ >= 0 && (r->tid < lastTid_ || (r->tid == lastTid_ && r->pos < lastPos_))) {
    const cram_container* c = h->fd_->current_container;
    // No index of an unsorted file can serve regions: the sort is the fix to name.
    throw Error(formatError("Unsorted positions in BAM file %s: read %s at %s:%lld follows a read at %s:%lld; the "
                            "CRAM file is not sorted by coordinate; sort it with: samtools sort -o sorted.cram %s, "
                            "then index that with: samtools index sorted.cram\n",
                            h->path.c_str(), r->qname(), name(r->tid).c_str(), r->pos + 1LL, name(lastTid_).c_str(),
                            lastPos_ + 1LL, h->path.c_str()),
                ErrorContext{h->path, c ? c->file_pos : -1, -1, -1, r->qname()});
  }
  lastTid_ = r->tid;
  lastPos_ = r->pos;
}

// Reads on until a record lies in the region. A record behind it ends the search and is left in
// current, and fetch then calls release. Stopping there relies on the order that checkOrder
// enforces, since later records cannot start before that one.
bool CRAMImpl::FetchState::next() {
  auto* h = static_cast<CRAMImpl*>(handle);
  for (;;) {
    if (!readNext()) return false;
    checkOrder(current);
    const int c = compare(current);
    if (c < 0) {
      ++h->skipped;
      continue;
    }
    if (c > 0) {
      ++h->dropped;
      return false;
    }
    return true;
  }
}

}  // namespace galvorin
