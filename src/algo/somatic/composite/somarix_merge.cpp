/*
 * Merges a small-variant VCF with a structural-variant VCF into one indexed file, and joins the
 * partial outputs of split runs. The small variants are streamed, while the SV records are loaded,
 * filtered and sorted first, because each small variant is tested against the masks of
 * neighbouring SVs before it is written. Contigs are compared by their index in the caller's list,
 * which therefore sets the output order. Bad input and failed reads or writes end in exceptions,
 * whereas the removal of a file and its indexes reports by return value.
 */
#include "algo/somatic/composite/somarix_merge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "base/error_catalog.h"
#include "algo/command_line_header.h"
#include "readdata/reference/part_range.h"
#include "readdata/vcf/partial_vcf_check.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_sorter.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

namespace {

constexpr size_t kLineBuffer = 65536;

// line keeps its newline and is written out unchanged. contig is the index in the caller's contig
// list, and start and end form a zero-based, half-open interval. The mask fields are filled for SV
// records only.
struct Pending {
  std::string line;
  int32_t contig = -1;
  int32_t start = 0, end = 0;
  int32_t maskStart = 0, maskEnd = 0;
};

// Reads the data lines of one input, checking what the merge relies on: whole lines,
// known contigs, each contig in one run.
class LineSource {
 public:
  // `ordered`: the records must already be in reference order (the SV records are
  // sorted after reading, the others are streamed).
  LineSource(const std::string& path, const std::map<std::string, int>& indexOf, bool ordered,
             const std::string& kindOf = "")
      : path_(path), indexOf_(indexOf), buf_(kLineBuffer), ordered_(ordered) {
    in_.reset(IOHandle::open_compressed(path.c_str(), "r", kindOf.empty() ? nullptr : kindOf.c_str()));
    if (!in_) throw std::runtime_error("Failed to open file " + path + ", " + std::strerror(errno));
  }
  IOHandle* handle() { return in_.get(); }
  const std::string& path() const { return path_; }

  // The next data line as a record (false at the end); header lines are skipped.
  bool next(Pending& rec) {
    for (;;) {
      const int64_t n = in_->read_until(buf_.data(), buf_.size() - 1, '\n');
      // End of file and a read error both stop here. mergeSomarixVcf tells them apart at its end
      // by asking the handle for an error.
      if (n <= 0) return false;
      // A full buffer without a newline means the line was cut. A shorter last line that lacks its
      // newline is accepted.
      if (buf_[n - 1] != '\n' && n == static_cast<int64_t>(buf_.size() - 1))
        throw std::runtime_error(path_ + ": a line longer than 65535 bytes");
      rec.line.assign(buf_.data(), n);
      if (rec.line[0] == '#') continue;
      parse(rec);
      return true;
    }
  }

