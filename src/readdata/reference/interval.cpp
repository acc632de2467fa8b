#include "readdata/reference/interval.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/error_catalog.h"
#include "readdata/reference/decimal_internal.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

constexpr size_t kLineMax = 1023;

// Line reader over an IOHandle with the 1023-character line limit every interval
// loader shares: a longer line is seen as its first 1023 characters and the rest of
// it is skipped (or handed out piece by piece through nextPiece()).
class LineReader {
 public:
  explicit LineReader(IOHandle* in) : in_(in) {}

  // 1: a line is in text() (terminator removed); 0: end of file; -1: read error.
  int next() {
    finishLine();
    int64_t n = in_->read_until(buf_, kLineMax, '\n');
    if (n < 0) return -1;
    if (n == 0) return 0;
    ++lineNo_;
    len_ = static_cast<size_t>(n);
    lineDone_ = buf_[len_ - 1] == '\n' || len_ < kLineMax;
    chop();
    return 1;
  }

  // The next piece of an overlong line: 1 with the piece in text(), 0 when the line
  // has ended, -1 on a read error.
  int nextPiece() {
    if (lineDone_) return 0;
    int64_t n = in_->read_until(buf_, kLineMax, '\n');
    if (n < 0) return -1;
    len_ = static_cast<size_t>(n);
    if (n == 0) {
      lineDone_ = true;
      return 0;
    }
    lineDone_ = buf_[len_ - 1] == '\n' || len_ < kLineMax;
    chop();
    return 1;
  }

  char* text() { return buf_; }
  size_t length() const { return len_; }
  int lineNo() const { return lineNo_; }
  bool truncated() const { return !lineDone_; }
  bool failed() const { return failed_; }

 private:
  void chop() {
    if (len_ > 0 && buf_[len_ - 1] == '\n') --len_;
    if (len_ > 0 && buf_[len_ - 1] == '\r') --len_;
    buf_[len_] = '\0';
  }
  // Skips what is left of an overlong line.
  void finishLine() {
    char skip[1024];
    while (!lineDone_) {
      int64_t n = in_->read_until(skip, sizeof skip, '\n');
      if (n < 0) {
        failed_ = true;
        return;
      }
      lineDone_ = n == 0 || skip[n - 1] == '\n';
    }
  }

  IOHandle* in_;
  char buf_[kLineMax + 1];
  size_t len_ = 0;
  int lineNo_ = 0;
  bool lineDone_ = true;
  bool failed_ = false;
};

bool sortLess(Locus as, Locus ae, Locus bs, Locus be) { return as != bs ? as < bs : ae < be; }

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

}  // namespace

std::string formatInterval(const Interval& iv) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s:%u-%u", iv.contig ? iv.contig : "", iv.start + 1, iv.end);
  return buf;
}

bool parseLocus(Interval& out, char* text) {
  out.contig = text;
  out.start = 1;
  out.end = kContigEnd;
  char* colon = std::strrchr(text, ':');
  if (!colon) {
    out.start = 0;
    return true;
  }
  if (colon - text == 7 && std::strncmp(text, kNoCoor, 7) == 0) {
    *colon = '\0';
    out.start = 0;
    return true;
  }
  // Numbers are plain decimals; a value that does not fit 32 bits, a second number
  // that is not one, or text after the last number make the region invalid.
  const char* p = colon + 1;
  Locus start = 0;
  Locus end = kContigEnd;
  if (*p != '\0') {
    uint64_t first;
    bool over;
    size_t n = detail::scanDecimal(p, kContigEnd, first, over);
    if (n == 0 || over || first == 0) return false;
    p += n;
    start = static_cast<Locus>(first - 1);
    if (*p == '\0') {
      end = static_cast<Locus>(first);
    } else {
      char sep = *p++;
      if (sep != '-' && sep != '+') return false;
      if (*p != '\0') {
        uint64_t second;
        n = detail::scanDecimal(p, kContigEnd, second, over);
        if (n == 0 || over || p[n] != '\0') return false;
        if (sep == '-') {
          end = static_cast<Locus>(second);
        } else {
          if (start + second > kContigEnd) return false;
          end = static_cast<Locus>(start + second);
        }
      }
    }
  }
  if (end < start) return false;
  *colon = '\0';
  out.start = start;
  out.end = end;
  return true;
}

// ---------------------------------------------------------------------- LocusSet

void LocusSet::add(const char* contig, Locus start, Locus end) {
  auto it = map_.try_emplace(contig).first;
  it->second.push_back(Interval{it->first.c_str(), start, end});
}

const std::vector<Interval>* LocusSet::find(const char* contig) const {
  auto it = map_.find(contig);
  return it == map_.end() ? nullptr : &it->second;
}

