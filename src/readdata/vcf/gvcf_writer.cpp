#include "readdata/vcf/gvcf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_catalog.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

constexpr uint32_t kUnset = 4294967295u;

// One data line of a shard file, cut into its tab-separated columns.
struct ShardLine {
  std::vector<std::string> cols;
  int64_t start = 0;
  int64_t end = 0;
  bool block = false;
};

// Reads one line (at most 1023 bytes are kept; the rest is read and ignored). False at
// the end of the data; throws on a read error.
bool readShardLine(LineReader& lines, std::string& text, const std::string& name) {
  constexpr size_t kKept = 1023;
  int n = lines.next();
  if (n < 0)
    throw std::runtime_error(
        formatError("%s: Failed to read from temp file, %s\n", name.c_str(), lines.stream()->error_string()));
  if (n == 0) return false;
  text.assign(lines.data(), std::min(lines.size(), kKept));
  if (text.size() < kKept) text.append(lines.terminator().substr(0, kKept - text.size()));
  return true;
}

void parseShardLine(const std::string& text, ShardLine& line) {
  line.cols.clear();
  size_t from = 0;
  size_t stop = text.size();
  if (stop && text[stop - 1] == '\n') --stop;
  for (;;) {
    size_t tab = text.find('\t', from);
    if (tab == std::string::npos || tab > stop) {
      line.cols.push_back(text.substr(from, stop - from));
      break;
    }
    line.cols.push_back(text.substr(from, tab - from));
    from = tab + 1;
  }
  if (line.cols.size() < 4) return;
  line.start = std::strtoll(line.cols[1].c_str(), nullptr, 10) - 1;
  line.block = false;
  line.end = line.start + static_cast<int64_t>(line.cols[3].size());
  if (line.cols.size() > 7) {
    const std::string& info = line.cols[7];
    for (size_t p = info.find("END="); p != std::string::npos; p = info.find("END=", p + 1)) {
      if (p == 0 || info[p - 1] == ';') {
        line.end = std::strtoll(info.c_str() + p + 4, nullptr, 10);
        line.block = true;
        break;
      }
    }
  }
}

// Fills `block` = [start, end) from a block line's FORMAT and first sample column.
void blockFromLine(GQBlock& block, const ShardLine& line, uint32_t start, uint32_t end, const GQBlock& pending,
                   const std::string& name) {
  if (line.cols.size() < 10)
    throw std::runtime_error(formatError("%s: gVCF block line at %s:%lld has no sample column\n", name.c_str(),
                                         line.cols[0].c_str(), static_cast<long long>(line.start + 1)));
  block.start = start;
  block.end = end;
  parseGQBlock(block, line.cols[8].c_str(), line.cols[9].c_str());
  if (!pending.refBases.empty() && !block.refBases.empty()) block.refBases[0] = pending.refBases[0];
}

// Whether the pieces of a partial gVCF's index lie as its writer made them: the last
// piece (in file order) ends where the block line after its records begins. An index
// made by another tool (tabix or bcftools over a part re-compressed or rewritten) ends
// the last piece at the end of the file, after that line, and lists no piece for a
// contig that holds block lines only: the join would copy the line as a record and
// skip such a contig with everything after it.
bool writerLayout(GenomeIndex& index, IOHandle* in) {
  off_t lastStart = -1, lastEnd = 0;
  for (const Contig& c : std::vector<Contig>(index.contigs)) {
    GenomeIndex::ContigIndex* piece = index.contigIndex(c.name);
    if (!piece) continue;
    if (piece->startOffset >= lastStart) {
      lastStart = piece->startOffset;
      lastEnd = piece->endOffset;
    }
    index.release(piece);
  }
  if (lastStart < 0 || in->seek(lastEnd, SEEK_SET) < 0) return false;
  GQBlock block;
  char contig[4096];
  return readGQBlock(block, in, contig, sizeof contig) && contig[0] != '\0';
}

