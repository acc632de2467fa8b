/*
 * Rewrites the records of finished shards line by line, giving one line for the main output and
 * one for each group output, tied together by a running number. open() builds sampleGroup_, the
 * table from sample number to group, and both writeHeader() and copy() read it, so header columns
 * and record columns agree. copy() takes the pieces in the order it is handed them and carries
 * recordCounter_ from one to the next. The group outputs are plain VCFWriters whose contigs copy()
 * starts itself; close() finishes them and empties the tables.
 */
#include "readdata/vcf/vcf_split_writer.h"

#include <exception>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {

// Group outputs start from a default Param with only the format set; the partial and gvcf flags of
// the main output's param_ are not passed on.
GenomeIndex::Param groupParam() {
  GenomeIndex::Param p;
  p.format = "vcf";
  return p;
}

// END of an INFO text: the first "END=" at its start or after ';' whose number (not
// -1) is followed by the column's end or ';'.
bool findEnd(const char* info, size_t n, int64_t& end) {
  // info points into a whole record line, so n, not a terminator, bounds each comparison. In
  // "DP=5;END=200" the match is at p = 5 and gives 200; "XEND=7" is passed over because 'X' stands
  // before the key.
  for (size_t p = 0; p + 4 <= n; ++p) {
    if ((p == 0 || info[p - 1] == ';') && std::memcmp(info + p, "END=", 4) == 0) {
      size_t q = p + 4;
      bool neg = q < n && info[q] == '-';
      if (neg) ++q;
      size_t digits = q;
      int64_t v = 0;
      while (q < n && info[q] >= '0' && info[q] <= '9') v = v * 10 + (info[q++] - '0');
      if (q == digits || (q < n && info[q] != ';')) continue;
      if (neg) v = -v;
      if (v == -1) continue;
      end = v;
      return true;
    }
  }
  return false;
}

// A short write counts as a failure too.
bool writeAll(IOHandle* out, const std::string& s) {
  return out->write(s.data(), s.size()) == static_cast<int64_t>(s.size());
}

}  // namespace

VCFSplitWriter::VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param) : GVCFWriter(name, param) {}

VCFSplitWriter::~VCFSplitWriter() = default;

void VCFSplitWriter::open(const char* path, const std::map<std::string, std::vector<int>>& groups) {
  VCFWriter::openOutput(path);
  groups_.clear();
  groupPaths_.clear();
  sampleGroup_.clear();
  int g = 0;
  // The map is walked in path order, so group numbers follow the sorted paths: "a.vcf" is 0 and
  // "b.vcf" is 1. g stays equal to the writer's position in groups_.
  for (const auto& [groupPath, samples] : groups) {
    auto w = std::make_unique<VCFWriter>(name_, groupParam());
    w->openOutput(groupPath.c_str());  // throws: a requested split must not silently run unsplit
    int highest = -1;
    for (int s : samples) {
      if (s < 0)
        throw std::invalid_argument(formatError("%s: Invalid sample number %d in group %s\n", name_.c_str(), s,
                                                groupPath.c_str()));
      // The table grows to the highest sample number seen, with -1 for samples in no group. The
      // test below therefore also rejects a number listed twice in the same group.
      if (static_cast<size_t>(s) >= sampleGroup_.size()) sampleGroup_.resize(static_cast<size_t>(s) + 1, -1);
      if (sampleGroup_[static_cast<size_t>(s)] != -1)
        throw std::invalid_argument(formatError("%s: Sample number %d is in more than one group (%s)\n",
                                                name_.c_str(), s, groupPath.c_str()));
      sampleGroup_[static_cast<size_t>(s)] = g;
      highest = std::max(highest, s);
    }
    // The flag shares the int with the group number: group 2 with samples {1, 4} stores 2 for
    // sample 1 and 0x40000002 for sample 4. The value stays non-negative, so "< 0" still means no
    // group, but readers must mask the bit off before using it as an index.
    if (highest >= 0) sampleGroup_[static_cast<size_t>(highest)] |= lastInGroupBit;
    groups_.push_back(std::move(w));
    groupPaths_.push_back(groupPath);
    ++g;
  }
  recordCounter_ = 0;
}

