// Interval files: the kind of a file, and the loaders of plain region lists, BED
// files and Picard interval lists.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error_catalog.h"
#include "base/text.h"
#include "readdata/reference/decimal_internal.h"
#include "readdata/reference/interval.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"

namespace galvorin {
namespace {

// Every interval loader shares the 1023-character line limit: a longer line is seen as
// its first 1023 characters and the rest of it is skipped (or handed out piece by
// piece). A carriage return before the newline is dropped.
constexpr size_t kLineMax = 1023;

LineReader::Options lineOptions() {
  LineReader::Options o;
  o.maxLength = kLineMax;
  o.stripCR = true;
  return o;
}

int lineOf(const LineReader& lines) { return static_cast<int>(lines.lineNumber()); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Trims white space at both ends of [*b, *e).
void trim(char*& b, char*& e) {
  while (b < e && isSpace(*b)) ++b;
  while (e > b && isSpace(e[-1])) --e;
}

// BED field splitting: one tab or a run of spaces separates fields; where a field would
// be empty (a blank right after a tab, or a tab right after spaces) the list ends.
// Fields are NUL-terminated in place.
std::vector<char*> splitFields(char* line) {
  std::vector<char*> fields;
  char* b = line;
  char* e = line + std::strlen(line);
  trim(b, e);
  *e = '\0';
  char* p = b;
  while (p < e) {
    char* q = p;
    while (q < e && *q != '\t' && *q != ' ') ++q;
    fields.push_back(p);
    if (q == e) break;
    bool tab = *q == '\t';
    *q++ = '\0';
    if (tab) {
      if (*q == '\t' || *q == ' ') break;
    } else {
      while (*q == ' ') *q++ = '\0';
      if (*q == '\t') break;
    }
    p = q;
  }
  return fields;
}

void printReadError(const char* what, int line, IOHandle* in) {
  std::fprintf(stderr, what, line, in->error_string());
}

// A list given as a stream (a pipe, a process substitution, /dev/stdin) is read once,
// as samtools reads it, into an anonymous in-memory file, so that its kind can be told
// from its first lines and the whole read again from the start. Null with errno set
// when the stream cannot be read.
IOHandle* rewindable(std::unique_ptr<IOHandle> in) {
  const int fd = ::memfd_create("interval-list", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  char buf[65536];
  for (;;) {
    const int64_t n = in->read(buf, sizeof buf);
    if (n < 0) {
      errno = in->error() ? in->error() : EIO;
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;
    for (int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
      }
      done += w;
    }
  }
  ::lseek(fd, 0, SEEK_SET);
  return new POSIXIOHandle(fd, false);
}

}  // namespace

bool IntervalList::load(const char* path) {
  fileName_ = path;
  // A remote list's name may hold a password: the messages show it masked.
  const std::string shown = maskCredentials(path);
  std::unique_ptr<IOHandle> in(IOHandle::open(path, "r"));
  if (!in) {
    std::fprintf(stderr, "Failed to open file %s: %s\n", shown.c_str(), IOHandle::openError());
    return false;
  }
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    in.reset(rewindable(std::move(in)));
    if (!in) {
      std::fprintf(stderr, "Failed to read file %s: %s\n", shown.c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!detectKind(in.get())) {
    // The read error printed by the detection has only the line number.
    std::fprintf(stderr, "Failed to load intervals from file %s\n", shown.c_str());
    return false;
  }
  if (in->seek(0, SEEK_SET) != 0) {
    // Only a stream that cannot rewind (a pipe) gets here.
    std::fprintf(stderr, "Failed to rewind file %s: %s\n", shown.c_str(), in->error_string());
    return false;
  }
  bool ok;
  switch (kind_) {
    case Picard:
      ok = loadPicard(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load Picard style interval list %s\n", shown.c_str());
      break;
    case Bed:
      ok = loadBed(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load BED file %s\n", shown.c_str());
      break;
    default:
      ok = loadPlain(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load intervals from file %s\n", shown.c_str());
      break;
  }
  in->close();
  count_ = size();
  return ok;
}

bool IntervalList::detectKind(IOHandle* in) {
  LineReader lines(in, lineOptions());
  int r;
  while ((r = lines.next()) > 0) {
    const char* t = lines.data();
    if (t[0] == '#') continue;
    if (t[0] == '@') {
      if (std::strncmp(t, "@HD\t", 4) == 0) {
        kind_ = Picard;
        return true;
      }
      continue;
    }
    if (std::strncmp(t, "browser", 7) == 0 || std::strncmp(t, "track", 5) == 0 || std::strchr(t, '\t') ||
        std::strchr(t, ' ')) {
      kind_ = Bed;
      return true;
    }
  }
  if (r < 0) {
    printReadError("Failed to read header at line %d: %s\n", lineOf(lines), in);
    return false;
  }
  kind_ = Plain;
  return true;
}

bool IntervalList::loadPlain(IOHandle* in) {
  LineReader lines(in, lineOptions());
  int r;
  while ((r = lines.next()) > 0) {
    char* t = lines.data();
    if (t[0] == '#') continue;
    std::string original(t);
    Interval iv;
    if (!parseLocus(iv, t)) {
      std::fprintf(stderr, "Failed to parse string %s at line %d\n", original.c_str(), lineOf(lines));
      return false;
    }
    if (iv.contig[0] != '\0') add(iv.contig, iv.start, iv.end);
  }
  if (r < 0) {
    printReadError("Failed to read file at line %d: %s\n", lineOf(lines), in);
    return false;
  }
  return true;
}

bool IntervalList::loadBed(IOHandle* in) {
  LineReader lines(in, lineOptions());
  bool error = false;
  int r;
  while ((r = lines.next()) > 0) {
    char* t = lines.data();
    if (t[0] == '#' || std::strncmp(t, "browser", 7) == 0 || std::strncmp(t, "track", 5) == 0) continue;
    std::string copy(t);
    const int lineNo = lineOf(lines);
    std::vector<char*> fields = splitFields(t);
    if (fields.empty()) continue;
    if (fields.size() < 3) {
      std::fprintf(stderr, errorFormat("BED: Invalid line \"%s\" at line %d\n"), copy.c_str(), lineNo);
      error = true;
      continue;
    }
    Locus pos[2];
    bool bad = false;
    for (int k = 0; k < 2; ++k) {
      const char* f = fields[1 + k];
      int rc = detail::parseDecimalU32(f, std::strlen(f), pos[k]);
      if (rc == detail::kDecimalInvalid) {
        std::fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), "BED", "locus", f);
        bad = true;
      } else if (rc == detail::kDecimalRange) {
        std::fprintf(stderr, errorFormat("%s: %s val %s is out of range [%s, %s]\n"), "BED", "locus", f, "0",
                     "UINT_MAX");
        bad = true;
      }
    }
    if (bad) {
      error = true;
      continue;
    }
    if (pos[1] < pos[0]) {
      std::fprintf(stderr, errorFormat("BED: chromStart > chromEnd for line \"%s\" at line %d\n"), copy.c_str(),
                   lineNo);
      error = true;
      continue;
    }
    std::string name;
    if (fields.size() >= 4) {
      name = fields[3];
      // A name cut by the line limit continues in the following pieces of the line.
      if (fields.size() == 4 && lines.truncated()) {
        int pr;
        while ((pr = lines.nextPiece()) > 0) {
          const char* piece = lines.data();
          size_t k = std::strcspn(piece, "\t ");
          name.append(piece, k);
          if (piece[k] != '\0') break;
        }
        if (pr < 0) {
          r = -1;
          break;
        }
      }
    }
    if (!error) add(fields[0], pos[0], pos[1], 0, std::move(name));
  }
  if (r < 0) {
    printReadError("Failed to read file at line %d: %s\n", lineOf(lines), in);
    return false;
  }
  return !error;
}

bool IntervalList::loadPicard(IOHandle* in) {
  LineReader lines(in, lineOptions());
  std::map<std::string, size_t> header;  // @SQ name -> position in headerContigs_
  for (const Contig& c : headerContigs_) header.emplace(c.name, &c - headerContigs_.data());
  int errors = 0;
  int r;
  bool haveBody = false;
  while ((r = lines.next()) > 0) {
    char* t = lines.data();
    if (t[0] == '#') continue;
    if (t[0] != '@') {
      haveBody = true;
      break;
    }
    char* tab = std::strchr(t, '\t');
    if (!tab) continue;
    *tab = '\0';
    if (std::strcmp(t + 1, "SQ") != 0) continue;
    std::map<std::string, std::string> tags;
    char* f = tab + 1;
    for (;;) {
      char* next = std::strchr(f, '\t');
      if (next) *next = '\0';
      char* colon = std::strchr(f, ':');
      if (colon) tags[std::string(f, colon)] = colon + 1;
      else tags[f] = "";
      if (!next) break;
      f = next + 1;
    }
    auto sn = tags.find("SN");
    auto ln = tags.find("LN");
    if (sn == tags.end()) {
      std::fprintf(stderr, "Missing SN in @SQ header at line %d\n", lineOf(lines));
      ++errors;
      continue;
    }
    if (ln == tags.end()) {
      std::fprintf(stderr, "Missing LN in @SQ header at line %d\n", lineOf(lines));
      ++errors;
      continue;
    }
    uint32_t length;
    if (detail::parseDecimalU32(ln->second.data(), ln->second.size(), length) != detail::kDecimalOk) {
      std::fprintf(stderr, "Invalid LN %s in @SQ header at line %d\n", ln->second.c_str(), lineOf(lines));
      ++errors;
      continue;
    }
    auto known = header.find(sn->second);
    if (known == header.end()) {
      int32_t slot = slotFor(sn->second.c_str());
      header.emplace(sn->second, headerContigs_.size());
      headerContigs_.push_back(Contig{slotNames_[slot], 0, length});
    } else if (headerContigs_[known->second].length != length) {
      std::fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", lineOf(lines));
      ++errors;
    }
  }
  if (r < 0) {
    printReadError("Failed to read header at line %d: %s\n", lineOf(lines), in);
    return false;
  }
  if (errors) return false;
  if (!haveBody) return true;

  do {
    char* t = lines.data();
    if (t[0] == '#') continue;
    const int lineNo = lineOf(lines);
    char* b = t;
    char* e = t + lines.size();
    trim(b, e);
    *e = '\0';
    std::vector<char*> cols;
    for (char* p = b;;) {
      cols.push_back(p);
      char* tab = std::strchr(p, '\t');
      if (!tab) break;
      *tab = '\0';
      p = tab + 1;
    }
    if (cols.size() != 5) {
      std::fprintf(stderr, "5 tab separated columns expected, got %d at line %d\n", static_cast<int>(cols.size()),
                   lineNo);
      return false;
    }
    auto hc = header.find(cols[0]);
    if (hc == header.end()) {
      std::fprintf(stderr, "Cannot find contig %s at line %d\n", cols[0], lineNo);
      return false;
    }
    // Coordinates are 1-based inclusive decimals; a start of 0 has no 0-based form.
    uint32_t first, end;
    if (detail::parseDecimalU32(cols[1], std::strlen(cols[1]), first) != detail::kDecimalOk || first == 0) {
      std::fprintf(stderr, "Invalid start %s at line %d\n", cols[1], lineNo);
      return false;
    }
    if (detail::parseDecimalU32(cols[2], std::strlen(cols[2]), end) != detail::kDecimalOk) {
      std::fprintf(stderr, "Invalid end %s at line %d\n", cols[2], lineNo);
      return false;
    }
    // Inclusive coordinates: an end right before the start is an empty entry (what a
    // zero-length BED line becomes), dropped later like one; an end further back is no
    // interval at all.
    if (end < first - 1) {
      std::fprintf(stderr, "Invalid interval, start %s after end %s at line %d\n", cols[1], cols[2], lineNo);
      return false;
    }
    uint8_t strand;
    if (std::strcmp(cols[3], "+") == 0) strand = 0;
    else if (std::strcmp(cols[3], "-") == 0) strand = 1;
    else {
      std::fprintf(stderr, "Invalid strand flag %s at line %d\n", cols[3], lineNo);
      return false;
    }
    if (end > headerContigs_[hc->second].length) std::fprintf(stderr, "Warning: target out of bound at line %d\n", lineNo);
    add(cols[0], first - 1, end, strand, cols[4]);
  } while ((r = lines.next()) > 0);
  if (r < 0) {
    printReadError("Failed to read file at line %d: %s\n", lineOf(lines), in);
    return false;
  }
  return true;
}

}  // namespace galvorin