// The pieces of a partial gVCF made again from its lines, from `from` (the first line
// after the header) on, as its writer lays them out: a contig's piece starts after its
// first block line (or at its first record) and ends after its last record; a contig
// of block lines only has an empty piece after its first one, or before it when it is
// the file's last contig (its lines then follow the last piece).
std::unique_ptr<GenomeIndex> piecesFromLines(const GenomeIndex& like, IOHandle* in, int64_t from,
                                             const std::string& name, const char* path) {
  std::unique_ptr<GenomeIndex> built(like.clone());
  if (in->seek(from, SEEK_SET) < 0)
    throw std::runtime_error(formatError("%s: Failed to read from file %s, %s\n", name.c_str(), path, in->error_string()));
  std::vector<std::string> order;
  std::vector<std::unique_ptr<GenomeIndex::ContigIndex>> pieces;
  int64_t lastFirstLine = 0;  // where the last contig's first line begins
  LineReader lines(in);
  std::string text;
  ShardLine line;
  for (;;) {
    const int64_t before = in->seek(0, SEEK_CUR);
    if (!readShardLine(lines, text, name)) break;
    const int64_t after = in->seek(0, SEEK_CUR);
    parseShardLine(text, line);
    const bool blockLine = text.compare(0, 6, "#FGQB\t") == 0;
    if (!blockLine && (text.empty() || text[0] == '#' || line.cols.size() < 4)) continue;
    const std::string& contig = blockLine ? (line.cols.size() > 4 ? line.cols[4] : std::string()) : line.cols[0];
    if (contig.empty()) continue;
    if (order.empty() || order.back() != contig) {
      if (std::find(order.begin(), order.end(), contig) != order.end())
        throw std::runtime_error(formatError("%s: partial file %s lists contig %s again after another one\n",
                                             name.c_str(), path, contig.c_str()));
      order.push_back(contig);
      pieces.emplace_back(built->newContigIndex(contig.c_str()));
      pieces.back()->setStart(blockLine ? after : before);
      lastFirstLine = before;
    }
    if (blockLine) continue;
    const int64_t start = std::clamp<int64_t>(line.start, 0, INT32_MAX);
    const int64_t end = std::clamp<int64_t>(line.end, start, INT32_MAX);
    pieces.back()->add(static_cast<uint32_t>(start), static_cast<uint32_t>(end), after);
  }
  if (!pieces.empty() && pieces.back()->count == 0) pieces.back()->setStart(lastFirstLine);
  std::vector<Contig> contigs;
  for (const std::string& c : order) {
    Contig entry;
    entry.name = c.c_str();
    for (const Contig& known : like.contigs)
      if (c == known.name) entry = known;
    contigs.push_back(entry);
  }
  built->setContigs(contigs);
  for (auto& piece : pieces) {
    piece->finish();
    built->addContigIndex(piece.release());
  }
  return built;
}

}  // namespace

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& param) : VCFWriter(name, param) {}

VCFWriter* GVCFWriter::clone() {
  auto* c = new GVCFWriter(name_, param_);
  initClone(*c);
  return c;
}

void GVCFWriter::startContig(const char* contig) {
  beginContig(contig);
  contig_ = contig;
  pending_ = GQBlock();
  firstBlockAsFGQB_ = param_.partial;
}