size_t LocusSet::count() const {
  size_t n = 0;
  for (const auto& kv : map_) n += kv.second.size();
  return n;
}

size_t LocusSet::normalize() {
  size_t left = 0;
  for (auto it = map_.begin(); it != map_.end();) {
    auto& list = it->second;
    if (list.empty()) {
      it = map_.erase(it);
      continue;
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Interval& a, const Interval& b) { return sortLess(a.start, a.end, b.start, b.end); });
    std::vector<Interval> kept;
    for (const Interval& iv : list) {
      if (iv.start >= iv.end) continue;
      if (!kept.empty() && iv.start <= kept.back().end) {
        kept.back().end = std::max(kept.back().end, iv.end);
      } else {
        kept.push_back(iv);
      }
    }
    list.swap(kept);
    left += list.size();
    ++it;
  }
  return left;
}

namespace {

// Cuts `text` in place at every ',' and hands each parsed non-empty locus to `add`;
// the first piece that does not parse is printed and stops the walk.
template <typename Add>
bool forEachLocus(char* text, Add add) {
  char* piece = text;
  for (;;) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = '\0';
    Interval iv;
    if (!parseLocus(iv, piece)) {
      std::fprintf(stderr, "Failed to parse interval string %s\n", piece);
      return false;
    }
    if (iv.contig[0] != '\0') add(iv);
    if (!comma) return true;
    piece = comma + 1;
  }
}

}  // namespace

bool parseLocusSet(char* text, LocusSet& set) {
  return forEachLocus(text, [&set](const Interval& iv) { set.add(iv.contig, iv.start, iv.end); });
}

// ------------------------------------------------------------------ IntervalList

int32_t IntervalList::slotFor(const char* contig) {
  auto [it, fresh] = contigIndex_.try_emplace(contig, static_cast<int32_t>(slotNames_.size()));
  if (fresh) {
    slotNames_.push_back(it->first.c_str());
    perContig_.resize(slotNames_.size());
  }
  return it->second;
}

int32_t IntervalList::slotOf(const char* contig) const {
  auto it = contigIndex_.find(contig);
  return it == contigIndex_.end() ? -1 : it->second;
}

uint64_t IntervalList::size() const {
  uint64_t n = 0;
  for (const auto& slot : perContig_) n += slot.size();
  return n;
}

void IntervalList::add(const char* contig, Locus start, Locus end, uint8_t strand, std::string name) {
  int32_t slot = slotFor(contig);
  perContig_[slot].push_back(IntervalEntry{slotNames_[slot], start, end, strand, std::move(name)});
}

bool parseIntervalString(IntervalList& list, const char* text) {
  std::string copy(text);
  return forEachLocus(copy.data(), [&list](const Interval& iv) { list.add(iv.contig, iv.start, iv.end); });
}

