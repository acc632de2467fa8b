#include "readdata/reference/fasta.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error_catalog.h"
#include "base/name_index.h"
#include "readdata/reference/decimal_internal.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"

namespace galvorin {

struct FAHandle::Index {
  std::string file;  // the ".fai" itself, named when the FASTA disagrees with it
  NameIndex names;                // numbered in ".fai" row order
  std::vector<FaiEntry> entries;  // by row
};

namespace {

// Clearing bit 0x20 upper-cases letters and leaves 'N' and the IUPAC codes as they are.
// Eight bytes at a time: a line of bases is usually 60 or more.
inline void copyUpper(const char* __restrict src, char* __restrict dst, size_t n) {
  constexpr uint64_t kMask = ~0x2020202020202020ull;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, src + k, 8);
    w &= kMask;
    std::memcpy(dst + k, &w, 8);
  }
  for (; k < n; ++k) dst[k] = static_cast<char>(src[k] & ~0x20);
}

bool isTerminator(char c) { return c == '\n' || c == '\r'; }

// Byte position of base x of a contig.
uint64_t basePosition(const FaiEntry& e, uint64_t x) {
  return e.seq_offset + (x / e.line_bases) * e.line_width + (x % e.line_bases);
}

// Thrown as std::invalid_argument when found while opening, like every other open
// failure, and as std::runtime_error from a fetch.
[[noreturn]] void layoutMismatch(const std::string& path, const std::string& fai, const char* contig, uint64_t at,
                                 bool terminatorExpected, const FaiEntry& e, bool atOpen = false) {
  const char* text = formatError(
      "FASTA file %s does not match its index %s: contig %s has %s at byte %llu, where the index's %u bases per "
      "line of %u bytes put %s; rebuild the index with: samtools faidx %s\n",
      path.c_str(), fai.c_str(), contig, terminatorExpected ? "a base" : "a line end", static_cast<unsigned long long>(at),
      e.line_bases, e.line_width, terminatorExpected ? "a line end" : "a base", path.c_str());
  if (atOpen) throw std::invalid_argument(text);
  throw std::runtime_error(text);
}

bool isRemote(const char* path) {
  return std::strncmp(path, "s3://", 5) == 0 || std::strncmp(path, "http://", 7) == 0 ||
         std::strncmp(path, "https://", 8) == 0;
}

// A gzip or bgzip FASTA (the magic bytes 1f 8b) is read by no part of the driver; the
// fix is a plain copy, which `samtools faidx` can then index.
bool gzipCompressed(const char* path) {
  if (isRemote(path)) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char magic[2] = {0, 0};
  const bool gz = std::fread(magic, 1, 2, f) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  std::fclose(f);
  return gz;
}

std::string compressedHint(const char* path) {
  std::string plain(path);
  const size_t slash = plain.rfind('/');
  for (const char* ext : {".gz", ".bgz", ".bgzf"}) {
    const size_t n = std::strlen(ext);
    if (plain.size() > n && plain.compare(plain.size() - n, n, ext) == 0 &&
        (slash == std::string::npos || plain.size() - n > slash + 1)) {
      plain.resize(plain.size() - n);
      break;
    }
  }
  if (plain == path) plain += ".plain.fa";
  return std::string("FASTA: ") + path + " is compressed (gzip or bgzip), which the driver does not read; make a " +
         "plain copy with its index: gzip -dc " + path + " > " + plain + " && samtools faidx " + plain + "\n";
}

// Everything before the first '>' may only be blank lines and ';' comments.
void scanHeader(IOHandle* in, const char* path) {
  LineReader::Options o;
  o.maxLength = 1023;
  LineReader lines(in, o);
  for (;;) {
    if (lines.next() <= 0) return;  // an empty file, or one that fails later in fetch
    const int line = static_cast<int>(lines.lineNumber());
    const char* text = lines.data();
    if (text[0] == '>') return;  // the stream stays where the line was cut, if it was
    if (lines.terminated() && (lines.size() == 0 || (lines.size() == 1 && text[0] == '\r'))) continue;
    if (text[0] == ';') {
      // A long comment may run over at most 10 further chunks of the line.
      bool ended = !lines.truncated();
      for (int k = 0; !ended && k < 10; ++k) {
        if (lines.nextPiece() <= 0) return;
        ended = !lines.truncated();
      }
      if (ended) continue;
      std::fprintf(stderr, errorFormat("FASTA: Comment too long at line %d in %s\n"), line, path);
    } else {
      std::fprintf(stderr, errorFormat("FASTA: Invalid header at line %d in %s\n"), line, path);
      if (line == 1 && gzipCompressed(path)) std::fputs(compressedHint(path).c_str(), stderr);
    }
    throw std::invalid_argument(errorFormat("Invalid input file"));
  }
}