void GVCFWriter::flushBlock(GQBlock& block, int mode) {
  if (mode == 0) {
    if (block.isSet() && block.start < block.end) {
      VCFRecord record;
      convertGQBlock(record, block, contig_, "samples");
      static const std::vector<std::string> kSamples{"samples"};
      record.write(out_.get(), kSamples);
      if (!out_->error()) indexRecord(static_cast<uint32_t>(record.pos), static_cast<uint32_t>(record.end));
    }
  } else if (!block.isSet()) {
    // The state behind a record (start at its end, end at its position) has no line of
    // its own; as an empty block at the record's end it still tells the next piece
    // where the covered positions stop, so a block that piece starts inside the record
    // (a deletion across a cut) is trimmed.
    GQBlock behind;
    behind.makeEmpty(block.start);
    writeGQBlock(out_.get(), behind, contig_.c_str());
    if (mode < 0 && current_ && !out_->error()) current_->setStart(tell());
  } else {
    writeGQBlock(out_.get(), block, contig_.c_str());
    if (mode < 0 && current_ && !out_->error()) current_->setStart(tell());
  }
  if (out_->error())
    throw std::runtime_error(
        formatError("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(), out_->error_string()));
  block.makeEmpty(block.end);
}

void GVCFWriter::absorb(GenomeIndex::ContigIndex* piece, GQBlock& head, IOHandle* in) {
  GQBlock& P = pending_;
  head.makeEmpty(head.end);
  if (in->seek(piece->startOffset, SEEK_SET) < 0)
    throw std::runtime_error(formatError("%s: Failed to read from temp file, %s\n", name_.c_str(), in->error_string()));
  int absorbed = 0;
  int seen = 0;
  off_t offset = piece->startOffset;
  LineReader lines(in);
  std::string text;
  ShardLine line;
  // Only the piece's own records are looked at; the next contig's lines (or the
  // "#FGQB" line after the piece in a partial output) differ in CHROM anyway.
  while (head.start == head.end && seen < piece->count) {
    int64_t mark = in->seek(0, SEEK_CUR);
    if (!readShardLine(lines, text, name_)) break;
    parseShardLine(text, line);
    if (line.cols.size() < 4) {
      offset = in->seek(0, SEEK_CUR);
      continue;
    }
    if (line.cols[0] != piece->name) {
      in->seek(mark, SEEK_SET);
      break;
    }
    ++seen;
    const int64_t S = P.start, E = P.end, start = line.start, end = line.end;
    bool take = false;
    // A record inside what the pending side covers is this piece's own: a call inside
    // an earlier deletion, which a run without this cut writes too (records may
    // overlap; only reference blocks may not). It ends the absorption and is kept.
    const bool inside = !line.block && start < S && (end <= S || end <= E);
    if (inside) {
      head.makeEmpty(static_cast<uint32_t>(S));
    } else if (start < S && start > E) {
      if (end <= S) {
        take = true;
      } else if (!line.block) {
        head.makeEmpty(static_cast<uint32_t>(S));
      } else {
        blockFromLine(head, line, static_cast<uint32_t>(S), static_cast<uint32_t>(end), P, name_);
        take = true;
      }
    } else if (start < S) {  // start <= E
      take = true;
      if (end <= S || end <= E) {
      } else if (!line.block) {
        if (S < E) {
          // A variant reaching beyond the pending block: the block covers its span.
          size_t add = static_cast<size_t>(end - E);
          int32_t gq = P.GQs.empty() ? 0 : P.GQs.back();
          int32_t dp = P.DPs.empty() ? 0 : P.DPs.back();
          P.appendBases(P.size(), add, '.');
          P.GQs.append(gq, add);
          P.DPs.append(dp, add);
          P.end = static_cast<uint32_t>(end);
        }
      } else if (S < E) {
        blockFromLine(head, line, static_cast<uint32_t>(E), static_cast<uint32_t>(end), P, name_);
        P.appendBases(P.size(), head.refBases.data(), head.refBases.size());
        P.end = head.end;
        P.GQs.appendFrom(head.GQs, 0);
        P.DPs.appendFrom(head.DPs, 0);
        head.makeEmpty(head.end);
      } else {
        blockFromLine(head, line, static_cast<uint32_t>(S), static_cast<uint32_t>(end), P, name_);
      }
    } else if (start < E) {  // S <= start < E
      size_t keep = static_cast<size_t>(start - S);
      P.end = static_cast<uint32_t>(start);
      P.refBases.resize(std::min(keep, P.refBases.size()));
      P.GQs.truncate(std::min(keep, P.GQs.size()));
      P.DPs.truncate(std::min(keep, P.DPs.size()));
    } else if (line.block && S >= E && start > S) {
      blockFromLine(head, line, static_cast<uint32_t>(S), static_cast<uint32_t>(end), P, name_);
      take = true;
    }
    if (!take) {
      in->seek(mark, SEEK_SET);
      break;
    }
    ++absorbed;
    offset = in->seek(0, SEEK_CUR);
  }
  piece->trim(absorbed, offset);
}

void GVCFWriter::merge(VCFWriter::Result* result, IOHandle* in) {
  GenomeIndex::ContigIndex* piece = result ? result->piece : nullptr;
  auto* gr = dynamic_cast<GVCFWriter::Result*>(result);
  const bool partial = param_.partial;
  if (!(piece && current_ && piece->name == current_->name)) {
    // A part's contig that holds one block only (its first and its last) keeps it as a
    // block line, so that the join can still join it with the part before.
    const bool onlyBlock = partial && current_ && firstBlockAsFGQB_ && pending_.isSet() && pending_.start < pending_.end;
    if (piece || !partial) flushBlock(pending_, onlyBlock ? -1 : 0);
    if (current_) {
      if (current_->count > 0 || partial) {
        current_->finish();
        index_->addContigIndex(current_.release());
        if (!piece && partial) flushBlock(pending_, 1);
      } else {
        current_.reset();
      }
    }
    if (!piece) {
      pending_ = GQBlock();
      return;
    }
    startContig(piece->name.c_str());
  }
  if (!gr) {
    // A plain VCF result carries no blocks.
    if (piece->count > 0) copy(in, piece);
    return;
  }
  GQBlock& H = gr->head;
  GQBlock& T = gr->tail;
  if (piece->count > 0 && (H.end <= pending_.start || H.end <= pending_.end)) absorb(piece, H, in);

  mergeGQBlock(pending_, H);
  auto writeFirst = [&]() {
    flushBlock(pending_, firstBlockAsFGQB_ ? -1 : 0);
    firstBlockAsFGQB_ = false;
  };
  if (pending_.isSet() && pending_.start < pending_.end) writeFirst();
  std::swap(pending_, H);
  mergeGQBlock(pending_, T);
  if (pending_.isSet() && pending_.start < pending_.end) {
    writeFirst();
    if (piece->count > 0) copy(in, piece);
  } else if (piece->count > 0) {
    if (firstBlockAsFGQB_) writeFirst();
    copy(in, piece);
  }
  std::swap(pending_, T);
}

void GVCFWriter::merge(const char* path) {
  const bool outputEmpty = tell() == 0;
  std::unique_ptr<GenomeIndex> loaded(index_->clone());
  if (!loaded->load(path))
    throw std::runtime_error(formatError("%s: Failed to load index for file %s\n", name_.c_str(), path));
  // A part without records is still read: a part that lies inside one reference block
  // (a stretch without reads) holds that block as its only line, and skipping it would
  // lose the block and everything joined to it.
  adoptIndexIfEmpty(*loaded);
  std::unique_ptr<IOHandle> in(out_->open_same_kind(path, "r"));
  if (!in)
    throw std::runtime_error(
        formatError("%s: Failed to open file %s, %s\n", name_.c_str(), path, std::strerror(errno)));
  const bool bands = copyHeader(in.get(), outputEmpty, true, path);
  int64_t reached = in->seek(0, SEEK_CUR);
  if (!writerLayout(*loaded, in.get())) loaded = piecesFromLines(*loaded, in.get(), reached, name_, path);
  if (in->seek(reached, SEEK_SET) < 0)
    throw std::runtime_error(
        formatError("%s: Failed to read from file %s, %s\n", name_.c_str(), path, in->error_string()));

  char contig[4096];
  auto readBlock = [&](GQBlock& b) {
    if (!readGQBlock(b, in.get(), contig, sizeof contig))
      throw std::runtime_error(formatError("%s: Invalid FGQB line format in file %s\n", name_.c_str(), path));
    return std::string(contig);
  };
  GQBlock held;
  std::string heldContig = readBlock(held);
  // A part of a gVCF run starts with its held block, or (written by the release
  // before, whose first contig of one block was written as a record) has the run's GQ
  // bands in its header; one without either is a plain VCF, whose records (an END on
  // an ALT "." among them) are copied, never taken for blocks.
  const bool plain = heldContig.empty() && !bands;

  for (const Contig& c : std::vector<Contig>(loaded->contigs)) {
    GenomeIndex::ContigIndex* piece = loaded->contigIndex(c.name);
    if (!piece) continue;
    if (plain) {
      VCFWriter::Result records(piece);
      try {
        merge(&records, in.get());
      } catch (...) {
        records.piece = nullptr;
        loaded->release(piece);
        throw;
      }
      records.piece = nullptr;  // the loaded index's
      loaded->release(piece);
      continue;
    }
    GVCFWriter::Result R(piece);
    auto release = [&]() {
      R.piece = nullptr;  // the loaded index's
      loaded->release(piece);
    };
    if (!heldContig.empty() && heldContig != c.name) {
      release();
      continue;
    }
    const bool ownHead = !heldContig.empty();
    if (ownHead) {
      R.head = held;
      heldContig.clear();
    } else {
      R.head.makeEmpty(0);
    }
    try {
      if (piece->endOffset < piece->startOffset || reached == piece->endOffset) {
        // No record of its own: its block lines follow one another. A second line of
        // this contig is its last block; otherwise the one line is both, and a line of
        // the next contig is that contig's first block.
        GQBlock next;
        const std::string nextContig = ownHead ? readBlock(next) : std::string();
        if (!nextContig.empty() && nextContig == c.name) {
          R.tail = next;
        } else {
          if (!nextContig.empty()) {
            held = next;
            heldContig = nextContig;
          }
          R.tail = R.head;
          R.head.makeEmpty(0);
        }
      } else {
        if (in->seek(piece->endOffset, SEEK_SET) < 0)
          throw std::runtime_error(
              formatError("%s: Failed to read from file %s, %s\n", name_.c_str(), path, in->error_string()));
        std::string next = readBlock(R.tail);
        if (next != c.name) {
          if (!next.empty()) {
            held = R.tail;
            heldContig = next;
          }
          R.tail = GQBlock();
          R.tail.start = R.tail.end = kUnset;
        }
        reached = piece->endOffset;
      }
      merge(&R, in.get());
    } catch (...) {
      release();
      throw;
    }
    release();
  }
}

}  // namespace galvorin