bool IntervalList::load(const char* path) {
  fileName_ = path;
  std::unique_ptr<IOHandle> in(IOHandle::open(path, "r"));
  if (!in) {
    std::fprintf(stderr, "Failed to open file %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (!detectKind(in.get())) {
    // The read error printed by the detection has only the line number.
    std::fprintf(stderr, "Failed to load intervals from file %s\n", path);
    return false;
  }
  if (in->seek(0, SEEK_SET) != 0) {
    // Only a stream that cannot rewind (a pipe) gets here.
    std::fprintf(stderr, "Failed to rewind file %s: %s\n", path, in->error_string());
    return false;
  }
  bool ok;
  switch (kind_) {
    case Picard:
      ok = loadPicard(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load Picard style interval list %s\n", path);
      break;
    case Bed:
      ok = loadBed(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load BED file %s\n", path);
      break;
    default:
      ok = loadPlain(in.get());
      if (!ok) std::fprintf(stderr, "Failed to load intervals from file %s\n", path);
      break;
  }
  in->close();
  count_ = size();
  return ok;
}

bool IntervalList::detectKind(IOHandle* in) {
  LineReader lines(in);
  int r;
  while ((r = lines.next()) > 0) {
    const char* t = lines.text();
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
  if (r < 0 || lines.failed()) {
    printReadError("Failed to read header at line %d: %s\n", lines.lineNo(), in);
    return false;
  }
  kind_ = Plain;
  return true;
}

bool IntervalList::loadPlain(IOHandle* in) {
  LineReader lines(in);
  int r;
  while ((r = lines.next()) > 0) {
    char* t = lines.text();
    if (t[0] == '#') continue;
    std::string original(t);
    Interval iv;
    if (!parseLocus(iv, t)) {
      std::fprintf(stderr, "Failed to parse string %s at line %d\n", original.c_str(), lines.lineNo());
      return false;
    }
    if (iv.contig[0] != '\0') add(iv.contig, iv.start, iv.end);
  }
  if (r < 0 || lines.failed()) {
    printReadError("Failed to read file at line %d: %s\n", lines.lineNo(), in);
    return false;
  }
  return true;
}

bool IntervalList::loadBed(IOHandle* in) {
  LineReader lines(in);
  bool error = false;
  int r;
  while ((r = lines.next()) > 0) {
    char* t = lines.text();
    if (t[0] == '#' || std::strncmp(t, "browser", 7) == 0 || std::strncmp(t, "track", 5) == 0) continue;
    std::string copy(t);
    const int lineNo = lines.lineNo();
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
          const char* piece = lines.text();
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
  if (r < 0 || lines.failed()) {
    printReadError("Failed to read file at line %d: %s\n", lines.lineNo(), in);
    return false;
  }
  return !error;
}

bool IntervalList::loadPicard(IOHandle* in) {
  LineReader lines(in);
  std::map<std::string, size_t> header;  // @SQ name -> position in headerContigs_
  for (const Contig& c : headerContigs_) header.emplace(c.name, &c - headerContigs_.data());
  int errors = 0;
  int r;
  bool haveBody = false;
  while ((r = lines.next()) > 0) {
    char* t = lines.text();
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
      std::fprintf(stderr, "Missing SN in @SQ header at line %d\n", lines.lineNo());
      ++errors;
      continue;
    }
    if (ln == tags.end()) {
      std::fprintf(stderr, "Missing LN in @SQ header at line %d\n", lines.lineNo());
      ++errors;
      continue;
    }
    uint32_t length;
    if (detail::parseDecimalU32(ln->second.data(), ln->second.size(), length) != detail::kDecimalOk) {
      std::fprintf(stderr, "Invalid LN %s in @SQ header at line %d\n", ln->second.c_str(), lines.lineNo());
      ++errors;
      continue;
    }
    auto known = header.find(sn->second);
    if (known == header.end()) {
      int32_t slot = slotFor(sn->second.c_str());
      header.emplace(sn->second, headerContigs_.size());
      headerContigs_.push_back(Contig{slotNames_[slot], 0, length});
    } else if (headerContigs_[known->second].length != length) {
      std::fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", lines.lineNo());
      ++errors;
    }
  }
  if (r < 0 || lines.failed()) {
    printReadError("Failed to read header at line %d: %s\n", lines.lineNo(), in);
    return false;
  }
  if (errors) return false;
  if (!haveBody) return true;

  do {
    char* t = lines.text();
    if (t[0] == '#') continue;
    const int lineNo = lines.lineNo();
    char* b = t;
    char* e = t + lines.length();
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
  if (r < 0 || lines.failed()) {
    printReadError("Failed to read file at line %d: %s\n", lines.lineNo(), in);
    return false;
  }
  return true;
}

void IntervalList::pad(int32_t n) {
  if (n == 0) return;
  const int64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  for (auto& slot : perContig_) {
    for (IntervalEntry& e : slot) {
      if (e.start >= e.end) continue;
      if (n > 0) {
        e.start = e.start < m ? 0 : static_cast<Locus>(e.start - m);
        e.end = static_cast<Locus>(std::min<int64_t>(static_cast<int64_t>(e.end) + m, kContigEnd));
      } else {
        e.start = static_cast<Locus>(std::min<int64_t>(static_cast<int64_t>(e.start) + m, kContigEnd));
        e.end = e.end < m ? 0 : static_cast<Locus>(e.end - m);
      }
    }
  }
  targetsCache_.clear();
}

void IntervalList::merge() {
  for (auto& slot : perContig_) {
    std::stable_sort(slot.begin(), slot.end(), [](const IntervalEntry& a, const IntervalEntry& b) {
      return sortLess(a.start, a.end, b.start, b.end);
    });
    std::vector<IntervalEntry> kept;
    for (IntervalEntry& e : slot) {
      if (e.start >= e.end) continue;
      if (!kept.empty() && e.start <= kept.back().end) {
        IntervalEntry& k = kept.back();
        k.end = std::max(k.end, e.end);
        if (!e.name.empty()) {
          if (k.name.empty()) k.name = std::move(e.name);
          else k.name += "|" + e.name;
        }
      } else {
        kept.push_back(std::move(e));
      }
    }
    slot.swap(kept);
  }
  targetsCache_.clear();
}

void IntervalList::splitOverlaps() {
  for (auto& slot : perContig_) {
    for (size_t i = 0; i + 1 < slot.size(); ++i) {
      if (slot[i].end > slot[i + 1].start) {
        Locus mid = static_cast<Locus>((static_cast<uint64_t>(slot[i].end) + slot[i + 1].start + 1) / 2);
        slot[i].end = mid;
        slot[i + 1].start = mid;
      }
    }
  }
  targetsCache_.clear();
}

void IntervalList::split(uint64_t binSize) {
  if (binSize == 0) return;  // no bin size means nothing to cut
  for (auto& slot : perContig_) {
    std::vector<IntervalEntry> out;
    for (IntervalEntry& e : slot) {
      uint64_t len = e.start < e.end ? e.end - e.start : 0;
      if (len < 2 * binSize) {
        out.push_back(std::move(e));
        continue;
      }
      uint64_t piece = len / (len / binSize);
      uint64_t at = e.start;
      for (int k = 0; at < e.end; ++k) {
        uint64_t to = e.end - at < 2 * binSize ? e.end : at + piece;
        IntervalEntry p{e.contig, static_cast<Locus>(at), static_cast<Locus>(to), e.strand, {}};
        if (!e.name.empty()) p.name = e.name + "_" + std::to_string(k);
        out.push_back(std::move(p));
        at = to;
      }
    }
    slot.swap(out);
  }
  targetsCache_.clear();
}

void IntervalList::contigSet(LocusSet& set) const {
  for (size_t s = 0; s < perContig_.size(); ++s)
    for (const IntervalEntry& e : perContig_[s]) set.add(slotNames_[s], e.start, e.end);
}

bool IntervalList::checkContigs(const std::vector<Contig>& contigs, bool fromBam) const {
  if (headerContigs_.empty()) {
    if (fromBam || contigIndex_.empty()) return true;
    std::set<std::string_view> known;
    for (const Contig& c : contigs) known.insert(c.name);
    bool ok = true;
    for (const auto& kv : contigIndex_) {
      if (kv.first == kNoCoor || known.count(kv.first)) continue;
      if (!fileName_.empty())
        std::fprintf(stderr, errorFormat("Interval: Contig %s from file %s is not present in reference\n"),
                     kv.first.c_str(), fileName_.c_str());
      else
        std::fprintf(stderr, errorFormat("Interval: Contig %s is not present in reference\n"), kv.first.c_str());
      ok = false;
    }
    return ok;
  }
  if (!fromBam) {
    if (headerContigs_.size() != contigs.size()) {
      std::fprintf(stderr, "interval list header and ref contigs have different number of contigs, %ld vs %ld\n",
                   static_cast<long>(headerContigs_.size()), static_cast<long>(contigs.size()));
      return false;
    }
    for (size_t i = 0; i < contigs.size(); ++i) {
      const Contig& h = headerContigs_[i];
      if (std::strcmp(h.name, contigs[i].name) != 0) {
        std::fprintf(stderr, "interval list header and ref contigs have different contig name for contig %d, %s vs %s\n",
                     static_cast<int>(i), h.name, contigs[i].name);
        return false;
      }
      if (h.length != contigs[i].length) {
        std::fprintf(stderr, "interval list header and ref contigs have different length for contig %s, %d vs %d\n",
                     h.name, static_cast<int>(h.length), static_cast<int>(contigs[i].length));
        return false;
      }
    }
    return true;
  }
  std::map<std::string_view, size_t> header;
  for (size_t i = 0; i < headerContigs_.size(); ++i) header.emplace(headerContigs_[i].name, i);
  size_t lastPos = 0;
  for (const Contig& c : contigs) {
    auto it = header.find(c.name);
    if (it == header.end()) {
      std::fprintf(stderr, "Contig %s in bam files is not in interval list file header\n", c.name);
      return false;
    }
    if (it->second < lastPos) {
      std::fprintf(stderr, "Contig %s in bam files is out of order compared to interval list file header\n", c.name);
      return false;
    }
    lastPos = it->second;
    if (headerContigs_[it->second].length != c.length) {
      std::fprintf(stderr, "Contig %s in bam file has different size then in the interval list file header\n", c.name);
      return false;
    }
  }
  return true;
}

const IntervalList::TargetMap& IntervalList::targets() {
  if (kind_ != Picard && kind_ != Bed)
    throw std::runtime_error(formatError("Interval list has no target information"));
  if (!targetsCache_.empty()) return targetsCache_;
  for (size_t s = 0; s < perContig_.size(); ++s) {
    auto& list = targetsCache_[slotNames_[s]];
    list.insert(list.end(), perContig_[s].begin(), perContig_[s].end());
    std::stable_sort(list.begin(), list.end(), [](const IntervalEntry& a, const IntervalEntry& b) {
      return sortLess(a.start, a.end, b.start, b.end);
    });
  }
  return targetsCache_;
}

}  // namespace galvorin