 private:
  void parse(Pending& rec) {
    // The newline is removed from a copy, since rec.line must stay as read. Only the first 8
    // columns are split off; FORMAT and the samples are not looked at.
    std::string line = rec.line;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> col;
    size_t at = 0;
    while (col.size() < 8) {
      const size_t tab = line.find('\t', at);
      col.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (col.size() < 8) throw std::runtime_error(path_ + ": a data line with fewer than 8 columns");
    auto it = indexOf_.find(col[0]);
    if (it == indexOf_.end()) throw std::runtime_error(path_ + ": contig " + col[0] + " is not in the reference");
    char* end = nullptr;
    const long pos = std::strtol(col[1].c_str(), &end, 10);
    // The whole column must be a number: "12x", an empty field and 0 are all refused. The upper
    // limit lets the position fit the 32-bit fields below.
    if (end == col[1].c_str() || *end || pos < 1 || pos > INT32_MAX)
      throw std::runtime_error(path_ + ": bad POS " + col[1]);
    if (ordered_) {
      if (it->second != last_) {
        // The insert fails when the contig already had a run that another contig ended. Within a
        // run equal positions are allowed and just a step back throws.
        if (!seen_.insert(it->second).second)
          throw std::runtime_error(path_ + ": contig " + col[0] + " appears again after another contig");
        last_ = it->second;
        lastPos_ = 0;
      }
      if (pos < lastPos_) throw std::runtime_error(path_ + ": record at " + col[0] + ":" + col[1] + " out of order");
      lastPos_ = pos;
    }
    rec.contig = it->second;
    rec.start = static_cast<int32_t>(pos - 1);
    // POS 101 with REF ACG gives start 100 and end 103.
    rec.end = rec.start + static_cast<int32_t>(col[3].size());
    filter_ = col[6];
    info_ = col[7];
    for (size_t p = 0; p <= info_.size();) {
      const size_t semi = std::min(info_.find(';', p), info_.size());
      // END is matched at the start of a field, so the tail of CIEND= is not taken for it. Its
      // value needs no adjustment: a one-based inclusive end of 200 is the same number as a
      // zero-based exclusive end. An empty END= is ignored and the end from REF stays.
      if (info_.compare(p, 4, "END=") == 0 && semi > p + 4) {
        rec.end = static_cast<int32_t>(std::strtol(info_.c_str() + p + 4, nullptr, 10));
        break;
      }
      p = semi + 1;
    }
  }

 public:
  // Both belong to the record last returned by next and are overwritten by the following call, so
  // they have to be used before it.
  std::string filter_, info_;

 private:
  std::string path_;
  // Held by reference: the map must outlive the source.
  const std::map<std::string, int>& indexOf_;
  std::vector<char> buf_;
  std::unique_ptr<IOHandle> in_;
  bool ordered_;
  int last_ = -1;
  long lastPos_ = 0;
  std::set<int> seen_;
};

}  // namespace

// Widens an SV's interval to the zone in which small variants are dropped. For 1000 to 2000 with
// ext 100 the mask is 900 to 2100. If the record is IMPRECISE with CIPOS=-50,60 and CIEND=-40,30,
// the start first moves to 950 and the end to 2030, giving 850 to 2130.
void somarixSvMask(const char* info, int32_t start, int32_t end, int32_t ext, int32_t& maskStart, int32_t& maskEnd) {
  maskStart = start;
  maskEnd = end;
  const std::string text = info;
  if (text.find("IMPRECISE") != std::string::npos) {
    const size_t cipos = text.find("CIPOS=");
    // strtol stops at the comma, so this reads the lower bound of CIPOS. For CIEND the number
    // after the comma is read, the upper bound.
    if (cipos != std::string::npos)
      maskStart = std::max<int64_t>(0, int64_t{maskStart} + std::strtol(text.c_str() + cipos + 6, nullptr, 10));
    const size_t ciend = text.find("CIEND=");
    const size_t comma = ciend == std::string::npos ? std::string::npos : text.find(',', ciend);
    if (comma != std::string::npos)
      maskEnd = std::max<int64_t>(0, int64_t{maskEnd} + std::strtol(text.c_str() + comma + 1, nullptr, 10));
  }
  // The start is held at 0, and the end is summed in 64 bits and capped so that a large extension
  // cannot overflow.
  maskStart = maskStart > ext ? maskStart - ext : 0;
  maskEnd = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{maskEnd} + ext));
}