// Finds "ref.fa.fai" or, failing that, "ref.fai" for "ref.fa".
std::string findIndex(const char* path) {
  char name[1024];
  std::snprintf(name, sizeof name, "%s.fai", path);
  if (::access(name, F_OK) == 0) return name;
  // The extension is looked for in the file name only, so that a dot in a directory
  // name never leads to an unrelated index.
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = std::strrchr(base, '.');
  if (dot && std::strcmp(dot, ".fai") == 0)
    throw std::invalid_argument(formatError("FASTA input %s is an index file\n", path));
  if (dot && dot > base && dot - path < 1024) {
    std::string alt(path, dot);
    alt += ".fai";
    if (::access(alt.c_str(), F_OK) == 0) return alt;
  }
  if (gzipCompressed(path))
    throw std::invalid_argument(formatError("Failed to find FASTA index file for %s\n", path) + compressedHint(path));
  throw std::invalid_argument(
      formatError("Failed to find FASTA index file for %s; create it with: samtools faidx %s\n", path, path));
}

// Next white-space separated decimal of a ".fai" row.
bool nextNumber(const char*& p, uint64_t max, uint64_t& v) {
  while (*p == ' ' || *p == '\t') ++p;
  bool over;
  size_t n = detail::scanDecimal(p, max, v, over);
  if (n == 0 || over) return false;
  p += n;
  return *p == '\0' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
}

bool loadIndex(const std::string& indexName, FAHandle::Index& index) {
  IOHandle* raw = IOHandle::open(indexName.c_str(), "r");
  if (!raw) {
    std::fprintf(stderr, errorFormat("Failed to open FASTA index file %s: %s\n"), indexName.c_str(),
                 IOHandle::openError());
    return false;
  }
  std::unique_ptr<IOHandle> in(raw);
  // Rows are cut at 4095 bytes, and every piece of a longer one counts as a row.
  LineReader::Options o;
  o.maxLength = 4095;
  LineReader rows(in.get(), o);
  auto nextRow = [&rows]() {
    if (rows.truncated()) {
      int r = rows.nextPiece();
      if (r != 0) return r;
    }
    return rows.next();
  };
  int line = 0;
  for (;;) {
    if (nextRow() <= 0) break;
    ++line;
    char* buf = rows.data();
    char* tab = std::strchr(buf, '\t');
    uint64_t length = 0, offset = 0, bases = 0, width = 0;
    const char* p = tab ? tab + 1 : nullptr;
    // Zero bases or bytes per line, or a line narrower than its bases, would make the
    // position arithmetic meaningless: such a row is malformed.
    if (!p || !nextNumber(p, 0xFFFFFFFFu, length) || !nextNumber(p, UINT64_MAX, offset) ||
        !nextNumber(p, 0xFFFFFFFFu, bases) || !nextNumber(p, 0xFFFFFFFFu, width) || bases == 0 || width < bases) {
      std::fprintf(stderr, errorFormat("FASTA: Malformed index entry at line %d\n"), line);
      return false;
    }
    *tab = '\0';
    size_t nameLen = 0;
    while (buf[nameLen] != '\0' && static_cast<unsigned char>(buf[nameLen]) > ' ' && buf[nameLen] != 0x7f) ++nameLen;
    FaiEntry e;
    e.row = static_cast<int>(index.entries.size());
    e.length = static_cast<uint32_t>(length);
    e.line_bases = static_cast<uint32_t>(bases);
    e.line_width = static_cast<uint32_t>(width);
    e.seq_offset = offset;
    if (!index.names.insert(std::string_view(buf, nameLen)).second) {
      std::fprintf(stderr, errorFormat("FASTA: Duplicate index entry at line %d\n"), line);
      return false;
    }
    index.entries.push_back(e);
  }
  if (in->close() != 0) {
    std::fprintf(stderr, errorFormat("Failed to close file %s: %s\n"), indexName.c_str(), in->error_string());
    return false;
  }
  index.entries.shrink_to_fit();  // kept for the whole run
  return true;
}

}  // namespace

