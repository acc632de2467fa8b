/*
 * Builds a position index for a VCF file, either in place or while copying the input to a new file
 * that is then the one indexed. Each line is read, copied if there is an output, cut into fields
 * and turned into a zero-based, half-open interval, which goes with its file offset into the piece
 * of its contig. Pieces are finished and handed to the index when the contig changes and at the
 * end. Records of one contig must stand together with starts that never go back, or the run ends
 * with an exception. The index is saved last, after the output has been closed.
 */
#include "readdata/vcf/vcf_indexer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_catalog.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/gzip_handle.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_position.h"

namespace galvorin {
namespace {

// A last line this long without its newline is taken for a cut file.
constexpr size_t kLineChunk = 1023;

}  // namespace

void indexVcfFile(const char* input, const char* output) {
  // Without an output the input itself is indexed, which needs a named file, so "-" alone is
  // refused too.
  if (std::strcmp(input, "-") == 0 && (!output || std::strcmp(output, "-") == 0))
    throw std::invalid_argument(formatError("VCF index: Don't support \"-\" as both input and output file name\n"));
  if (output && std::strcmp(output, "-") == 0)
    throw std::invalid_argument(formatError("VCF index: Don't support \"-\" as output file name\n"));

  std::unique_ptr<IOHandle> out;
  if (output) {
    out.reset(IOHandle::open_compressed(output, "w"));
    if (!out) throw std::runtime_error(formatError("Failed to create file %s, %s\n", output, std::strerror(errno)));
  }
  std::unique_ptr<IOHandle> in;
  if (std::strcmp(input, "-") == 0) {
    // A duplicate descriptor, so that closing it leaves the process's standard input open.
    int fd = ::dup(0);
    if (fd < 0) throw std::runtime_error(formatError("Failed to open file %s, %s\n", input, std::strerror(errno)));
    in.reset(new POSIXIOHandle(fd, false));
  } else {
    IOHandle* raw = IOHandle::open(input, "r");
    if (!raw) throw std::runtime_error(formatError("Failed to open file %s, %s\n", input, std::strerror(errno)));
    if (hasGzExtension(input)) {
      // Copying reads any gzip; indexing in place needs BGZF virtual offsets.
      if (output)
        in.reset(new GzipHandle(raw, -1));
      else
        in.reset(new BGZFHandle(raw, -1));
    } else {
      in.reset(raw);
    }
  }
  // Offsets must be those of the file the index is for: the copy when there is one, else the
  // input.
  IOHandle* recording = out ? out.get() : in.get();
  const char* indexed = output ? output : input;

  GenomeIndex::Param param;
  param.format = "vcf";
  std::unique_ptr<GenomeIndex> index(GenomeIndex::createForWriting(indexed, param));

  VCFHeader header;
  if (!output) {
    // The result is not tested, because read() also returns false for a sites-only file, which can
    // be indexed all the same.
    header.read(in.get());
    if (in->seek(0, SEEK_SET) < 0)
      throw std::runtime_error(formatError("Failed to read from file %s, %s\n", input, in->error_string()));
  }

  std::unique_ptr<GenomeIndex::ContigIndex> piece;
  auto closePiece = [&]() {
    if (!piece) return;
    // finish() comes before release(), which hands the piece over and leaves the pointer null for
    // the next contig.
    piece->finish();
    index->addContigIndex(piece.release());
  };

  std::vector<char*> fields;
  LineReader lines(in.get());
  int lineNo = 0;
  bool firstRecord = true;
  for (;;) {
    // The offset where this line begins, in the copy as well, since the line is not yet written
    // there.
    off_t before = recording->seek(0, SEEK_CUR);
    int got = lines.next();
    if (got < 0) throw std::runtime_error(formatError("Failed to read from file %s, %s\n", input, in->error_string()));
    if (got == 0) break;
    const std::string_view term = lines.terminator();
    // The copy is written before parsing, which puts '\0' into this same buffer. The line ending
    // goes out as it was read, so the text is copied unchanged.
    if (out && (out->write(lines.data(), lines.size()) != static_cast<int64_t>(lines.size()) ||
                (!term.empty() && out->write(term.data(), term.size()) != static_cast<int64_t>(term.size()))))
      throw std::runtime_error(formatError("Failed to write to file %s, %s\n", output, out->error_string()));
    ++lineNo;
    if (!lines.terminated() && lines.size() >= kLineChunk)
      throw std::runtime_error(formatError("Truncated file %s\n", input));
    char* text = lines.data();
    if (text[0] == '#') continue;

    // A CR left on a line that ends with REF would count as one more base.
    size_t length = lines.size();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    fields.clear();
    char* p = text;
    fields.push_back(p);
    // Cutting stops at the eighth field, so INFO keeps the rest of the line, with FORMAT and
    // samples, behind it.
    while (fields.size() < 8 && (p = std::strchr(p, '\t')) != nullptr) {
      *p++ = '\0';
      fields.push_back(p);
    }
    if (fields.size() < 4) throw std::runtime_error(formatError("Too few fields at line %d\n", lineNo));
    const char* contig = fields[0];

    if (firstRecord) {
      firstRecord = false;
      if (out) {
        // The input may be a pipe that cannot be rewound, so the header is read back from the
        // copy. All its lines are written by the first record, and the flush makes them visible to
        // the second handle.
        if (out->flush() < 0)
          throw std::runtime_error(formatError("Failed to write to file %s, %s\n", output, out->error_string()));
        std::unique_ptr<IOHandle> back(out->open_same_kind(output, "r"));
        if (back) header.read(back.get());
      }
      // Takes the first assembly group that lists this record's contig; if none does, no contigs
      // are set.
      for (const auto& [assembly, list] : header.getContigs()) {
        bool found = false;
        for (const Contig& c : list) found = found || std::strcmp(c.name, contig) == 0;
        if (found) {
          index->setContigs(list);
          break;
        }
      }
    }

    int64_t pos = 0;
    if (readVcfNumber(fields[1], &pos) != VcfNumber::kOk || pos < 0)
      throw std::runtime_error(
          formatError("Invalid position %s at line %d of file %s\n", fields[1], lineNo, input));
    // POS 0 is a telomere, before the first base: indexed with the first base, where
    // a window at the contig's start finds it.
    const uint32_t start = static_cast<uint32_t>(std::max<int64_t>(pos - 1, 0));
    // POS 100 with REF "ACG" gives start 99 and end 102. An END value is one-based and inclusive,
    // which is the same number as a zero-based exclusive end, so below it is used without
    // adjustment.
    int64_t endl = static_cast<int64_t>(start) + static_cast<int64_t>(std::strlen(fields[3]));
    if (fields.size() == 8) {
      if (const char* e = findInfoEnd(fields[7])) {
        int64_t v = 0;
        if (readVcfNumber(e, &v) == VcfNumber::kTooLarge)
          throw std::runtime_error(formatError("Invalid END %.32s at line %d of file %s: beyond %ld\n", e, lineNo,
                                               input, static_cast<long>(kMaxVcfPosition)));
        if (v >= 0) endl = v;
      }
    }
    // A long REF at the end of the coordinate range saturates.
    endl = std::min<int64_t>(endl, kMaxVcfPosition);

    // One piece per contig; the order of the contigs among themselves is free.
    if (!piece || piece->name != contig) {
      // A contig that already has a finished piece came back after another one.
      if (index->hasPiece(contig))
        throw std::runtime_error(
            formatError("Input file %s is not sorted at line %d (%s:%d)\n", input, lineNo, contig, static_cast<int>(pos)));
      closePiece();
      piece.reset(index->newContigIndex(contig));
      piece->setStart(before);
    }
    off_t after = recording->seek(0, SEEK_CUR);
    // An empty interval is left out: POS 100 with END=99 gives 99 to 99.
    if (static_cast<int64_t>(start) < endl) {
      // Equal starts are allowed. The count test comes first because a new piece has no earlier
      // record to compare with.
      if (piece->count > 0 && start < piece->pos)
        throw std::runtime_error(
            formatError("Input file %s is not sorted at line %d (%s:%d)\n", input, lineNo, contig, static_cast<int>(pos)));
      piece->add(start, static_cast<uint32_t>(endl), after);
    }
  }
  closePiece();
  if (out) {
    // Closing can still fail on the last data, and the exception then comes before an index is
    // saved.
    if (out->close() < 0)
      throw std::runtime_error(formatError("Failed to write to file %s, %s\n", output, out->error_string()));
    out.reset();
  }
  if (!index->save(indexed)) throw std::runtime_error(errorFormat("Failed to save index"));
}

}  // namespace galvorin