void mergeSomarixVcf(const std::string& algoName, const std::string& snvPath, const std::string& svPath,
                     const std::string& output, const std::vector<Contig>& contigs, int32_t maskExt,
                     const std::string& snvName) {
  std::map<std::string, int> indexOf;
  for (size_t i = 0; i < contigs.size(); ++i) indexOf[contigs[i].name] = static_cast<int>(i);
  // The small variants are checked for order as they stream. The SV source is exempt because its
  // records are sorted below.
  LineSource snv(snvPath, indexOf, true, snvName), sv(svPath, indexOf, false);

  VCFHeader snvHeader, svHeader;
  // The headers are read from the same handles as the records, so this has to come before the
  // first next, which would skip the header lines and lose them.
  if (!snvHeader.read(snv.handle())) throw std::runtime_error(snvPath + ": unreadable VCF header");
  if (!svHeader.read(sv.handle())) throw std::runtime_error(svPath + ": unreadable VCF header");
  // The samples are cleared before the merge so that the SV file adds no sample columns to the
  // output.
  svHeader.samples.clear();
  std::vector<int> sampleIndex;
  snvHeader.merge(svHeader, sampleIndex);

  std::deque<Pending> svs;
  for (Pending rec; sv.next(rec);) {
    somarixSvMask(sv.info_.c_str(), rec.start, rec.end, maskExt, rec.maskStart, rec.maskEnd);
    // SV records with any other FILTER value are neither written nor used as masks.
    if (sv.filter_ == "." || sv.filter_ == "PASS") svs.push_back(rec);
  }
  // Stable, so SVs with the same contig and start keep their file order.
  std::stable_sort(svs.begin(), svs.end(), [](const Pending& a, const Pending& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
  });

  VCFWriter writer("Somarix", GenomeIndex::Param{"vcf", false, false, false});
  writer.openOutput(output.c_str());
  writer.index()->setContigs(contigs);
  writer.writeHeader(snvHeader);
  IOHandle* out = writer.output();
  int current = -1;
  auto write = [&](const Pending& r) {
    // A contig is finished before the next one begins. current is -1 until the first record, when
    // there is nothing to finish.
    if (r.contig != current) {
      if (current >= 0) writer.finishContig();
      writer.beginContig(contigs[r.contig].name);
      current = r.contig;
    }
    // The guard has to stay alive across the write below, as it ties the record's interval to the
    // output written in its scope.
    VCFWriter::IndexGuard guard(writer, static_cast<uint32_t>(r.start), static_cast<uint32_t>(r.end));
    if (out->write(r.line.data(), r.line.size()) < 0) throw std::runtime_error(output + ": write failed");
  };
  auto masked = [&](const Pending& r, const Pending* sv) {
    // Half-open overlap on the same contig. With a mask of 850 to 2130, a one-base record at 2129
    // is masked and one at 2130 is not. A null SV masks nothing.
    return sv && sv->contig == r.contig && sv->maskStart < r.end && r.start < sv->maskEnd;
  };

  Pending rec;
  bool have = snv.next(rec);
  const Pending* prev = nullptr;
  Pending lastWritten;
  std::deque<Pending> written;  // the last two SV records written
  while (have) {
    const Pending* next = svs.empty() ? nullptr : &svs.front();
    // An SV that starts at the same position as the small variant goes first. The small variant
    // stays in rec and is compared again with the next SV.
    if (next && (next->contig < rec.contig ||
                 (next->contig == rec.contig && static_cast<uint32_t>(next->start) <= static_cast<uint32_t>(rec.start)))) {
      write(*next);
      // The record is copied before pop_front destroys it. prev points into written and is set
      // anew after each addition.
      written.push_back(*next);
      if (written.size() > 2) written.pop_front();
      svs.pop_front();
      prev = &written.back();
      continue;
    }
    // A small variant is tested against at most two SVs: the last one written and the next one
    // waiting, or, once the queue is empty, the last two written. With a single SV written and
    // none waiting, before is null and after is that SV.
    const Pending* before = next ? prev : (written.size() == 2 ? &written.front() : nullptr);
    const Pending* after = next ? next : (written.empty() ? nullptr : &written.back());
    // maskExt 0 turns masking off altogether, even for variants inside an SV.
    if (!(maskExt != 0 && (masked(rec, before) || masked(rec, after)))) write(rec);
    have = snv.next(rec);
  }
  // These SVs lie after the last small variant and are already sorted.
  for (const Pending& r : svs) write(r);
  if (current >= 0) writer.finishContig();
  writer.close();
  // A failed read looks like the end of the input to the loop above, so it surfaces here. The
  // output has been closed by then and stays on disk.
  for (LineSource* s : {&snv, &sv})
    if (s->handle()->error()) throw std::runtime_error(algoName + ": " + s->handle()->error_string());
}