FAHandle::FAHandle(const char* path) : path_(path) {
  // The index is looked up on the local file system, so a remote reference could
  // never be used; say so rather than report a missing index.
  if (isRemote(path))
    throw std::invalid_argument(
        formatError("Reference %s is not a local file: the reference and its .fai index must be local files\n", path));
  IOHandle* raw = IOHandle::open(path, "r");
  if (!raw) throw std::invalid_argument(formatError("Failed to open FASTA file %s: %s\n", path, IOHandle::openError()));
  handle_.reset(raw);
  // The index is found before the header scan so that an index file passed as the
  // FASTA is named as such instead of being reported as a bad FASTA header.
  std::string indexName = findIndex(path);
  scanHeader(handle_.get(), path);
  auto index = std::make_shared<Index>();
  if (!loadIndex(indexName, *index))
    throw std::invalid_argument(formatError("Invalid input file %s", indexName.c_str()));
  index->file = indexName;
  index_ = std::move(index);
  warnIfIndexOlder(indexName, path);
  checkAgainstIndex();
}

// Two cheap tests at open, so that the commonest damages stop the run before any work:
// the file must reach the last base of every contig (a copy cut short by a full disk),
// and the first line of the first contig longer than a line must end where the index
// says (a FASTA re-wrapped by another tool). Every fetch checks the line ends it crosses as well.
void FAHandle::checkAgainstIndex() {
  const std::string& fai = index_->file;
  for (const FaiEntry& e : index_->entries) {
    if (e.length <= e.line_bases) continue;
    probeLineEnd(index_->names.name(e.row), e);
    break;
  }
  const int64_t size = handle_->size();
  if (size < 0) return;
  for (const FaiEntry& e : index_->entries) {
    const char* name = index_->names.name(e.row);
    if (e.length == 0) continue;
    const uint64_t end = basePosition(e, e.length - 1) + 1;
    if (end <= static_cast<uint64_t>(size)) continue;
    if (e.length > e.line_bases) probeLineEnd(name, e);
    throw std::invalid_argument(formatError(
        "FASTA file %s is shorter than its index %s says: contig %s ends at byte %llu, the file has %lld bytes; the "
        "file is cut short, or else rebuild the index with: samtools faidx %s\n",
        path_.c_str(), fai.c_str(), name, static_cast<unsigned long long>(end), static_cast<long long>(size),
        path_.c_str()));
  }
  // Past the last base of the contig that lies last in the file there may only be line
  // ends: a contig lengthened after the index was made moves every later byte, and its
  // reads would be called against bases the index puts elsewhere. One read of the tail.
  const FaiEntry* last = nullptr;
  for (const FaiEntry& e : index_->entries)
    if (!last || e.seq_offset > last->seq_offset) last = &e;
  if (!last) return;
  const uint64_t end = last->length ? basePosition(*last, last->length - 1) + 1 : last->seq_offset;
  if (end >= static_cast<uint64_t>(size)) return;
  const uint64_t extra = static_cast<uint64_t>(size) - end;
  bool onlyLineEnds = extra <= 4096;
  if (onlyLineEnds) {
    char tail[4096];
    if (handle_->seek(static_cast<int64_t>(end), SEEK_SET) < 0) return;  // fetches report it
    const int64_t got = detail::readFully(handle_.get(), tail, static_cast<size_t>(extra));
    if (got != static_cast<int64_t>(extra)) return;
    for (int64_t i = 0; i < got && onlyLineEnds; ++i)
      onlyLineEnds = isTerminator(tail[i]) || tail[i] == ' ' || tail[i] == '\t';
  }
  if (onlyLineEnds) return;
  const char* lastName = index_->names.name(last->row);
  throw std::invalid_argument(formatError(
      "FASTA file %s does not match its index %s: the file has %lld bytes, the index's last contig %s ends at byte "
      "%llu, and bases follow it; the file changed after it was indexed: rebuild the index with: samtools faidx %s\n",
      path_.c_str(), fai.c_str(), static_cast<long long>(size), lastName,
      static_cast<unsigned long long>(end), path_.c_str()));
}

// The byte after the contig's first line of bases must be a line end, and the one
// before it a base.
void FAHandle::probeLineEnd(const char* contig, const FaiEntry& e) {
  char pair[2];
  const uint64_t at = e.seq_offset + e.line_bases - 1;
  if (handle_->seek(static_cast<int64_t>(at), SEEK_SET) < 0) return;  // fetches report it
  const int64_t got = handle_->read(pair, 2);
  if (got >= 1 && isTerminator(pair[0])) layoutMismatch(path_, index_->file, contig, at, false, e, true);
  if (got == 2 && !isTerminator(pair[1])) layoutMismatch(path_, index_->file, contig, at + 1, true, e, true);
}

