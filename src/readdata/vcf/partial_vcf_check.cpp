#include "readdata/vcf/partial_vcf_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/run_files.h"
#include "base/temp_file.h"
#include "readdata/reference/part_range.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "readdata/vcf/vcf_position.h"

namespace galvorin {
namespace {

// The runs of a split differ in their command lines, their dates, the shards they
// were given and the folder their reference was named from (the part record names
// the reference by what it holds) only. A peer that rewrote a part (bcftools view)
// adds its own command line and version, "##bcftools_viewCommand=view -Oz -o p1...",
// which name the part's own file.
bool isRunRecord(std::string_view line) {
  const size_t eq = line.find('=');
  const std::string_view key = line.substr(0, eq);
  const bool toolVersion = key.size() > 9 && key.substr(key.size() - 7) == "Version" &&
                           key.find('_') != std::string_view::npos;
  return key.find("Command") != std::string_view::npos || toolVersion || key == "##fileDate" ||
         key == "##reference" || (key.size() == kPartRangeKey.size() + 2 && key.substr(2) == kPartRangeKey);
}

// "##contig=<ID=name,..." -> name; "" for other lines.
std::string contigId(std::string_view line) {
  constexpr std::string_view tag = "##contig=<ID=";
  if (line.substr(0, tag.size()) != tag) return {};
  std::string_view rest = line.substr(tag.size());
  return std::string(rest.substr(0, rest.find_first_of(",>")));
}

// POS: 1 .. kMaxVcfPosition in decimal digits only; 0 for anything else.
int64_t position(std::string_view text) {
  if (text.empty() || text.size() > 10) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= kMaxVcfPosition ? v : 0;
}

// The bases a gVCF block line holds: "#FGQB\tLENGTH\t...\tCONTIG\tSTART\t..." (1-based).
void coverBlockLine(std::string_view line, PartFill* fill) {
  std::string_view cols[6];
  size_t from = 0;
  for (int i = 0; i < 6; ++i) {
    const size_t tab = line.find('\t', from);
    cols[i] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
    if (tab == std::string_view::npos) {
      if (i < 5) return;
      break;
    }
    from = tab + 1;
  }
  const int64_t length = position(cols[1]), start = position(cols[5]);
  if (length > 0 && start > 0) fill->cover(cols[4], start, start + length - 1);
}

// The last base a gVCF record holds: a block's END (its INFO, as the writer puts it
// first), a variant's reference allele's last base; the columns before INFO end at
// REF's [refFrom, refTo) and INFO begins at infoFrom.
int64_t recordEnd(std::string_view line, int64_t pos, size_t refFrom, size_t refTo, size_t infoFrom) {
  int64_t end = pos + static_cast<int64_t>(std::max<size_t>(refTo - refFrom, 1)) - 1;
  if (line.compare(infoFrom, 4, "END=") == 0) {
    size_t stop = infoFrom + 4;
    while (stop < line.size() && line[stop] >= '0' && line[stop] <= '9') ++stop;
    end = std::max(end, position(line.substr(infoFrom + 4, stop - infoFrom - 4)));
  }
  return end;
}

// The same of a line whose columns the record check found (a block's END read there).
int64_t recordEnd(std::string_view line, const VcfRecordColumns& c) {
  if (c.soleEnd > 0)
    return std::max(c.soleEnd, c.pos + static_cast<int64_t>(std::max<size_t>(c.tabs[3] - c.tabs[2] - 1, 1)) - 1);
  return recordEnd(line, c.pos, c.tabs[2] + 1, c.tabs[3], c.tabs[6] + 1);
}

// The bases a gVCF record holds, of a line read for its columns here.
void coverRecord(std::string_view line, const std::string& contig, int64_t pos, PartFill* fill) {
  // One pass over the short columns before INFO: cheaper than a search a column.
  size_t from = 0, refFrom = 0, refTo = 0;
  int column = 0;
  for (const size_t n = line.size(); from < n && column < 7; ++from)
    if (line[from] == '\t') {
      ++column;
      if (column == 3) refFrom = from + 1;
      if (column == 4) refTo = from;
    }
  if (column < 7) return;
  fill->cover(contig, pos, recordEnd(line, pos, refFrom, refTo, from));
}

// Whether a gVCF part reaches each shard's end is told by the last records before
// that end (a block, or a variant with the records it overlaps): only those, and the
// records past the part's last shard end, are read for their end, not every record.
struct RecentRecords {
  std::vector<PartStretch> stretches;  // the part's
  static constexpr size_t kKept = 8;
  // Each kept record's last base when its columns were known, else (-1) its line.
  std::string lines[kKept];
  int64_t positions[kKept] = {};
  int64_t ends[kKept] = {};
  size_t count = 0;
  int64_t boundary = -1;  // the next stretch end at or after the kept records; -1 unknown
  static constexpr int64_t kNone = INT64_MAX;

