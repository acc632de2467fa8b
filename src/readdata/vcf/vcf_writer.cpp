/*
 * Appends finished pieces of VCF text to one output and keeps its index in step. mergeFile() and
 * merge(path) both lead to merge(Result*, IOHandle*), which decides whether a piece continues the
 * current contig or starts a new one, and then calls copy() to move the bytes and fold in the
 * piece's index entries. current_ holds the contig being built and goes to index_ when the contig
 * changes or the output closes. Offsets are read from out_ at the moment of each call, so a record
 * must be written before it is indexed.
 */
#include "readdata/vcf/vcf_writer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <stdexcept>

#include "base/error_catalog.h"
#include "base/run_files.h"
#include "readdata/reference/part_range.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

namespace {

// With the reason when it is the folder: "Failed to open output file" alone leaves the
// user guessing.
std::string openFailed(const std::string& name, const char* path) {
  std::string text = formatError("%s: Failed to open output file %s\n", name.c_str(), path);
  const std::string folder = outputFolderProblem(path);
  if (!folder.empty()) text += folder + "\n";
  return text;
}

}  // namespace

// An unset format becomes "vcf" here, before param_ reaches an index or a clone.
VCFWriter::VCFWriter(const std::string& name, const GenomeIndex::Param& param) : name_(name), param_(param) {
  if (param_.format.empty()) param_.format = "vcf";
}

VCFWriter::~VCFWriter() {
  // Shared index: only the main writer owns it.
  if (!isShard_) delete index_;
}

// The handle and the index are passed as they stand now, so the main output must be open before
// clones are made: a clone with a null opener_ cannot open a file. Both pointers are borrowed, and
// the main writer has to outlive their use. existingOnly_ is not carried over.
void VCFWriter::initClone(VCFWriter& c) {
  c.name_ = name_;
  c.opener_ = out_.get();
  c.index_ = index_;
  c.param_ = param_;
  c.isShard_ = true;
}

VCFWriter* VCFWriter::clone() {
  auto* c = new VCFWriter(name_, param_);
  initClone(*c);
  return c;
}

// Gives 0 while no stream is open, which is the right start for a clone that calls beginContig()
// before open().
int64_t VCFWriter::tell() { return out_ ? out_->seek(0, SEEK_CUR) : 0; }

// Takes ownership of index. It must not be the index already held, which a main writer deletes
// first.
void VCFWriter::setIndex(GenomeIndex* index) {
  if (!isShard_) delete index_;
  index_ = index;
}

void VCFWriter::open(const char* path) {
  IOHandle* h = nullptr;
  if (isShard_) {
    // Same kind of stream as the output, so BGZF shards can be block-copied.
    if (opener_) h = opener_->open_same_kind(path, existingOnly_ ? "we" : "w");
  } else {
    h = IOHandle::open_compressed(path, "w");
  }
  // Thrown before any member changes, so a failed open leaves an earlier handle and path in place.
  if (!h) throw std::runtime_error(openFailed(name_, path));
  out_.reset(h);
  path_ = path;
  if (!isShard_) {
    setIndex(GenomeIndex::createForWriting(path, param_));
    index_->partial = param_.partial;
    index_->gvcf = param_.gvcf;
  }
}

void VCFWriter::openOutput(const char* path) {
  if (isShard_) {
    open(path);
    return;
  }
  std::unique_ptr<OutputFile> file;
  try {
    file = std::make_unique<OutputFile>(path);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(openFailed(name_, path));
  }
  if (file->direct()) {
    // A pipe, a device or standard output: written in place, as open() does, and
    // without an index, which could neither describe a stream nor sit beside it.
    open(path);
    // open() has still created an index in memory, so beginContig() and indexRecord() work as
    // usual; this flag only makes close() skip saving it.
    streamed_ = true;
    std::fprintf(stderr, "%s: output %s is a stream; it is written without an index\n", name_.c_str(),
                 std::strcmp(path, "-") == 0 ? "- (standard output)" : path);
    return;
  }
  // The index is made before its file because it supplies the suffix. Until the output is open,
  // file, index and indexFile are locals, so a throw on the way releases them and leaves the
  // writer's members untouched.
  std::unique_ptr<GenomeIndex> index(GenomeIndex::createForWriting(path, param_));
  std::unique_ptr<OutputFile> indexFile;
  try {
    indexFile = std::make_unique<OutputFile>(std::string(path) + index->indexSuffix());
  } catch (const std::runtime_error&) {
    throw std::runtime_error(openFailed(name_, path));
  }
  // Existing only: a run stopped meanwhile has removed the temporary file, and it must
  // not come back.
  IOHandle* h = IOHandle::open_compressed(file->writePath().c_str(), "we", path);
  if (!h) throw std::runtime_error(openFailed(name_, path));
  out_.reset(h);
  path_ = path;
  // From here the writer owns the index; release() keeps the local pointer from deleting it as
  // well.
  setIndex(index.release());
  index_->partial = param_.partial;
  index_->gvcf = param_.gvcf;
  outFile_ = std::move(file);
  indexFile_ = std::move(indexFile);
}