FAHandle::FAHandle(const FAHandle& source) : path_(source.path_), index_(source.index_), is_copy_(true) {
  IOHandle* d = source.handle_->dup();
  if (!d)
    throw std::runtime_error(
        formatError("Failed to open FASTA file %s: %s\n", path_.c_str(), source.handle_->error_string()));
  handle_.reset(d);
}

FAHandle::~FAHandle() = default;

const FaiEntry* FAHandle::entry(const char* contig) const {
  const int32_t k = index_->names.find(contig);
  return k < 0 ? nullptr : &index_->entries[static_cast<size_t>(k)];
}

size_t FAHandle::contigCount() const { return index_->entries.size(); }

const char* FAHandle::contigName(size_t row) const { return index_->names.name(static_cast<int32_t>(row)); }

int FAHandle::fetch(const char* contig, Locus start, Locus end, char* out) {
  const FaiEntry* e = entry(contig);
  if (!e) return -1;
  if (start >= end || start >= e->length) return 0;
  if (end > e->length) end = e->length;
  const uint64_t lb = e->line_bases, lw = e->line_width;
  const uint64_t first = basePosition(*e, start);
  const uint64_t last = basePosition(*e, end);
  // A reference that cannot be read stops the run: bases made up of nothing would
  // pass for calls and depths.
  if (handle_->seek(0, SEEK_CUR) != static_cast<int64_t>(first) &&
      handle_->seek(static_cast<int64_t>(first), SEEK_SET) < 0)
    throw std::runtime_error(formatError("Failed to seek to contig %s:%u in FASTA file %s: %s\n", contig, start,
                                         path_.c_str(), handle_->error_string()));
  const uint32_t want = end - start;
  uint32_t written = 0;
  uint64_t pos = first;
  uint64_t column = (first - e->seq_offset) % lw;
  char chunk[4096];
  while (pos < last) {
    size_t ask = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, last - pos));
    int64_t got = handle_->read(chunk, ask);
    if (got < 0)
      throw std::runtime_error(
          formatError("Failed to read FASTA file %s: %s\n", path_.c_str(), handle_->error_string()));
    if (got == 0) break;
    // Copy whole runs of bases between line terminators. The terminators are checked
    // (a byte each per line, so good files pay nothing to speak of): a file re-wrapped
    // since its index was made is caught by the first fetch that crosses a line end.
    for (int64_t i = 0; i < got;) {
      if (column < lb) {
        int64_t run = std::min<int64_t>(got - i, static_cast<int64_t>(lb - column));
        run = std::min<int64_t>(run, static_cast<int64_t>(want - written));
        copyUpper(chunk + i, out + written, static_cast<size_t>(run));
        written += static_cast<uint32_t>(run);
        i += run;
        column += static_cast<uint64_t>(run);
        if (run == 0) break;  // all bases written; the rest are terminators
      } else {
        int64_t skip = std::min<int64_t>(got - i, static_cast<int64_t>(lw - column));
        for (int64_t k = i; k < i + skip; ++k)
          if (!isTerminator(chunk[k]))
            layoutMismatch(path_, index_->file, contig, pos + static_cast<uint64_t>(k), true, *e);
        i += skip;
        column += static_cast<uint64_t>(skip);
      }
      if (column == lw) column = 0;
    }
    pos += static_cast<uint64_t>(got);
  }
  if (written != want)
    throw std::runtime_error(formatError("Truncated contig %s in FASTA file %s\n", contig, path_.c_str()));
  return static_cast<int>(written);
}

unsigned FAHandle::getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& indexOf) const {
  for (size_t k = 0; k < index_->entries.size(); ++k) {
    const char* name = index_->names.name(static_cast<int32_t>(k));
    if (!indexOf.emplace(name, static_cast<int>(contigs.size())).second) continue;
    contigs.push_back(Contig{name, 0, index_->entries[k].length});
  }
  return static_cast<unsigned>(index_->entries.size());
}

void FAHandle::getContigs(std::vector<Contig>& contigs) const {
  contigs.reserve(contigs.size() + index_->entries.size());
  for (size_t k = 0; k < index_->entries.size(); ++k)
    contigs.push_back(Contig{index_->names.name(static_cast<int32_t>(k)), 0, index_->entries[k].length});
}

}  // namespace galvorin