// Only the final suffix decides: x.vcf.gz takes x.vcf.gz.tbi with it, not an .idx. Names are
// removed in order, data file first, and the first failure, a missing file included, returns -1
// with the rest untouched.
int removeWithIndex(const std::string& path) {
  auto ends = [&](const char* sfx) {
    const size_t n = std::strlen(sfx);
    return path.size() >= n && path.compare(path.size() - n, n, sfx) == 0;
  };
  std::vector<std::string> names{path};
  if (ends(".bam")) names.push_back(path + ".bai");
  if (ends(".cram")) {
    names.push_back(path + ".crai");
    names.push_back(path + ".bai");
  }
  if (ends(".vcf") || ends(".gvcf")) names.push_back(path + ".idx");
  if (ends(".gz")) names.push_back(path + ".tbi");
  for (const std::string& n : names)
    if (::unlink(n.c_str()) != 0) return -1;
  return 0;
}

namespace {

void readPartialHeader(const std::string& path, VCFHeader& header) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  if (!in) throw std::runtime_error(formatError("Failed to open file %s: %s", path.c_str(), std::strerror(errno)));
  header.read(in.get());
  if (in->error()) throw std::runtime_error(formatError("Failed to read file %s: %s", path.c_str(), in->error_string()));
  in->close();
}

// The part record among the header lines of a VCF part ("" when it has none).
std::string partRecordOf(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  if (!in) throw std::runtime_error(formatError("Failed to open file %s: %s", path.c_str(), std::strerror(errno)));
  LineReader::Options options;
  options.stripCR = true;  // a part another program rewrote with CR LF line ends
  LineReader reader(in.get(), options);
  for (;;) {
    const int got = reader.next();
    if (got < 0) throw std::runtime_error(formatError("Failed to read file %s: %s", path.c_str(), in->error_string()));
    // The search ends at the first line that doesn't start with ##, so no data lines are parsed.
    if (got == 0 || reader.view().substr(0, 2) != "##") return {};
    const std::string record = partRangeOfHeaderLine(reader.view());
    if (!record.empty()) return record;
  }
}

}  // namespace

// Mode 1 appends the parts in the order given; any other mode merges their records by position.
// threads is used in mode 1 only. The list must not be empty, since the first part supplies a
// header.
void mergeSomarixPartials(const std::string& algoName, int mode, const std::string& output,
                          const std::vector<std::string>& partials, int threads) {
  if (mode == 1) {
    // The plain writer: the block-joining writer takes the first record of a shard that
    // continues a contig for a reference block and loses it.
    PartialVcfCheck check(algoName);
    check.checkRecordsAhead(partials, threads);
    for (const std::string& p : partials) check.add(p);
    // All checks run before the writer opens the output, so a check that throws leaves no new file
    // behind.
    check.finish();
    VCFWriter writer(algoName, GenomeIndex::Param{"vcf", false, false, false});
    writer.openOutput(output.c_str());
    for (const std::string& p : partials) writer.merge(check.joinPath(p, output).c_str());
    // The writer skips partials without records, headers included: when all are
    // empty the output still gets the first one's header (an empty VCF, not a
    // header-less file).
    if (writer.output()->seek(0, SEEK_CUR) == 0) {
      VCFHeader header;
      readPartialHeader(check.joinPath(partials.front(), output), header);
      // The record describes the run of one part and would be wrong on the joined file.
      removePartRecord(header);
      writer.writeHeader(header);
    }
    writer.close();
    return;
  }
  // The evidence parts are sorted together, not appended, so only their records of
  // what their runs covered are checked: together they must cover the job, once, from
  // one run.
  PartCoverage coverage(algoName);
  for (const std::string& p : partials) coverage.add(p, partRecordOf(p));
  coverage.finish();
  const std::string& first = partials.front();
  VCFHeader header;
  readPartialHeader(first, header);
  removePartRecord(header);
  const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
  std::fprintf(stderr, "hdr contig set size %d\n", static_cast<int>(groups.size()));
  // Without contig lines there is no order to merge in.
  if (groups.empty()) throw std::runtime_error(first + ": no contig lines in the header");
  // The groups are sorted by key, and the contig list of the first one gives the merge order.
  mergeSortedVcfs("Somarix", &groups.begin()->second, partials, output.c_str(), &header, 0, true);
}

}  // namespace galvorin