  // `columns`: the line's, when the record check found them.
  void add(std::string_view line, const std::string& contig, int64_t pos, const VcfRecordColumns* columns,
           PartFill* fill) {
    if (pos > boundary) {
      flush(contig, fill);
      boundary = kNone;
      for (const PartStretch& s : stretches)
        if (s.contig == contig && s.last >= pos) boundary = std::min(boundary, s.last);
    }
    // Past every shard end of the part on this contig (a writer may go on into the next
    // part's shard, whose end these records then reach): each counts, and they are few.
    if (boundary == kNone) {
      if (columns) return fill->cover(contig, pos, recordEnd(line, *columns));
      return coverRecord(line, contig, pos, fill);
    }
    const size_t slot = count++ % kKept;
    positions[slot] = pos;
    ends[slot] = columns ? recordEnd(line, *columns) : -1;
    if (!columns) lines[slot].assign(line);
  }
  void flush(const std::string& contig, PartFill* fill) {
    for (size_t i = 0; i < std::min(count, kKept); ++i) {
      if (ends[i] >= 0)
        fill->cover(contig, positions[i], ends[i]);
      else
        coverRecord(lines[i], contig, positions[i], fill);
    }
    count = 0;
    boundary = -1;
  }
};

size_t columnCount(std::string_view line) { return 1 + static_cast<size_t>(std::count(line.begin(), line.end(), '\t')); }

std::string shorten(std::string_view line) {
  return line.size() > 60 ? std::string(line.substr(0, 60)) + "..." : std::string(line);
}

}  // namespace

void PartialVcfCheck::fail(const std::string& path, const std::string& what) const {
  if (beforeFail_) beforeFail_();
  throw std::runtime_error(name_ + ": partial file " + path + " " + what);
}

void PartialVcfCheck::failAt(const std::string& path, int64_t line, const std::string& what) const {
  fail(path, what + " at line " + std::to_string(line));
}

PartialVcfCheck::~PartialVcfCheck() {
  stop_ = true;
  for (std::thread& t : scanners_) t.join();
  for (const std::string& f : madeFiles_) {
    ::unlink(f.c_str());
    forgetRunFile(f);
  }
}

std::string PartialVcfCheck::joinPath(const std::string& path, const std::string& output) {
  if (!crlf_.count(path)) return path;
  if (auto it = lfCopies_.find(path); it != lfCopies_.end()) return it->second;
  const bool gz = hasGzExtension(path.c_str());
  const size_t slash = output.rfind('/');
  const std::string base = output.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string suffix = gz ? ".vcf.gz" : ".vcf";
  const std::string copy =
      makeTempFile(scratchDirectory("", output), "." + base + ".lf" + suffix, static_cast<int>(suffix.size()));
  madeFiles_.push_back(copy);
  const std::string index = copy + (gz ? ".tbi" : ".idx");
  if (!trackRunFile(index)) fail(path, "cannot be copied with LF line ends: the run is ending");
  madeFiles_.push_back(index);
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  if (!in) fail(path, std::string("cannot be opened: ") + IOHandle::openError());
  std::unique_ptr<IOHandle> out(IOHandle::open_compressed(copy.c_str(), "w"));
  if (!out) fail(path, "cannot be copied with LF line ends to " + copy + ": " + IOHandle::openError());
  LineReader::Options options;
  options.stripCR = true;
  LineReader reader(in.get(), options);
  for (;;) {
    const int got = reader.next();
    if (got < 0) fail(path, std::string("cannot be read: ") + in->error_string());
    if (got == 0) break;
    const std::string_view line = reader.view();
    // A last line without its newline stays without one, as add() saw it.
    const std::string_view end = reader.terminated() ? "\n" : "";
    if (out->write(line.data(), line.size()) != static_cast<int64_t>(line.size()) ||
        out->write(end.data(), end.size()) != static_cast<int64_t>(end.size()))
      fail(path, "cannot be copied with LF line ends to " + copy + ": " + out->error_string());
  }
  if (out->close() < 0) fail(path, "cannot be copied with LF line ends to " + copy + ": " + out->error_string());
  out.reset();
  indexVcfFile(copy.c_str(), nullptr);
  lfCopies_.emplace(path, copy);
  return copy;
}

PartialVcfCheck::RecordScan PartialVcfCheck::scanRecords(const std::string& path, const std::atomic<bool>& stop) {
  RecordScan scan;
  try {
    std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
    if (!in) return scan;
    size_t samples = 0;
    {
      std::unique_ptr<IOHandle> head(in->dup());
      if (!head) return scan;
      VCFHeader header;
      samples = readCheckedVcfHeader(head.get(), path.c_str(), header);
    }
    LineReader::Options options;
    options.stripCR = true;  // as add() reads the lines
    LineReader reader(in.get(), options);
    std::string record;
    bool columns = false;
    // The lines add() takes for records are those after the "#CHROM" line but block
    // lines; it refuses a part at any other line there before its record check.
    while (!stop.load(std::memory_order_relaxed) && reader.next() > 0) {
      const std::string_view line = reader.view();
      const int64_t number = reader.lineNumber();
      if (!columns) {
        if (line.substr(0, 2) != "##") {
          if (line.substr(0, 6) != "#CHROM") break;
          columns = true;
        }
      } else if (line.substr(0, 6) != "#FGQB\t") {
        if (!line.empty() && line[0] == '#') break;
        try {
          checkVcfRecord(line, samples, path.c_str(), record);
        } catch (...) {
          scan.failedAt = scan.through = number;
          scan.error = std::current_exception();
          return scan;
        }
      }
      scan.through = number;
    }
  } catch (...) {
    // A part that cannot be opened or read is refused by add(), which reads it too.
  }
  return scan;
}

void PartialVcfCheck::checkRecordsAhead(const std::vector<std::string>& paths, int threads) {
  const size_t scanners = std::min(paths.size(), static_cast<size_t>(std::max(threads - 1, 0)));
  if (scanners == 0 || !scanners_.empty()) return;
  auto work = std::make_shared<std::vector<std::pair<std::string, std::promise<RecordScan>>>>();
  for (const std::string& p : paths) {
    if (ahead_.count(p)) continue;
    work->emplace_back(p, std::promise<RecordScan>());
    ahead_[p] = work->back().second.get_future().share();
  }
  auto next = std::make_shared<std::atomic<size_t>>(0);
  for (size_t t = 0; t < scanners; ++t)
    scanners_.emplace_back([this, work, next] {
      for (size_t k; (k = next->fetch_add(1)) < work->size();)
        (*work)[k].second.set_value(stop_ ? RecordScan() : scanRecords((*work)[k].first, stop_));
    });
}

void PartialVcfCheck::add(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  if (!seen_.emplace(st.st_dev, st.st_ino).second) fail(path, "is given twice");
  if (!unterminated_.empty())
    fail(unterminated_, "ends without a newline, but is not the last part (" + path + " follows it)");
  checkVcfFileForm(path.c_str());
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  if (!in) fail(path, std::string("cannot be opened: ") + std::strerror(errno));
  // The header and every record pass the checks every reader of a VCF makes.
  size_t samples = 0;
  {
    std::unique_ptr<IOHandle> head(in->dup());
    VCFHeader vcfHeader;
    if (head) samples = readCheckedVcfHeader(head.get(), path.c_str(), vcfHeader);
  }
  LineReader::Options options;
  options.stripCR = true;
  LineReader reader(in.get(), options);
  std::string record;
  const bool first = firstPath_.empty();
  std::vector<std::string> header;
  std::string columns;
  std::string partRecord;
  spans_.clear();
  size_t expectedColumns = 0;
  bool anyRecord = false;
  std::string contig;
  int64_t pos = 0;
  std::set<std::string> doneHere;
  Span* span = nullptr;  // of the current contig
  // The records checked on another thread, if they were; a scan cut short of what this
  // part's reading needs (a read that failed there only) is made again here.
  std::shared_future<RecordScan> ahead;
  if (auto it = ahead_.find(path); it != ahead_.end()) ahead = it->second;
  RecordScan scan;
  bool settled = false;
  auto settle = [&](int64_t lines) {
    if (!settled) scan = ahead.get();
    settled = true;
    if (!scan.failedAt && scan.through < lines) scan = scanRecords(path, std::atomic<bool>(false));
  };
  // The line being read, and whether its record check is behind: a fault the scan met
  // before a fault found here is refused instead, as if the record had been checked here.
  int64_t at = 0;
  bool beforeRecordCheck = true;
  struct Reset {
    std::function<void()>& hook;
    ~Reset() { hook = nullptr; }
  } reset{beforeFail_};
  if (ahead.valid())
    beforeFail_ = [&] {
      settle(beforeRecordCheck ? at - 1 : at);
      if (scan.failedAt && (scan.failedAt < at || (scan.failedAt == at && !beforeRecordCheck))) {
        // Clearing the hook destroys this closure: nothing of it may be read after.
        const std::exception_ptr error = scan.error;
        beforeFail_ = nullptr;
        std::rethrow_exception(error);
      }
    };
  bool gvcf = false;      // the header has a gVCF run's GQ bands
  PartFill& fill = fill_;
  RecentRecords recent;  // of a gVCF part: the records before each shard's end
  std::string peerCommand;  // the command line another tool that rewrote the part added
  VcfRecordColumns fields;  // of a record the one-pass check passed
  // A record refused by a check behind this one, earlier in the part, is the fault.
  auto unsorted = [this](const std::string& message) {
    if (beforeFail_) beforeFail_();
    throw std::runtime_error(name_ + ": " + message);
  };
  for (;;) {
    at = reader.lineNumber() + 1;
    beforeRecordCheck = true;
    const int got = reader.next();
    if (got < 0) fail(path, std::string("cannot be read: ") + in->error_string());
    if (got == 0) break;
    const std::string_view line = reader.view();
    const int64_t number = reader.lineNumber();
    // Only the last line of a whole file may lack its newline, and only in the last
    // part: the next part's lines would be joined onto it.
    if (!reader.terminated() && !isWholeFile(path.c_str(), in.get()))
      failAt(path, number, "is cut in the middle of a line");
    if (!reader.terminated()) unterminated_ = path;
    // A record the one-pass record check passes holds no NUL and needs no other check.
    const bool plainRecord = !columns.empty() && !ahead.valid() && vcfRecordPlainlySound(line, samples, true, &fields);
    if (!plainRecord && line.find('\0') != std::string_view::npos) failAt(path, number, "holds binary data");
    // The join copies the parts' bytes: such a part is joined from its LF copy.
    if (reader.terminator().size() > 1 && reader.terminator()[0] == '\r') crlf_.insert(path);
    if (columns.empty()) {
      if (line.substr(0, 2) == "##") {
        if (!isRunRecord(line)) header.emplace_back(line);
        gvcf = gvcf || line.substr(0, 11) == "##GVCFBlock";
        const std::string_view key = line.substr(0, line.find('='));
        if (key.find("Command") != std::string_view::npos && key.substr(0, 10) != "##Galvorin") peerCommand = key;
        const std::string part = partRangeOfHeaderLine(line);
        if (!part.empty()) partRecord = part;
        continue;
      }
      if (line.substr(0, 6) != "#CHROM") failAt(path, number, "has no #CHROM line before its records");
      columns = line;
      if (gvcf) recent.stretches = partStretchesToFill(partRecord);
      expectedColumns = columnCount(line);
      if (expectedColumns < 8) failAt(path, number, "has a column line of " + std::to_string(expectedColumns) + " columns");
      if (first) {
        firstPath_ = path;
        header_ = header;
        columns_ = columns;
        int rank = 0;
        for (const std::string& h : header_) {
          std::string id = contigId(h);
          if (!id.empty()) contigOrder_.emplace(id, rank++);
        }
        ordered_ = !contigOrder_.empty();
      } else if (columns != columns_) {
        fail(path, "has other samples or columns than " + firstPath_ + ": " + shorten(columns));
      } else if (header != header_) {
        size_t i = 0;
        while (i < header.size() && i < header_.size() && header[i] == header_[i]) ++i;
        fail(path, "has another header than " + firstPath_ + ": " +
                       (i < header.size() ? "\"" + shorten(header[i]) + "\"" : "a line missing") +
                       (i < header_.size() ? " where it has \"" + shorten(header_[i]) + "\"" : "") +
                       (peerCommand.empty() ? std::string()
                                            : " (rewritten by another tool, " + peerCommand +
                                                  ": merge the part as its run wrote it, or run that part again)"));
      }
      continue;
    }
    if (line.substr(0, 6) == "#FGQB\t") {  // a held GQ block: "#FGQB length ... contig start ..."
      if (gvcf) coverBlockLine(line, &fill);
      continue;
    }
    if (!line.empty() && line[0] == '#') failAt(path, number, "has a header line among its records");
    if (!ahead.valid() && !plainRecord) {
      record.assign(line);
      checkVcfRecord(&record[0], samples, path.c_str());
    }
    beforeRecordCheck = false;
    // With samples, a record that passes its check has the column line's width.
    const size_t width = samples > 0 ? expectedColumns : columnCount(line);
    if (width != expectedColumns)
      failAt(path, number,
             "has a record of " + std::to_string(width) + " columns where the column line has " +
                 std::to_string(expectedColumns));
    const size_t tab = plainRecord ? fields.tabs[0] : line.find('\t');
    const std::string_view chrom = line.substr(0, tab);
    if (chrom.empty()) failAt(path, number, "has a record without CHROM");
    // Digits only, as the record check saw; 0 is a telomere record.
    const int64_t p = plainRecord ? fields.pos : position(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    if (chrom != contig) {
      const std::string name(chrom);
      // Within a file only a contig that comes back is out of order: the ##contig
      // lines' order binds no reader (bcftools and the other readers of this system
      // read records in any contig order), and only the order of parts is checked
      // against it below.
      auto rankOf = [this](const std::string& c) {
        auto it = contigOrder_.find(c);
        return it == contigOrder_.end() ? -1 : it->second;
      };
      const int rank = rankOf(name);
      if (!contig.empty()) doneHere.insert(contig);
      if (doneHere.count(name))
        unsorted(vcfUnsortedMessage(path.c_str(), name, p, contig, pos));
      if (!anyRecord && (closedContigs_.count(name) ||
                         (rank >= 0 && !lastContig_.empty() && rank < rankOf(lastContig_))))
        fail(path, "does not follow " + lastPath_ + ": it starts on contig " + name + ", before " + lastContig_ +
                       " where that part ends (parts must be given in genome order)");
      recent.flush(contig, &fill);
      contig = name;
      pos = 0;
      span = &spans_[contig];
    }
    if (p < pos) unsorted(vcfUnsortedMessage(path.c_str(), contig, p, contig, pos));
    if (!anyRecord && contig == lastContig_ && p <= lastPos_)
      fail(path, "does not follow " + lastPath_ + ": it starts at " + contig + ":" + std::to_string(p) +
                     ", not after " + lastContig_ + ":" + std::to_string(lastPos_) +
                     " where that part ends (parts must be given in genome order, each once)");
    anyRecord = true;
    pos = p;
    if (span->records++ == 0) span->first = line;
    if (gvcf) recent.add(line, contig, p, plainRecord ? &fields : nullptr, &fill);
  }
  beforeFail_ = nullptr;
  if (ahead.valid()) {
    settle(reader.lineNumber());
    if (scan.failedAt) std::rethrow_exception(scan.error);
    if (scan.through < reader.lineNumber()) fail(path, "cannot be read again to check its records");
  }
  recent.flush(contig, &fill);
  if (reader.lineNumber() == 0) fail(path, "is empty");
  if (columns.empty()) fail(path, "has no #CHROM line");
  coverage_.add(path, partRecord);
  if (gvcf) gvcfParts_.emplace_back(path, partStretchesToFill(partRecord));
  compareIndex(path, in.get());
  if (anyRecord) {
    // The last contig stays open: the next part may go on with it.
    if (!lastContig_.empty() && lastContig_ != contig) closedContigs_.insert(lastContig_);
    closedContigs_.insert(doneHere.begin(), doneHere.end());
    lastContig_ = contig;
    lastPos_ = pos;
    lastPath_ = path;
  }
}

void PartialVcfCheck::finish() const {
  coverage_.finish();
  // A gVCF part has a block or a record for every base of its shards (a record of the
  // part before may reach into them): one whose lines stop before a shard's end lost
  // its tail, whatever its index says.
  for (const auto& [path, stretches] : gvcfParts_) {
    const std::string shortfall = fill_.shortfall(stretches);
    if (!shortfall.empty())
      fail(path, "is cut short: its blocks and records " + shortfall + " (a part that lost its tail: run that part again)");
  }
}

void PartialVcfCheck::loadPieces(const std::string& path) {
  pieces_.clear();
  indexed_ = false;
  GenomeIndex::Param param;
  std::unique_ptr<GenomeIndex> index(GenomeIndex::create(path.c_str(), param));
  // A missing index is the join's own error, which names the part.
  if (!index || ::access((path + index->indexSuffix()).c_str(), F_OK) != 0 || !index->load(path.c_str())) return;
  indexed_ = true;
  for (const Contig& c : std::vector<Contig>(index->contigs)) {
    GenomeIndex::ContigIndex* piece = index->contigIndex(c.name);
    if (!piece) continue;
    if (piece->count > 0) pieces_[c.name] = Piece{piece->count, piece->startOffset, piece->endOffset};
    index->release(piece);
  }
}

void PartialVcfCheck::compareIndex(const std::string& path, IOHandle* in) {
  loadPieces(path);
  if (!indexed_) return;
  const std::string mend = " (a part compressed or edited after it was indexed: index it again)";
  for (const auto& [contig, piece] : pieces_)
    if (!spans_.count(contig))
      fail(path, "does not match its index: no records on " + contig + ", the index has " +
                     std::to_string(piece.records) + mend);
  // The line at an offset of the index, or "" at the end or when it cannot be read
  // (an offset that is no place in this file).
  auto lineAt = [&](int64_t offset, bool* readable) {
    *readable = false;
    if (in->seek(offset, SEEK_SET) < 0) return std::string();
    LineReader::Options options;
    options.stripCR = true;  // as the records were read
    LineReader reader(in, options);
    const int got = reader.next();
    *readable = got >= 0;
    return got > 0 ? std::string(reader.view()) : std::string();
  };
  for (const auto& [contig, span] : spans_) {
    auto it = pieces_.find(contig);
    const int64_t indexed = it == pieces_.end() ? 0 : it->second.records;
    if (indexed != span.records)
      fail(path, "does not match its index: " + std::to_string(span.records) + " records on " + contig +
                     ", the index has " + std::to_string(indexed) + mend);
    // The join copies [start, end) of each piece: it must start at the contig's first
    // record (or a gVCF part's block line before it) and end where the contig's lines
    // do.
    bool readable = false;
    const std::string head = lineAt(it->second.start, &readable);
    bool holds = readable && (head == span.first || head.compare(0, 6, "#FGQB\t") == 0);
    const std::string next = holds ? lineAt(it->second.end, &readable) : std::string();
    holds = holds && readable &&
            (next.empty() || next.compare(0, 6, "#FGQB\t") == 0 || next.compare(0, contig.size() + 1, contig + "\t") != 0);
    if (!holds) fail(path, "does not match its index: the records of " + contig + " are elsewhere" + mend);
  }
}

}  // namespace galvorin