void VCFWriter::writeHeader(VCFHeader& header) {
  header.write(out_.get());
  if (out_->error())
    throw std::runtime_error(formatError("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                         path_.c_str(), out_->error_string()));
}

// Replaces current_ without handing it on: call finishContig() or endContig() first, or the
// entries of an unfinished piece are lost from the index.
void VCFWriter::beginContig(const char* contig) {
  current_.reset(index_->newContigIndex(contig));
  current_->setStart(tell());
}

// Used by shard clones, which give their piece to the merger through result; finishContig() is the
// counterpart that gives it to the index. A piece already in result is deleted first, as result
// owns only one.
void VCFWriter::endContig(Result* result) {
  if (!current_) return;
  current_->finish();
  if (result) {
    delete result->piece;
    result->piece = current_.release();
  } else {
    current_.reset();
  }
}

// Call it directly after the record's last byte is written: tell() is stored as the record's end
// offset.
void VCFWriter::indexRecord(uint32_t start, uint32_t end) {
  if (current_) current_->add(start, end, tell());
}

void VCFWriter::finishContig() {
  if (!current_) return;
  // A contig without records is normally left out of the index; a partial output keeps it even
  // when empty.
  if (current_->count > 0 || param_.partial) {
    current_->finish();
    index_->addContigIndex(current_.release());
  } else {
    current_.reset();
  }
}

void VCFWriter::copy(IOHandle* in, GenomeIndex::ContigIndex* piece) {
  // Filled by out_->copy() and then needed by both ways of entering the piece, since it relates
  // the source's offsets to the output's.
  BlockMap map;
  const bool outBgzf = dynamic_cast<BGZFHandle*>(out_.get()) != nullptr;
  const bool inBgzf = dynamic_cast<BGZFHandle*>(in) != nullptr;
  // Measures how far the output advances. For plain files a piece from 100 to 250 must move it by
  // 150, or the copy was short. BGZF offsets combine a block's address with a position inside it,
  // so their difference is no byte count and is not tested.
  const int64_t before = tell();
  // Source and output must be of the same kind, both BGZF or both plain; a mixed pair becomes -1
  // and is reported as an incompatible format.
  int rc = outBgzf == inBgzf ? out_->copy(in, piece->startOffset, piece->endOffset, &map) : -1;
  // The plain byte copy stops quietly at the end of the source; a short copy is a
  // truncated temporary file, not a success.
  if (rc == 0 && !outBgzf && tell() - before != piece->endOffset - piece->startOffset) rc = -4;
  if (rc == -1) throw std::runtime_error(formatError("%s: Incompatible temp file format\n", name_.c_str()));
  if (rc == -2 || rc == -4)
    throw std::runtime_error(formatError("%s: Failed to read from temp file, %s\n", name_.c_str(),
                                         rc == -4 || !in->error() ? "truncated" : in->error_string()));
  if (rc < 0)
    throw std::runtime_error(
        formatError("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(), out_->error_string()));
  try {
    // merge() has set current_ to this piece's contig before it calls copy(); a direct caller must
    // do the same.
    current_->add(*piece, map);
  } catch (const std::logic_error&) {
    // Pieces whose layouts cannot be joined (linear bins widened differently when
    // their files were indexed): enter the copied records one by one instead.
    reindex(in, piece, map);
  }
}

void VCFWriter::reindex(IOHandle* in, GenomeIndex::ContigIndex* piece, const BlockMap& map) {
  // The distance from the piece's start to the place where the current piece ended before this
  // copy: 500 in the output and 100 in the source give 400. It has to be taken before the loop,
  // where add() enters further records.
  const off_t shift = current_->endOffset - piece->startOffset;
  if (in->seek(piece->startOffset, SEEK_SET) < 0)
    throw std::runtime_error(formatError("%s: Failed to read from temp file, %s\n", name_.c_str(), in->error_string()));
  LineReader reader(in);
  while (in->seek(0, SEEK_CUR) < piece->endOffset) {
    int got = reader.next();
    if (got < 0)
      throw std::runtime_error(
          formatError("%s: Failed to read from temp file, %s\n", name_.c_str(), in->error_string()));
    if (got == 0) break;
    const std::string_view line = reader.view();
    if (!line.empty() && line[0] == '#') continue;
    // The position after the line just read is the record's end in the source; translated, it is
    // the end in the output, which is what add() expects.
    const off_t after = translateOffset(map, in->seek(0, SEEK_CUR), shift);
    // t1 to t7 are the tabs that close columns 1 to 7, and npos carries through once a line runs
    // out of tabs. REF starts after t3, so a line without that tab gets no entry.
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    if (t3 == std::string::npos) continue;
    size_t t4 = line.find('\t', t3 + 1);
    // Converts to a 0-based half-open range: POS 101 with REF "ACG" gives start 100 and end 103.
    // An END= value in INFO replaces the end.
    long start = std::strtol(reader.data() + t1 + 1, nullptr, 10) - 1;
    long end = start + static_cast<long>((t4 == std::string::npos ? line.size() : t4) - t3 - 1);
    size_t t5 = t4 == std::string::npos ? t4 : line.find('\t', t4 + 1);
    size_t t6 = t5 == std::string::npos ? t5 : line.find('\t', t5 + 1);
    size_t t7 = t6 == std::string::npos ? t6 : line.find('\t', t6 + 1);
    if (t7 != std::string::npos) {
      size_t infoEnd = line.find('\t', t7 + 1);
      std::string info(line.substr(t7 + 1, infoEnd == std::string::npos ? std::string::npos : infoEnd - t7 - 1));
      // A hit counts only at the start of a key. In "CIEND=0,5;END=200" the hit at 2 follows 'I'
      // and is skipped; the one at 10 follows ';' and gives 200.
      for (size_t q = info.find("END="); q != std::string::npos; q = info.find("END=", q + 1))
        if (q == 0 || info[q - 1] == ';') {
          end = std::strtol(info.c_str() + q + 4, nullptr, 10);
          break;
        }
    }
    // The copied lines passed the record model's checks; clamp anyway so that a
    // damaged temporary file cannot wrap the 32-bit index entries.
    start = std::clamp<long>(start, 0, INT32_MAX);
    end = std::clamp<long>(end, start, INT32_MAX);
    current_->add(static_cast<uint32_t>(start), static_cast<uint32_t>(end), after);
  }
}

// For pieces chr1, chr1, chr2 the first starts a contig, the second extends it, and the third
// sends chr1 to the index and starts chr2. The comparison is with the current contig only, so the
// pieces of one contig must arrive together. The piece stays owned by result.
void VCFWriter::merge(Result* result, IOHandle* in) {
  GenomeIndex::ContigIndex* piece = result ? result->piece : nullptr;
  if (piece && current_ && piece->name == current_->name) {
    if (piece->count > 0) copy(in, piece);
    return;
  }
  if (!piece && !current_) return;
  finishContig();
  // A null piece has done its work by finishing the contig; close() relies on this to flush the
  // last one.
  if (!piece) return;
  current_.reset(index_->newContigIndex(piece->name.c_str()));
  current_->setStart(tell());
  // An empty piece copies nothing but has still become the current contig, so later pieces of that
  // contig can extend it.
  if (piece->count > 0) copy(in, piece);
}

void VCFWriter::mergeFile(Result* result, const char* path) {
  if (!*path) {
    // A shard that wrote no line has no file; its piece still ends or starts a contig.
    if (result && result->piece && result->piece->count > 0)
      throw std::logic_error(name_ + ": shard records without a temporary file");
    merge(result, nullptr);
    return;
  }
  // Opened as the output's own kind of stream, which is what the kind test in copy() requires. The
  // handle closes when this call returns or throws.
  std::unique_ptr<IOHandle> in(out_->open_same_kind(path, "r"));
  if (!in)
    throw std::runtime_error(
        formatError("%s: Failed to open temp file %s, %s\n", name_.c_str(), path, std::strerror(errno)));
  merge(result, in.get());
}

bool VCFWriter::copyHeader(IOHandle* in, bool write, bool stopAtBlock, const char* path) {
  LineReader reader(in);
  bool bands = false;
  for (;;) {
    // Remembered before each read, because the end of the header shows only once the first line
    // after it has been consumed; seeking back to mark hands that line to the next reader.
    int64_t mark = in->seek(0, SEEK_CUR);
    int got = reader.next();
    if (got < 0)
      throw std::runtime_error(
          formatError("%s: Failed to read from file %s, %s\n", name_.c_str(), path, in->error_string()));
    const std::string_view line = reader.view();
    bool header = got > 0 && !line.empty() && line[0] == '#' && !(stopAtBlock && line.compare(0, 6, "#FGQB\t") == 0);
    if (!header) {
      if (got > 0) in->seek(mark, SEEK_SET);
      return bands;
    }
    bands = bands || line.compare(0, 11, "##GVCFBlock") == 0;
    // What one part was given to cover is not what the join covers.
    if (!partRangeOfHeaderLine(line).empty()) continue;
    const std::string_view term = reader.terminator();
    // The terminator is written as it was read, so line endings are kept and an unterminated last
    // line stays unterminated.
    if (write && (out_->write(line.data(), line.size()) != static_cast<int64_t>(line.size()) ||
                  (!term.empty() && out_->write(term.data(), term.size()) != static_cast<int64_t>(term.size()))))
      throw std::runtime_error(
          formatError("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(), out_->error_string()));
  }
}

void VCFWriter::adoptIndexIfEmpty(const GenomeIndex& loaded) {
  if (index_->recordCount != 0) return;
  // A clone is taken because the caller keeps using loaded for its pieces; the output's own format
  // and flags are then put back over the input's.
  GenomeIndex* fresh = loaded.clone();
  fresh->format = param_.format;
  fresh->partial = param_.partial;
  fresh->gvcf = param_.gvcf;
  setIndex(fresh);
}

void VCFWriter::merge(const char* path) {
  // Cloned from this writer's index so that the file is loaded with the same kind of index as the
  // output has.
  std::unique_ptr<GenomeIndex> loaded(index_->clone());
  if (!loaded->load(path))
    throw std::runtime_error(formatError("%s: Failed to load index for file %s\n", name_.c_str(), path));
  if (loaded->recordCount == 0) return;
  adoptIndexIfEmpty(*loaded);
  std::unique_ptr<IOHandle> in(out_->open_same_kind(path, "r"));
  if (!in) throw std::runtime_error(formatError("%s: Failed to open file %s\n", name_.c_str(), path));
  // The header is written only when the output is still at offset 0, so the first file with
  // records supplies it and later files do not repeat it.
  copyHeader(in.get(), tell() == 0, false, path);
  // Loops over a copy of the contig list, so releasing pieces from loaded cannot disturb the
  // iteration.
  for (const Contig& c : std::vector<Contig>(loaded->contigs)) {
    GenomeIndex::ContigIndex* piece = loaded->contigIndex(c.name);
    if (!piece) continue;
    if (piece->count > 0) {
      // Both r and loaded would delete the piece, so r.piece is cleared on both paths before r
      // goes out of scope.
      Result r(piece);
      try {
        merge(&r, in.get());
      } catch (...) {
        r.piece = nullptr;
        loaded->release(piece);
        throw;
      }
      r.piece = nullptr;  // still the loaded index's
    }
    loaded->release(piece);
  }
}

void VCFWriter::close() {
  // An openOutput() output that fails here is removed with its index (the OutputFiles
  // going with this writer, or now).
  struct Abandon {
    VCFWriter& w;
    bool done = false;
    ~Abandon() {
      // done is set only at the two normal exits of close(), so every throw in between ends here
      // and drops the uncommitted files.
      if (done) return;
      w.outFile_.reset();
      w.indexFile_.reset();
    }
  } abandon{*this};
  if (out_) {
    // Moves the last contig into the index, which must happen before the index is saved below.
    if (!isShard_) merge(static_cast<Result*>(nullptr), nullptr);
    int rc = out_->close();
    // The text is copied because the next line destroys the handle it comes from.
    std::string err = rc < 0 ? out_->error_string() : "";
    out_.reset();
    if (rc < 0)
      throw std::runtime_error(
          formatError("%s: Failed to close output file %s, %s\n", name_.c_str(), path_.c_str(), err.c_str()));
  }
  // A shard's index belongs to the main writer and a stream has none to save. A second close()
  // after a successful one also ends here, as out_ and index_ are then null.
  if (isShard_ || !index_ || streamed_) {
    abandon.done = true;
    return;
  }
  bool ok;
  if (outFile_) {
    // The data is complete but still under its temporary name, so saveAs() is given that name as
    // well as the final one.
    ok = index_->saveAs(outFile_->writePath().c_str(), path_.c_str(), indexFile_->writePath(), true);
  } else {
    ok = index_->save(path_.c_str());
  }
  // Read before the index is deleted. index_ is set to null before the throw below, so the
  // destructor does not delete it again.
  const std::string stale = path_ + index_->staleIndexSuffix();
  delete index_;
  index_ = nullptr;
  if (!ok) throw std::runtime_error(formatError("%s: failed to save index for file %s\n", name_.c_str(), path_.c_str()));
  if (outFile_) {
    // Reached only with the output closed and the index saved, so neither file takes its final
    // name when one of them failed. The stale index of the other kind is handed over with the
    // output's commit.
    indexFile_->commit();
    outFile_->commit({stale});
    outFile_.reset();
    indexFile_.reset();
  }
  abandon.done = true;
}

}  // namespace galvorin