void VCFSplitWriter::writeHeader(VCFHeader& header) {
  // Works on a copy because the caller's header must keep its samples; the main output gets none
  // of them.
  VCFHeader copy = header;
  copy.samples.clear();
  VCFWriter::writeHeader(copy);
  for (size_t g = 0; g < groups_.size(); ++g) {
    copy.samples.clear();
    // Columns follow the header's order, not the order of a group's list, because copy() also
    // walks the samples from left to right. With header samples A, B, C and a group {2, 0}, the
    // group's header lists A, C.
    for (size_t s = 0; s < header.samples.size() && s < sampleGroup_.size(); ++s)
      if (sampleGroup_[s] >= 0 && (sampleGroup_[s] & ~lastInGroupBit) == static_cast<int>(g))
        copy.addSample(header.samples[s].c_str());
    groups_[g]->writeHeader(copy);
  }
}

void VCFSplitWriter::copy(IOHandle* in, GenomeIndex::ContigIndex* piece) {
  // merge() has already set the contig of the main output, but the group writers do not pass
  // through merge(), so their contig change happens here. Further pieces of the same contig extend
  // the group's current piece.
  for (auto& w : groups_) {
    GenomeIndex::ContigIndex* cur = w->currentContigIndex();
    if (cur && cur->name == piece->name) continue;
    w->finishContig();
    w->beginContig(piece->name.c_str());
  }
  bool failed = false;
  const char* readError = nullptr;
  if (in->seek(piece->startOffset, SEEK_SET) < 0) {
    failed = true;
    readError = in->error() ? in->error_string() : "truncated";
  }
  LineReader lines(in);
  std::string text, mainLine;
  std::vector<std::string> groupLines(groups_.size());
  std::vector<size_t> tabs;
  // The handle's position is compared with the piece's end before each line, so records of a
  // following piece in the same file are left alone.
  while (!failed && in->seek(0, SEEK_CUR) < piece->endOffset) {
    int n = lines.next();
    // Every record of a piece ends with its newline.
    if (n <= 0 || !lines.terminated()) {
      readError = n < 0 && in->error() ? in->error_string() : "truncated";
      failed = true;
      break;
    }
    text.assign(lines.data(), lines.size());
    // Lines starting with '#' go to the main output only; they take no record number and no index
    // entry.
    if (text[0] == '#') {
      text.push_back('\n');
      if (!writeAll(out_.get(), text)) break;
      continue;
    }
    tabs.clear();
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\t') tabs.push_back(i);
    // Gives column k, counted from 0, as [b, e) without its tab; k must not exceed tabs.size().
    // The last column has no tab after it and ends with the text.
    auto col = [&](size_t k, size_t& b, size_t& e) {
      b = k == 0 ? 0 : tabs[k - 1] + 1;
      e = k < tabs.size() ? tabs[k] : text.size();
    };
    const size_t ncols = tabs.size() + 1;
    if (tabs.empty()) {
      std::fprintf(stderr, errorFormat("%s: corrupted temp file, no POS column at record %d\n"), name_.c_str(),
                   recordCounter_);
      failed = true;
      break;
    }
    size_t pb, pe;
    col(1, pb, pe);
    int64_t pos = 0;
    size_t q = pb;
    while (q < pe && text[q] >= '0' && text[q] <= '9') pos = pos * 10 + (text[q++] - '0');
    // At least three columns are required so that a tab follows POS; the copies up to pe + 1 below
    // rely on it.
    if (q == pb || q != pe || ncols < 3) {
      std::fprintf(stderr, errorFormat("%s: corrupted temp file, invalid POS column at record %d\n"), name_.c_str(),
                   recordCounter_);
      failed = true;
      break;
    }
    char recid[32];
    std::snprintf(recid, sizeof recid, "RECID=%d", recordCounter_);
    mainLine.assign(text, 0, pe + 1);
    // Each group line starts as CHROM, POS, five dots for ID to FILTER, and the number, for
    // example "chr1 101 . . . . . RECID=7" with tabs between.
    for (auto& g : groupLines) {
      g.assign(text, 0, pe + 1);
      g += ".\t.\t.\t.\t.\t";
      g += recid;
    }
    size_t refLength = 0;
    size_t b, e;
    for (size_t k = 2; k < ncols && k < 7; ++k) {
      col(k, b, e);
      if (k == 3) refLength = e - b;
      mainLine.append(text, b, e - b);
      mainLine += '\t';
    }
    int64_t end = -1;
    bool haveEnd = false;
    if (ncols > 7) {
      col(7, b, e);
      mainLine += recid;
      // A leading '.' is dropped instead of being joined on: "." becomes "RECID=7", while "DP=5"
      // becomes "RECID=7;DP=5".
      if (e > b && text[b] == '.') {
        mainLine.append(text, b + 1, e - b - 1);
      } else {
        mainLine += ';';
        mainLine.append(text, b, e - b);
      }
      haveEnd = findEnd(text.data() + b, e - b, end);
    } else if (!mainLine.empty() && mainLine.back() == '\t') {
      // Without an INFO column the loop above has left a tab at the end of the line, which would
      // read as an extra empty column.
      mainLine.pop_back();
    }
    mainLine += '\n';
    if (ncols > 8) {
      col(8, b, e);
      for (auto& g : groupLines) {
        g += '\t';
        g.append(text, b, e - b);
      }
    }
    // Sample s sits in column 9 + s. The column of a sample in no group is dropped from every
    // output.
    for (size_t k = 9; k < ncols; ++k) {
      size_t s = k - 9;
      if (s >= sampleGroup_.size() || sampleGroup_[s] < 0) continue;
      col(k, b, e);
      std::string& g = groupLines[static_cast<size_t>(sampleGroup_[s] & ~lastInGroupBit)];
      g += '\t';
      g.append(text, b, e - b);
    }
    // Index ranges are 0-based and half-open: POS 101 with REF "ACG" gives [100, 103), and with
    // END=200 it gives [100, 200). Group lines carry neither REF nor END, so their entries use
    // this same range.
    const uint32_t start = static_cast<uint32_t>(pos - 1);
    const uint32_t stop = haveEnd ? static_cast<uint32_t>(end) : static_cast<uint32_t>(pos - 1 + refLength);
    // The line is written before it is indexed, since indexRecord() takes the output's current
    // offset as the record's end. A failed write only leaves the loop; the error() checks below
    // report it.
    if (!writeAll(out_.get(), mainLine)) break;
    indexRecord(start, stop);
    for (size_t g = 0; g < groups_.size(); ++g) {
      groupLines[g] += '\n';
      if (!writeAll(groups_[g]->output(), groupLines[g])) break;
      groups_[g]->indexRecord(start, stop);
    }
    ++recordCounter_;
  }
  if (readError) std::fprintf(stderr, errorFormat("%s: Failed to read from temp file, %s\n"), name_.c_str(), readError);
  // Every output is checked, so one run can print several messages before the single exception at
  // the end.
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (groups_[g]->output()->error()) {
      std::fprintf(stderr, errorFormat("%s: Failed to write to file %s, %s\n"), name_.c_str(), groupPaths_[g].c_str(),
                   groups_[g]->output()->error_string());
      failed = true;
    }
  }
  if (out_->error()) {
    std::fprintf(stderr, errorFormat("%s: Failed to write to file %s, %s\n"), name_.c_str(), path_.c_str(),
                 out_->error_string());
    failed = true;
  }
  if (failed || readError) throw std::runtime_error(formatError("%s: Error splitting output", name_.c_str()));
}

// Every output is closed and indexed even after one fails, so that no group file is
// left open or unindexed; the first failure is reported once all are done.
void VCFSplitWriter::close() {
  std::exception_ptr first;
  try {
    VCFWriter::close();
  } catch (...) {
    first = std::current_exception();
  }
  for (auto& w : groups_) {
    try {
      w->close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // groupPaths() and sampleGroup() are empty from here on, so a caller that needs them must read
  // them before close().
  groups_.clear();
  groupPaths_.clear();
  sampleGroup_.clear();
  if (first) std::rethrow_exception(first);
}

}  // namespace galvorin
